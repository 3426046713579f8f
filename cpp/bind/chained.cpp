/*
 * Works on Python exceptions already caught in C++: one is made the cause of a new error, turned
 * into text, or kept in front while clean-up runs. Stops such as Ctrl-C are passed on unchanged
 * instead of being wrapped or logged.
 */
#include "bind/chained.hpp"

#include "bind/stops.hpp"
#include "bind/values.hpp"

namespace velmora::bind {

void raise_from(const py::error_already_set& caught, py::handle exc_type, const std::string& message) {
    if (is_stop(caught)) throw caught;  // Ctrl-C is no cause of a failure: it goes on as it was
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(py::str(message));
    py::object cause = caught.value();
    // Both setters steal their reference.
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
    // The first setter was given an extra reference and this one takes the reference `cause`
    // owned, so the counts balance.
    PyException_SetContext(exc.ptr(), cause.release().ptr());
    PyErr_SetObject(exc_type.ptr(), exc.ptr());
    // The constructor fetches the pending Python error, so PyErr_SetObject must run before it.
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

void clean_up_during(const py::error_already_set* caught, py::handle logger, const std::string& what,
                     const std::function<void()>& cleanup) {
    try {
        cleanup();
    } catch (py::error_already_set& e) {
        // A stop leaves from here and so takes the place of the error that was on its way.
        if (is_stop(e)) throw;
        const std::string text = "While " + what + " after this error: " + cause_text(e);
        if (caught != nullptr) {
            py::object original = caught->value();
            // Exceptions have add_note only from Python 3.11; on older versions the log line alone
            // reports the failed clean-up.
            if (velmora::bind::hasattr(original, "add_note")) original.attr("add_note")(text);
        }
        if (!logger.is_none()) {
            std::string first = caught != nullptr ? cause_text(*caught) : std::string("an error");
            logger.attr("warning")("Cleaning up after %s failed too (%s): %s; the first error is raised",
                                   first.substr(0, 500), what, cause_text(e));
        }
    }
}

}  // namespace velmora::bind
