// The error utility of the core library.
//
// `get(channel)` returns an ErrorHandler bound to a log channel.  Every failure goes
// through it with the fixed code of its raise site (error_codes.hpp): the handler logs
// "<code> <ExceptionType>: <message>" on the channel at error level, records the code
// on the exception as `error_code`, and raises the exception unchanged.
#include <string>

#include "bind/toolkit.hpp"
#include "core/marlo/error_codes.hpp"

namespace velmora::error_handler {

namespace py = pybind11;
namespace vb = velmora::bind;
namespace codes = velmora::core::marlo::codes;

namespace {

vb::ModuleRef this_module;

// Logs and raises `exc`.  A pending "handled" exception (the one being dealt with when
// the caller decided to fail) becomes the new exception's context, as a raise inside an
// except block would make it.
[[noreturn]] void log_and_raise(py::object handler, py::object code, py::object exc) {
    if (!PyExceptionInstance_Check(exc.ptr())) {
        vb::raise(vb::exc_TypeError(), "the error utility needs an exception instance");
    }
    py::object channel = handler.attr("_channel");
    if (!channel.is_none()) {
        channel.attr("error")("%s %s: %s", code, py::type::of(exc).attr("__name__"), py::str(exc));
    }
    try {
        exc.attr("error_code") = code;
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        // Exceptions of classes with __slots__ take no attribute: the log holds the code.
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// isinstance(value, types), where `int` also takes every other integer type (a numpy
// integer from numpy's arithmetic is an int to the caller: vb::is_integer).
bool instance_of(py::handle value, py::handle types) {
    const int ok = PyObject_IsInstance(value.ptr(), types.ptr());
    if (ok < 0) throw py::error_already_set();
    if (ok) return true;
    PyObject* int_type = reinterpret_cast<PyObject*>(&PyLong_Type);
    bool takes_int = types.ptr() == int_type;
    if (PyTuple_Check(types.ptr()))
        for (py::handle t : py::reinterpret_borrow<py::tuple>(types)) takes_int = takes_int || t.ptr() == int_type;
    return takes_int && vb::is_integer(value);
}

std::string type_names(py::tuple types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) out += " or ";
        py::object t = types[i];
        out += vb::hasattr(t, "__name__") ? py::str(t.attr("__name__")).cast<std::string>()
                                          : py::repr(t).cast<std::string>();
    }
    return out;
}

// The one keyword argument of the type checks: (name, value).
std::pair<py::object, py::object> single_keyword(py::dict kw, const char* check) {
    if (kw.size() != 1) {
        vb::raise(vb::exc_TypeError(), std::string(check) + " takes exactly one keyword argument: the checked value");
    }
    auto it = kw.begin();
    return {py::reinterpret_borrow<py::object>(it->first), py::reinterpret_borrow<py::object>(it->second)};
}

py::object type_check(py::object handler, py::object code, py::tuple types, py::dict kw) {
    auto [name, value] = single_keyword(kw, "type_check");
    if (types.size() == 0) vb::raise(vb::exc_TypeError(), "type_check needs at least one type");
    if (!instance_of(value, types)) {
        std::string msg = "Invalid type for argument `" + py::str(name).cast<std::string>() + "`: expected " +
                          type_names(types) + ", got " +
                          py::str(py::type::of(value).attr("__name__")).cast<std::string>();
        log_and_raise(handler, code, vb::exc_TypeError()(py::str(msg)));
    }
    return py::none();
}

py::object type_check_all(py::object handler, py::object code, py::object a_type, py::dict kw) {
    auto [name, values] = single_keyword(kw, "type_check_all");
    std::size_t i = 0;
    for (py::handle v : values) {
        if (!instance_of(v, a_type)) {
            std::string msg = "Invalid type for element " + std::to_string(i) + " of argument `" +
                              py::str(name).cast<std::string>() + "`: expected " + type_names(py::make_tuple(a_type)) +
                              ", got " + py::str(py::type::of(v).attr("__name__")).cast<std::string>();
            log_and_raise(handler, code, vb::exc_TypeError()(py::str(msg)));
        }
        ++i;
    }
    return py::none();
}

}  // namespace

}  // namespace velmora::error_handler

using namespace velmora::error_handler;

PYBIND11_MODULE(error_handler, m) {
    this_module.set(m);
    m.doc() = "The error utility: logs a failure with its fixed code and raises it.";

    py::dict table;
    for (const auto& e : codes::kAll) table[py::str(e.site)] = py::str(e.code);
    m.attr("ERROR_CODES") = table;

    auto raise_impl = [](py::object h, py::object code, py::object exc) -> py::object {
        log_and_raise(std::move(h), std::move(code), std::move(exc));
    };

    vb::ClassBuilder(m, "ErrorHandler")
        .doc("Logs failures with their error code on a channel and raises them.")
        .init({vb::arg("channel")},
              [](py::object h, py::object channel) {
                  h.attr("_channel") = channel;
                  return py::none();
              })
        .method("__call__", {vb::arg("code"), vb::arg("exception")}, raise_impl,
                "Logs `exception` under `code` and raises it.")
        .method("log_raise", {vb::arg("code"), vb::arg("exception")}, raise_impl,
                "Logs `exception` under `code` and raises it.")
        .method("type_check", {vb::arg("code"), vb::star("types"), vb::starstar("kwargs")}, &type_check,
                "Raises TypeError unless the one keyword value is an instance of one of `types` (`int` takes\n"
                "any integer type, numpy's included).")
        .method("type_check_all", {vb::arg("code"), vb::arg("a_type"), vb::starstar("kwargs")}, &type_check_all,
                "Raises TypeError unless every element of the one keyword value is an `a_type` (`int` takes\n"
                "any integer type, numpy's included).")
        .method(
            "value_check", {vb::arg("code"), vb::arg("condition"), vb::arg("message"), vb::star("args")},
            [](py::object h, py::object code, py::object condition, py::object message, py::tuple args) {
                if (!vb::truth(condition)) {
                    py::object text = args.size() ? message.attr("format")(*args) : message;
                    log_and_raise(h, code, vb::exc_ValueError()(text));
                }
                return py::none();
            },
            "Raises ValueError(message) when `condition` is false.")
        .method(
            "file_check", {vb::arg("code"), vb::arg("path")},
            [](py::object h, py::object code, py::object path) {
                bool is_file = false;
                try {
                    is_file = vb::import("os.path").attr("isfile")(path).cast<bool>();
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_TypeError)) throw;  // not a path at all: not a file
                }
                if (!is_file) {
                    py::object text = py::str("File `{}` does not exist or is not a regular file").format(path);
                    log_and_raise(h, code, py::handle(PyExc_FileNotFoundError)(text));
                }
                return py::none();
            },
            "Raises FileNotFoundError unless `path` names an existing regular file.")
        .finish();

    vb::def(
        m, "get", {vb::arg("channel")}, [](py::object channel) { return this_module.get("ErrorHandler")(channel); },
        "Returns the error utility bound to a log channel.");
}
