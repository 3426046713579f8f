/*
 * Builds the Python hooks that make an engine-backed class refuse pickling yet still copy
 * shallowly, and checks that an argument carries a given attribute. Both hooks come from one
 * Python scope, compiled on first use and shared by later calls.
 */
#include "bind/engine_objects.hpp"

#include "bind/choices.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// The two hooks, made once from Python source: a closure over the advice, and a copier.
py::object hooks() {
    // A static initialiser that throws leaves the static unset, so a failed exec is tried again on
    // the next call.
    static PyObject* made = [] {
        py::dict scope;
        scope["__builtins__"] = py::module_::import("builtins");
        scope["__name__"] = py::str("velmora.engine_objects");
        py::exec(R"(
def pickle_refusal(advice):
    def __reduce_ex__(self, protocol):
        raise TypeError(f"{type(self).__name__} objects do not pickle: {advice}")
    return __reduce_ex__

def __copy__(self):
    twin = type(self).__new__(type(self))
    twin.__dict__.update(self.__dict__)
    return twin
)",
                 scope);
        return scope.release().ptr();  // kept for the life of the process
    }();
    return py::reinterpret_borrow<py::object>(made);
}

}  // namespace

// Calls the outer Python function, so each advice text gets a closure of its own.
py::object pickle_refusal(const std::string& advice) { return hooks()["pickle_refusal"](py::str(advice)); }

// The copier goes through __new__, so __init__ does not run again.
py::object shallow_copy() { return hooks()["__copy__"]; }

py::object engine_object(py::handle value, const char* attr, const std::string& function, const char* param,
                         const char* takes, const std::string& hint) {
    if (!bind::hasattr(value, attr))
        raise(exc_TypeError(),
              function + ": " + param + " must be " + takes + ", got " + class_name(value) + "; " + hint);
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace velmora::bind
