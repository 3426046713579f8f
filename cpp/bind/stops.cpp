#include "bind/stops.hpp"

#include "core/numeric/interrupt.hpp"

namespace velmora::bind {

namespace {

// Per thread (and per extension: each links its own toolkit, and a destructor runs in the
// extension whose call it belongs to): the toolkit calls in progress, and the stop kept
// for them (the first one; leaked when no call is left to raise it).
thread_local int calls_in_progress = 0;
thread_local py::error_already_set* kept = nullptr;

}  // namespace

bool is_stop(const py::error_already_set& e) { return !e.matches(PyExc_Exception); }

void rethrow_stop() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        if (is_stop(e)) throw;
    } catch (const core::numeric::Interrupted&) {
        throw;
    } catch (...) {}
}

void clear_failure() {
    if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
}

void keep_stop(py::error_already_set& e) {
    if (calls_in_progress == 0) {
        e.discard_as_unraisable("a clean-up in C++ (the stop came where it could not be raised)");
        return;
    }
    if (kept == nullptr) kept = new py::error_already_set(e);
}

ObjectState::ObjectState(py::handle obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj.ptr());
    if (slot == nullptr || *slot == nullptr) return;
    dict_ = py::reinterpret_borrow<py::object>(*slot);
    saved_ = py::reinterpret_steal<py::dict>(PyDict_Copy(dict_.ptr()));
    if (!saved_) throw py::error_already_set();
    for (auto item : saved_) {
        PyObject* v = item.second.ptr();
        PyObject* copy = nullptr;
        if (PyDict_CheckExact(v))
            copy = PyDict_Copy(v);
        else if (PyList_CheckExact(v))
            copy = PyList_GetSlice(v, 0, PyList_GET_SIZE(v));
        else
            continue;
        if (copy == nullptr) throw py::error_already_set();
        containers_.emplace_back(py::reinterpret_borrow<py::object>(v), py::reinterpret_steal<py::object>(copy));
    }
}

void ObjectState::restore() {
    if (!dict_) return;
    // Plain C API calls on plain dicts and lists: no Python code of ours runs, so no
    // signal handler stops the restoring half way.
    py::error_scope stop;  // the stop on its way out stays the one raised
    for (auto& [original, copy] : containers_) {
        if (PyDict_CheckExact(original.ptr())) {
            PyDict_Clear(original.ptr());
            if (PyDict_Update(original.ptr(), copy.ptr()) != 0) PyErr_Clear();
        } else if (PyList_SetSlice(original.ptr(), 0, PyList_GET_SIZE(original.ptr()), copy.ptr()) != 0) {
            PyErr_Clear();
        }
    }
    PyDict_Clear(dict_.ptr());
    if (PyDict_Update(dict_.ptr(), saved_.ptr()) != 0) PyErr_Clear();
}

namespace fastcall {

namespace {

// The toolkit calls in progress on this thread in every extension.  Each extension links
// its own toolkit, so the count is that of the first extension to ask, whose counter the
// others reach through pybind11's data shared by the extensions of the process.
struct SharedCount {
    int& (*of_thread)();
};

int& own_count() {
    thread_local int n = 0;
    return n;
}

int& library_calls() noexcept {
    thread_local int* count = nullptr;  // this thread's counter, once found
    if (count != nullptr) return *count;
    static SharedCount* shared = nullptr;
    if (shared == nullptr) {
        static SharedCount own{&own_count};
        try {
            void* found = py::get_shared_data("velmora.library_calls");
            if (found == nullptr) found = py::set_shared_data("velmora.library_calls", &own);
            shared = static_cast<SharedCount*>(found);
        } catch (...) {
            shared = &own;  // out of memory: this extension counts its own calls
        }
    }
    count = &shared->of_thread();
    return *count;
}

}  // namespace

Call::Call() noexcept {
    ++calls_in_progress;
    ++library_calls();
}
Call::~Call() {
    --calls_in_progress;
    --library_calls();
}

bool inside_library_call() noexcept { return library_calls() > 1; }

PyObject* Call::finish(PyObject* result) noexcept {
    if (kept == nullptr) return result;
    py::error_already_set* stop = kept;
    kept = nullptr;
    Py_XDECREF(result);
    // The call's own error, if any, becomes the stop's context, as when an `except` or
    // `finally` block raises.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (value != nullptr && trace != nullptr) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    stop->restore();
    delete stop;
    if (value != nullptr) {
        PyObject *stop_type = nullptr, *stop_value = nullptr, *stop_trace = nullptr;
        PyErr_Fetch(&stop_type, &stop_value, &stop_trace);
        PyErr_NormalizeException(&stop_type, &stop_value, &stop_trace);
        if (stop_value != nullptr && stop_value != value)
            PyException_SetContext(stop_value, value);  // takes the reference
        else
            Py_DECREF(value);
        PyErr_Restore(stop_type, stop_value, stop_trace);
    }
    return nullptr;
}

}  // namespace fastcall

}  // namespace velmora::bind
