// velmora.deps.marlo_core.block_registry: registration of block and workflow classes.
//
// block(identifier, description, version) and workflow(...) return a class decorator that
// records the class under its identifier and returns the class unchanged.  Identifiers are
// taken as given (some registered identifiers are not valid UUIDs).  Registering a second,
// different class under an identifier already in use is refused, except for the same
// module and class name (a module imported again replaces its own entry).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::block_registry {
// Handle through which the functions below reach the Python module's own attributes. The
// registrations live in the module's `REGISTRY` dictionary, not in C++ state, and are looked up
// again on each call.
vb::ModuleRef this_module;

namespace {

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

// Compares names, not class objects: re-importing module `a.b` makes a new `Foo` object, yet both
// report `a.b` and `Foo`, so they match. A nested `Outer.Foo` has another qualified name and does
// not.
bool same_definition(py::handle a, py::handle b) {
    return vb::eq(a.attr("__module__"), b.attr("__module__")) && vb::eq(a.attr("__qualname__"), b.attr("__qualname__"));
}

// Does the work once the decorator meets its class. Blocks and workflows share one dictionary, so
// an identifier used by a block is also taken for a workflow. The identifier serves as a
// dictionary key and must be hashable.
py::object record(const char* kind, py::object identifier, py::object description, py::object version, py::object cls) {
    if (!PyType_Check(cls.ptr())) vb::raise(vb::exc_TypeError(), std::string(kind) + " decorator expects a class");
    py::dict registry = this_module.get("REGISTRY");
    if (registry.contains(identifier)) {
        py::object old = registry[identifier].attr("cls");
        // Decorating the same class object again passes too, and its new description and version
        // then replace the old ones.
        if (!old.is(cls) && !same_definition(old, cls))
            vb::raise(vb::exc_ValueError(), "identifier '" + text_of(identifier) + "' is already registered for " +
                                                text_of(old.attr("__module__")) + "." +
                                                text_of(old.attr("__qualname__")));
    }
    // Written only after the checks, so a refused registration leaves the earlier entry in place.
    // The argument order must match the field order given to the `Registration` namedtuple.
    registry[identifier] = this_module.get("Registration")(kind, identifier, description, version, cls);
    return cls;
}

// Binds the first four arguments of `_register` and leaves `cls` open, so the partial is itself
// the decorator. Nothing is recorded or checked until it is applied to a class.
py::object decorator_for(const char* kind, py::object identifier, py::object description, py::object version) {
    return vb::import_attr("functools", "partial")(this_module.get("_register"), kind, identifier, description,
                                                   version);
}

}  // namespace
}  // namespace velmora::block_registry

PYBIND11_MODULE(block_registry, m) {
    using namespace velmora::block_registry;
    this_module.set(m);
    m.doc() = "Registry of block and workflow classes, keyed by identifier.";
    m.attr("REGISTRY") = py::dict();
    // The module name is passed explicitly because namedtuple would otherwise take it from the
    // calling Python frame, and pickling finds the type by that name.
    m.attr("Registration") = vb::import_attr("collections", "namedtuple")(
        "Registration", py::make_tuple("kind", "identifier", "description", "version", "cls"),
        py::arg("module") = "velmora.deps.marlo_core.block_registry");
    m.attr("Registration").attr("__doc__") =
        "One registration: its kind (\"block\" or \"workflow\"), identifier, "
        "description, version and class.";
    vb::def(m, "_register",
            {vb::arg("kind"), vb::arg("identifier"), vb::arg("description"), vb::arg("version"), vb::arg("cls")},
            [](py::object k, py::object i, py::object d, py::object v, py::object c) {
                // Maps the Python text to one of two literals; any kind other than "block" is
                // recorded as "workflow".
                return record(vb::is_text(k, "block") ? "block" : "workflow", i, d, v, c);
            });
    vb::def(
        m, "block", {vb::arg("identifier"), vb::arg("description"), vb::arg("version")},
        [](py::object i, py::object d, py::object v) { return decorator_for("block", i, d, v); },
        "Class decorator registering a block under identifier, with its description and version.");
    vb::def(
        m, "workflow", {vb::arg("identifier"), vb::arg("description"), vb::arg("version")},
        [](py::object i, py::object d, py::object v) { return decorator_for("workflow", i, d, v); },
        "Class decorator registering a workflow under identifier, with its description and version.");
    vb::def(
        m, "get_registered", {vb::arg("identifier")},
        [](py::object identifier) -> py::object {
            py::dict registry = this_module.get("REGISTRY");
            if (!registry.contains(identifier))
                vb::raise(vb::exc_KeyError(),
                          "no block or workflow is registered under '" + py::str(identifier).cast<std::string>() + "'");
            return registry[identifier].attr("cls");
        },
        "The class registered under identifier (KeyError when there is none).");
    vb::def(
        m, "registered", {vb::arg("kind", py::none())},
        [](py::object kind) -> py::object {
            py::dict out;
            py::dict registry = this_module.get("REGISTRY");
            // Fills a new dictionary, so a caller may change the result without touching the
            // registry. A kind that matches no entry gives an empty dictionary, not an error.
            for (auto kv : registry)
                if (kind.is_none() || vb::eq(kv.second.attr("kind"), kind)) out[kv.first] = kv.second.attr("cls");
            return out;
        },
        "Identifier to class of every registration (of one kind: \"block\" or \"workflow\").");
}
