#include "report/page.hpp"

#include <cmath>
#include <cstdint>
#include <span>

#include "console/console.hpp"
#include "report/charts.hpp"
#include "report/curves.hpp"
#include "report/diagnosis.hpp"
#include "svg/svg.hpp"

namespace {

constexpr const char* STYLE = R"(
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; color: #222;
       background: #f4f4f2; margin: 0; }
main { max-width: 1180px; margin: 0 auto; padding: 16px 10px 40px; }
h1 { font-size: 24px; margin: 8px 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
p, li { font-size: 14px; line-height: 1.45; }
.command { font-family: "DejaVu Sans Mono", monospace; font-size: 13px; color: #444; }
.provenance { font-size: 13px; margin: 4px 0 8px; }
.provenance td { border: none; padding: 1px 10px 1px 0; text-align: left; }
.provenance td:first-child { color: #555; }
.hash { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; word-break: break-all; }
.source { margin: 6px 0 0; font-size: 14px; }
.verdict { padding: 10px 14px; border-radius: 4px; font-size: 15px; margin: 12px 0; }
.verdict.ok { background: #e3f3e8; border: 1px solid #7cc394; }
.verdict.failed { background: #fbe4e1; border: 1px solid #e08a7e; }
.bounds { background: #fff; border: 1px solid #ccc; border-radius: 4px; padding: 8px 14px; }
.cautions { background: #fff6dd; border: 1px solid #e6c65c; border-radius: 4px; padding: 6px 14px 6px 30px; }
figure { background: #fff; border: 1px solid #ddd; border-radius: 4px; margin: 14px 0; padding: 6px; }
figcaption { font-size: 13px; color: #444; margin: 4px 6px 2px; }
.not-drawn { font-style: italic; color: #8a3a2e; margin: 10px 6px; }
table { border-collapse: collapse; font-size: 12.5px; background: #fff; margin: 8px 0; }
th, td { border: 1px solid #d4d4d4; padding: 2px 8px; text-align: right; }
th { background: #eceae4; }
td.text, th.text { text-align: left; }
.facts td:first-child { text-align: left; }
.tables { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
)";

// A table row of cells that are already HTML.
std::string row(std::initializer_list<std::string> cells, bool header = false) {
    std::string text = "<tr>";
    for (const std::string& cell : cells) {
        text += header ? "<th>" + cell + "</th>" : "<td>" + cell + "</td>";
    }
    return text + "</tr>\n";
}

std::string outcome_text(const cat2_trace& trace) {
    if (!trace.designed) return "no design";
    const std::string count = passes(trace.outcome.passes);
    if (!trace.outcome.converged) return "ran out of passes (" + count + ") without converging";
    if (trace.outcome.warned) return "convergence warning after " + count;
    return "converged after " + count;
}

// The box's closing: what the page reports, then the end of the box.
std::string verdict_end(const run_provenance& provenance) {
    return "<p class=\"source\">" + xml_escape(provenance_sentence(provenance)) + "</p></div>\n";
}

std::string verdict(const brenik_run& run, const cat2_trace& trace,
                    const run_provenance& provenance) {
    if (trace.failure != cat2_failure::none) {
        return "<div class=\"verdict failed\"><strong>The computation failed.</strong> " +
               xml_escape(failure_sentence(run, trace)) +
               format_text(
                   " The tool prints REMEZ err = %f, leaves every tap register as it was "
                   "and still ends with exit code 0.",
                   CAT2_FAILED) +
               verdict_end(provenance);
    }
    std::string text = format_text(
        "<div class=\"verdict ok\"><strong>New taps designed.</strong> Figure "
        "of merit %.4f %% (half the peak-to-peak deviation of the predicted "
        "corrected response from its DC value, 0 to 20 kHz)",
        run.err);
    const predicted_response old = old_taps_prediction(run, trace);
    if (old.valid) text += format_text("; the old taps give %.4f %%", old.merit);
    text += ".";
    const std::string worse = worse_than_uncorrected(trace);
    if (!worse.empty()) text += " <strong>" + xml_escape(worse) + "</strong>";
    return text + verdict_end(provenance);
}

// The heading's table of where the run came from.
std::string provenance_table(const run_provenance& provenance) {
    const bool recorded = provenance.source == report_source::recorded_run ||
                          provenance.source == report_source::rerun_of_recorded;
    std::string text = "<table class=\"provenance\">\n";
    const auto line = [&](const std::string& name, const std::string& value) {
        text += "<tr><td>" + name + "</td><td>" + value + "</td></tr>\n";
    };
    line("Unit (MEM2)", xml_escape(provenance.unit));
    if (recorded) {
        line("Run", xml_escape(format_text("%lld of the history %s, recorded %s",
                                           static_cast<long long>(provenance.run_id),
                                           provenance.history.c_str(), provenance.time.c_str())));
    } else {
        line("Reported", xml_escape(provenance.time));
    }
    line("brenik version", xml_escape(provenance.version));
    line("Register file", xml_escape(provenance.register_file));
    line(recorded ? "SHA-256 as the run read it" : "SHA-256 as read",
         "<span class=\"hash\">" + xml_escape(provenance.sha256) + "</span>");
    return text + "</table>\n";
}

std::string bounds_line(const report_context& context) {
    if (context.bounds == nullptr) return {};
    return "<p class=\"bounds\"><strong>How good could it be.</strong> " +
           xml_escape(bounds_sentence(*context.bounds, context.mip_seconds)) + "</p>\n";
}

std::string cautions_list(const brenik_run& run, const cat2_trace& trace) {
    const std::vector<std::string> cautions = run_cautions(run, trace);
    if (cautions.empty()) return {};
    std::string text = "<ul class=\"cautions\">\n";
    for (const std::string& caution : cautions) text += "<li>" + xml_escape(caution) + "</li>\n";
    return text + "</ul>\n";
}

std::string facts_table(const std::vector<fact_row>& facts) {
    std::string text = "<table class=\"facts\">\n";
    for (const fact_row& fact : facts) {
        text += "<tr><td>" + xml_escape(fact.name) + "</td><td class=\"text\">" +
                xml_escape(fact.value) + "</td></tr>\n";
    }
    return text + "</table>\n";
}

std::string measured_table(const brenik_run& run, const cat2_trace& trace) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    std::string text = "<table>\n";
    text += row(
        {"point", "registers", "frequency (Hz)", "magnitude as read", "divided out", "on the grid"},
        true);
    for (int i = 0; i < run.nsamps; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const std::string corrected =
            at < trace.corrected_mag.size() ? fixed(trace.corrected_mag[at], 6) : "";
        text += row({format_text("%d", i),
                     format_text("M[%d], M[%d]", freq_register(layout, i), mag_register(layout, i)),
                     xml_escape(plain(run.freq[at])), fixed(run.mag[at], 6), corrected,
                     on_typical_grid(run.freq[at]) ? "yes" : "<strong>no</strong>"});
    }
    return text + "</table>\n";
}

std::string grid_table(const brenik_run& run, const cat2_trace& trace) {
    if (!trace.fitted) return {};
    const predicted_response old = old_taps_prediction(run, trace);
    std::string text = "<table>\n";
    text += row({"i", "frequency (Hz)", "typical", "fitted", "to equalise", "target",
                 "old taps (%)", "new taps (%)"},
                true);
    const auto& typical = typical_curve(trace);
    const predicted_response now =
        trace.quantised ? computed_prediction(trace) : predicted_response{};
    for (std::size_t i = 0; i < NUM_TYP_POINTS; ++i) {
        text += row({format_text("%zu", i), plain(typ_freq[i]), fixed(typical[i], 6),
                     fixed(trace.fitted_mag[i], 6), fixed(trace.to_equalise[i], 6),
                     fixed(trace.target[i], 6), old.valid ? fixed(old.percent[i], 4, true) : "",
                     now.valid ? fixed(now.percent[i], 4, true) : ""});
    }
    return text + "</table>\n";
}

// One column of the taps table: a cell per tap, then the sum and the
// largest magnitude.
struct taps_column {
    std::string heading;
    std::vector<std::string> cells;
};

constexpr std::size_t TAPS_ROWS = NUM_TAPS + 2;
constexpr const char* BEST_TAPS_HEADING = "best 16-bit (not written)";

// The column of a set of taps; blank when there are none.
taps_column tap_values(std::string heading, std::span<const std::int16_t> taps) {
    taps_column column{std::move(heading), std::vector<std::string>(TAPS_ROWS)};
    if (taps.empty()) return column;
    for (std::size_t j = 0; j < taps.size() && j < NUM_TAPS; ++j) {
        column.cells[j] = format_text("%d", taps[j]);
    }
    column.cells[NUM_TAPS] = format_text("%d", tap_sum(taps));
    column.cells[NUM_TAPS + 1] = format_text("%d", largest_tap(taps));
    return column;
}

std::vector<taps_column> taps_columns(const brenik_run& run, const cat2_trace& trace,
                                      const bounds_result* bounds) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    taps_column index{"tap", std::vector<std::string>(TAPS_ROWS)};
    taps_column registers{"register", std::vector<std::string>(TAPS_ROWS)};
    taps_column change{"new - old", std::vector<std::string>(TAPS_ROWS)};
    for (int j = 0; j < NUM_TAPS; ++j) {
        const auto at = static_cast<std::size_t>(j);
        index.cells[at] = format_text("%d", j);
        registers.cells[at] = format_text("M[%d]", tap_register(layout, j));
        if (at < trace.new_taps.size() && at < trace.old_taps.size()) {
            change.cells[at] = format_text("%+d", trace.new_taps[at] - trace.old_taps[at]);
        }
    }
    index.cells[NUM_TAPS] = "sum";
    index.cells[NUM_TAPS + 1] = "largest";
    std::vector<taps_column> columns{
        index,
        registers,
        tap_values("old, as read", std::span(run.oldTapsRead).first(NUM_TAPS)),
        tap_values("old, symmetric", trace.old_taps),
        tap_values("new", trace.new_taps),
        change};
    if (bounds != nullptr && bounds->computed) {
        columns.push_back(tap_values(BEST_TAPS_HEADING, bounds->integer_taps));
    }
    return columns;
}

std::string taps_table(const brenik_run& run, const cat2_trace& trace,
                       const bounds_result* bounds) {
    const std::vector<taps_column> columns = taps_columns(run, trace, bounds);
    std::string text = "<table>\n<tr>";
    for (const taps_column& column : columns) text += "<th>" + column.heading + "</th>";
    text += "</tr>\n";
    for (std::size_t r = 0; r < TAPS_ROWS; ++r) {
        text += "<tr>";
        for (const taps_column& column : columns) text += "<td>" + column.cells[r] + "</td>";
        text += "</tr>\n";
    }
    return text + "</table>\n";
}

std::string figure(const report_chart& chart) {
    if (!chart.chart) return "<p class=\"not-drawn\">" + xml_escape(chart.not_drawn) + "</p>\n";
    return "<figure>" + render_chart(*chart.chart) + "\n<figcaption>" + xml_escape(chart.caption) +
           "</figcaption></figure>\n";
}

std::string extremals_text(const cat2_trace& trace) {
    if (!trace.designed || trace.extremals.empty() || !(trace.fir_in_rate > 0.0) ||
        !std::isfinite(trace.deviation)) {
        return {};
    }
    std::string list;
    for (const double f : trace.extremals) {
        if (!list.empty()) list += ", ";
        list += format_text("%.0f", f * trace.fir_in_rate);
    }
    return "<p>Extremal frequencies of the final exchange (Hz): " + xml_escape(list) + ".</p>\n";
}

// What the stopbands' dB figures can and cannot say.
constexpr const char* STOPBAND_WORDS =
    "The design requires no attenuation of the stop bands: their weights only trade them "
    "against the pass band, so their dB figures compare runs of the instrument rather than "
    "pass or fail one.";

// The engine's deviation is a weighted error: it has no unit of its own, so
// each band's share of it is told in the band's terms.
std::string deviation_text(const cat2_trace& trace) {
    std::string text = plain(trace.deviation) + " (a weighted error, no unit: ";
    std::string bands;
    for (int b = 0; b < trace.spec.nbands && b < static_cast<int>(trace.spec.band.size()); ++b) {
        const fband& band = trace.spec.band[static_cast<std::size_t>(b)];
        // The DC band is a point that holds the gain; it says nothing here.
        if (!(band.bwght > 0.0) || band.bupper - band.blower < 1e-9) continue;
        const double error = trace.deviation / band.bwght;
        const double rate = trace.fir_in_rate;
        const std::string edges =
            rate > 0.0
                ? format_text("%s to %s Hz", plain(band.blower * rate).c_str(),
                              plain(band.bupper * rate).c_str())
                : format_text("%s to %s", plain(band.blower).c_str(), plain(band.bupper).c_str());
        if (!bands.empty()) bands += "; ";
        if (band.bmag > 0.0 || band.userb == 1) {
            bands += format_text("the pass band (%s, weight %s) follows its target within ±%.4f %%",
                                 edges.c_str(), plain(band.bwght).c_str(), 100.0 * error);
        } else {
            bands += format_text("the stop band %s (weight %s) stays below %s of the DC gain",
                                 edges.c_str(), plain(band.bwght).c_str(), plain(error).c_str());
        }
    }
    return text + (bands.empty() ? std::string("no bands") : bands) + ")";
}

std::string gain_factor_text(const cat2_trace& trace) {
    const std::string factor = format_text("%.6g", trace.gain_factor);
    // Held to the largest tap, the factor is not the wanted sum's.
    if (trace.dc_gain > 0.0 && trace.gain_factor != WANTED_TAP_SUM / trace.dc_gain) {
        return factor + format_text(
                            ": the designed taps times it, floored, are the integer taps; it is "
                            "%.0f over the largest designed tap (%s), as the wanted sum would "
                            "have taken that tap beyond %.0f.",
                            LARGEST_TAP, plain(trace.max_tap).c_str(), LARGEST_TAP);
    }
    return factor + format_text(
                        ": the designed taps times it, floored, are the integer taps; it is the "
                        "wanted tap sum %.0f over the designed taps' sum (%s).",
                        WANTED_TAP_SUM, plain(trace.dc_gain).c_str());
}

std::string wanted_sum_sentence() {
    const double gain = WANTED_TAP_SUM * TAP_FRACTION;
    return format_text(
        "The computation aims every design at the sum %.0f, a fixed gain at DC of %.0f/%.0f = "
        "%.4f (%+.2f dB); flooring loses under one count per tap, so a sum up to %d below it is "
        "expected.",
        WANTED_TAP_SUM, WANTED_TAP_SUM, LARGEST_TAP, gain, 20.0 * std::log10(gain), NUM_TAPS);
}

}  // namespace

std::string page_start(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>" +
           xml_escape(title) + "</title>\n<style>" + std::string(STYLE) +
           "</style>\n</head>\n<body>\n<main>\n<h1>" + xml_escape(title) + "</h1>\n";
}

std::string page_end() {
    return "</main>\n</body>\n</html>\n";
}

std::string provenance_sentence(const run_provenance& provenance) {
    switch (provenance.source) {
        case report_source::recorded_run:
            return format_text(
                "This page reports run %lld of the history, recorded %s, from the registers that "
                "run read, whatever the register file holds now.",
                static_cast<long long>(provenance.run_id), provenance.time.c_str());
        case report_source::rerun_of_recorded:
            return format_text(
                "The register file now holds the taps that run %lld of the history wrote (%s), so "
                "this page reports that run, from the registers it read: the file as it is now "
                "would divide the measurements by the new filter.",
                static_cast<long long>(provenance.run_id), provenance.time.c_str());
        case report_source::file_now_unrecorded:
            return "This page reports the computation on the register file as it is now: no run "
                   "in the history wrote the taps it holds, so it shows what a run would do next.";
        case report_source::file_now:
            break;
    }
    return "This page reports the computation on the register file as it is now. After brenik "
           "has run, the file holds the new taps, so a report made then divides the "
           "measurements by the new filter and is not a report of that run. For a report of a "
           "run, name a history in the initialisation file (history=PATH in section [brenik]) "
           "and use brenik-report --history PATH --last, or make the report before the run.";
}

std::string check_text(const design_check& check, double fir_in_rate) {
    std::string text = check.passed ? "passed" : "failed (" + check.reason + ")";
    text += format_text("; peak weighted error %s, %s times the deviation; %d of %d alternations",
                        plain(check.peak_error).c_str(), plain(check.ratio).c_str(),
                        check.alternations, check.needed);
    for (const band_check& band : check.bands) {
        // The equaliser's DC band is a point: it has no ripple to speak of.
        if (band.high - band.low < 1e-9) continue;
        const std::string level = std::isfinite(band.level_db)
                                      ? format_text("%.3g dB", band.level_db)
                                      : std::string("unbounded");
        const std::string edges =
            fir_in_rate > 0.0 ? format_text("%s to %s Hz", plain(band.low * fir_in_rate).c_str(),
                                            plain(band.high * fir_in_rate).c_str())
                              : format_text("%s to %s of the sample rate", plain(band.low).c_str(),
                                            plain(band.high).c_str());
        text += format_text("; %s %s (%s)", band.stop ? "stopband attenuation" : "passband ripple",
                            level.c_str(), edges.c_str());
    }
    return text;
}

std::vector<fact_row> run_facts(const brenik_run& run, const cat2_trace& trace,
                                const design_check* check) {
    const register_layout layout = layout_of(run.nsamps, run.base);
    std::vector<fact_row> facts;
    facts.push_back(
        {"Clock", format_text("%s (register M[%d])", hz(run.clockSpeed).c_str(), layout.clock)});
    facts.push_back(
        {"CIC decimation rate", format_text("%d (register M[%d])", run.deci, layout.decimation)});
    facts.push_back({"Range code", format_text("%d (register M[%d]); typical curve of range %d",
                                               run.range, layout.range, trace.range_used)});
    if (trace.fir_in_rate > 0.0) {
        facts.push_back({"Filter sample rate", hz(trace.fir_in_rate) + ", Nyquist frequency " +
                                                   hz(trace.fir_in_rate / 2.0)});
    }
    facts.push_back({"Measured points",
                     format_text("%d, registers M[%d] to M[%d]", run.nsamps,
                                 freq_register(layout, 0), mag_register(layout, run.nsamps - 1))});
    facts.push_back({"Taps", format_text("registers M[%d] to M[%d]", tap_register(layout, 0),
                                         tap_register(layout, NUM_TAPS - 1))});
    if (trace.designed) {
        facts.push_back({"Engine deviation", deviation_text(trace)});
        facts.push_back({"Exchange", outcome_text(trace)});
        if (check != nullptr) {
            facts.push_back(
                {"Design check", check_text(*check, trace.fir_in_rate) + ". " + STOPBAND_WORDS});
        }
        facts.push_back({"Designed taps", "sum " + plain(trace.dc_gain) + ", largest magnitude " +
                                              plain(trace.max_tap)});
    }
    if (trace.gain_factor > 0.0) facts.push_back({"Gain factor", gain_factor_text(trace)});
    const std::vector<std::int16_t> old_taps = old_taps_used(run, trace);
    facts.push_back({"Old taps", format_text("sum %d, largest magnitude %d", tap_sum(old_taps),
                                             largest_tap(old_taps))});
    if (trace.quantised) {
        facts.push_back(
            {"New taps", format_text("sum %d (wanted about %.0f), largest magnitude %d. %s",
                                     tap_sum(trace.new_taps), WANTED_TAP_SUM,
                                     largest_tap(trace.new_taps), wanted_sum_sentence().c_str())});
        facts.push_back({"Figure of merit", format_text("%.6f %% (spread %.6f %% to %.6f %%)",
                                                        trace.toterr, trace.nerr, trace.perr)});
    } else {
        facts.push_back({"Figure of merit", format_text("%.6f (the failure value)", run.err)});
    }
    return facts;
}

std::string bounds_sentence(const bounds_result& bounds, double mip_seconds) {
    if (!bounds.computed) return "Not worked out: " + bounds.not_computed + ".";
    std::string text = format_text(
        "Delivered %.4f %%, bound %.4f %%, best 16-bit taps %.4f %%. A %d-tap filter with a "
        "stopband peak no higher than the delivered taps' could at best reach %.4f %%; ",
        bounds.delivered_merit, bounds.lp_bound, bounds.integer_merit, NUM_TAPS, bounds.lp_bound);
    const int sum = tap_sum(bounds.integer_taps);
    // Where an unfinished search stopped: its budget, or the time.
    const std::string stopped =
        bounds.integer_end == search_end::time_limit
            ? format_text("in the %g s allowed", mip_seconds)
            : format_text("within the search's budget of %ld nodes", bounds.mip_nodes);
    if (!bounds.integer_searched) {
        text += format_text(
            "the search for 16-bit taps with the same sum (%d) was skipped (--mip-seconds 0), so "
            "the delivered taps stand.",
            sum);
    } else if (bounds.integer_end == search_end::failed) {
        text += format_text(
            "the search for 16-bit taps with the same sum (%d) could not be made (%s), so the "
            "delivered taps stand.",
            sum, bounds.integer_failure.c_str());
    } else if (!bounds.integer_from_search) {
        text += format_text(
            "the search for 16-bit taps with the same sum (%d) found none flatter than the "
            "delivered ones within ±%d LSB of the bound's taps%s.",
            sum, bounds.box_lsb,
            bounds.integer_end == search_end::finished ? "" : (" " + stopped).c_str());
    } else {
        const std::string how = bounds.integer_proven
                                    ? std::string("proven best")
                                    : "the best found " + stopped + ", not proven best";
        text += format_text(
            "16-bit taps with the same sum (%d) reach %.4f %%, %.4f %% above the bound (%s "
            "within ±%d LSB of the bound's taps).",
            sum, bounds.integer_merit, bounds.integer_merit - bounds.lp_bound, how.c_str(),
            bounds.box_lsb);
    }
    const double delivered = bounds.delivered_merit;
    // What share of the delivered spread the best filter of this length removes.
    const double flatter = delivered > 0.0 ? (delivered - bounds.lp_bound) / delivered : 0.0;
    if (flatter < 0.005) {
        text +=
            " The delivered taps are at the bound: no filter of the same length does "
            "noticeably better on these points.";
    } else if (bounds.lp_bound > 0.0) {
        text += format_text(
            " The delivered taps are %.4f %% above the bound, so a filter of the same length "
            "could make the corrected response %.0f %% flatter on these points.",
            delivered - bounds.lp_bound, 100.0 * flatter);
    } else {
        text +=
            " The bound is 0: a filter of the same length could make the corrected "
            "response perfectly flat on these points.";
    }
    return text +
           " Advisory only: the tool wrote the delivered taps; nothing here changes what it "
           "computes or writes.";
}

std::string report_page(const brenik_run& run, const cat2_trace& trace,
                        const report_context& context) {
    std::string command = "brenik";
    for (const std::string& word : context.arguments) command += " " + word;
    const report_charts charts = draw_charts(run, trace, context.bounds);

    std::string page = page_start("brenik design report");
    page += "<p class=\"command\">" + xml_escape(command) + "</p>\n";
    page += provenance_table(context.provenance);
    page += verdict(run, trace, context.provenance);
    page += bounds_line(context);
    page += cautions_list(run, trace);
    page += facts_table(run_facts(run, trace, context.check));

    page += "<h2>Measured response</h2>\n" + figure(charts.measured);
    page += "<div class=\"tables\">" + measured_table(run, trace) + "</div>\n";
    page += "<h2>Design</h2>\n" + figure(charts.design) + extremals_text(trace);
    page += "<h2>Predicted corrected response</h2>\n" + figure(charts.predicted_old) +
            figure(charts.predicted_new);
    page += grid_table(run, trace);
    page += "<h2>Taps</h2>\n" + figure(charts.taps) + taps_table(run, trace, context.bounds);
    return page + page_end();
}
