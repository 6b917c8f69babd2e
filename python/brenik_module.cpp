// The compiled half of the Python package brenik: the public C++ API with
// its results as small read-only objects. Argument handling in scipy's
// manner lives in brenik/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brenik/design.hpp"

namespace py = pybind11;

namespace {

using c_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A float64 array over `values`, which `owner` (a Python object holding
// them) keeps alive: the taps reach numpy without a copy.
py::array_t<double> view(const std::vector<double>& values, py::handle owner) {
    // Passing `owner` as the base makes numpy borrow the pointer and hold a reference to `owner`;
    // without a base pybind11 would copy the data. The vector must not be resized or reassigned
    // while such an array lives, as that could move its buffer.
    return py::array_t<double>({static_cast<py::ssize_t>(values.size())}, {sizeof(double)},
                               values.data(), owner);
}

// A float64 array that owns `values`: the taps of a design whose other
// fields no one will read, without the cost of a result object.
py::array_t<double> owning(std::vector<double>&& values) {
    // The vector object moves to the heap so that its address outlives this call; its buffer is
    // taken over, not copied.
    auto held = std::make_unique<std::vector<double>>(std::move(values));
    // The capsule is made while `held` still owns the vector, so if making it throws, `held` frees
    // the memory.
    const py::capsule owner(held.get(),
                            [](void* v) { delete static_cast<std::vector<double>*>(v); });
    // Released only now that the capsule exists: from here the capsule's deleter alone frees the
    // vector. Without the release it would be deleted twice.
    const std::vector<double>& kept = *held.release();
    // The array keeps its own reference to the capsule, so the vector is freed when the last array
    // based on it goes.
    return view(kept, owner);
}

// Borrows the array's memory, so the array must outlive the span. `size()` counts the elements
// over all dimensions, which is why callers check for one dimension first.
std::span<const double> span_of(const c_array& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// A one-dimensional sequence of numbers: a list or tuple is read directly
// (numpy costs more than the design of a short filter), anything else
// through numpy.
std::vector<double> doubles(py::handle values) {
    // Subclasses of list and tuple take this path too.
    if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
        const py::sequence sequence = py::reinterpret_borrow<py::sequence>(values);
        std::vector<double> out;
        out.reserve(sequence.size());
        for (const py::handle item : sequence) {
            // PyFloat_AsDouble would raise a TypeError for a nested list; testing first gives the
            // same ValueError and words as the numpy path below gives for a two-dimensional array.
            if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr())) {
                throw py::value_error("expected a one-dimensional sequence of numbers");
            }
            const double value = PyFloat_AsDouble(item.ptr());
            // -1.0 is both a legal value and the C API's error mark, so only a pending Python
            // error tells them apart. A list holding -1.0 passes.
            if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            out.push_back(value);
        }
        return out;
    }
    // Converts to contiguous float64, so integer arrays are taken as well.
    const c_array array = c_array::ensure(values);
    if (!array) throw py::error_already_set();
    // A bare number becomes an array of zero dimensions and is refused here together with
    // matrices.
    if (array.ndim() != 1) throw py::value_error("expected a one-dimensional sequence of numbers");
    const std::span<const double> s = span_of(array);
    // Copied out, because the span points into `array`, which ends with this function.
    return {s.begin(), s.end()};
}

// Reads a Python integer in the range `least` to INT32_MAX. PyNumber_Index takes ints and types
// with `__index__`, such as numpy's integers, and raises a TypeError for a float, so 31.0 is
// refused instead of being truncated. `below` is the whole message for a value that is too small;
// `name` only serves the message for one that is too large.
int whole(py::handle value, const char* name, int least, const char* below) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    const long long n = PyLong_AsLongLong(index.ptr());
    // As with doubles, -1 counts as a failure only with an error pending; an integer too wide for
    // long long ends here as Python's OverflowError.
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (n < least) throw py::value_error(below);
    if (n > INT32_MAX) throw py::value_error(std::string(name) + " is too large");
    return static_cast<int>(n);
}

// Which type names a function takes: scipy's three, or the engine's too.
enum class type_names { scipy, plain, all };

// The match is exact, case included. The scipy names work at every level, "passtop" and "diff"
// from `plain` on, and "fuser" only under `all`.
brenik::filter_type type_of(const std::string& name, type_names allowed) {
    if (name == "bandpass") return brenik::filter_type::passtop;
    if (name == "differentiator") return brenik::filter_type::diff;
    if (name == "hilbert") return brenik::filter_type::hilbert;
    if (allowed != type_names::scipy) {
        if (name == "passtop") return brenik::filter_type::passtop;
        if (name == "diff") return brenik::filter_type::diff;
        if (allowed == type_names::all && name == "fuser") return brenik::filter_type::fuser;
    }
    throw py::value_error(
        allowed == type_names::scipy   ? "Type must be 'bandpass', 'differentiator', or 'hilbert'"
        : allowed == type_names::plain ? "Type must be 'bandpass', 'differentiator', 'hilbert', "
                                         "'passtop' or 'diff'"
                                       : "Type must be 'bandpass', 'differentiator', 'hilbert', "
                                         "'passtop', 'diff' or 'fuser'");
}

// scipy.signal.remez's arguments as a problem, refused as scipy refuses
// them and in its words.
struct remez_arguments {
    // Handles hold no reference, so the caller must keep every object alive until problem_of
    // returns. The bindings fill this by position: a change of order here must be made in each of
    // their brace lists as well.
    py::handle numtaps, bands, desired, weight, type, maxiter, grid_density, fs;
};

// The order of the tests decides which message a caller with several mistakes sees: the scalars
// first, then the sizes of the lists, then the edges.
brenik::problem problem_of(const remez_arguments& a, type_names allowed, int least_taps) {
    brenik::problem p;
    p.length =
        whole(a.numtaps, "numtaps", least_taps, "The number of taps must be greater than 1.");
    p.type = type_of(py::cast<std::string>(a.type), allowed);
    p.max_passes = whole(a.maxiter, "maxiter", 1, "maxiter must be at least 1");
    p.grid_density = whole(a.grid_density, "grid_density", 1, "grid_density must be at least 1");
    double nyquist = 0.5;
    // With None, p.fs stays 0 and the edges are normalised, up to 0.5.
    if (!a.fs.is_none()) {
        p.fs = py::cast<double>(a.fs);
        // Written as a negated comparison so that NaN is refused too; infinity needs the second
        // test.
        if (!(p.fs > 0.0) || !std::isfinite(p.fs)) {
            throw py::value_error("Band edges should be less than 1/2 the sampling frequency");
        }
        // The limit follows the rate: fs = 48000 allows edges up to 24000.
        nyquist = p.fs / 2.0;
    }
    const std::vector<double> edges = doubles(a.bands);
    const std::vector<double> desired = doubles(a.desired);
    const std::vector<double> weight =
        a.weight.is_none() ? std::vector<double>(desired.size(), 1.0) : doubles(a.weight);
    // The edges are one flat list, two for each band: 2 desired values need 2 weights and 4 edges.
    if (desired.size() != weight.size() || edges.size() != 2 * desired.size()) {
        throw py::value_error(
            "The inputs desired and weight must have same length.\n  The input bands must have "
            "twice this length.");
    }
    // Three empty lists pass the size test above, since 0 = 2 x 0, so they have to be caught here.
    if (desired.empty()) throw py::value_error("At least one band is needed.");
    // This must come before the two loops below: each comparison with NaN is false, so a NaN edge
    // would slip through both.
    for (const double e : edges) {
        if (!std::isfinite(e)) throw py::value_error("Band edges must be finite numbers.");
    }
    // A loop of its own, so that an edge above the limit is reported ahead of a wrong order: 0.3,
    // 0.2, 0.6 gives this message, not the one about monotonic bands.
    for (const double e : edges) {
        if (e > nyquist) {
            throw py::value_error("Band edges should be less than 1/2 the sampling frequency");
        }
    }
    for (std::size_t k = 0; k < edges.size(); ++k) {
        // The first edge is compared with 0, each later one with its predecessor. Equal neighbours
        // pass, so one band may start where the last ended.
        if (edges[k] < (k == 0 ? 0.0 : edges[k - 1])) {
            throw py::value_error("Bands must be monotonic starting at zero.");
        }
    }
    p.bands.reserve(desired.size());
    for (std::size_t b = 0; b < desired.size(); ++b) {
        // Edges 0, 0.1, 0.2, 0.5 give band 0 from 0 to 0.1 and band 1 from 0.2 to 0.5. No band is
        // a user band until add_passband marks it.
        p.bands.push_back({edges[2 * b], edges[2 * b + 1], desired[b], weight[b], false});
    }
    return p;
}

// A problem the library refused before designing is an argument error.
template <typename Result>
Result&& accepted(Result&& r) {
    // Only `invalid` becomes an exception. A stopped design passes through with its status and
    // error for the caller to inspect. The result is a reference to the argument, so it must be
    // used while that object lives.
    if (r.status == brenik::status_code::invalid) throw py::value_error(r.error);
    return std::forward<Result>(r);
}

// Needs p->bands filled already, since the indices are checked against them. The flags are set
// even when no passband is given, and naming a band twice changes nothing.
void add_passband(brenik::problem* p, py::handle passband, py::handle user_bands) {
    for (const py::handle b : user_bands) {
        // Indices count from 0, and a negative one is refused instead of counting from the end as
        // in Python.
        const int index = whole(b, "user band", 0, "user band indices start at 0");
        if (static_cast<std::size_t>(index) >= p->bands.size()) {
            throw py::value_error("user band " + std::to_string(index) + " names no band");
        }
        p->bands[static_cast<std::size_t>(index)].user = true;
    }
    if (passband.is_none()) return;
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(passband);
    if (pair.size() != 2) throw py::value_error("passband is a pair (freq, mag)");
    p->passband_freq = doubles(pair[0]);
    p->passband_mag = doubles(pair[1]);
}

// These strings are what Python callers see and compare, so renaming one changes the package's
// interface. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name.
const char* failure_name(brenik::check_failure f) {
    switch (f) {
        case brenik::check_failure::none:
            return "none";
        case brenik::check_failure::taps_not_finite:
            return "taps_not_finite";
        case brenik::check_failure::forced_zero:
            return "forced_zero";
        case brenik::check_failure::below_rounding:
            return "below_rounding";
        case brenik::check_failure::out_of_passes:
            return "out_of_passes";
        case brenik::check_failure::not_equiripple:
            return "not_equiripple";
        case brenik::check_failure::transition_overshoot:
            return "transition_overshoot";
    }
    // Reached only by a value outside the enumeration.
    return "not_equiripple";
}

// Must run before a binding returns one of these types, as pybind11 can convert only registered
// classes. Contained types come first, and none gets a constructor, so Python code cannot create
// them.
void declare_results(py::module_& m) {
    py::class_<brenik::band_report>(m, "BandReport",
                                    "What the check measured in one band. ripple_db applies to a "
                                    "band with a desired value, attenuation_db to a stop band; the "
                                    "other is nan. inf means unbounded.")
        .def_readonly("low", &brenik::band_report::low)
        .def_readonly("high", &brenik::band_report::high)
        .def_readonly("user", &brenik::band_report::user)
        .def_readonly("desired", &brenik::band_report::desired)
        .def_readonly("weight", &brenik::band_report::weight)
        .def_readonly("stop", &brenik::band_report::stop)
        .def_readonly("max_error", &brenik::band_report::max_error, "largest |A - desired|")
        .def_readonly("ripple_db", &brenik::band_report::ripple_db)
        .def_readonly("attenuation_db", &brenik::band_report::attenuation_db)
        .def("__repr__", [](const brenik::band_report& b) {
            return py::str(
                       "BandReport(low={}, high={}, max_error={}, ripple_db={}, "
                       "attenuation_db={})")
                .format(b.low, b.high, b.max_error, b.ripple_db, b.attenuation_db);
        });

    // The gap measurements have no property here; an overshoot between bands shows through
    // `failure` and `reason`.
    py::class_<brenik::check_report>(
        m, "CheckReport",
        "The dense-grid check of a filter: its amplitude on a grid 16 times denser than the "
        "design's, over every band, against the design's desired values and weights.")
        .def_readonly("points", &brenik::check_report::points)
        .def_readonly("peak_error", &brenik::check_report::peak_error,
                      "the largest weighted error W |A - D|")
        .def_readonly("ratio", &brenik::check_report::ratio, "peak_error / deviation")
        .def_readonly("alternations", &brenik::check_report::alternations)
        .def_readonly("needed", &brenik::check_report::needed,
                      "the alternations an equiripple design of this length has")
        .def_readonly("passed", &brenik::check_report::passed)
        .def_property_readonly(
            "failure", [](const brenik::check_report& c) { return failure_name(c.failure); })
        .def_readonly("reason", &brenik::check_report::reason)
        .def_readonly("failed_band", &brenik::check_report::failed_band)
        .def_readonly("bands", &brenik::check_report::bands)
        .def("__repr__", [](const brenik::check_report& c) {
            return py::str(
                       "CheckReport(passed={}, peak_error={}, ratio={}, alternations={} of "
                       "{})")
                .format(c.passed, c.peak_error, c.ratio, c.alternations, c.needed);
        });

    // `ok` says only that a design was delivered; whether it is good is in `check.passed`.
    py::class_<brenik::design_result>(m, "DesignResult", "One delivered design and its check.")
        .def_property_readonly(
            "ok",
            [](const brenik::design_result& r) { return r.status == brenik::status_code::ok; })
        .def_property_readonly(
            "status", [](const brenik::design_result& r) { return static_cast<int>(r.status); },
            "0 delivered, 2 the engine stopped, 64 refused before any design")
        .def_readonly("error", &brenik::design_result::error)
        .def_readonly("length", &brenik::design_result::length)
        .def_readonly("designed_length", &brenik::design_result::designed_length)
        .def_readonly("grid_density", &brenik::design_result::grid_density)
        .def_readonly("max_passes", &brenik::design_result::max_passes)
        .def_property_readonly(
            "taps",
            [](py::object self) {
                // The getter takes the Python object, not the C++ reference, because view needs it
                // as the owner: the array then keeps the whole result alive.
                return view(self.cast<const brenik::design_result&>().taps, self);
            },
            "float64 array of the taps (a view, no copy)")
        .def_property_readonly(
            "full",
            [](py::object self) {
                return view(self.cast<const brenik::design_result&>().full, self);
            },
            "the whole impulse response, also when half gives the first half in taps")
        .def_readonly("deviation", &brenik::design_result::deviation)
        .def_property_readonly("extremals",
                               [](py::object self) {
                                   return view(self.cast<const brenik::design_result&>().extremals,
                                               self);
                               })
        .def_readonly("passes", &brenik::design_result::passes)
        .def_readonly("converged", &brenik::design_result::converged)
        .def_readonly("warned", &brenik::design_result::warned)
        .def_readonly("check", &brenik::design_result::check)
        .def_readonly("remedy", &brenik::design_result::remedy)
        .def_readonly("console", &brenik::design_result::console)
        .def_readonly("log", &brenik::design_result::log)
        .def_property_readonly("target",
                               [](py::object self) {
                                   return view(self.cast<const brenik::design_result&>().target,
                                               self);
                               })
        .def("__repr__", [](const brenik::design_result& r) {
            // The check is cast to its Python object, so its own `__repr__` text appears nested in
            // this one.
            return py::str(
                       "DesignResult(status={}, length={}, deviation={}, passes={}, "
                       "converged={}, check={})")
                .format(static_cast<int>(r.status), r.length, r.deviation, r.passes, r.converged,
                        py::cast(r.check));
        });

    py::class_<brenik::length_result>(m, "LengthResult", "The outcome of a length search.")
        .def_readonly("found", &brenik::length_result::found)
        .def_readonly("design", &brenik::length_result::design)
        .def_readonly("estimate", &brenik::length_result::estimate)
        .def_readonly("tried", &brenik::length_result::tried)
        .def("__repr__", [](const brenik::length_result& r) {
            // The length shown is that of the design held, which is the best one found when
            // `found` is false.
            return py::str("LengthResult(found={}, length={}, estimate={})")
                .format(r.found, r.design.length, r.estimate);
        });
}

}  // namespace

// The name must match that of the built extension file, or Python finds no init function on
// import.
PYBIND11_MODULE(_brenik, m) {
    m.doc() = "brenik's Remez exchange engine and design check (see the package brenik).";
    declare_results(m);

    m.def(
        "remez",
        [](py::handle numtaps, py::handle bands, py::handle desired, py::handle weight,
           py::handle type, py::handle maxiter, py::handle grid_density, py::handle fs,
           bool robust) -> py::object {
            brenik::problem p =
                problem_of({numtaps, bands, desired, weight, type, maxiter, grid_density, fs},
                           type_names::scipy, 2);
            // Only the taps of a good design come back, and a failing one
            // is designed again with its text.
            p.keep_text = false;
            brenik::design_result r;
            {
                // Other Python threads run during the design. No Python object may be touched in
                // this scope; `p` and `r` are plain C++ data. The lock is taken back at the
                // closing brace, also when an exception leaves it.
                const py::gil_scoped_release unlocked;
                r = robust ? brenik::repair(p) : brenik::design(p);
            }
            // Status ok alone is not enough, since a design whose check failed is delivered with
            // it as well.
            if (r.status == brenik::status_code::ok && r.check.passed) {
                return owning(std::move(r.taps));
            }
            // A refused problem raises a ValueError; a stopped design or a failed check comes back
            // as a DesignResult, so the caller tells the outcomes apart by type.
            return py::cast(std::move(accepted(std::move(r))));
        },
        "The taps as an array, or the DesignResult of a design that failed.");

    m.def("design", [](py::handle numtaps, py::handle bands, py::handle desired, py::handle weight,
                       py::handle type, py::handle maxiter, py::handle grid_density, py::handle fs,
                       bool half, py::handle passband, py::handle user_bands, bool robust) {
        brenik::problem p = problem_of(
            {numtaps, bands, desired, weight, type, maxiter, grid_density, fs}, type_names::all, 2);
        p.half = half;
        // Done before the lock is released, because it reads Python objects.
        add_passband(&p, passband, user_bands);
        brenik::design_result r;
        {
            const py::gil_scoped_release unlocked;
            r = robust ? brenik::repair(p) : brenik::design(p);
        }
        // Stopped designs and failed checks are returned, not raised, so the caller has to look at
        // `ok` and `check`.
        return accepted(std::move(r));
    });

    m.def("find_length", [](py::handle bound, py::handle bands, py::handle desired,
                            py::handle weight, py::handle type, py::handle grid_density,
                            py::handle fs, py::handle passband, py::handle user_bands,
                            double target, bool robust) {
        // The pass limit is no argument of this function, but problem_of reads Python objects. The
        // wrapped default is a named local because the argument record only borrows it.
        const py::int_ passes(brenik::DEFAULT_MAX_PASSES);
        // The bound takes the place of numtaps, so p.length is the longest length tried. It must
        // be at least 2: the 0 that means the default bound in C++ is refused here.
        brenik::problem p = problem_of(
            {bound, bands, desired, weight, type, passes, grid_density, fs}, type_names::all, 2);
        add_passband(&p, passband, user_bands);
        // The negated comparison refuses NaN along with zero and negative targets.
        if (!(target > 0.0) || !std::isfinite(target)) {
            throw py::value_error("target must be a positive number");
        }
        brenik::length_result r;
        {
            const py::gil_scoped_release unlocked;
            r = brenik::find_length(p, target, robust);
        }
        // A length_result has no status of its own, so accepted does not fit; a refused problem
        // shows in the status of the design it holds.
        if (r.design.status == brenik::status_code::invalid) {
            throw py::value_error(r.design.error);
        }
        // A search that reached no target is no error: it returns with `found` false.
        return r;
    });

    m.def("check", [](py::handle taps, py::handle bands, py::handle desired, py::handle weight,
                      py::handle type, py::handle grid_density, py::handle fs, double deviation) {
        // Held in a local until the function ends, because the span handed to the check borrows
        // its memory.
        const c_array samples = c_array::ensure(taps);
        if (!samples || samples.ndim() != 1) {
            throw py::value_error("taps must be a one-dimensional sequence of numbers");
        }
        const py::int_ passes(brenik::DEFAULT_MAX_PASSES);
        // Only there to satisfy problem_of's minimum of 2; the check does not use the problem's
        // length.
        const py::int_ length(2);
        // The `plain` names leave out "fuser", as this function takes no passband.
        const brenik::problem p = problem_of(
            {length, bands, desired, weight, type, passes, grid_density, fs}, type_names::plain, 2);
        brenik::check_result r;
        {
            const py::gil_scoped_release unlocked;
            r = brenik::check(span_of(samples), p, deviation);
        }
        // Only the report goes back to Python; status and error have served their purpose once
        // accepted returns.
        return accepted(std::move(r)).check;
    });
}
