// Fast calls from the generated Python wrappers into C++.  A C++ callable whose every
// parameter is a py::handle or py::object and whose result is a py::object (of any
// class) or void needs no argument conversion: it is reached through a METH_FASTCALL
// builtin that hands the arguments over as they are, without pybind11's dispatcher
// (about a tenth of a microsecond instead of half of one, which counts for functions
// called once per window of a rolling computation).  vb::def and ClassBuilder choose it
// by themselves for such callables; any other callable goes through py::cpp_function.
//
// Generators: a generator method's C++ side returns a step (generator_step) that gives
// one item per call; the generated wrapper is a real Python generator function around it.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/frames.hpp"
#include "bind/stops.hpp"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora::bind {

namespace py = pybind11;

namespace fastcall {

// The name of the capsules behind the builtins made here.
extern const char* const capsule_name;

template <class A>
constexpr bool is_object_arg =
    std::is_same_v<std::decay_t<A>, py::handle> || std::is_same_v<std::decay_t<A>, py::object>;

template <class R>
constexpr bool is_object_result = std::is_void_v<R> || std::is_base_of_v<py::object, std::decay_t<R>>;

template <class R, class... A>
struct signature {
    using result = R;
    using args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr bool eligible = is_object_result<R> && (is_object_arg<A> && ...);
};

// The signature of a callable: a function pointer or a class with one operator().
template <class T, class = void>
struct traits {
    static constexpr bool known = false;
    static constexpr bool eligible = false;
    static constexpr std::size_t arity = 0;
};
template <class R, class... A>
struct traits<R (*)(A...), void> : signature<R, A...> {
    static constexpr bool known = true;
};
template <class C, class R, class... A>
struct member_traits : signature<R, A...> {
    static constexpr bool known = true;
};
template <class M>
struct operator_traits;
template <class C, class R, class... A>
struct operator_traits<R (C::*)(A...) const> : member_traits<C, R, A...> {};
template <class C, class R, class... A>
struct operator_traits<R (C::*)(A...)> : member_traits<C, R, A...> {};
template <class T>
struct traits<T, std::void_t<decltype(&T::operator())>> : operator_traits<decltype(&T::operator())> {};

template <class F>
constexpr bool eligible = traits<std::decay_t<F>>::eligible;

template <class T>
T take(PyObject* p) {
    if constexpr (std::is_same_v<std::decay_t<T>, py::handle>)
        return py::handle(p);
    else
        return py::reinterpret_borrow<py::object>(p);
}

template <class F, std::size_t... I>
PyObject* invoke(F& f, PyObject* const* args, std::index_sequence<I...>) {
    using T = traits<F>;
    using Args = typename T::args;
    if constexpr (std::is_void_v<typename T::result>) {
        f(take<std::tuple_element_t<I, Args>>(args[I])...);
        Py_RETURN_NONE;
    } else {
        py::object r = f(take<std::tuple_element_t<I, Args>>(args[I])...);
        return r.release().ptr();
    }
}

// Sets the Python error of the C++ exception being handled (pybind11's translators).
void translate_current_exception();

template <class F>
PyObject* trampoline(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    constexpr std::size_t N = traits<F>::arity;
    F* f = static_cast<F*>(PyCapsule_GetPointer(capsule, capsule_name));
    if (f == nullptr) return nullptr;
    if (static_cast<std::size_t>(nargs) != N) {
        PyErr_Format(PyExc_TypeError, "C++ implementation takes %d arguments (%zd given)", static_cast<int>(N), nargs);
        return nullptr;
    }
    Call call;
    try {
        CallerFrame caller;  // code called from here sees the wrapper's caller as its own
        return Call::finish(invoke(*f, args, std::make_index_sequence<N>()));
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        translate_current_exception();
    }
    return Call::finish(nullptr);
}

// A builtin (METH_FASTCALL) calling fn(capsule holding payload, args); the capsule and
// the method definition are kept for the life of the process.
py::object make_builtin(const std::string& name, PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t),
                        void* payload, void (*destroy)(PyObject*));

// Whether `f` is such a builtin (it sets the calling wrapper's frame aside by itself).
bool is_builtin(py::handle f);

// A builtin that calls `target` (any callable) with the arguments it is given, the
// calling wrapper's frame set aside meanwhile (CallerFrame): what a generated wrapper
// calls when its C++ side is not a fast callable.
py::object forwarding(const std::string& name, py::object target);

}  // namespace fastcall

// A fast builtin calling `impl` with exactly its arity of positional arguments (impl must
// be fastcall::eligible).
template <class F>
py::object fast_callable(const std::string& name, F impl) {
    using Fn = std::decay_t<F>;
    static_assert(fastcall::eligible<Fn>, "fast callables take py::handle/py::object and return a py::object or void");
    auto* payload = new Fn(std::move(impl));
    return fastcall::make_builtin(name, &fastcall::trampoline<Fn>, payload, [](PyObject* capsule) {
        delete static_cast<Fn*>(PyCapsule_GetPointer(capsule, fastcall::capsule_name));
    });
}

// The callable a generated wrapper calls: the fast builtin when `impl` qualifies (its
// arity must then be `arity`: std::logic_error at load otherwise), else py::cpp_function.
template <class F>
py::object implementation(const std::string& name, F&& impl, std::size_t arity) {
    using Fn = std::decay_t<F>;
    if constexpr (fastcall::eligible<Fn>) {
        if (fastcall::traits<Fn>::arity != arity)
            throw std::logic_error(name + ": the C++ implementation takes " +
                                   std::to_string(fastcall::traits<Fn>::arity) + " arguments, the signature gives " +
                                   std::to_string(arity));
        return fast_callable(name, std::forward<F>(impl));
    } else {
        return py::cpp_function(std::forward<F>(impl));
    }
}

// ---------------------------------------------------------------- generators

// The items of one run of a generator: next() gives the next item, or a null object
// once there are no more (it is not asked again after that).
class GeneratorSource {
public:
    virtual ~GeneratorSource() = default;
    virtual py::object next() = 0;
};

// A callable without arguments that owns `source` and gives its next item on each call,
// generator_end() when it has none: what a generator method's C++ side returns.
py::object generator_step(std::unique_ptr<GeneratorSource> source);
// The end marker of generator steps.
py::handle generator_end();

}  // namespace velmora::bind
