// Whole-file readers and writers of the core library (UTF-8 text and JSON).
#include "bind/json_text.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(fileio, m) {
    m.doc() = "Whole-file readers and writers (UTF-8 text and JSON).";

    vb::def(
        m, "load_txt", {vb::arg("filename")}, [](py::object filename) { return vb::read_text_file(filename); },
        "Returns the whole text of a UTF-8 file.");

    vb::def(
        m, "load_json", {vb::arg("filename")},
        [](py::object filename) { return vb::read_json_file(filename); },
        "Returns the value parsed from a JSON file (arrays and objects nested deeper than 512 levels are "
        "refused with json.JSONDecodeError at the bracket that goes past them).");

    vb::def(
        m, "save_txt", {vb::arg("text"), vb::arg("filename")},
        [](py::object text, py::object filename) {
            // Checked ahead of the write call, so bytes or None are refused before the target file
            // is involved.
            if (!PyUnicode_Check(text.ptr())) vb::raise(vb::exc_TypeError(), "save_txt needs text (a str)");
            vb::write_text_file(filename, text);
            return py::none();
        },
        "Writes `text` as the whole content of `filename` (UTF-8).");

    vb::def(
        m, "save_json", {vb::arg("obj"), vb::arg("filename"), vb::kwonly("indent", py::none())},
        [](py::object obj, py::object filename, py::object indent) {
            // an indent wider than any line could use is refused before json builds it
            long long width = 0;
            const long long limit = vb::count_limit(0);
            // Only an indent that try_index takes as an integer is measured against the limit. Any
            // other, such as the default None, goes to json.dumps as it is.
            if (vb::try_index(indent, width) && width > limit) vb::raise_too_large("indent", indent, limit);
            vb::write_text_file(filename, vb::import("json").attr("dumps")(obj, py::arg("indent") = indent));
            return py::none();
        },
        "Writes `obj` as JSON to `filename` (UTF-8).");
}
