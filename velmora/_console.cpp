// The entry points of the package's command-line programs (the console scripts of
// pyproject.toml).  A program's module takes seconds to import (pandas, scikit-learn and
// the modules it stands on); an interrupt in that time, or later in the run, ends the
// program as an interrupted one: exit status 130 and no traceback, also when code it runs
// catches the KeyboardInterrupt (a SIGINT that came during the run is recorded).  This
// module imports nothing when it is loaded, so that it is in place from the program's first
// moment.
#include <pybind11/pybind11.h>
#include <signal.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;

namespace {

// The exception or, for an error raised while it was handled or because of it, the one
// behind it is a KeyboardInterrupt.
bool is_interrupt(py::handle error) {
    for (int depth = 0; error && !error.is_none() && depth < 64; ++depth) {
        if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_KeyboardInterrupt)) return true;
        py::handle cause = PyException_GetCause(error.ptr());
        if (cause) {
            cause.dec_ref();
        } else {
            cause = PyException_GetContext(error.ptr());
            if (cause) cause.dec_ref();
        }
        error = cause;
    }
    return false;
}

// Code that reports an error as unraisable and goes on ("Exception ignored in ...") would
// swallow an interrupt that lands in it: the module initialisation of a Cython extension
// among the libraries the program imports (registering its types with collections.abc),
// a finalizer.  While the program runs, sys.unraisablehook hands such a KeyboardInterrupt
// back to the main thread as a new interrupt, which ends the program; anything else goes
// to the hook that was in place.
py::object interrupt_keeping_hook(py::object previous) {
    return py::cpp_function([previous](py::object unraisable) {
        py::object type = unraisable.attr("exc_type");
        if (PyType_Check(type.ptr()) && PyErr_GivenExceptionMatches(type.ptr(), PyExc_KeyboardInterrupt)) {
            PyErr_SetInterruptEx(SIGINT);
            return;
        }
        previous(unraisable);
    });
}

// The end of an interrupted run: what it wrote to standard output is flushed, status 130.
py::object interrupted_end() {
    try {
        py::module_::import("sys").attr("stdout").attr("flush")();
    } catch (py::error_already_set&) {  // a closed pipe: nothing more to write
    }
    return py::int_(130);
}

// Whether a SIGINT has come during the run in progress.  Code that catches every error
// would lose the interrupt that lands in it without a word (a library's import that goes on
// without an optional part, numpy's initialisation turning it into an ImportError): the
// program's own handler records the signal before it raises KeyboardInterrupt, and a run
// that got one ends as an interrupted program however its code answered the interrupt.
bool interrupted = false;

// The handler of SIGINT during a run: records the signal, then does what Python's own
// handler does (raises KeyboardInterrupt).
py::object recording_handler(py::object default_handler) {
    return py::cpp_function([default_handler](py::object signum, py::object frame) {
        interrupted = true;
        return default_handler(signum, frame);
    });
}

py::object run_program(const char* module, const char* function) {
    interrupted = false;
    py::module_ sys = py::module_::import("sys");
    py::object previous = sys.attr("unraisablehook");
    py::object hook = interrupt_keeping_hook(previous);
    sys.attr("unraisablehook") = hook;
    py::object signals, handler;
    // Setting and reading an attribute of sys runs no Python code: no signal handler runs.
    // Setting a signal's handler first takes any signal that came meanwhile: an interrupt
    // raised there is recorded, and the handler set again.
    auto restore = [&] {
        if (py::object(sys.attr("unraisablehook")).is(hook)) sys.attr("unraisablehook") = previous;
        while (handler && signals.attr("getsignal")(SIGINT).is(handler)) {
            try {
                signals.attr("signal")(SIGINT, signals.attr("default_int_handler"));
            } catch (py::error_already_set& e) {
                if (!is_interrupt(e.value())) throw;
                interrupted = true;
            }
        }
    };
    try {
        // Python's own handler is replaced by the recording one.  SIGINT ignored (a job
        // started in the background) or handled by the caller's own code stays as it is, and
        // so does the handler of a program called in another thread than the main one (where
        // no handler can be set: ValueError).
        signals = py::module_::import("signal");
        if (signals.attr("getsignal")(SIGINT).is(signals.attr("default_int_handler"))) {
            py::object recording = recording_handler(signals.attr("default_int_handler"));
            try {
                signals.attr("signal")(SIGINT, recording);
                handler = recording;
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
            }
        }
        py::object status = py::module_::import(module).attr(function)();
        // An interrupt handed back as the program returned is taken here.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        restore();
        if (interrupted) return interrupted_end();
        return status;
    } catch (py::error_already_set& e) {
        restore();
        if (!is_interrupt(e.value()) && !interrupted) throw;
        return interrupted_end();
    }
}

}  // namespace

PYBIND11_MODULE(_console, m) {
    m.doc() = "Entry points of the command-line programs: an interrupt ends them with status 130.";
    m.def(
        "surge_console", [] { return run_program("velmora.deps.zarn.time_series.surge_console", "_program"); },
        "The anomaly runner's command line (velmora-surge-console).");
    m.def(
        "alert_window_export",
        [] {
            return run_program(
                "velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline."
                "alert_window_export",
                "main");
        },
        "The alert-window export's command line (velmora-alert-window-export).");
}
