// velmora.deps.zarn.utils.data_utils: data_label_split, the split of a frame into
// features and the target columns marked by a name prefix.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::data_utils {
namespace {

// (features, target): the target is the one column whose label starts with the prefix
// (a Series), or all such columns (a frame) when there are several.
py::object data_label_split(py::object X, py::object label_prefix) {
    if (!py::isinstance(X, vb::import_attr("pandas", "DataFrame")))
        vb::raise(vb::exc_TypeError(), "data_label_split needs a pandas DataFrame");
    py::str prefix = py::str(label_prefix);
    py::list labels, features;
    for (py::handle c : X.attr("columns")) {
        if (py::str(c).attr("startswith")(prefix).cast<bool>())
            labels.append(c);
        else
            features.append(c);
    }
    if (py::len(labels) == 0)
        vb::raise(vb::exc_ValueError(),
                  "No column label starts with the label prefix " + py::repr(label_prefix).cast<std::string>());
    py::object y = py::len(labels) == 1 ? X[labels[0]] : X[labels];
    return py::make_tuple(X[features], y);
}

}  // namespace
}  // namespace velmora::data_utils

PYBIND11_MODULE(data_utils, m) {
    using namespace velmora::data_utils;
    vb::def(m, "data_label_split", {vb::arg("X"), vb::arg("label_prefix")}, &data_label_split,
            "(features, target) of a frame; the target columns are those whose label starts with label_prefix.");
}
