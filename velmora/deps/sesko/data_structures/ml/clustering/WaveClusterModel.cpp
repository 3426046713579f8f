// velmora.deps.sesko.data_structures.ml.clustering.WaveClusterModel: the k-Shape model of
// the engine, a CentroidPartition that can be saved.
#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::wave_cluster_model {
vb::ModuleRef this_module;

// Saved as JSON: the centroids (in key order), the labels of the training series and the
// model's figures.
py::object save(py::object self, py::object path) {
    py::object j = self.attr("_j_model");
    py::dict doc;
    py::list centroids;
    for (py::handle c : j.attr("centroids")()) centroids.append(c.attr("getValues")().attr("tolist")());
    doc["centroids"] = centroids;
    doc["labels"] = py::list(j.attr("labels")());
    doc["sum_squares"] = j.attr("sumSquares")();
    py::object text = vb::import_attr("json", "dumps")(doc);
    vb::write_text_file(path, text);
    return py::none();
}
}  // namespace velmora::wave_cluster_model

PYBIND11_MODULE(WaveClusterModel, m) {
    using namespace velmora::wave_cluster_model;
    this_module.set(m);
    py::object base =
        vb::import_from("velmora.deps.sesko.data_structures.ml.clustering.CentroidPartition", "CentroidPartition");
    vb::ClassBuilder(m, "WaveClusterModel", {base})
        .doc("A k-Shape clustering model of the engine.")
        .method("save", {vb::arg("path")}, &save,
                "Save this model as JSON: centroids, labels of the training series, sum of squares.")
        .method(
            "labels", {},
            [](py::object self) -> py::object { return py::list(self.attr("_j_model").attr("labels")()); },
            "list: the cluster of each training series")
        .finish();
}
