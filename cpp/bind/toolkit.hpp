// The binding toolkit: every extension module of velmora builds its Python-visible
// classes and functions through these helpers, so that they behave like classes
// written in Python (exact signatures, the very default objects, pickling by
// reference, scikit-learn's get_params/clone, ABCMeta and Enum bases).
//
// How it works: a class is made with the metaclass of its bases (types.prepare_class
// + meta(name, bases, ns)), and each method is a small Python function generated from
// source at import time, carrying the exact signature and default objects, whose body
// forwards every argument positionally to a C++ callable.  Parameters and fitted state
// live in the instance __dict__.
//
// The toolkit's other headers, included here, give one helper for each job a module has
// (docs/binding-toolkit.md lists them): values.hpp (argument readers, truth tests,
// comparisons), numpy.hpp (input arrays, numpy scalars and new arrays), series_checks.hpp,
// native.hpp (native computation while a module name is still ours), gil.hpp (when to
// release the GIL), fastcall.hpp (fast calls into C++, generator methods).
#pragma once

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bind/estimator.hpp"
#include "bind/fastcall.hpp"
#include "bind/files.hpp"
#include "bind/gil.hpp"
#include "bind/native.hpp"
#include "bind/numpy.hpp"
#include "bind/series_checks.hpp"
#include "bind/stops.hpp"
#include "bind/values.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// An interrupt (Ctrl-C) while a module initialises, mostly while it imports what it
// stands on, reaches the importer as the KeyboardInterrupt it is, not as pybind11's
// ImportError "initialization failed" chained to it: a program interrupted while it
// starts ends as interrupted, and a notebook's import can simply be run again.  Any other
// failure keeps pybind11's ImportError.
#undef PYBIND11_CATCH_INIT_EXCEPTIONS
#define PYBIND11_CATCH_INIT_EXCEPTIONS                                                 \
    catch (pybind11::error_already_set & e) {                                          \
        if (e.matches(PyExc_KeyboardInterrupt))                                        \
            e.restore();                                                               \
        else                                                                           \
            pybind11::raise_from(e, PyExc_ImportError, "initialization failed");       \
    }                                                                                  \
    catch (const std::exception& e) {                                                  \
        ::pybind11::set_error(PyExc_ImportError, e.what());                            \
    }

namespace velmora::bind {

namespace py = pybind11;

// ---------------------------------------------------------------- imports

// Imports a module once and keeps it for the life of the process.  The reference is
// deliberately leaked: a static py::object would be destroyed after the interpreter.
py::object import(const char* dotted);

// `module.attr`, read at each call from the module that import keeps: a rebound attribute
// (sys.stderr redirected, a function replaced by a test) is seen at once.
py::object import_attr(const char* dotted, const char* attr);

// `from <dotted> import <name>`, looked up now (not cached): an attribute of the module,
// else its submodule of that name, else the interpreter's own ImportError "cannot
// import name '<name>' from '<dotted>' (<file>)".
py::object import_from(const char* dotted, const char* name);

// A handle on the module being defined, for names that must be looked up in the
// module's namespace on every call (users and tests may replace them).
class ModuleRef {
public:
    void set(py::module_ m);
    py::object get(const char* name) const;  // module.<name>, read now
    std::string name() const;                // dotted module name
    py::handle handle() const { return module_; }

private:
    PyObject* module_ = nullptr;  // borrowed from sys.modules; modules are never unloaded
};

// ---------------------------------------------------------------- exceptions

// Raises `exc_type(message)`.  Never returns.
[[noreturn]] void raise(py::handle exc_type, const std::string& message);
// Raises `exc_type(argument)` with an arbitrary argument object.
[[noreturn]] void raise_with(py::handle exc_type, py::handle argument);
// Raises `exc_type(argument)` while `caught` is being handled, as a raise inside an
// `except` block does: the caught exception becomes the new one's __context__.
[[noreturn]] void raise_during(const py::error_already_set& caught, py::handle exc_type, py::handle argument);

// Issues warnings.warn(message, category) reported at the caller's line: the first frame
// outside the generated wrappers (a wrapper calling another through C++ included).  A
// warning turned into an error by the filters is raised as that error.
void warn(py::handle category, const std::string& message);

// Built-in exception types, for use with raise().
py::handle exc_Exception();
py::handle exc_ValueError();
py::handle exc_TypeError();
py::handle exc_RuntimeError();
py::handle exc_KeyError();
py::handle exc_IndexError();
py::handle exc_ZeroDivisionError();
py::handle exc_AttributeError();
py::handle exc_NotImplementedError();
py::handle exc_Warning();

// Exact-type argument check: raises TypeError
// "Argument '<param>' has incorrect type (expected <expected>, got <type name>)"
// unless `value` is exactly of `type` (subclasses refused) or, with allow_none, None.
void check_exact_type(py::handle value, const char* param, py::handle type, bool allow_none = true);
std::string exact_type_message(const char* param, const char* expected, py::handle got);

// Message catalogue text: <module>.Messages.get_message(*values, message_id=id), with
// Messages read from the calling module's namespace at call time.
py::object get_message(const ModuleRef& mod, const char* message_id, py::tuple values = py::tuple());

// ---------------------------------------------------------------- signatures

enum class Kind { Positional, VarArgs, KwOnly, VarKw };

struct Param {
    std::string name;
    py::object default_value;  // null handle: required
    Kind kind = Kind::Positional;
    bool has_default() const { return static_cast<bool>(default_value); }
};

// Required positional-or-keyword parameter.
Param arg(const char* name);
// Positional-or-keyword parameter whose default is this very object.
Param arg(const char* name, py::handle default_value);
template <class T, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<T>>>>
Param arg(const char* name, T&& value) {
    return arg(name, py::cast(std::forward<T>(value)));
}
// *name
Param star(const char* name);
// keyword-only parameter, required or with a default
Param kwonly(const char* name);
Param kwonly(const char* name, py::handle default_value);
template <class T, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<T>>>>
Param kwonly(const char* name, T&& value) {
    return kwonly(name, py::cast(std::forward<T>(value)));
}
// **name
Param starstar(const char* name);

using Params = std::vector<Param>;

// Builds a Python function `name(<params>)` that calls `impl` with every parameter
// positionally (a *args parameter arrives as a tuple, **kwargs as a dict), preceded by
// `self`/`cls` when `leading` is given.  `module` and `qualname` are set for pickling.
py::object make_function(const std::string& name, const std::string& qualname, const std::string& module,
                         const char* leading, const Params& params, py::object impl, const char* doc);

// Module-level function with an exact signature; returns it after setting it on `m`.
py::object def(py::module_ m, const char* name, const Params& params, py::object impl, const char* doc = nullptr);
template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
py::object def(py::module_ m, const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    return def(m, name, params, implementation(name, std::forward<F>(f), params.size()), doc);
}

// Module-level generator function with an exact signature: calling it makes a Python
// generator; on its first request `impl(*params)` runs and returns a generator_step,
// which then gives the items.  Returns the function after setting it on `m`.
py::object def_generator(py::module_ m, const char* name, const Params& params, py::object impl,
                         const char* doc = nullptr);
template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
py::object def_generator(py::module_ m, const char* name, const Params& params, F&& f, const char* doc = nullptr) {
    return def_generator(m, name, params, implementation(name, std::forward<F>(f), params.size()), doc);
}

// ---------------------------------------------------------------- classes

class ClassBuilder {
public:
    // `module` is the module that will hold the class; `bases` may be empty (object).
    ClassBuilder(py::module_ module, const char* name, std::vector<py::object> bases = {});

    ClassBuilder& doc(const char* text);

    // __init__ with these parameters.  Without `impl` each parameter is stored under
    // its own name in the instance __dict__ (the scikit-learn convention); with `impl`
    // the C++ callable receives (self, *params) and does the work itself.
    ClassBuilder& init(const Params& params, py::object impl = py::object());
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& init(const Params& params, F&& f) {
        return init(params, implementation(name_ + ".__init__", std::forward<F>(f), params.size() + 1));
    }

    // Instance method: impl(self, *params).
    ClassBuilder& method(const char* name, const Params& params, py::object impl, const char* doc = nullptr);
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& method(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
        return method(name, params, implementation(name_ + "." + name, std::forward<F>(f), params.size() + 1), doc);
    }

    // Generator method: calling it makes a Python generator ("<Class>.<name>"); on its
    // first request impl(self, *params) runs and returns a generator_step, which then
    // gives the items.  Nothing runs before the first request, as in a generator
    // written in Python.
    ClassBuilder& generator(const char* name, const Params& params, py::object impl, const char* doc = nullptr);
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& generator(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
        return generator(name, params, implementation(name_ + "." + name, std::forward<F>(f), params.size() + 1), doc);
    }

    // Method left to subclasses: raises NotImplementedError
    // "<class of self> does not implement <name>".
    ClassBuilder& abstract_method(const char* name, const Params& params, const char* doc = nullptr);

    // Class method: impl(cls, *params).
    ClassBuilder& classmethod(const char* name, const Params& params, py::object impl, const char* doc = nullptr);
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& classmethod(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
        return classmethod(name, params, implementation(name_ + "." + name, std::forward<F>(f), params.size() + 1),
                           doc);
    }

    // Static method: impl(*params).
    ClassBuilder& staticmethod(const char* name, const Params& params, py::object impl, const char* doc = nullptr);
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& staticmethod(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
        return staticmethod(name, params, implementation(name_ + "." + name, std::forward<F>(f), params.size()), doc);
    }

    // Read-only (or read-write with a setter) property: getter(self), setter(self, value).
    ClassBuilder& property(const char* name, py::object getter, py::object setter = py::object(),
                           const char* doc = nullptr);
    template <class G, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<G>>>>
    ClassBuilder& property(const char* name, G&& getter) {
        return property(name, implementation(name_ + "." + name, std::forward<G>(getter), 1));
    }

    template <class G, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<G>>>>
    ClassBuilder& property(const char* name, G&& getter, const char* doc) {
        return property(name, implementation(name_ + "." + name, std::forward<G>(getter), 1), py::object(), doc);
    }

    // The metaclass when the bases do not bring one (abc.ABCMeta for an abstract class
    // whose only base is object).
    ClassBuilder& metaclass(py::object meta);

    // Members marked with abc.abstractmethod (under an ABCMeta metaclass the class cannot
    // be instantiated until a subclass overrides them); their own bodies run when a
    // subclass calls them through the base.
    ClassBuilder& abstractmethod(const char* name, const Params& params, py::object impl, const char* doc = nullptr);
    template <class F, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>>>
    ClassBuilder& abstractmethod(const char* name, const Params& params, F&& f, const char* doc = nullptr) {
        return abstractmethod(name, params, implementation(name_ + "." + name, std::forward<F>(f), params.size() + 1),
                              doc);
    }
    // Read-only property whose getter is abstract.
    ClassBuilder& abstract_property(const char* name, py::object getter, const char* doc = nullptr);
    template <class G, class = std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<G>>>>
    ClassBuilder& abstract_property(const char* name, G&& getter, const char* doc = nullptr) {
        return abstract_property(name, implementation(name_ + "." + name, std::forward<G>(getter), 1), doc);
    }

    // Any class attribute (constants, nested objects, dunder hooks made elsewhere).
    ClassBuilder& attr(const char* name, py::object value);

    // __setstate__ that fills attributes missing from older pickles with these defaults
    // before applying the pickled state.
    ClassBuilder& setstate_defaults(std::vector<std::pair<std::string, py::object>> defaults);

    // Creates the class, sets it on the module and returns it.
    py::object finish();

    const std::string& qualname() const { return name_; }

private:
    py::module_ module_;
    std::string name_;
    std::string module_name_;
    std::vector<py::object> bases_;
    py::object metaclass_;
    std::vector<std::pair<std::string, py::object>> entries_;
};

}  // namespace velmora::bind
