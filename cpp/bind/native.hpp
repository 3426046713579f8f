// "Run natively while the module's name is still ours."  A module binds names in its
// namespace (its own functions, helpers of another velmora module, library callables),
// and the Python-facing behaviour is that each call looks the name up when it runs: a
// user or a test may replace it.  Where the module can compute what the bound object
// computes natively, it does so while the name still holds the very object bound at
// load, and calls whatever the name holds once it has been replaced.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

class NativeName {
public:
    NativeName() = default;
    // Records the current value of `module.<name>`; call once the name is bound.
    NativeName(py::handle module, const char* name);

    // The name still holds the object recorded at load (errors of the lookup propagate;
    // a deleted name raises NameError).  Inline: asked on every call of a feature.
    bool is_native() const { return current() == original_; }
    // The current value, borrowed from the module's namespace (NameError when deleted).
    PyObject* current() const {
        PyObject* v = PyDict_GetItemWithError(dict_, name_);
        if (v == nullptr) raise_missing();
        return v;
    }
    // The current value, owned.
    py::object get() const { return py::reinterpret_borrow<py::object>(current()); }

private:
    [[noreturn]] void raise_missing() const;

    PyObject* dict_ = nullptr;      // borrowed: modules live as long as the process
    PyObject* name_ = nullptr;      // interned, kept
    PyObject* original_ = nullptr;  // kept
};

}  // namespace velmora::bind
