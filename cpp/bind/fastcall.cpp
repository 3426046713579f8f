#include "bind/fastcall.hpp"

namespace velmora::bind {

namespace fastcall {

const char* const capsule_name = "velmora.fastcall";

bool is_builtin(py::handle f) {
    if (!PyCFunction_Check(f.ptr())) return false;
    PyObject* self = PyCFunction_GET_SELF(f.ptr());
    return self != nullptr && PyCapsule_CheckExact(self) && PyCapsule_GetName(self) == capsule_name;
}

void translate_current_exception() { pybind11::detail::try_translate_exceptions(); }

py::object make_builtin(const std::string& name, PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t),
                        void* payload, void (*destroy)(PyObject*)) {
    // Leaked on purpose: the builtin refers to its definition for the life of the process.
    auto* def = new PyMethodDef{nullptr, nullptr, METH_FASTCALL, nullptr};
    def->ml_name = (new std::string("_" + name + "_impl"))->c_str();
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
    PyObject* capsule = PyCapsule_New(payload, capsule_name, destroy);
    if (capsule == nullptr) throw py::error_already_set();
    PyObject* f = PyCFunction_New(def, capsule);
    Py_DECREF(capsule);
    if (f == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

namespace {

PyObject* forward_call(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    auto* target = static_cast<PyObject*>(PyCapsule_GetPointer(capsule, capsule_name));
    if (target == nullptr) return nullptr;
    Call call;
    CallerFrame caller;
    return Call::finish(PyObject_Vectorcall(target, args, static_cast<std::size_t>(nargs), nullptr));
}

}  // namespace

py::object forwarding(const std::string& name, py::object target) {
    return make_builtin(name, &forward_call, target.release().ptr(), [](PyObject* capsule) {
        Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetPointer(capsule, capsule_name)));
    });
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

// A step's capsule holds its source through this slot, emptied when next() raises.
using SourceSlot = std::unique_ptr<GeneratorSource>;

PyObject* next_item(PyObject* capsule, PyObject* /*unused*/) {
    auto* slot = static_cast<SourceSlot*>(PyCapsule_GetPointer(capsule, nullptr));
    if (slot == nullptr) return nullptr;
    fastcall::Call call;
    // A run that raised is over (its generator ends with the error): its source is gone.
    if (!*slot) return fastcall::Call::finish(py::reinterpret_borrow<py::object>(generator_end()).release().ptr());
    try {
        CallerFrame caller;  // the generator's frame is a wrapper's too
        py::object item = (*slot)->next();
        if (!item) return fastcall::Call::finish(py::reinterpret_borrow<py::object>(generator_end()).release().ptr());
        return fastcall::Call::finish(item.release().ptr());
    } catch (py::error_already_set& e) {
        // The source goes now, not when the error's traceback (which holds the generator's
        // frame, and so this step) is collected: a file it reads is closed at once.
        slot->reset();
        e.restore();
    } catch (...) {
        slot->reset();
        fastcall::translate_current_exception();
    }
    return fastcall::Call::finish(nullptr);
}

// One definition for every step; each step's source lives in its own capsule.
PyMethodDef step_def = {"generator_step", &next_item, METH_NOARGS, nullptr};

}  // namespace

py::object generator_step(std::unique_ptr<GeneratorSource> source) {
    auto slot = std::make_unique<SourceSlot>(std::move(source));
    PyObject* capsule = PyCapsule_New(slot.get(), nullptr, [](PyObject* c) {
        delete static_cast<SourceSlot*>(PyCapsule_GetPointer(c, nullptr));
    });
    if (capsule == nullptr) throw py::error_already_set();
    slot.release();
    PyObject* f = PyCFunction_New(&step_def, capsule);
    Py_DECREF(capsule);
    if (f == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

}  // namespace velmora::bind
