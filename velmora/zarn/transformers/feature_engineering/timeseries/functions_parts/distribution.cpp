// Order-independent distribution statistics of the feature module: basic aggregates,
// dispersion, quantile and shape measures, repetition and mode, flux percentiles, moments,
// mean-relative counts, proportions, spread, amplitude and recurrence sums.
#include "families.hpp"
#include "frame.hpp"

#include "core/features/npstats.hpp"

namespace velmora::features_module {

namespace cf = velmora::core::features;

namespace {

void register_aggregates(py::module_& m) {
    def_feature(
        m, "mean", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            return np_float(cf::np_mean(s.data, s.n));
        },
        doc("Computes mean of an array.", {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "count", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            return host_int(static_cast<long long>(s.n));
        },
        doc("Computes count of an array.", {doc_x(), doc_ignore_nan()}, "integer."));

    def_feature(
        m, "count_nan", {p_x()},
        [](py::handle x) -> py::object {
            Series s = validate(x);
            return host_int(static_cast<long long>(cf::count_nan(s.data, s.n)));
        },
        doc("Computes count of NaN values in an array.", {doc_x()}, "integer."));
}

}  // namespace

void register_distribution_features(pybind11::module_& m) { register_aggregates(m); }

}  // namespace velmora::features_module
