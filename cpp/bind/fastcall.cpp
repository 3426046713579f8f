#include "bind/fastcall.hpp"

namespace velmora::bind {

namespace fastcall {

void translate_current_exception() { pybind11::detail::try_translate_exceptions(); }

py::object make_builtin(const std::string& name, PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t),
                        void* payload, void (*destroy)(PyObject*)) {
    // Leaked on purpose: the builtin refers to its definition for the life of the process.
    auto* def = new PyMethodDef{nullptr, nullptr, METH_FASTCALL, nullptr};
    def->ml_name = (new std::string("_" + name + "_impl"))->c_str();
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
    PyObject* capsule = PyCapsule_New(payload, nullptr, destroy);
    if (capsule == nullptr) throw py::error_already_set();
    PyObject* f = PyCFunction_New(def, capsule);
    Py_DECREF(capsule);
    if (f == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

}  // namespace fastcall

namespace {
PyObject* end_marker = nullptr;  // kept for the life of the process
}

py::handle generator_end() {
    if (end_marker == nullptr) {
        end_marker = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
        if (end_marker == nullptr) throw py::error_already_set();
    }
    return end_marker;
}

namespace {

PyObject* next_item(PyObject* capsule, PyObject* /*unused*/) {
    auto* source = static_cast<GeneratorSource*>(PyCapsule_GetPointer(capsule, nullptr));
    if (source == nullptr) return nullptr;
    try {
        py::object item = source->next();
        if (!item) return py::reinterpret_borrow<py::object>(generator_end()).release().ptr();
        return item.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (...) {
        fastcall::translate_current_exception();
        return nullptr;
    }
}

// One definition for every step; each step's source lives in its own capsule.
PyMethodDef step_def = {"generator_step", &next_item, METH_NOARGS, nullptr};

}  // namespace

py::object generator_step(std::unique_ptr<GeneratorSource> source) {
    PyObject* capsule = PyCapsule_New(source.get(), nullptr, [](PyObject* c) {
        delete static_cast<GeneratorSource*>(PyCapsule_GetPointer(c, nullptr));
    });
    if (capsule == nullptr) throw py::error_already_set();
    source.release();
    PyObject* f = PyCFunction_New(&step_def, capsule);
    Py_DECREF(capsule);
    if (f == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

}  // namespace velmora::bind
