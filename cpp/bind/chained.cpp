#include "bind/chained.hpp"

#include "bind/stops.hpp"

namespace velmora::bind {

void raise_from(const py::error_already_set& caught, py::handle exc_type, const std::string& message) {
    if (is_stop(caught)) throw caught;  // Ctrl-C is no cause of a failure: it goes on as it was
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(py::str(message));
    py::object cause = caught.value();
    // Both setters steal their reference.
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), cause.release().ptr());
    PyErr_SetObject(exc_type.ptr(), exc.ptr());
    throw py::error_already_set();
}

std::string cause_text(const py::error_already_set& caught) {
    py::object value = caught.value();
    std::string type = py::str(py::type::of(value).attr("__name__")).cast<std::string>();
    std::string text = py::str(value).cast<std::string>();
    return text.empty() ? type : type + ": " + text;
}

py::object traceback_of(const py::error_already_set& caught) {
    return caught.trace() ? py::reinterpret_borrow<py::object>(caught.trace()) : py::none();
}

}  // namespace velmora::bind
