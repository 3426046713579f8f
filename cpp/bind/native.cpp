/*
 * Takes hold of the object a module's name has at load and turns failed lookups into exceptions.
 */
#include "bind/native.hpp"

namespace velmora::bind {

NativeName::NativeName(py::handle module, const char* name) {
    dict_ = PyModule_GetDict(module.ptr());
    if (dict_ == nullptr) throw py::error_already_set();
    name_ = PyUnicode_InternFromString(name);
    if (name_ == nullptr) throw py::error_already_set();
    original_ = current();
    // Owned, so its address cannot be reused once the name is replaced and mislead is_native().
    Py_INCREF(original_);
}

void NativeName::raise_missing() const {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_);
    throw py::error_already_set();
}

}  // namespace velmora::bind
