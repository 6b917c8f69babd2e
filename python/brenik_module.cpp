// The compiled half of the Python package brenik: the public C++ API with
// its results as small read-only objects. Argument handling in scipy's
// manner lives in brenik/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "brenik/design.hpp"

namespace py = pybind11;

namespace {

using c_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A float64 array over `values`, which `owner` (a Python object holding
// them) keeps alive: the taps reach numpy without a copy.
py::array_t<double> view(const std::vector<double>& values, py::handle owner) {
    return py::array_t<double>({static_cast<py::ssize_t>(values.size())}, {sizeof(double)},
                               values.data(), owner);
}

std::span<const double> span_of(const c_array& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

std::vector<double> vector_of(const c_array& a) {
    const std::span<const double> s = span_of(a);
    return {s.begin(), s.end()};
}

// The problem from flattened band edges and one value per band.
brenik::problem problem_of(int length, int type, const c_array& edges, const c_array& desired,
                           const c_array& weight, const std::vector<int>& user_bands,
                           int grid_density, int max_passes, double fs, bool half,
                           const c_array& passband_freq, const c_array& passband_mag) {
    brenik::problem p;
    p.length = length;
    p.type = static_cast<brenik::filter_type>(type);
    p.grid_density = grid_density;
    p.max_passes = max_passes;
    p.fs = fs;
    p.half = half;
    const std::span<const double> e = span_of(edges);
    const std::span<const double> d = span_of(desired);
    const std::span<const double> w = span_of(weight);
    for (std::size_t b = 0; b < d.size() && 2 * b + 1 < e.size() && b < w.size(); ++b) {
        p.bands.push_back({e[2 * b], e[2 * b + 1], d[b], w[b], false});
    }
    for (const int b : user_bands) {
        if (b >= 0 && static_cast<std::size_t>(b) < p.bands.size()) {
            p.bands[static_cast<std::size_t>(b)].user = true;
        }
    }
    p.passband_freq = vector_of(passband_freq);
    p.passband_mag = vector_of(passband_mag);
    return p;
}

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
    }
    return "not_equiripple";
}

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
                return view(self.cast<const brenik::design_result&>().taps, self);
            },
            "float64 array of the taps (a view, no copy)")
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
            return py::str("LengthResult(found={}, length={}, estimate={})")
                .format(r.found, r.design.length, r.estimate);
        });
}

}  // namespace

PYBIND11_MODULE(_brenik, m) {
    m.doc() = "brenik's Remez exchange engine and design check (see the package brenik).";
    declare_results(m);

    m.def(
        "design",
        [](int length, int type, const c_array& edges, const c_array& desired,
           const c_array& weight, const std::vector<int>& user_bands, int grid_density,
           int max_passes, double fs, bool half, const c_array& passband_freq,
           const c_array& passband_mag, bool robust) {
            const brenik::problem p =
                problem_of(length, type, edges, desired, weight, user_bands, grid_density,
                           max_passes, fs, half, passband_freq, passband_mag);
            const py::gil_scoped_release unlocked;
            return robust ? brenik::repair(p) : brenik::design(p);
        },
        py::arg("length"), py::arg("type"), py::arg("edges"), py::arg("desired"), py::arg("weight"),
        py::arg("user_bands"), py::arg("grid_density"), py::arg("max_passes"), py::arg("fs"),
        py::arg("half"), py::arg("passband_freq"), py::arg("passband_mag"), py::arg("robust"));

    m.def(
        "find_length",
        [](int bound, int type, const c_array& edges, const c_array& desired, const c_array& weight,
           const std::vector<int>& user_bands, int grid_density, double fs,
           const c_array& passband_freq, const c_array& passband_mag, double target, bool robust) {
            const brenik::problem p =
                problem_of(bound, type, edges, desired, weight, user_bands, grid_density,
                           brenik::DEFAULT_MAX_PASSES, fs, false, passband_freq, passband_mag);
            const py::gil_scoped_release unlocked;
            return brenik::find_length(p, target, robust);
        },
        py::arg("bound"), py::arg("type"), py::arg("edges"), py::arg("desired"), py::arg("weight"),
        py::arg("user_bands"), py::arg("grid_density"), py::arg("fs"), py::arg("passband_freq"),
        py::arg("passband_mag"), py::arg("target"), py::arg("robust"));

    m.def(
        "check",
        [](const c_array& taps, int type, const c_array& edges, const c_array& desired,
           const c_array& weight, int grid_density, double fs, double deviation) {
            const c_array empty;
            const brenik::problem p =
                problem_of(0, type, edges, desired, weight, {}, grid_density,
                           brenik::DEFAULT_MAX_PASSES, fs, false, empty, empty);
            const py::gil_scoped_release unlocked;
            return brenik::check(span_of(taps), p, deviation);
        },
        py::arg("taps"), py::arg("type"), py::arg("edges"), py::arg("desired"), py::arg("weight"),
        py::arg("grid_density"), py::arg("fs"), py::arg("deviation"));

    py::class_<brenik::check_result>(m, "CheckResult")
        .def_property_readonly(
            "status", [](const brenik::check_result& r) { return static_cast<int>(r.status); })
        .def_readonly("error", &brenik::check_result::error)
        .def_readonly("check", &brenik::check_result::check);
}
