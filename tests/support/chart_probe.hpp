// Test support: reads the charts that the SVG writer produced back out of
// parsed XML, so tests can check each series' points against the plot area.
#pragma once

#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

// Coordinates as written in the SVG. The readers below put NaN where a number is missing or
// malformed, so that a bad value cannot pass for a real 0.
struct probe_point {
    double x = 0.0;
    double y = 0.0;
};

// x and y are the upper left corner, since y grows downwards in SVG. A chart without a plot area
// keeps all zeros here.
struct probe_rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// What one chart's series hold.
struct probe_series {
    std::string name;
    std::string kind;                  // line, points, line-points, stems
    std::vector<probe_point> line;     // every polyline vertex, in order
    int polylines = 0;                 // unbroken runs
    std::vector<probe_point> markers;  // marker centres
    std::vector<probe_point> stems;    // each stem's two ends
};

// Filled by probe(). bands and band_rects are appended to together, so equal indices belong to the
// same band.
struct probe_chart {
    std::string id;
    std::string title;
    probe_rect plot;
    std::vector<probe_series> series;
    std::vector<std::string> bands;  // band names ("" for unnamed)
    std::vector<probe_rect> band_rects;
    std::vector<std::string> legend;  // legend texts
};

// The whole attribute must be a number: "12.5" gives 12.5, while "12px", an empty value or a
// missing attribute gives NaN, which inside() later rejects.
inline double probe_number(const pugi::xml_node& node, const char* attribute) {
    const pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return std::nan("");
    char* end = nullptr;
    const double value = std::strtod(a.value(), &end);
    return end != a.value() && *end == '\0' ? value : std::nan("");
}

// Expects "x,y" pairs separated by spaces. At the first malformed pair it adds a point with NaN
// and stops, so the damage is counted as a point outside the plot instead of vanishing: "1,2 3,x"
// gives (1, 2) and (3, NaN).
inline std::vector<probe_point> probe_polyline(const pugi::xml_node& polyline) {
    std::vector<probe_point> points;
    const char* p = polyline.attribute("points").value();
    while (*p != '\0') {
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        if (end == p || *end != ',') {
            points.push_back({std::nan(""), std::nan("")});
            break;
        }
        p = end + 1;
        const double y = std::strtod(p, &end);
        if (end == p) {
            points.push_back({x, std::nan("")});
            break;
        }
        points.push_back({x, y});
        // Spaces are skipped here so that trailing ones end the loop; otherwise they would be read
        // as one more, malformed pair.
        p = end;
        while (*p == ' ') ++p;
    }
    return points;
}

// Padding both strings with spaces makes the match one of whole words: "plot-area" is found in
// "plot-area wide" but not in "plot-area-frame".
inline bool has_class(const pugi::xml_node& node, std::string_view name) {
    const std::string classes = std::string(" ") + node.attribute("class").value() + " ";
    return classes.find(" " + std::string(name) + " ") != std::string::npos;
}

inline probe_point marker_centre(const pugi::xml_node& node) {
    const std::string_view tag = node.name();
    // A rect is placed by its corner, so half its size is added: x 10 with width 4 has its centre
    // at 12. Other markers carry their centre directly.
    if (tag == "rect") {
        return {probe_number(node, "x") + probe_number(node, "width") / 2,
                probe_number(node, "y") + probe_number(node, "height") / 2};
    }
    return {probe_number(node, "cx"), probe_number(node, "cy")};
}

inline probe_series probe_one_series(const pugi::xml_node& group) {
    probe_series series;
    series.name = group.attribute("data-name").value();
    const std::string classes = group.attribute("class").value();
    // Takes everything after the first space, so "series line-points" gives "line-points". Without
    // a space find returns npos, npos + 1 wraps to 0, and the whole text is kept.
    series.kind = classes.substr(classes.find(' ') + 1);
    for (const pugi::xml_node& child : group.children()) {
        const std::string_view tag = child.name();
        if (tag == "polyline") {
            ++series.polylines;
            // The vertices of separate runs are joined into one list; only the `polylines` count
            // still shows that the curve has gaps.
            for (const probe_point& p : probe_polyline(child)) series.line.push_back(p);
        } else if (tag == "circle" || tag == "rect") {
            series.markers.push_back(marker_centre(child));
        } else if (tag == "line") {
            // Each stem adds two entries, so `stems` holds twice as many points as there are
            // stems.
            series.stems.push_back({probe_number(child, "x1"), probe_number(child, "y1")});
            series.stems.push_back({probe_number(child, "x2"), probe_number(child, "y2")});
        }
    }
    return series;
}

// Reads a chart's <svg> element.
inline probe_chart probe(const pugi::xml_node& svg) {
    probe_chart chart;
    chart.id = svg.attribute("id").value();
    chart.title = svg.child("title").text().get();
    for (const pugi::xml_node& child : svg.children()) {
        if (std::string_view(child.name()) == "rect" && has_class(child, "plot-area")) {
            chart.plot = {probe_number(child, "x"), probe_number(child, "y"),
                          probe_number(child, "width"), probe_number(child, "height")};
        }
    }
    // The space inside the quotes demands a second class after "series", which is the one
    // probe_one_series takes as the kind.
    for (const pugi::xpath_node& node : svg.select_nodes(".//g[starts-with(@class, 'series ')]")) {
        chart.series.push_back(probe_one_series(node.node()));
    }
    for (const pugi::xpath_node& node : svg.select_nodes(".//g[@class='band']")) {
        chart.bands.push_back(node.node().attribute("data-name").value());
        const pugi::xml_node rect = node.node().child("rect");
        // A band without a rect yields a null node, whose attributes read as NaN, so the two lists
        // stay the same length.
        chart.band_rects.push_back({probe_number(rect, "x"), probe_number(rect, "y"),
                                    probe_number(rect, "width"), probe_number(rect, "height")});
    }
    for (const pugi::xpath_node& node : svg.select_nodes(".//g[@class='legend']/text")) {
        chart.legend.push_back(node.node().text().get());
    }
    return chart;
}

// Every chart <svg> under `root`, by document order.
inline std::vector<probe_chart> probe_all(const pugi::xml_node& root) {
    std::vector<probe_chart> charts;
    for (const pugi::xpath_node& node : root.select_nodes("//svg[@class='chart']")) {
        charts.push_back(probe(node.node()));
    }
    return charts;
}

// The charts' ids, in page order.
inline std::vector<std::string> ids_of(const std::vector<probe_chart>& charts) {
    std::vector<std::string> ids;
    for (const probe_chart& c : charts) ids.push_back(c.id);
    return ids;
}

// The pointer leads into chart.series, so it is valid only while that chart lives and its series
// are not changed. With duplicate names the first one wins; no match gives nullptr.
inline const probe_series* find_series(const probe_chart& chart, std::string_view name) {
    for (const probe_series& s : chart.series) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Within the plot area, allowing for the two decimals the writer prints.
inline bool inside(const probe_rect& plot, const probe_point& p) {
    // Rounding to two decimals moves a value by up to 0.005, and the slack is just above that.
    // With a right edge at 650, a point at 650.005 passes and one at 650.01 does not.
    constexpr double slack = 0.006;
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= plot.x - slack &&
           p.x <= plot.x + plot.width + slack && p.y >= plot.y - slack &&
           p.y <= plot.y + plot.height + slack;
}

// The points of `series` that are not finite or lie outside the plot area.
inline int points_outside(const probe_chart& chart, const probe_series& series) {
    // Both ends of a stem are checked separately, so one stem can count twice. A series without
    // points gives 0, so a caller that needs points must check for them itself.
    int outside = 0;
    for (const std::vector<probe_point>* points : {&series.line, &series.markers, &series.stems}) {
        for (const probe_point& p : *points) {
            if (!inside(chart.plot, p)) ++outside;
        }
    }
    return outside;
}
