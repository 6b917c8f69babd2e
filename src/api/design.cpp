/*
 * Carries a caller's filter problem to the engine and its check layer, and carries the outcome
 * back as a design, a length search or a check report. Each entry point first passes the problem
 * through state(), which scales frequencies to fractions of the sample rate, fills the 16-bit
 * specification and reports a refusal as text; an empty text means the work may go on. Designs
 * then pass through plain_design() and, where they fail their check, through a remedy step, before
 * result_of() moves the attempt into the public result and restores the caller's frequency units.
 * The file keeps no changing state of its own between calls.
 */
#include "brenik/design.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "brenik/eq_fir.hpp"
#include "brenik/fspec.hpp"
#include "brenik/passband.hpp"
#include "brenik/remez.hpp"
#include "check/check.hpp"
#include "check/repair.hpp"
#include "console/console.hpp"

namespace brenik {
namespace {

// The limits exist both in this namespace and globally. The build stops if they drift apart, since
// state() uses MAX_BANDS to bound its writes into the specification's band array.
static_assert(MAX_BANDS == ::MAX_BANDS);
static_assert(DEFAULT_MAX_PASSES == ::MAX_PASSES);

// Repairs and the length search design within what a filter specification's
// 16-bit length holds; a plain design goes to MAX_DESIGN_LENGTH.
const char* const LONG_REPAIR_REFUSAL = "repairs and the length search take at most 32767 taps";

// Marks the decibel figure that has no meaning for a band. NaN never compares equal, even to
// itself, so readers must test for it with std::isnan.
constexpr double NOT_APPLICABLE = std::numeric_limits<double>::quiet_NaN();

// The problem as the check layer states it, or a reason it cannot be.
struct stated {
    design_problem problem;
    // Empty when the problem can be used. Otherwise the problem beside it may hold clamped values
    // or lack its passband, and must not be designed.
    std::string error;
};

std::string band_word(std::size_t b) {
    return "band " + std::to_string(b);
}

bool fits_int16(int value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

// Expects frequencies already divided by fs, so that 0.5 is half the sample rate. The sizes are
// compared first because the later loops index both vectors with one counter. Returns the first
// fault found, or an empty string.
std::string passband_error(const std::vector<double>& freq, const std::vector<double>& mag) {
    if (freq.size() != mag.size()) {
        return "the passband has " + std::to_string(freq.size()) + " frequencies but " +
               std::to_string(mag.size()) + " magnitudes";
    }
    if (freq.size() < 4 || freq.size() > static_cast<std::size_t>(MAX_PASSBAND_POINTS)) {
        return "the passband has " + std::to_string(freq.size()) + " points; 4 to " +
               std::to_string(MAX_PASSBAND_POINTS) + " are needed";
    }
    for (std::size_t k = 0; k < freq.size(); ++k) {
        if (!std::isfinite(freq[k]) || !std::isfinite(mag[k])) {
            return "passband point " + std::to_string(k) + " is not finite";
        }
    }
    if (freq[0] != 0.0) return "the first passband frequency must be 0";
    if (mag[0] == 0.0) return "the passband magnitude at frequency 0 must not be 0";
    for (std::size_t k = 1; k < freq.size(); ++k) {
        // Equal neighbours are refused as well as falling ones: 0, 0.1, 0.1, 0.2 stops at point 2.
        // With the first point at 0, this also rules out negative frequencies.
        if (!(freq[k] > freq[k - 1])) {
            return "passband frequency " + std::to_string(k) + " does not ascend";
        }
        if (freq[k] > 0.5) return "passband frequency " + std::to_string(k) + " lies above fs / 2";
    }
    return {};
}

// The check names the quantity; the library names the band by its index.
std::string in_library_words(const meaningless& bad) {
    if (bad.quantity == meaningless_quantity::none) return {};
    const std::string words = meaningless_words(bad);
    // The grid density belongs to the whole design, so its message gets no band prefix.
    return bad.quantity == meaningless_quantity::grid_density
               ? words
               : band_word(static_cast<std::size_t>(bad.band)) + ": " + words;
}

// Everything the engine cannot be handed, or that no design could honour;
// the rest (lengths below 2, unknown types, bands out of order) is the
// engine's to refuse in its own words.
std::string problem_error(const problem& p, const fspec& spec) {
    // The size tests read p rather than spec, because state() has already clamped the values in
    // spec and an excess would no longer show there.
    if (p.length > MAX_DESIGN_LENGTH) {
        return "the length " + std::to_string(p.length) + " is too large";
    }
    if (!fits_int16(p.grid_density)) {
        return "the grid density " + std::to_string(p.grid_density) + " is too large";
    }
    // No band at all is the engine's to refuse, in its own words.
    if (p.bands.size() > static_cast<std::size_t>(MAX_BANDS)) {
        return std::to_string(p.bands.size()) + " bands; 1 to " + std::to_string(MAX_BANDS) +
               " are needed";
    }
    if (p.max_passes < 1) return "max_passes must be at least 1";
    // The negated comparison catches NaN as well as negative rates; the second test catches
    // infinity.
    if (!(p.fs >= 0.0) || !std::isfinite(p.fs)) return "fs must be positive, or 0 for normalised";
    // One filled vector is enough to count as a passband, so a frequency list without magnitudes
    // is not ignored but reaches the size comparison in passband_error().
    const bool passband = !p.passband_freq.empty() || !p.passband_mag.empty();
    for (std::size_t b = 0; b < p.bands.size(); ++b) {
        if (p.bands[b].user && !passband) {
            return band_word(b) + " is a user band, but no passband is given";
        }
    }
    if (passband && p.half) return "half cannot be used with a passband design";
    if (passband && p.length > MAX_REMEZ_TAPS) {
        return "a passband design has at most " + std::to_string(MAX_REMEZ_TAPS) + " taps";
    }
    // Comes last, when the band count and grid density are known to fit, so the bands and density
    // judged in spec are the caller's own and not clamped ones.
    return in_library_words(meaningless_value(spec));
}

// A workspace the machine cannot hold; empty when it fits.
std::string workspace_error(const problem& p, const fspec& spec) {
    if (p.legacy) return {};
    // The length is passed separately because spec.flen stops at 32767 while a plain design may be
    // longer.
    const workspace_need need = design_workspace(spec, p.length);
    if (need.fits) return {};
    return workspace_words(need);
}

// Turns 300 Hz at fs 1000 into 0.3; with fs 0 the frequency is taken as normalised already.
// given_units() is the inverse, up to rounding.
double normalised(double f, double fs) {
    return fs > 0.0 ? f / fs : f;
}

double given_units(double f, double fs) {
    return fs > 0.0 ? f * fs : f;
}

// With `ask_workspace` false the caller asks workspace_error itself.
stated state(const problem& p, bool ask_workspace = true) {
    stated out;
    design_problem& d = out.problem;
    fspec& spec = d.spec;
    spec.flen = static_cast<std::int16_t>(std::clamp<int>(p.length, 0, INT16_MAX));
    // A length of 40001 leaves flen at 32767 and puts the true value in long_length.
    if (p.length > INT16_MAX) d.long_length = p.length;
    spec.lgrid = static_cast<std::int16_t>(std::clamp<int>(p.grid_density, INT16_MIN, INT16_MAX));
    spec.ftype = static_cast<std::int16_t>(p.type);
    // Bounds the loop below to the array in spec. With 21 bands and a limit of 20, 20 are copied
    // and problem_error() then refuses the problem by the caller's own count.
    const std::size_t nbands = std::min<std::size_t>(p.bands.size(), MAX_BANDS);
    spec.nbands = static_cast<std::int16_t>(nbands);
    for (std::size_t b = 0; b < nbands; ++b) {
        const band& given = p.bands[b];
        fband& to = spec.band[b];
        to.blower = normalised(given.low, p.fs);
        to.bupper = normalised(given.high, p.fs);
        to.bmag = given.desired;
        to.bwght = given.weight;
        to.userb = given.user ? 1 : 0;
    }
    d.half = p.half;
    d.fs = p.fs;
    d.legacy = p.legacy;
    out.error = problem_error(p, spec);
    // The workspace is asked about only once the values are known to be in range.
    if (out.error.empty() && ask_workspace) out.error = workspace_error(p, spec);
    if (!out.error.empty()) return out;
    if (!p.passband_freq.empty() || !p.passband_mag.empty()) {
        // Scaled before passband_error() runs, because its upper limit is 0.5. Magnitudes carry no
        // frequency unit and are copied unchanged.
        for (const double f : p.passband_freq) d.passband_freq.push_back(normalised(f, p.fs));
        d.passband_mag = p.passband_mag;
        out.error = passband_error(d.passband_freq, d.passband_mag);
    }
    return out;
}

band_report band_of(const band_check& b, double fs) {
    band_report out;
    out.low = given_units(b.low, fs);
    out.high = given_units(b.high, fs);
    out.user = b.user;
    out.desired = b.desired;
    out.weight = b.weight;
    out.stop = b.stop;
    out.max_error = b.max_error;
    // The check gives one level per band. It becomes attenuation in a stop band and ripple
    // elsewhere, and the other field is NaN.
    out.ripple_db = b.stop ? NOT_APPLICABLE : b.level_db;
    out.attenuation_db = b.stop ? b.level_db : NOT_APPLICABLE;
    out.added = b.added;
    return out;
}

gap_report gap_of(const gap_check& g, double fs) {
    gap_report out;
    out.low = given_units(g.low, fs);
    out.high = given_units(g.high, fs);
    out.below = g.below;
    out.above = g.above;
    out.peak = g.peak;
    out.at = given_units(g.at, fs);
    out.limit = g.limit;
    out.overshoot = g.overshoot;
    return out;
}

// Maps the global enum to the public one of the same name. Without a default label, compilers that
// warn about unhandled enumerators can point out a new one; the final return covers a value
// outside the list.
check_failure failure_of(::check_failure f) {
    switch (f) {
        case ::check_failure::none:
            return check_failure::none;
        case ::check_failure::taps_not_finite:
            return check_failure::taps_not_finite;
        case ::check_failure::forced_zero:
            return check_failure::forced_zero;
        case ::check_failure::below_rounding:
            return check_failure::below_rounding;
        case ::check_failure::out_of_passes:
            return check_failure::out_of_passes;
        case ::check_failure::not_equiripple:
            return check_failure::not_equiripple;
        case ::check_failure::transition_overshoot:
            return check_failure::transition_overshoot;
    }
    return check_failure::not_equiripple;
}

check_report report_of(const design_check& c, double fs) {
    check_report out;
    out.points = c.points;
    out.peak_error = c.peak_error;
    out.ratio = c.ratio;
    out.alternations = c.alternations;
    out.needed = c.needed;
    out.passed = c.passed;
    out.failure = failure_of(c.failure);
    out.reason = c.reason;
    out.failed_band = c.failed_band;
    out.bands.reserve(c.bands.size());
    for (const band_check& b : c.bands) out.bands.push_back(band_of(b, fs));
    out.gaps.reserve(c.gaps.size());
    for (const gap_check& g : c.gaps) out.gaps.push_back(gap_of(g, fs));
    return out;
}

// Empties the attempt it is given, so callers must finish with it first. A stopped design returns
// early with its text, passes and flags, but without taps or a check report.
design_result result_of(design_attempt&& a, double fs) {
    design_result out;
    out.console = std::move(a.console);
    out.log = std::move(a.log);
    out.passes = a.outcome.passes;
    // An exchange that ended with a warning is not reported as converged, even if the engine set
    // both flags.
    out.converged = a.outcome.converged && !a.outcome.warned;
    out.warned = a.outcome.warned;
    if (a.status != 0) {
        out.status = status_code::stopped;
        // Reads out.console, since a.console has been moved from by now. The trailing newlines are
        // then stripped from the copy in error, while console keeps them.
        out.error = out.console.empty() ? "the engine stopped the design" : out.console;
        while (!out.error.empty() && out.error.back() == '\n') out.error.pop_back();
        return out;
    }
    out.status = status_code::ok;
    out.length = a.length;
    out.designed_length = a.designed_length;
    out.grid_density = a.lgrid;
    out.max_passes = a.max_passes;
    out.taps = std::move(a.taps);
    out.full = std::move(a.full);
    out.deviation = a.deviation;
    out.extremals = std::move(a.extremals);
    for (double& f : out.extremals) f = given_units(f, fs);
    out.check = report_of(a.check, fs);
    out.remedy = std::move(a.remedy);
    out.target = std::move(a.target);
    return out;
}

design_result refused(std::string error) {
    design_result out;
    out.status = status_code::invalid;
    out.error = std::move(error);
    return out;
}

design_attempt designed_with_text(const design_problem& d, int max_passes) {
    // The length is asked of given_length() rather than read from spec.flen, which cannot express
    // one above 32767.
    return design_checked(d, given_length(d), d.spec.lgrid, max_passes);
}

// The plain design, without the engine's text unless `p` keeps it; a design
// that stops or fails is made again with it, since its text may say why.
design_attempt plain_design(const problem& p, const design_problem& d) {
    if (p.keep_text) return designed_with_text(d, p.max_passes);
    {
        // Lives only to the end of this block, so the second run below is made with text again. A
        // design that stops or fails thus costs two runs.
        const channel_discard quiet;
        design_attempt a = designed_with_text(d, p.max_passes);
        if (a.status == 0 && a.check.passed) return a;
    }
    return designed_with_text(d, p.max_passes);
}

}  // namespace

design_result design(const problem& p) {
    // A design without a passband asks for the machine's memory, a system
    // call, only when the engine stops: the engine refuses a workspace that
    // does not fit as this would, before it takes any.
    const bool plain = p.passband_freq.empty() && p.passband_mag.empty();
    stated s = state(p, !plain);
    if (!s.error.empty()) return refused(std::move(s.error));
    design_attempt a = plain_design(p, s.problem);
    // If lack of memory explains the stop, the caller gets status invalid with the memory message
    // instead of stopped with the engine's text.
    if (plain && a.status != 0) {
        if (std::string too_large = workspace_error(p, s.problem.spec); !too_large.empty()) {
            return refused(std::move(too_large));
        }
    }
    // The attempt is passed by pointer and stays the one delivered, whereas repair() replaces it.
    // This must come before result_of() moves its contents out.
    if (a.status == 0 && !a.check.passed) name_shorter_length(s.problem, &a);
    return result_of(std::move(a), p.fs);
}

design_result repair(const problem& p) {
    stated s = state(p);
    // Tested after state(), so a problem that is wrong in itself reports that first.
    if (s.error.empty() && p.length > INT16_MAX) s.error = LONG_REPAIR_REFUSAL;
    if (!s.error.empty()) return refused(std::move(s.error));
    design_attempt a = plain_design(p, s.problem);
    // Only a delivered design that failed its check is repaired. A stopped one keeps its error,
    // and a passing one is returned as designed.
    if (a.status == 0 && !a.check.passed) a = repaired(s.problem, a);
    return result_of(std::move(a), p.fs);
}

// Here the problem's length is the upper bound of the search, not the length wanted; 0 selects the
// default bound.
length_result find_length(const problem& p, double target, bool robust) {
    problem bounded = p;
    if (bounded.length == 0) bounded.length = DEFAULT_LENGTH_BOUND;
    length_result out;
    stated s = state(bounded);
    if (s.error.empty() && !(target > 0.0 && std::isfinite(target))) {
        s.error = "the peak weighted error to reach must be positive and finite";
    }
    // state() sets no lower limit on the length, so a bound of 1 or a negative one is caught here.
    if (s.error.empty() && bounded.length < 2) {
        s.error = "the search needs a bound of at least 2 taps";
    }
    if (s.error.empty() && bounded.length > INT16_MAX) s.error = LONG_REPAIR_REFUSAL;
    if (!s.error.empty()) {
        out.design = refused(std::move(s.error));
        return out;
    }
    // spec.flen is exact at this point, since the bound has been shown to lie between 2 and 32767.
    length_search search = ::find_length(s.problem, target, s.problem.spec.flen, robust);
    out.found = search.found;
    out.estimate = search.estimate;
    out.tried.assign(search.tried.begin(), search.tried.end());
    out.design = result_of(std::move(search.design), p.fs);
    return out;
}

// The length comes from the taps, and the problem's own length and passband are ignored. User
// bands are refused because their target is known only to a finished design.
check_result check(std::span<const double> taps, const problem& p, double deviation) {
    check_result out;
    problem given = p;
    // Capped so that the conversion to int cannot overflow. 40000 taps are stated as 32767 here,
    // then refused below by their real count.
    given.length = static_cast<int>(std::min<std::size_t>(taps.size(), INT16_MAX));
    given.passband_freq.clear();
    given.passband_mag.clear();
    for (const band& b : p.bands) {
        if (b.user) {
            out.error = "the check of a passband design needs its target: check the design";
            return out;
        }
    }
    stated s = state(given);
    if (s.error.empty() && (taps.size() < 2 || taps.size() > INT16_MAX)) {
        s.error = "the check needs 2 to 32767 taps, not " + std::to_string(taps.size());
    }
    if (s.error.empty() && !(deviation >= 0.0 && std::isfinite(deviation))) {
        s.error = "the deviation must be 0 or more and finite";
    }
    if (!s.error.empty()) {
        out.error = std::move(s.error);
        return out;
    }
    check_input input;
    input.spec = s.problem.spec;
    input.taps = taps;
    input.fs = p.fs;
    // Foreign taps have no exchange behind them to run out of passes.
    input.outcome.converged = true;
    input.max_passes = p.max_passes;
    input.deviation = deviation;
    // A deviation of 0 means none was claimed. A first check measures the peak error, and the
    // second judges the taps against that figure; a peak that is not finite falls back to 0.
    if (deviation == 0.0) {
        input.deviation = check_design(input).peak_error;
        if (!std::isfinite(input.deviation)) input.deviation = 0.0;
    }
    out.status = status_code::ok;
    out.check = report_of(check_design(input), p.fs);
    return out;
}

// Measures other taps, such as rounded ones, under the conditions of a finished design. Bands come
// from p, but length, grid density, passes, deviation and target come from the design, so the two
// reports can be compared. p must be the problem that design was made from.
check_result check_in_place(std::span<const double> taps, const problem& p,
                            const design_result& design) {
    check_result out;
    problem given = p;
    given.length = design.length;
    stated s = state(given);
    // Comes before the tap count test, because a design that was not delivered has no meaningful
    // length to compare with.
    if (s.error.empty() && design.status != status_code::ok) {
        s.error = "the design to check in place of was not delivered";
    }
    if (s.error.empty() && taps.size() != static_cast<std::size_t>(design.length)) {
        s.error = "the check in place of a design of " + std::to_string(design.length) +
                  " taps needs as many, not " + std::to_string(taps.size());
    }
    if (!s.error.empty()) {
        out.error = std::move(s.error);
        return out;
    }
    std::vector<double> extremals = design.extremals;
    // result_of() gave the extremals in the caller's units, and the check works in fractions of
    // fs. A copy is scaled, so the design stays untouched.
    for (double& f : extremals) f = normalised(f, p.fs);
    check_input input;
    input.spec = s.problem.spec;
    input.spec.lgrid = static_cast<std::int16_t>(design.grid_density);
    input.taps = taps;
    input.deviation = design.deviation;
    input.outcome.passes = design.passes;
    input.outcome.converged = design.converged;
    input.outcome.warned = design.warned;
    input.outcome.extremals = static_cast<std::int32_t>(extremals.size());
    input.max_passes = design.max_passes;
    input.designed_length = design.designed_length;
    // These frequencies were scaled by state(). The magnitudes beside them are the design's
    // target, not the measured ones in p.passband_mag.
    input.target_freq = s.problem.passband_freq;
    input.target_mag = design.target;
    input.extremals = extremals;
    input.fs = p.fs;
    out.status = status_code::ok;
    out.check = report_of(check_design(input), p.fs);
    return out;
}

}  // namespace brenik
