/*
 * Turns parameter lists and C++ callables into Python functions and classes. A function starts as
 * source text from function_source; run_source executes it, and compile_function calls the
 * resulting factory with the callable and the default objects to get the finished function.
 * ClassBuilder gathers such functions and other values as ordered name/value entries, and no class
 * exists until finish puts them in a namespace and calls the metaclass. Python failures travel as
 * a set error indicator plus a thrown py::error_already_set, which is what the raise helpers
 * produce. The imported modules and the attribute keeper used by fitting wrappers are held
 * process-wide.
 */
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"

#include "bind/estimator.hpp"
#include "bind/fitted_state.hpp"
#include "bind/stops.hpp"

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace velmora::bind {

namespace {

// Leaked caches: entries live as long as the process, never destroyed after the
// interpreter has gone.
std::unordered_map<std::string, PyObject*>& module_cache() {
    static auto* cache = new std::unordered_map<std::string, PyObject*>();
    return *cache;
}

// Parameter names are pasted into generated source, so only ASCII letters, digits and underscores
// are accepted, with no digit in front: "x1" passes, while "1x", "a,b" and the empty string do
// not.
bool is_identifier(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok =
            (c == '_') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- imports

py::object import(const char* dotted) {
    // A hit hands out a new reference and leaves the cache's own in place. On a miss, a failing
    // import throws before anything is stored, so the next call tries again.
    auto& cache = module_cache();
    auto it = cache.find(dotted);
    if (it != cache.end()) return py::reinterpret_borrow<py::object>(it->second);
    py::object mod = py::module_::import(dotted);
    // inc_ref adds the reference the cache keeps for good; mod still owns its own, which goes to
    // the caller.
    cache.emplace(dotted, mod.inc_ref().ptr());
    return mod;
}

py::object import_attr(const char* dotted, const char* attr) {
    // The module is kept; the attribute is read at each call, so that a rebound one
    // (sys.stderr redirected, a function replaced by a test) is the one used.
    return import(dotted).attr(attr);
}

py::object import_from(const char* dotted, const char* name) {
    py::object mod = py::module_::import(dotted);
    PyObject* value = PyObject_GetAttrString(mod.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    // Only a missing attribute leads on to the submodule lookup; any other error from the
    // attribute access, for instance one raised by a module-level __getattr__, goes to the caller
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // As the interpreter does: a name that is no attribute may be a submodule.
    const std::string submodule = std::string(dotted) + "." + name;
    // For "a.b" this returns the module a.b itself, not the top package a as a plain __import__
    // would. The AttributeError had to be cleared first, since the import must not start with an
    // error pending.
    PyObject* sub = PyImport_ImportModule(submodule.c_str());
    if (sub != nullptr) return py::reinterpret_steal<py::object>(sub);
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw py::error_already_set();
    PyErr_Clear();
    std::string text = std::string("cannot import name '") + name + "' from '" + dotted + "'";
    py::object path = py::none();
    if (bind::hasattr(mod, "__file__")) {
        path = mod.attr("__file__");
        if (!path.is_none()) text += " (" + message_text(path) + ")";
    }
    // Besides the text, the ImportError gets its name and path attributes here; path stays None
    // when the module has no __file__.
    PyErr_SetImportError(py::str(text).ptr(), py::str(dotted).ptr(), path.ptr());
    throw py::error_already_set();
}

// Stores the bare pointer without taking a reference, so something else must keep the module alive
// while this handle is in use.
void ModuleRef::set(py::module_ m) { module_ = m.ptr(); }

py::object ModuleRef::get(const char* name) const {
    // A handle is empty until set has run, so a lookup made too early ends in a C++ exception with
    // a clear text instead of a null dereference.
    if (module_ == nullptr) throw std::logic_error("module handle used before the module was initialised");
    return py::reinterpret_borrow<py::object>(module_).attr(name);
}

std::string ModuleRef::name() const {
    return py::reinterpret_borrow<py::object>(module_).attr("__name__").cast<std::string>();
}

// ---------------------------------------------------------------- exceptions

void raise(py::handle exc_type, const std::string& message) {
    // The error indicator must be set before the throw, because error_already_set takes the
    // pending Python error over when it is constructed.
    PyErr_SetString(exc_type.ptr(), message.c_str());
    throw py::error_already_set();
}

void raise_with(py::handle exc_type, py::handle argument) {
    PyErr_SetObject(exc_type.ptr(), argument.ptr());
    throw py::error_already_set();
}

void raise_during(const py::error_already_set& caught, py::handle exc_type, py::handle argument) {
    if (is_stop(caught)) throw caught;  // Ctrl-C is no failure to report in other words
    // The exception is instantiated by hand because a context can only be attached to an existing
    // instance. If the constructor itself raises, that error propagates instead.
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(argument);
    py::object context = caught.value();
    // PyException_SetContext steals its reference.
    PyException_SetContext(exc.ptr(), context.release().ptr());
    // The value is already an instance of exc_type, so Python raises this very object, context
    // included, and does not call the type again.
    PyErr_SetObject(exc_type.ptr(), exc.ptr());
    throw py::error_already_set();
}

namespace {

// run_source compiles the wrappers under the extension's file name, so the suffix of a frame's
// file is enough to recognise them. The size test comes first because the unsigned subtraction
// would wrap for a name shorter than the suffix.
bool is_wrapper_file(const std::string& file) {
    const auto ends_with = [&](const char* suffix) {
        const std::string s(suffix);
        return file.size() >= s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0;
    };
    return ends_with(".so") || ends_with(".pyd");
}

// The stack level of warnings.warn, counted from the innermost Python frame, of the first
// frame that is not a generated wrapper.
int caller_stack_level() {
    // Level 1 is the innermost Python frame itself. If that frame belongs to user code the result
    // is 1; with two wrapper frames on top of user code, the loop steps past both and returns 3.
    int level = 1;
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    py::object held;                           // keeps the frames reached through f_back
    while (frame != nullptr) {
        py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
        const std::string file = py::str(code.attr("co_filename")).cast<std::string>();
        if (!is_wrapper_file(file)) break;
        // PyFrame_GetBack gives a new reference, or null at the outermost frame, which ends the
        // loop. It is called before held is overwritten, so the current frame is still alive while
        // its predecessor is read.
        held = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
        frame = reinterpret_cast<PyFrameObject*>(held.ptr());
        ++level;
    }
    return level;
}

}  // namespace

void warn(py::handle category, const std::string& message) {
    // A nonzero result means that an exception is pending, as when a filter turns the warning into
    // an error, and it has to be thrown on rather than left set.
    if (PyErr_WarnEx(category.ptr(), message.c_str(), caller_stack_level()) != 0) throw py::error_already_set();
}

py::handle exc_Exception() { return PyExc_Exception; }
py::handle exc_ValueError() { return PyExc_ValueError; }
py::handle exc_TypeError() { return PyExc_TypeError; }
py::handle exc_RuntimeError() { return PyExc_RuntimeError; }
py::handle exc_KeyError() { return PyExc_KeyError; }
py::handle exc_IndexError() { return PyExc_IndexError; }
py::handle exc_ZeroDivisionError() { return PyExc_ZeroDivisionError; }
py::handle exc_AttributeError() { return PyExc_AttributeError; }
py::handle exc_NotImplementedError() { return PyExc_NotImplementedError; }
py::handle exc_Warning() { return PyExc_Warning; }

std::string exact_type_message(const char* param, const char* expected, py::handle got) {
    // Same truncation rules as the interpreter's own "%.200s" argument messages.
    const char* got_name = Py_TYPE(got.ptr())->tp_name;
    // Three names cut to 200 bytes each plus fewer than 50 bytes of fixed text stay well below
    // 800, so the closing words of the message are not lost to long names.
    char buf[800];
    std::snprintf(buf, sizeof buf, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", param,
                  expected, got_name);
    return buf;
}

void check_exact_type(py::handle value, const char* param, py::handle type, bool allow_none) {
    if (allow_none && value.is_none()) return;
    // Comparing type pointers, unlike isinstance, refuses subclasses: True is not accepted where
    // int is expected.
    if (reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == type.ptr()) return;
    const char* expected = reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name;
    raise(exc_TypeError(), exact_type_message(param, expected, value));
}

py::object get_message(const ModuleRef& mod, const char* message_id, py::tuple values) {
    py::object messages = mod.get("Messages");
    py::dict kwargs;
    // The id goes by keyword, so the positional arguments are exactly the values, however many
    // there are.
    kwargs["message_id"] = py::str(message_id);
    return messages.attr("get_message")(*values, **kwargs);
}

// ---------------------------------------------------------------- signatures

Param arg(const char* name) { return Param{name, py::object(), Kind::Positional}; }
// Takes a new reference to the same object. None is a real default here, since only a null handle
// marks a parameter as required.
Param arg(const char* name, py::handle default_value) {
    return Param{name, py::reinterpret_borrow<py::object>(default_value), Kind::Positional};
}
Param star(const char* name) { return Param{name, py::object(), Kind::VarArgs}; }
Param kwonly(const char* name) { return Param{name, py::object(), Kind::KwOnly}; }
Param kwonly(const char* name, py::handle default_value) {
    return Param{name, py::reinterpret_borrow<py::object>(default_value), Kind::KwOnly};
}
Param starstar(const char* name) { return Param{name, py::object(), Kind::VarKw}; }

namespace {

// Generates
//     def __velmora_make(__impl, __d0, __d1, ...):
//         def NAME(<leading>, a, b=__d0, *args, k=__d1, **kw):
//             return __impl(<leading>, a, b, args, k, kw)
//         return NAME
// so that defaults are the very objects given, not copies.
// Call: the wrapper calls impl.  Refit: the same, with the attributes of an instance not
// fitted yet kept before the call and put back when it raises (a fitting method: a refused
// fit is no fit); a stop is left to the method (vb::unchanged_if_stopped).
enum class Body { Call, Refit, StoreParams, Generate };

// keep(obj): for an obj not fitted yet (as check_is_fitted tells), its attributes kept (ObjectState)
// and a function that puts them back; None for a fitted one, whose refused refit is its
// class's to answer (the classes drop an earlier fit that a failed refit leaves).  One
// object for the life of the process, shared by the fitting wrappers.
py::handle state_keeper() {
    // Built on first use and then released from its owner, so no destructor touches it after the
    // interpreter has ended.
    static PyObject* keeper = py::cpp_function([](py::handle obj) -> py::object {
                                  if (fitted_by_sklearn_rule(obj)) return py::none();
                                  // The undo function shares ownership of the saved state, which
                                  // is therefore freed once the wrapper's frame drops its __undo.
                                  auto kept = std::make_shared<ObjectState>(obj);
                                  return py::cpp_function([kept]() { kept->restore(); });
                              }).release().ptr();
    return keeper;
}

// Runs generated source in `scope`, compiled under the extension's file name rather than
// "<string>": tracebacks name the module's file, and warn() knows the wrappers' frames.
void run_source(const std::string& src, py::dict scope) {
    py::object code = import_attr("builtins", "compile")(py::str(src), wrapper_file(), "exec");
    // With one dict serving as both globals and locals, the factory defined by the source lands in
    // scope, where the caller picks it up.
    import_attr("builtins", "exec")(code, scope);
}

// Builds the factory's source and appends each default object to defaults. With leading "self", a
// required a, b defaulting to 5 and a keyword-only k defaulting to 7, the signature is "self, a,
// b=__d0, *, k=__d1", the call list is "self, a, b, k", and defaults holds 5 and 7. StoreParams
// and Refit write leading into the body, so they need it to be non-null.
std::string function_source(const std::string& name, const char* leading, const Params& params,
                            std::vector<py::object>& defaults, Body body) {
    std::string sig;
    std::string call;
    auto add = [](std::string& s, const std::string& piece) {
        if (!s.empty()) s += ", ";
        s += piece;
    };
    if (leading != nullptr) {
        add(sig, leading);
        add(call, leading);
    }
    bool seen_star = false;
    for (const Param& p : params) {
        if (!is_identifier(p.name)) throw std::invalid_argument("bad parameter name: " + p.name);
        switch (p.kind) {
            case Kind::Positional:
            case Kind::KwOnly:
                // Keyword-only parameters need one star before them. A bare one is added before
                // the first of them unless *args has already supplied it; a second star would be a
                // syntax error.
                if (p.kind == Kind::KwOnly && !seen_star) {
                    add(sig, "*");
                    seen_star = true;
                }
                if (p.has_default()) {
                    // The number is taken before the push, so __dN always names defaults[N]. The
                    // factory's header below and the argument tuple in compile_function rely on
                    // this numbering.
                    std::string dname = "__d" + std::to_string(defaults.size());
                    defaults.push_back(p.default_value);
                    add(sig, p.name + "=" + dname);
                } else {
                    add(sig, p.name);
                }
                break;
            case Kind::VarArgs:
                add(sig, "*" + p.name);
                seen_star = true;
                break;
            case Kind::VarKw: add(sig, "**" + p.name); break;
        }
        // Names are passed on without their stars, so *args and **kw each fill one slot. The C++
        // side thus receives a fixed number of arguments: one per parameter, plus the leading one.
        add(call, p.name);
    }
    // __impl, __end and the defaults are parameters of an outer function so that the inner one
    // reaches the first two as closure variables and evaluates its default expressions to the
    // objects passed in.
    std::string src = "def __velmora_make(__impl, __end";
    for (std::size_t i = 0; i < defaults.size(); ++i) src += ", __d" + std::to_string(i);
    src += "):\n";
    src += "    def " + name + "(" + sig + "):\n";
    switch (body) {
        case Body::StoreParams:
            for (const Param& p : params)
                src += "        " + std::string(leading) + "." + p.name + " = " + p.name + "\n";
            // A Python function body needs at least one statement, so an __init__ without
            // parameters gets a pass.
            if (params.empty()) src += "        pass\n";
            break;
        case Body::Call: src += "        return __impl(" + call + ")\n"; break;
        case Body::Refit:
            // The attributes are saved before the try, so an error in saving them leaves at once
            // with nothing to undo. KeyboardInterrupt does not derive from Exception and goes past
            // the except clause without a restore; the bare raise keeps the original exception and
            // traceback.
            src += "        __undo = __keep(" + std::string(leading) + ")\n";
            src += "        try:\n";
            src += "            return __impl(" + call + ")\n";
            src += "        except Exception:\n";
            src += "            if __undo is not None:\n";
            src += "                __undo()\n";
            src += "            raise\n";
            break;
        case Body::Generate:
            // The arguments are dropped once the step holds what it needs, as the run
            // may outlive them by far.
            src += "        __step = __impl(" + call + ")\n";
            // A del with no names would be a syntax error, which is the case for a module-level
            // generator without parameters.
            if (!call.empty()) src += "        del " + call + "\n";
            src += "        while True:\n";
            src += "            __item = __step()\n";
            // The end is recognised by identity with a sentinel object, so None or an item with
            // its own notion of equality can still be yielded.
            src += "            if __item is __end:\n";
            src += "                return\n";
            src += "            yield __item\n";
            break;
    }
    src += "    return " + name + "\n";
    return src;
}

py::object compile_function(const std::string& name, const std::string& qualname, const std::string& module,
                            const char* leading, const Params& params, py::object impl, const char* doc, Body body) {
    std::vector<py::object> defaults;
    // Also fills defaults, so it has to come before the argument tuple is sized.
    const std::string src = function_source(name, leading, params, defaults, body);
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = py::str(module);
    // This dict becomes the globals of the generated function, so __keep is looked up here on each
    // call. Only the Refit body mentions it.
    if (body == Body::Refit) scope["__keep"] = state_keeper();
    run_source(src, scope);
    // A C++ side that is not a fast builtin is reached through one, which sets the
    // wrapper's frame aside while it runs (bind/frames.hpp).
    if (impl && !fastcall::is_builtin(impl)) impl = fastcall::forwarding(name, std::move(impl));
    // The layout follows the factory's header: the callable, the end sentinel, then the defaults
    // in the order of their numbers. Two defaults make a tuple of four. The StoreParams body does
    // not use the callable, so None can stand in its place.
    py::tuple args(defaults.size() + 2);
    args[0] = impl ? impl : py::none();
    args[1] = generator_end();
    for (std::size_t i = 0; i < defaults.size(); ++i) args[i + 2] = defaults[i];
    py::object fn = scope["__velmora_make"](*args);
    fn.attr("__module__") = py::str(module);
    fn.attr("__qualname__") = py::str(qualname);
    fn.attr("__doc__") = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
    return fn;
}

}  // namespace

py::object make_function(const std::string& name, const std::string& qualname, const std::string& module,
                         const char* leading, const Params& params, py::object impl, const char* doc) {
    return compile_function(name, qualname, module, leading, params, std::move(impl), doc, Body::Call);
}

py::object def(py::module_ m, const char* name, const Params& params, py::object impl, const char* doc) {
    const std::string module = m.attr("__name__").cast<std::string>();
    // A module-level function has no enclosing class, so its qualified name is its plain name;
    // pickle finds it again through the module attribute set next.
    py::object fn = make_function(name, name, module, nullptr, params, std::move(impl), doc);
    m.attr(name) = fn;
    return fn;
}

py::object def_generator(py::module_ m, const char* name, const Params& params, py::object impl, const char* doc) {
    const std::string module = m.attr("__name__").cast<std::string>();
    // Takes the same path as def, except that the body is a generator, so calling the function
    // only creates the generator object.
    py::object fn = compile_function(name, name, module, nullptr, params, std::move(impl), doc, Body::Generate);
    m.attr(name) = fn;
    return fn;
}

// ---------------------------------------------------------------- classes

ClassBuilder::ClassBuilder(py::module_ module, const char* name, std::vector<py::object> bases)
    : module_(std::move(module)), name_(name), bases_(std::move(bases)) {
    // Read once here and then used as __module__ for the class and its generated methods, so the
    // module must already have its final name.
    module_name_ = module_.attr("__name__").cast<std::string>();
}

ClassBuilder& ClassBuilder::doc(const char* text) {
    entries_.emplace_back("__doc__", py::str(text));
    return *this;
}

ClassBuilder& ClassBuilder::init(const Params& params, py::object impl) {
    // Decided before impl is moved from. The test cannot sit inside the call below, where the
    // order in which arguments are evaluated is unspecified and impl might already be empty.
    const bool store = !impl;
    entries_.emplace_back(
        "__init__", compile_function("__init__", name_ + ".__init__", module_name_, "self", params, std::move(impl),
                                     nullptr, store ? Body::StoreParams : Body::Call));
    return *this;
}

ClassBuilder& ClassBuilder::method(const char* name, const Params& params, py::object impl, const char* doc) {
    static const std::set<std::string> fitting = {"fit", "fit_transform", "fit_predict", "partial_fit"};
    // The name alone decides this: a method called "fit" is wrapped with the save and restore of
    // attributes, while "predict" gets a plain call.
    const Body body = fitting.count(name) != 0 ? Body::Refit : Body::Call;
    entries_.emplace_back(name, compile_function(name, name_ + "." + name, module_name_, "self", params,
                                                 std::move(impl), doc, body));
    return *this;
}

ClassBuilder& ClassBuilder::abstract_method(const char* name, const Params& params, const char* doc) {
    std::string method = name;
    // The name is captured as a std::string copy, because the function outlives this call and the
    // caller's pointer need not.
    py::object impl = py::cpp_function([method](py::args args) -> py::object {
        py::handle self = args[0];
        raise(exc_NotImplementedError(),
              py::str(py::type::of(self).attr("__name__")).cast<std::string>() + " does not implement " + method);
    });
    // Written with this-> because the local string called method hides the member function. Going
    // through it means that a fitting name gets the Refit body here too.
    return this->method(name, params, std::move(impl), doc);
}

ClassBuilder& ClassBuilder::generator(const char* name, const Params& params, py::object impl, const char* doc) {
    entries_.emplace_back(name, compile_function(name, name_ + "." + name, module_name_, "self", params,
                                                 std::move(impl), doc, Body::Generate));
    return *this;
}

ClassBuilder& ClassBuilder::classmethod(const char* name, const Params& params, py::object impl, const char* doc) {
    py::object fn = make_function(name, name_ + "." + name, module_name_, "cls", params, std::move(impl), doc);
    // The generated function takes cls as an ordinary first parameter; Python's own classmethod
    // object does the binding.
    entries_.emplace_back(name, py::module_::import("builtins").attr("classmethod")(fn));
    return *this;
}

ClassBuilder& ClassBuilder::staticmethod(const char* name, const Params& params, py::object impl, const char* doc) {
    py::object fn = make_function(name, name_ + "." + name, module_name_, nullptr, params, std::move(impl), doc);
    entries_.emplace_back(name, py::module_::import("builtins").attr("staticmethod")(fn));
    return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, py::object getter, py::object setter, const char* doc) {
    // A null handle becomes None, which property understands as no such accessor: without a
    // setter, assignment raises AttributeError. The accessors go in as they are, with no generated
    // function around them.
    py::object get = getter ? getter : py::none();
    py::object set = setter ? setter : py::none();
    py::object d = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
    entries_.emplace_back(name, py::module_::import("builtins").attr("property")(get, set, py::none(), d));
    return *this;
}

ClassBuilder& ClassBuilder::metaclass(py::object meta) {
    metaclass_ = std::move(meta);
    return *this;
}

ClassBuilder& ClassBuilder::abstractmethod(const char* name, const Params& params, py::object impl, const char* doc) {
    py::object fn = make_function(name, name_ + "." + name, module_name_, "self", params, std::move(impl), doc);
    // Made through make_function, so the body is a plain call whatever the name. The decorator
    // marks the function itself, and ABCMeta reads that mark when finish creates the class.
    entries_.emplace_back(name, import_attr("abc", "abstractmethod")(fn));
    return *this;
}

ClassBuilder& ClassBuilder::abstract_property(const char* name, py::object getter, const char* doc) {
    py::object fn = make_function(name, name_ + "." + name, module_name_, "self", {}, std::move(getter), doc);
    // The mark goes on the getter before property wraps it, since a property reports itself
    // abstract when one of its accessors is.
    py::object abstract = import_attr("abc", "abstractmethod")(fn);
    entries_.emplace_back(name, py::module_::import("builtins").attr("property")(abstract));
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
    entries_.emplace_back(name, std::move(value));
    return *this;
}

ClassBuilder& ClassBuilder::setstate_defaults(std::vector<std::pair<std::string, py::object>> defaults) {
    py::dict table;
    // This one table is shared by the generated __setstate__ for all instances, and its values are
    // assigned without copying, so a mutable default would be common to each object that receives
    // it. With a default of 1 for "n", a state lacking "n" gives n = 1, while a state holding n =
    // 5 keeps 5.
    for (auto& kv : defaults) table[py::str(kv.first)] = kv.second;
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = py::str(module_name_);
    run_source(R"(
def __velmora_make(__defaults):
    def __setstate__(self, state):
        # Pickles written by older versions lack attributes added since: give them
        # their defaults, then apply what the pickle holds.
        for key, value in __defaults.items():
            if key not in state:
                self.__dict__[key] = value
        self.__dict__.update(state)
    return __setstate__
)",
               scope);
    py::object fn = scope["__velmora_make"](table);
    fn.attr("__module__") = py::str(module_name_);
    fn.attr("__qualname__") = py::str(name_ + ".__setstate__");
    entries_.emplace_back("__setstate__", fn);
    return *this;
}

py::object ClassBuilder::finish() {
    py::object types = import("types");
    py::tuple bases(bases_.size());
    for (std::size_t i = 0; i < bases_.size(); ++i) bases[i] = bases_[i];
    // Replaces a base that is not a class but defines __mro_entries__, such as a subscripted
    // generic, by the classes it stands for; calling a metaclass directly does not do this.
    py::object resolved = types.attr("resolve_bases")(bases);
    // prepare_class gives the winning metaclass and its namespace (an Enum's special
    // dict, for instance), exactly as a class statement would.
    py::dict kwds;
    // Passed only when given; otherwise the metaclass is derived from the bases, or is type when
    // there are none.
    if (metaclass_) kwds["metaclass"] = metaclass_;
    py::tuple prepared = types.attr("prepare_class")(py::str(name_), resolved, kwds);
    py::object meta = prepared[0];
    py::object ns = prepared[1];
    ns["__module__"] = py::str(module_name_);
    ns["__qualname__"] = py::str(name_);
    // Entries are stored in the order they were added, so a later one replaces an earlier one of
    // the same name in an ordinary dict, and an Enum sees its members in that order. They come
    // after __module__ and __qualname__ and can therefore override those.
    for (auto& kv : entries_) ns[py::str(kv.first)] = kv.second;
    py::object cls = meta(py::str(name_), resolved, ns);
    // Runs on the created class and before it is set on the module, so an exception here leaves
    // the module without the name.
    complete_estimator_protocol(cls, name_, module_name_);
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace velmora::bind
