/*
 * Turns the run history into one HTML page that compares units. The runs are read once and grouped
 * by unit, then each unit's last design is computed again to find its bound, and the charts and
 * tables are drawn from the grouped result. A unit's place in the group list gives its number,
 * which links the charts' rows to the tables, so the list must keep its order once built. The test
 * for a failed run decides which runs have a figure of merit to read, and the drawing code relies
 * on it before dereferencing one. Errors come back as text, empty on success.
 */
#include "report/fleet.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "console/console.hpp"
#include "report/bounds.hpp"
#include "report/diagnosis.hpp"
#include "report/page.hpp"
#include "report/recorded.hpp"
#include "svg/svg.hpp"

namespace {

// Runs without a unit text are gathered under this name and treated as one unit.
constexpr const char* NO_UNIT = "(no MEM2 text)";

// One colour per unit, in turn; the report's blue first.
constexpr std::array<const char*, 8> UNIT_COLOURS = {"#1f4e9c", "#d9822b", "#2e8b57", "#8e44ad",
                                                     "#c0392b", "#16a085", "#7f6000", "#555555"};
constexpr const char* FAILED_COLOUR = "#c0392b";
constexpr const char* BOUND_COLOUR = "#2e8b57";

// Takes the unit's zero-based place in the list and wraps round after eight: place 8 gets the same
// colour as place 0.
std::string colour_of(std::size_t unit) {
    return UNIT_COLOURS[unit % UNIT_COLOURS.size()];
}

// A missing, infinite or not-a-number figure becomes a dash, so table cells never show such a
// value as a percentage.
std::string merit_text(const std::optional<double>& merit) {
    return merit && std::isfinite(*merit) ? format_text("%.4f %%", *merit) : std::string("-");
}

// The bound of the unit's last design, worked out again from its registers
// without the integer search; nothing reaches the console.
void bound_last_design(const std::string& path, fleet_unit& unit) {
    // A unit without a design has nothing to bound. Both the bound and the reason for its absence
    // stay empty, and the table handles that case by looking at the last design first.
    if (!unit.last) return;
    history_run entry;
    std::string error = read_run(path, unit.last->id, &entry);
    brenik_run run;
    cat2_trace trace;
    // The computation runs only if the entry was read, so the first error is the one kept. The
    // capture lives just as long as this block and so covers the recomputation.
    if (error.empty()) {
        channel_capture quiet;
        error = compute_recorded(entry, &run, &trace);
    }
    if (!error.empty()) {
        // A failure here costs this unit its bound and nothing else: the reason is stored for the
        // table and the page is still made.
        unit.bound_missing = error;
        return;
    }
    bounds_options options;
    // Zero seconds leaves out the integer search, keeping the cost per unit down; only the linear
    // bound is used below.
    options.mip_seconds = 0.0;
    const bounds_result bounds = compute_bounds(trace, options);
    if (bounds.computed) {
        unit.lp_bound = bounds.lp_bound;
    } else {
        unit.bound_missing = bounds.not_computed;
    }
}

// Built from all the runs, failed ones included, and shared by the two charts over time so that a
// run sits at the same horizontal position in both.
chart_axis runs_axis(const std::vector<history_run>& runs) {
    std::vector<double> ids;
    for (const history_run& run : runs) ids.push_back(static_cast<double>(run.id));
    return fitted_axis(ids, axis_scale::linear, "Run (its id in the history, in time order)");
}

svg_chart merit_chart(const std::vector<fleet_unit>& units, const chart_axis& x) {
    std::vector<double> values;
    for (const fleet_unit& unit : units) {
        for (const history_run& run : unit.runs) {
            if (!failed_run(run)) values.push_back(*run.figure_of_merit);
        }
    }
    // Brings zero into the fitted range, so heights can be compared from a true baseline. It also
    // leaves one value to fit when no run has a figure.
    values.push_back(0.0);
    svg_chart chart =
        make_chart("fleet-merit", "Figure of merit of each unit over its runs", x,
                   fitted_axis(values, axis_scale::linear, "Figure of merit (%)"), 1160.0, 300.0);
    for (std::size_t u = 0; u < units.size(); ++u) {
        std::vector<double> ids;
        std::vector<double> merits;
        for (const history_run& run : units[u].runs) {
            // A failed run adds no point, so the designs before and after it become neighbours in
            // the series.
            if (failed_run(run)) continue;
            ids.push_back(static_cast<double>(run.id));
            merits.push_back(*run.figure_of_merit);
        }
        // A unit with no design gets no series. Colours go by the unit's place, not by the number
        // of series drawn, so skipping one does not shift the others.
        if (ids.empty()) continue;
        add_line_points(chart, units[u].unit, ids, merits, line_style(colour_of(u), 1.8));
    }
    return chart;
}

svg_chart bound_chart(const std::vector<fleet_unit>& units) {
    std::vector<double> index;
    std::vector<double> delivered;
    std::vector<double> bound_index;
    std::vector<double> bound;
    for (std::size_t u = 0; u < units.size(); ++u) {
        // Skipped units still use up their number, leaving a gap in the chart at that place; this
        // keeps the numbers in step with the table. Once a last design exists its figure is
        // present and finite, because only runs that did not fail are stored there.
        if (!units[u].last) continue;
        index.push_back(static_cast<double>(u + 1));
        delivered.push_back(*units[u].last->figure_of_merit);
        if (units[u].lp_bound) {
            // The bound has its own index list, since a unit can have a last design and no bound.
            // Each pair of lists must grow together.
            bound_index.push_back(static_cast<double>(u + 1));
            bound.push_back(*units[u].lp_bound);
        }
    }
    std::vector<double> values = delivered;
    values.insert(values.end(), bound.begin(), bound.end());
    values.push_back(0.0);
    // Half a unit of margin on either side keeps the first and last marks off the frame: three
    // units give an axis from 0.5 to 3.5.
    const chart_axis x{0.5, static_cast<double>(units.size()) + 0.5, axis_scale::linear,
                       "Unit (its number in the table below)"};
    svg_chart chart =
        make_chart("fleet-bound", "Last calibration of each unit against its bound", x,
                   fitted_axis(values, axis_scale::linear, "Figure of merit (%)"), 1160.0, 260.0);
    add_stems(chart, "last calibration's figure of merit", index, delivered, 0.0,
              line_style(UNIT_COLOURS[0], 2.0));
    add_points(chart, "bound: the flattest any 23-tap filter gets on the same data", bound_index,
               bound, marker_style(BOUND_COLOUR, marker_shape::square, 5.0));
    return chart;
}

svg_chart runs_chart(const std::vector<fleet_unit>& units, const chart_axis& x) {
    std::vector<double> ok_x;
    std::vector<double> ok_y;
    std::vector<double> failed_x;
    std::vector<double> failed_y;
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (const history_run& run : units[u].runs) {
            // Both pushes below choose their list by the same test, which keeps every x paired
            // with its own row.
            const double row = static_cast<double>(u + 1);
            (failed_run(run) ? failed_x : ok_x).push_back(static_cast<double>(run.id));
            (failed_run(run) ? failed_y : ok_y).push_back(row);
        }
    }
    const chart_axis y{0.5, static_cast<double>(units.size()) + 0.5, axis_scale::linear, "Unit"};
    // Each unit gets 40 units of height, with 120 as the least: two units still give 120, five
    // give 200.
    svg_chart chart = make_chart("fleet-runs", "Runs of each unit: designed and failed", x, y,
                                 1160.0, std::max(120.0, 40.0 * static_cast<double>(units.size())));
    add_points(chart, "designed, taps written", ok_x, ok_y,
               marker_style(UNIT_COLOURS[0], marker_shape::circle, 4.0));
    add_points(chart, "failed: no taps written", failed_x, failed_y,
               marker_style(FAILED_COLOUR, marker_shape::square, 5.0));
    return chart;
}

// Escapes its text, so callers pass raw strings and must not escape them first.
std::string cell(const std::string& text, bool is_text = false) {
    return is_text ? "<td class=\"text\">" + xml_escape(text) + "</td>"
                   : "<td>" + xml_escape(text) + "</td>";
}

// The table has nine columns. Each row starts with four cells, and the branches below must fill
// the other five, which is where the colspans of 2 and 5 come from.
std::string units_table(const std::vector<fleet_unit>& units) {
    std::string text =
        "<table class=\"units\">\n<tr><th>unit</th><th class=\"text\">MEM2</th><th>runs</th>"
        "<th>failed</th><th>last design</th><th class=\"text\">time</th>"
        "<th>figure of merit</th><th>bound</th><th>above the bound</th></tr>\n";
    for (std::size_t u = 0; u < units.size(); ++u) {
        const fleet_unit& unit = units[u];
        text += "<tr>" + cell(format_text("%zu", u + 1)) + cell(unit.unit, true) +
                cell(format_text("%zu", unit.runs.size())) + cell(format_text("%d", unit.failed));
        if (unit.last) {
            const double merit = *unit.last->figure_of_merit;
            text += cell(format_text("%lld", static_cast<long long>(unit.last->id))) +
                    cell(unit.last->time, true) + cell(merit_text(merit));
            if (unit.lp_bound) {
                // The last column is a plain difference of two percentages: a figure of 1.25 %
                // over a bound of 1 % shows as 0.2500 %.
                text += cell(merit_text(unit.lp_bound)) +
                        cell(format_text("%.4f %%", merit - *unit.lp_bound));
            } else {
                text += "<td class=\"text\" colspan=\"2\">not worked out: " +
                        xml_escape(unit.bound_missing) + "</td>";
            }
        } else {
            text += "<td class=\"text\" colspan=\"5\">no run designed taps</td>";
        }
        text += "</tr>\n";
    }
    return text + "</table>\n";
}

// Rows are ordered by unit and then by run within the unit, so the run ids need not rise down the
// whole table. With no failed run a sentence replaces the table.
std::string failed_table(const std::vector<fleet_unit>& units) {
    std::string rows;
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (const history_run& run : units[u].runs) {
            if (!failed_run(run)) continue;
            rows += "<tr>" + cell(format_text("%lld", static_cast<long long>(run.id))) +
                    cell(run.time, true) + cell(format_text("%zu", u + 1)) +
                    cell(units[u].unit, true) + cell(run.outcome, true) +
                    cell(format_text("%d", run.exit_code)) + cell(run.register_file, true) +
                    "</tr>\n";
        }
    }
    if (rows.empty()) return "<p>No run failed.</p>\n";
    return "<table class=\"failed\">\n<tr><th>run</th><th class=\"text\">time</th><th>unit</th>"
           "<th class=\"text\">MEM2</th><th class=\"text\">outcome</th><th>exit code</th>"
           "<th class=\"text\">register file</th></tr>\n" +
           rows + "</table>\n";
}

// The caption is escaped, while the rendered chart goes in as markup.
std::string figure(const svg_chart& chart, const std::string& caption) {
    return "<figure>" + render_chart(chart) + "\n<figcaption>" + xml_escape(caption) +
           "</figcaption></figure>\n";
}

}  // namespace

// A run counts as designed only if its outcome says so and its figure of merit is present and
// finite. The order matters, as the figure is dereferenced only after its presence is tested. Code
// elsewhere reads the figure without a check of its own after this returns false, so loosening the
// test would break it.
bool failed_run(const history_run& run) {
    return run.outcome != OUTCOME_DESIGNED || !run.figure_of_merit ||
           !std::isfinite(*run.figure_of_merit);
}

// Units appear in the order of their first run. The last design is whichever comes latest in the
// input, so the runs must arrive oldest first.
std::vector<fleet_unit> fleet_units(const std::vector<history_run>& runs) {
    std::vector<fleet_unit> units;
    for (const history_run& run : runs) {
        const std::string name = run.unit.value_or(NO_UNIT);
        auto it = std::find_if(units.begin(), units.end(),
                               [&](const fleet_unit& unit) { return unit.unit == name; });
        if (it == units.end()) {
            units.push_back({name, {}, std::nullopt, std::nullopt, {}, 0});
            // Adding to the vector may move its elements, so the iterator is taken afresh.
            it = units.end() - 1;
        }
        it->runs.push_back(run);
        if (failed_run(run)) {
            ++it->failed;
        } else {
            // Overwritten at each design and left alone by a failure: with run 4 designed and run
            // 7 failed, run 4 remains the last design and the failed count is 1.
            it->last = run;
        }
    }
    return units;
}

std::string fleet_page(const std::string& path, std::string* page) {
    std::vector<history_run> runs;
    // Nothing is written to the page until the history has been read, so on an error the caller's
    // string is unchanged.
    const std::string error = read_runs(path, false, &runs);
    if (!error.empty()) return error;
    std::vector<fleet_unit> units = fleet_units(runs);
    for (fleet_unit& unit : units) bound_last_design(path, unit);

    std::size_t failed = 0;
    for (const fleet_unit& unit : units) failed += static_cast<std::size_t>(unit.failed);
    *page = page_start("brenik fleet report");
    *page += "<p class=\"command\">" + xml_escape("brenik-report --history " + path + " --fleet") +
             "</p>\n";
    *page += format_text(
        "<div class=\"verdict %s\"><strong>%zu units, %zu runs, %zu failed.</strong> Made %s "
        "from the history %s.</div>\n",
        failed == 0 ? "ok" : "failed", units.size(), runs.size(), failed,
        history_time_now().c_str(), xml_escape(path).c_str());
    // An empty history is still a success: the page is closed with a short note and the returned
    // error is empty. Leaving here also means the axes and charts below have at least one run and
    // one unit to work with.
    if (runs.empty()) return (*page += "<p>The history holds no run.</p>\n" + page_end()), "";

    const chart_axis x = runs_axis(runs);
    *page += "<h2>Units</h2>\n" + units_table(units);
    *page += "<h2>Figure of merit over time</h2>\n" +
             figure(merit_chart(units, x),
                    "Each unit's figure of merit (half the peak-to-peak deviation of the predicted "
                    "corrected response, 0 to 20 kHz) at each run that designed and wrote taps, "
                    "in the order of the runs. A unit whose figure climbs from one calibration "
                    "to the next is drifting, or was measured badly.");
    *page += "<h2>Last calibration against its bound</h2>\n" +
             figure(bound_chart(units),
                    "The figure of merit of each unit's last design (stem) and the bound on the "
                    "same data (square): the flattest any symmetric 23-tap filter with a stopband "
                    "no higher reaches. The gap is flatness 23 taps could still give; a large "
                    "bound says the measured curve is too steep or bumpy for 23 taps.");
    *page += "<h2>Failed runs</h2>\n" +
             figure(runs_chart(units, x),
                    "Every run, one row per unit: blue where new taps were designed and written, "
                    "red where the run ended without them (a design that failed, a register file "
                    "that could not be read or written, arguments refused).") +
             failed_table(units);
    *page += page_end();
    return {};
}
