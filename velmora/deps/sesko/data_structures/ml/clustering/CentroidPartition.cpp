// velmora.deps.sesko.data_structures.ml.clustering.CentroidPartition: the host face of an
// engine clustering model.  The centroids are converted once; every other figure and
// every score is asked of the engine model when read.
#include <pybind11/pybind11.h>

#include <string>

#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::centroid_partition {
// Puts a Python face on a clustering model held in `_j_model`. Construction walks the engine's
// centroids, binds each to the context and keeps them in a dict; the quality figures go through
// one shared helper that calls a named Java method. Scoring hands the engine the `_j_observations`
// of the series it is given. Saving is left to subclasses, which reach the engine through the same
// `_j_model`.
vb::ModuleRef this_module;

// Centroids are numbered in the order the engine's iterator yields them, so three of them get the
// keys "0", "1" and "2", and a model without centroids gets an empty dict. The keys are strings:
// the dict keeps insertion order, but sorting the keys as text would put "10" before "2".
py::object init(py::object self, py::object tsc, py::object j_model) {
    py::object d = self.attr("__dict__");
    d["_tsc"] = tsc;
    d["_j_model"] = j_model;
    py::dict centroids;
    py::object bound = this_module.get("BoundTimeSeries");
    long long n = 0;
    py::object it = vb::iter_of(j_model.attr("centroids")());
    py::object item;
    while (vb::next_item(it, item)) centroids[py::str(std::to_string(n++))] = bound(tsc, item);
    // Stored only after the loop has finished, so an error while converting a centroid leaves no
    // partly filled dict behind. The centroids property hands out this same dict at each read.
    d["_centroids"] = centroids;
    return py::none();
}

// Getter of a figure the engine model computes: called at every read, result unchanged.
py::object figure(py::object self, const char* java_name) { return self.attr("_j_model").attr(java_name)(); }

}  // namespace velmora::centroid_partition

PYBIND11_MODULE(CentroidPartition, m) {
    using namespace velmora::centroid_partition;
    this_module.set(m);
    m.attr("abc") = py::module_::import("abc");
    // The constructor looks the class up on the module under this name, so the two must be changed
    // together.
    m.attr("BoundTimeSeries") =
        vb::import_from("velmora.deps.sesko.data_structures.observations.BoundTimeSeries", "BoundTimeSeries");
    // The save method is declared abstract under ABCMeta and its body here only returns None; a
    // concrete model supplies its own, as WaveClusterModel does.
    vb::ClassBuilder(m, "CentroidPartition")
        .metaclass(py::module_::import("abc").attr("ABCMeta"))
        .doc(
            "A time-series clustering model computed by the engine: its centroids, the quality figures of the "
            "clustering and the scores of new observations.")
        .init({vb::arg("tsc"), vb::arg("j_model")}, &init)
        .attr("__reduce_ex__",
              vb::pickle_refusal("it holds the engine's context and model; store what you need of it (its centroids, "
                                 "labels and figures) or the series it was fitted on, and fit it again"))
        .attr("__copy__", vb::shallow_copy())
        .method(
            "score", {vb::arg("observations"), vb::arg("with_silhouette", py::bool_(false))},
            [](py::object self, py::object observations, py::object with_silhouette) -> py::object {
                // Comes before both scoring paths, since each reads `_j_observations` from the
                // argument. The texts passed along name the method and the argument and show how
                // to wrap plain values.
                vb::engine_object(observations, "_j_observations", "score", "observations",
                                  "an engine series (TimeSeries)",
                                  "wrap the values first: model.score(TimeSeries(values)), with TimeSeries from "
                                  "velmora.deps.sesko.data_structures");
                // This compares identity, not truth: only Python's True itself takes this branch,
                // while 1 or a numpy true value goes on to plain scoring.
                if (with_silhouette.is(py::bool_(true))) {
                    py::object method = self.attr("_j_model").attr("scoreWithSilhouette");
                    py::object pair = method(observations.attr("_j_observations"));
                    // The Java pair becomes a Python tuple, left part first, so callers can unpack
                    // it; plain scoring returns the engine's result alone.
                    py::object left = pair.attr("left")();
                    return py::make_tuple(left, pair.attr("right")());
                }
                py::object method = self.attr("_j_model").attr("score");
                return method(observations.attr("_j_observations"));
            },
            "returns the scores of given observations")
        .property(
            "intra_cluster_distances",
            [](py::object self) -> py::object { return figure(self, "intraClusterDistances"); },
            "the mean distance of each cluster's members to its centroid")
        .property(
            "inter_cluster_distances",
            [](py::object self) -> py::object { return figure(self, "interClusterDistances"); },
            "the distances between the centroids")
        .property(
            "centroids", [](py::object self) -> py::object { return self.attr("_centroids"); },
            "dict: the centroids, keyed \"0\", \"1\", ... in the engine's order")
        .property(
            "silhouette_coefficients",
            [](py::object self) -> py::object { return figure(self, "silhouetteCoefficients"); },
            "the mean silhouette of each cluster")
        .property(
            "sum_squares", [](py::object self) -> py::object { return figure(self, "sumSquares"); },
            "the sum of squared distances of the members to their centroids")
        .abstractmethod(
            "save", {vb::arg("path")}, [](py::object, py::object) -> py::object { return py::none(); },
            "Save this model")
        .finish();
}
