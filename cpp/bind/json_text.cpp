/*
 * Parses JSON text after ruling out three inputs for which json's own errors would say too little:
 * text with no value, text that starts with a NUL, and text nested too deeply. Bytes are decoded
 * first, so the checks and the reported positions work on characters. Each refusal is a
 * JSONDecodeError built with the document and a position, and text that passes goes to json.loads
 * unchanged.
 */
#include "bind/json_text.hpp"

#include <string>

#include "bind/files.hpp"
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"
#include "core/marlo/json_places.hpp"

namespace velmora::bind {

py::object json_loads(py::handle text, py::handle source) {
    py::object json = import("json");
    py::object doc = py::reinterpret_borrow<py::object>(text);
    if (PyBytes_Check(doc.ptr()) || PyByteArray_Check(doc.ptr()))
        doc = doc.attr("decode")(json.attr("detect_encoding")(doc), "surrogatepass");
    if (PyUnicode_Check(doc.ptr())) {
        const std::string what =
            source.is_none() ? std::string("the JSON text") : "`" + message_text(source) + "`";
        // No value at all: json's own "Expecting value" names neither the file nor that it is empty.
        if (!truth(doc.attr("strip")(" \t\n\r"))) {
            // Tells "" (length 0) from text such as two spaces (length 2); the error's position is
            // the text's end in both cases.
            const bool blank = PyUnicode_GET_LENGTH(doc.ptr()) > 0;
            py::object error = json.attr("JSONDecodeError")(
                what + (blank ? " is empty but for blanks" : " is empty") + ": it holds no JSON value", doc,
                py::int_(PyUnicode_GET_LENGTH(doc.ptr())));
            // The exception instance already exists, so it is set under its own type and keeps its
            // message, document and position.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
        // A NUL (a disk's zeroed blocks) is no blank: json's "Expecting value" would name
        // neither the file nor that it holds no text.
        py::object rest = doc.attr("lstrip")(" \t\n\r");
        // The length is given explicitly because a plain "\0" literal would make an empty string,
        // and every str starts with that.
        if (truth(rest.attr("startswith")(py::str(std::string(1, '\0'))))) {
            // The characters stripped from the front give the NUL's index: two blanks and a NUL
            // have length 3, the rest 1, so it is at 2.
            const Py_ssize_t at = PyUnicode_GET_LENGTH(doc.ptr()) - PyUnicode_GET_LENGTH(rest.ptr());
            py::object error = json.attr("JSONDecodeError")(
                what + " holds no JSON text: a NUL character at char " + std::to_string(at), doc, py::int_(at));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
        core::marlo::JsonDepthGuard guard;
        const Py_ssize_t n = PyUnicode_GET_LENGTH(doc.ptr());
        const void* data = PyUnicode_DATA(doc.ptr());
        // CPython stores a str with 1, 2 or 4 bytes per character; reading the units at their own
        // width spares a copy and counts in characters, as the error's position does.
        switch (PyUnicode_KIND(doc.ptr())) {
            case PyUnicode_1BYTE_KIND: guard.feed(static_cast<const Py_UCS1*>(data), n); break;
            case PyUnicode_2BYTE_KIND: guard.feed(static_cast<const Py_UCS2*>(data), n); break;
            default: guard.feed(static_cast<const Py_UCS4*>(data), n); break;
        }
        if (guard.exceeded) {
            const std::string limit = std::to_string(guard.limit());
            py::object error = json.attr("JSONDecodeError")(
                what + " nests arrays and objects deeper than " + limit +
                    " levels, the most that the library reads (the outermost is level 1); this bracket opens level " +
                    std::to_string(guard.limit() + 1),
                doc, py::int_(guard.offset));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
    }
    // An object that is neither str, bytes nor bytearray skips the checks above and gets
    // json.loads's own TypeError.
    return json.attr("loads")(doc);
}

py::object read_json_file(py::handle path) { return json_loads(read_text_file(path), path); }

}  // namespace velmora::bind
