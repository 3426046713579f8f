// velmora.deps.zarn.utils.data_utils: data_label_split, the split of a frame into
// features and the target columns marked by a name prefix; is_present, the anomaly
// runner's column-presence test.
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

// None names no column, so a run without a column list is refused by the caller's schema
// message rather than failing later.
py::object is_present(py::object columns, py::object wanted) {
    if (wanted.is_none()) return py::bool_(false);
    if (py::isinstance<py::str>(wanted) || (!py::isinstance<py::list>(wanted) && !py::isinstance<py::tuple>(wanted)))
        return py::bool_(vb::contains(columns, wanted));
    if (py::len(wanted) == 0) return py::bool_(false);
    for (py::handle name : wanted)
        if (!vb::contains(columns, name)) return py::bool_(false);
    return py::bool_(true);
}

}  // namespace
}  // namespace velmora::data_utils

PYBIND11_MODULE(data_utils, m) {
    using namespace velmora::data_utils;
    vb::def(m, "data_label_split", {vb::arg("X"), vb::arg("label_prefix")}, &data_label_split,
            "(features, target) of a frame; the target columns are those whose label starts with label_prefix.");
    vb::def(m, "is_present", {vb::arg("columns_list"), vb::arg("wanted")}, &is_present,
            "True when `wanted` (a column name, or a non-empty list or tuple of names) is among\n"
            "`columns_list`; None and an empty list are never present.");
}
