// Whole-file readers and writers of the core library (UTF-8 text and JSON).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

py::object open_utf8(py::object path, const char* mode) {
    py::dict kw;
    kw["encoding"] = "utf-8";
    return vb::import("builtins").attr("open")(path, mode, **kw);
}

// Runs `body(file)` and closes the file whatever happens.
template <class F>
py::object with_file(py::object path, const char* mode, F&& body) {
    py::object f = open_utf8(std::move(path), mode);
    py::object result;
    try {
        result = body(f);
    } catch (...) {
        // Keep the original error: a failing close must not replace it.
        py::error_scope keep;
        try {
            f.attr("close")();
        } catch (py::error_already_set&) {}
        throw;
    }
    f.attr("close")();
    return result;
}

}  // namespace

PYBIND11_MODULE(fileio, m) {
    m.doc() = "Whole-file readers and writers (UTF-8 text and JSON).";

    vb::def(
        m, "load_txt", {vb::arg("filename")},
        [](py::object filename) { return with_file(filename, "r", [](py::object f) { return f.attr("read")(); }); },
        "Returns the whole text of a UTF-8 file.");

    vb::def(
        m, "load_json", {vb::arg("filename")},
        [](py::object filename) {
            return with_file(filename, "r", [](py::object f) { return vb::import("json").attr("load")(f); });
        },
        "Returns the value parsed from a JSON file.");

    vb::def(
        m, "save_txt", {vb::arg("text"), vb::arg("filename")},
        [](py::object text, py::object filename) {
            if (!PyUnicode_Check(text.ptr())) vb::raise(vb::exc_TypeError(), "save_txt needs text (a str)");
            return with_file(filename, "w", [&](py::object f) {
                f.attr("write")(text);
                return py::object(py::none());
            });
        },
        "Writes `text` as the whole content of `filename` (UTF-8).");

    vb::def(
        m, "save_json", {vb::arg("obj"), vb::arg("filename"), vb::kwonly("indent", py::none())},
        [](py::object obj, py::object filename, py::object indent) {
            return with_file(filename, "w", [&](py::object f) {
                py::dict kw;
                kw["indent"] = indent;
                vb::import("json").attr("dump")(obj, f, **kw);
                return py::object(py::none());
            });
        },
        "Writes `obj` as JSON to `filename` (UTF-8).");
}
