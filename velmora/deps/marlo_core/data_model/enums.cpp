// Enumeration tables of the core data model: for every enumeration E of the data-model
// messages, `E` maps each name to its number and `ERev` each number to its name (the
// first name, for numbers that several aliases share).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

void add_enum(py::module_& m, py::handle enum_descriptor) {
    py::dict forward;
    py::dict reverse;
    for (py::handle value : enum_descriptor.attr("values")) {
        py::object name = value.attr("name");
        py::object number = value.attr("number");
        forward[name] = number;
        if (!reverse.contains(number)) reverse[number] = name;
    }
    std::string name = py::str(enum_descriptor.attr("name"));
    m.attr(name.c_str()) = forward;
    m.attr((name + "Rev").c_str()) = reverse;
}

void add_nested(py::module_& m, py::handle message_descriptor) {
    for (py::handle e : message_descriptor.attr("enum_types")) add_enum(m, e);
    for (py::handle nested : message_descriptor.attr("nested_types")) add_nested(m, nested);
}

}  // namespace

PYBIND11_MODULE(enums, m) {
    m.doc() = "Enumeration tables of the data model: E (name to number) and ERev (number to name).";
    py::object protobufs = py::module_::import("velmora.deps.marlo_core.data_model.protobufs");
    for (py::handle fd : protobufs.attr("FILE_DESCRIPTORS")) {
        for (py::handle item : fd.attr("enum_types_by_name").attr("values")()) add_enum(m, item);
        for (py::handle msg : fd.attr("message_types_by_name").attr("values")()) add_nested(m, msg);
    }
}
