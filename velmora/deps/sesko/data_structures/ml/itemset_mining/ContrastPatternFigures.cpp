// velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPatternFigures: the host
// face of the engine's statistics of one discriminatory item set.
#include <pybind11/pybind11.h>

#include "bind/choices.hpp"
#include "bind/engine_objects.hpp"
#include "bind/item_sets.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::contrast_pattern_figures {
// Exposes the engine's statistics of one item set as Python properties. The constructor checks the
// Java object, keeps it in `_j_statistics` and wraps its duration part once. A small helper
// registers the plain figures, each tied to the name of a Java method that is called on the stored
// object, so nothing is computed or cached on this side.
vb::ModuleRef this_module;

// A property backed by a Java getter of the statistics, called at every read.
void java_getter(vb::ClassBuilder& b, const char* name, const char* java, const char* doc) {
    // The getter runs long after this function has returned, so the lambda captures its own copy
    // of the name instead of the caller's pointer.
    std::string j = java;
    b.property(name, py::cpp_function([j](py::object self) { return self.attr("_j_statistics").attr(j.c_str())(); }),
               py::object(), doc);
}
}  // namespace velmora::contrast_pattern_figures

PYBIND11_MODULE(ContrastPatternFigures, m) {
    using namespace velmora::contrast_pattern_figures;
    this_module.set(m);
    m.attr("DurationStatistics") = vb::import_from(
        "velmora.deps.sesko.data_structures.ml.itemset_mining.DurationStatistics", "DurationStatistics");
    // The builder is a named variable because java_getter takes it by reference to add properties
    // between the chained calls; finish() comes last, once everything is registered.
    vb::ClassBuilder b(m, "ContrastPatternFigures");
    b.doc(
         "Statistics of one discriminatory item set, comparing the left set of sequences (L-set) with the right "
         "set (R-set).")
        .init({vb::arg("j_statistics")}, [](py::object self, py::object j) -> py::object {
            // Runs before anything is stored, and is given the name of the instance's class and
            // the name of the statistics class expected here.
            vb::refuse_other_statistics(j, vb::class_name(self), "ContrastPatternFigures");
            self.attr("__dict__")["_j_statistics"] = j;
            // Wrapped here rather than in the property, so each read of duration_statistics
            // returns the same object.
            py::object durations = j.attr("durationStatistics")();
            self.attr("__dict__")["_duration_statistics"] = this_module.get("DurationStatistics")(durations);
            return py::none();
        });
    java_getter(b, "original_size_left", "originalSizeLeft", "int: original size of the L-set");
    java_getter(b, "original_size_right", "originalSizeRight", "int: original size of the R-set");
    b.property(
        "duration_statistics", [](py::object self) -> py::object { return self.attr("_duration_statistics"); },
        "DurationStatistics: statistics of the duration of the item set's matches in the time series");
    java_getter(b, "binary_match_norm_frequency_left", "binaryMatchNormFrequencyLeft",
                "int: number of matches in the L-set, where any number of matches of the item set counts as a single "
                "match");
    java_getter(b, "binary_match_norm_frequency_right", "binaryMatchNormFrequencyRight",
                "int: number of matches in the R-set, where any number of matches of the item set counts as a single "
                "match");
    // The quotient is not formed here: the engine's coverageLeft is asked for it, separately from
    // the two counts the description names.
    java_getter(b, "coverage_left", "coverageLeft",
                "float: coverage of the L-set: binary_match_norm_frequency_left divided by original_size_left");
    java_getter(b, "coverage_right", "coverageRight",
                "float: coverage of the R-set: binary_match_norm_frequency_right divided by original_size_right");
    java_getter(b, "lift", "lift",
                "float: how many times more likely the item set is to occur in the L-set than in the R-set");
    // The repr goes through the instance's __str__, so a subclass that overrides __str__ changes
    // both texts.
    b.method("__str__", {}, [](py::object self) -> py::object {
         return py::str(self.attr("_j_statistics").attr("toString")());
     }).method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); });
    // The message lists the figures by their property names, so a figure added or renamed above
    // needs the same change here.
    b.attr("__reduce_ex__",
           vb::pickle_refusal("it holds the engine's statistics; store its figures (original_size_left, "
                              "original_size_right, binary_match_norm_frequency_left, "
                              "binary_match_norm_frequency_right, coverage_left, coverage_right, lift) and those of "
                              "its duration_statistics"))
        .attr("__copy__", vb::shallow_copy());
    b.finish();
}
