// Stops: errors that no fallback may take in place of the work that raised them.  A signal
// handler runs in whatever Python code the interpreter is running when the signal comes
// (numpy's errstate being left, a logging call, a __float__), and its exception
// (KeyboardInterrupt from Ctrl-C, SystemExit from a handler that exits) comes out of that
// code.  C++ that answers a failure itself (tries another way, counts a row as refused,
// drops a failing clean-up) must let these through, as Python's `except Exception:` does:
//
//     } catch (py::error_already_set& e) {
//         if (vb::is_stop(e)) throw;          // or: if (!e.matches(PyExc_Exception)) throw;
//         ... the failure answered ...
//     } catch (...) {
//         vb::rethrow_stop();                 // a catch-all that goes on without the work
//         ...
//     }
//
// A failed C API call answered by the caller (not a number, no such attribute) clears its
// error with vb::clear_failure() instead of PyErr_Clear().
//
// A destructor that calls Python (leaving a `with`, putting settings back, closing a file)
// runs that work through vb::Leaving: a failure of it is dropped, but a stop is raised from
// the destructor when no other exception is on its way out (the destructor is
// noexcept(false)), and otherwise kept and raised when the toolkit call in progress
// returns, with the error that was on its way out as its context.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// Whether an error is a stop: outside the Exception family (KeyboardInterrupt,
// SystemExit, GeneratorExit, a handler's own BaseException).
bool is_stop(const py::error_already_set& e);

// In a catch handler: throws the exception being handled again when it is a stop (a Python
// stop, or a kernel's core::numeric::Interrupted).
void rethrow_stop();

// PyErr_Clear() for the failure of a C API call that the caller answers itself; a stop
// raised meanwhile is thrown (py::error_already_set) instead of cleared.
void clear_failure();

// A stop met where it cannot be thrown (a destructor while another exception is on its
// way out, a finaliser): kept for the toolkit call in progress on this thread, which
// raises it when it returns; out of any toolkit call, reported as unraisable (as an error
// of a finaliser is).
void keep_stop(py::error_already_set& e);

// Python work of a destructor.  Construct it with the scope it guards (it remembers how
// many exceptions were on their way out then) and call run() in the destructor.
class Leaving {
public:
    Leaving() : unwinding_(std::uncaught_exceptions()) {}

    // f(): a failure is dropped (the error on its way out, if any, is the one to report);
    // a stop is thrown when nothing else is on its way out, else kept (keep_stop).
    template <class F>
    void run(F&& f) noexcept(false) {
        try {
            f();
        } catch (py::error_already_set& e) {
            if (!is_stop(e)) return;
            if (std::uncaught_exceptions() > unwinding_) {
                keep_stop(e);
                return;
            }
            throw;
        } catch (...) {
            // a C++ failure of the clean-up: dropped as well
        }
    }

private:
    int unwinding_;
};

// What a method may change of its object, kept so that a stop leaves the object as it was:
// the instance's attributes, and the items of the dicts and lists among them (which the
// method may change in place).  Objects they refer to otherwise are not copied.
class ObjectState {
public:
    explicit ObjectState(py::handle obj);
    void restore();

private:
    py::object dict_;                                            // the instance's __dict__ (None when it has none)
    py::dict saved_;                                             // its items
    std::vector<std::pair<py::object, py::object>> containers_;  // a dict or list, and a copy of it
};

// f() (a method of `obj`); when a stop ends it, obj's attributes are put back as they were
// (ObjectState) before the stop goes on.  Other failures leave what the method did.
template <class F>
auto unchanged_if_stopped(py::handle obj, F&& f) {
    ObjectState before(obj);
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (is_stop(e)) before.restore();
        throw;
    }
}

namespace fastcall {

// Held by every entry from Python into the toolkit's C++ (fast calls, forwarding
// builtins, generator steps) for the call; `finish` hands back the call's result, or
// null with the stop kept meanwhile raised instead (the call's own error its context).
class Call {
public:
    Call() noexcept;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    static PyObject* finish(PyObject* result) noexcept;
};

// Whether the toolkit call in progress on this thread was made by the library itself: it
// runs while another toolkit call of any extension is in progress (a pipeline's step, an
// estimator's inner model, a method calling another method of its object), not straight
// from the caller's code.  The count is one per thread for every extension.
bool inside_library_call() noexcept;

}  // namespace fastcall

}  // namespace velmora::bind
