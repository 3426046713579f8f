// pavo.docstrings: documentation of an operator written from its schemas.
//
// set_docstrings(op) gives the operator (the object make_operator returned) a docstring
// made of the combined schema's description, its documentation address and one entry per
// hyperparameter (type, default and description).
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::docstrings {
namespace {

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

// "integer", "integer or None", "boolean", ... of a property schema.
std::string type_of(py::dict prop) {
    // The first key found decides, so a property with both a type and an enum shows only its type.
    if (prop.contains("type")) return text_of(prop["type"]);
    if (prop.contains("pavoType")) return text_of(prop["pavoType"]);
    if (prop.contains("enum")) return "one of " + py::repr(prop["enum"]).cast<std::string>();
    if (prop.contains("anyOf")) {
        std::string out;
        // Alternatives are described by recursion and joined with " or "; {type: integer} beside
        // {enum: [None]} reads "integer or None". Entries that are not dicts are skipped.
        for (py::handle alt : prop["anyOf"]) {
            if (!py::isinstance<py::dict>(alt)) continue;
            py::dict a = py::reinterpret_borrow<py::dict>(alt);
            std::string t = a.contains("enum") && py::len(a["enum"]) == 1 && py::list(a["enum"])[0].is_none()
                                ? std::string("None")
                                : type_of(a);
            // An alternative with no describable type is dropped, so no stray " or " is left
            // behind.
            if (!t.empty()) out += (out.empty() ? "" : " or ") + t;
        }
        return out;
    }
    return std::string();
}

// Indents every line of `text` by `pad`.
std::string indented(const std::string& text, const std::string& pad) {
    // The pad goes in front of the text and after each newline, so text ending in a newline ends
    // with a line holding only the pad.
    std::string out = pad;
    for (char c : text) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

py::object set_docstrings(py::object op) {
    py::dict schemas = op.attr("_schemas");
    std::string doc;
    if (schemas.contains("description")) doc += text_of(schemas["description"]) + "\n";
    if (schemas.contains("documentation_url"))
        doc += "\nDocumentation: " + text_of(schemas["documentation_url"]) + "\n";
    py::object hs = op.attr("hyperparam_schema")();
    // Only the first entry of allOf is documented. The checks run in order, so the list is indexed
    // only once it is known to exist and to hold something.
    if (py::isinstance<py::dict>(hs) && py::dict(hs).contains("allOf") && py::len(hs["allOf"]) > 0) {
        py::dict first = py::list(hs["allOf"])[0];
        if (first.contains("properties") && py::len(first["properties"]) > 0) {
            doc += "\nHyperparameters\n---------------\n";
            for (auto item : py::dict(first["properties"])) {
                if (!py::isinstance<py::dict>(item.second)) continue;
                py::dict prop = py::reinterpret_borrow<py::dict>(item.second);
                std::string line = text_of(item.first);
                const std::string t = type_of(prop);
                if (!t.empty()) line += " : " + t;
                // repr keeps the quotes of string defaults, so the string 'None' can be told apart
                // from None.
                if (prop.contains("default")) line += ", default " + py::repr(prop["default"]).cast<std::string>();
                doc += line + "\n";
                if (prop.contains("description")) doc += indented(text_of(prop["description"]), "    ") + "\n";
            }
        }
    }
    // Replaces the operator's existing docstring, even when the schemas yielded no text. The
    // operator is changed in place and None is returned.
    op.attr("__doc__") = py::str(doc);
    return py::none();
}

}  // namespace
}  // namespace velmora::docstrings

PYBIND11_MODULE(docstrings, m) {
    vb::def(m, "set_docstrings", {vb::arg("op")}, &velmora::docstrings::set_docstrings,
            "Give an operator the docstring written from its schemas (description, documentation\n"
            "address, hyperparameters with their types, defaults and descriptions).");
}
