// Raising an error caused by another, as Python's `raise new from caught` does.  Kept out
// of toolkit.hpp: only the modules that chain errors include it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace velmora::bind {

namespace py = pybind11;

// Raises `exc_type(message)` whose __cause__ (and __context__) is the exception `caught`
// holds, so that tracebacks show "The above exception was the direct cause of ...".
[[noreturn]] void raise_from(const py::error_already_set& caught, py::handle exc_type, const std::string& message);

// The text of a caught exception, "<type name>: <text>" (the type alone when the text is
// empty), for messages that add the cause to their own words.
std::string cause_text(const py::error_already_set& caught);

// The traceback of a caught exception, or None: an error raised by a call made from C++
// (not from Python code) has no traceback object, and a null handle cannot be passed on
// to Python (traceback.print_exception, format_exception).
py::object traceback_of(const py::error_already_set& caught);

// Clean-up while an error is on its way to the caller (a catch handler that releases what
// the failed work held, then rethrows):
//
//     } catch (py::error_already_set& e) {
//         vb::clean_up_during(e, logger, "releasing the broadcast data", [&] { data.attr("unpersist")(); });
//         throw;
//     }
//
// An error that the clean-up raises does not replace the one on its way: it is logged as a
// warning on `logger` and added to that error as a note ("While <what> after this error:
// Type: text"), so the caller sees the cause first.  A stop (Ctrl-C) raised by the
// clean-up is thrown.  `caught` may be null (a C++ exception on its way): the note is then
// left out.
void clean_up_during(const py::error_already_set* caught, py::handle logger, const std::string& what,
                     const std::function<void()>& cleanup);
inline void clean_up_during(const py::error_already_set& caught, py::handle logger, const std::string& what,
                            const std::function<void()>& cleanup) {
    clean_up_during(&caught, logger, what, cleanup);
}

}  // namespace velmora::bind
