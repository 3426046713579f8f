// velmora.zarn.imputers.cyclic_gapfiller: scikit-learn's iterative imputer, keeping its
// fitted imputation sequence between calls as plain records (one dictionary per step:
// feature index, neighbour feature indices, fitted estimator) instead of scikit-learn's
// private named tuples, so the object and its pickles hold no private record type.
// The records are turned back into the parent's tuples only while the parent
// transforms.
#include <cmath>

#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/choices.hpp"
#include "bind/gap_markers.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::cyclic_gapfiller {
namespace {

py::object parent() { return vb::import_attr("sklearn.impute", "IterativeImputer"); }

py::object forward_conversion(py::object self) {
    py::object seq = self.attr("imputation_sequence_");
    // An empty sequence means an inner call already converted it (the parent's fit runs
    // through fit_transform): its records stay.
    if (py::len(seq) == 0) return py::none();
    py::list records;
    for (py::handle triplet : seq) records.append(triplet.attr("_asdict")());
    self.attr("new_imputation_sequence_") = records;
    return py::none();
}

py::object back_to_original(py::object self) {
    py::object records = self.attr("new_imputation_sequence_");
    if (py::len(records) == 0) return py::none();
    py::object triplet = vb::import_attr("sklearn.impute._iterative", "_ImputerTriplet");
    py::list seq;
    for (py::handle record : records) seq.append(triplet(**py::reinterpret_borrow<py::object>(record)));
    self.attr("imputation_sequence_") = seq;
    return py::none();
}

// X as the parent reads it: a category column refused by name; with a marker that is no
// number ("?"), its cells made NaN, and `run_with` NaN (the parent then runs with NaN as
// its marker: it reads only numbers).  A number is found at each column's own width: a
// narrow column of a frame holding it (-999.9 is -999.900024 in float32) is widened with
// those cells the marker itself, as the parent reads such frames as float64 (an array it
// reads at its own width), and a number of numpy's own
// type runs as a Python float, which numpy compares with a float32 array at its width.
// `run_with` stays null when the parent runs with the caller's marker.
py::object readable(py::handle self, py::object X, py::object& run_with) {
    vb::refuse_category_columns(X, vb::class_name(self));
    py::object marker = vb::getattr(self, "missing_values", py::none());
    if (!vb::marker_is_number(marker)) {
        run_with = vb::import_attr("numpy", "nan");
        return vb::marker_cells_as_gaps(X, marker);
    }
    double m = 0.0;
    if (PyFloat_Check(marker.ptr()) && !PyFloat_CheckExact(marker.ptr()) && vb::try_real(marker, m) &&
        !std::isnan(m))
        run_with = py::float_(m);
    // an array keeps its width: the parent reads float32 and float16 arrays as they are
    if (py::isinstance(X, vb::import_attr("numpy", "ndarray"))) return X;
    return vb::marker_cells_widened(X, marker);
}

py::object fitting(py::object self, const char* method, py::object X, py::object y) {
    py::object run_with;
    X = readable(self, X, run_with);
    self.attr("new_imputation_sequence_") = py::list();
    py::object result;
    if (run_with) {
        // fitted on the marker the parent reads (the fitted parts keep it); the setting the
        // caller gave stays
        py::object marker = self.attr("missing_values");
        self.attr("missing_values") = run_with;
        try {
            result = parent().attr(method)(self, X, y);
        } catch (...) {
            self.attr("missing_values") = marker;
            throw;
        }
        self.attr("missing_values") = marker;
    } else {
        result = parent().attr(method)(self, X, y);
    }
    forward_conversion(self);
    self.attr("imputation_sequence_") = py::list();
    return result;
}

}  // namespace
}  // namespace velmora::cyclic_gapfiller

PYBIND11_MODULE(cyclic_gapfiller, m) {
    using namespace velmora::cyclic_gapfiller;
    m.attr("enable_iterative_imputer") = vb::import("sklearn.experimental.enable_iterative_imputer");
    m.attr("IterativeImputer") = parent();
    m.attr("_ImputerTriplet") = vb::import_attr("sklearn.impute._iterative", "_ImputerTriplet");
    vb::ClassBuilder(m, "CyclicGapfiller", {parent()})
        .doc(
            "scikit-learn's IterativeImputer whose fitted sequence is kept as plain records\n"
            "(new_imputation_sequence_) between calls.")
        .method("_forward_conversion", {}, &forward_conversion, "Imputation triplets to plain records.")
        .method("_back_to_original", {}, &back_to_original, "Plain records to imputation triplets.")
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) -> py::object { return fitting(self, "fit", X, y); },
            "Fits as IterativeImputer does; returns the imputer.")
        .method(
            "transform", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object {
                // The parent's transform reads its sequence of tuples from the object: it
                // runs on a shallow copy that holds them, so that the imputer itself keeps
                // its records (and no thread's transform takes them away from another's).
                vb::require_fitted(self);
                vb::refuse_feature_names(self, X);  // with both lists of names; the parent warns itself
                py::object work = vb::import("copy").attr("copy")(self);
                back_to_original(work);
                py::object run_with;
                X = readable(self, X, run_with);
                if (run_with) work.attr("missing_values") = run_with;
                return parent().attr("transform")(work, X);
            },
            "Imputes X with the fitted sequence.")
        .method(
            "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) -> py::object {
                return fitting(self, "fit_transform", X, y);
            },
            "Fits as IterativeImputer does; returns the imputed array.")
        .finish();
}
