// velmora.deps.marlo_ts.data_model.decorators: sesko_arg, the decorator that hands a function
// one of its arguments as a series of the time-series library, whatever the caller passed.
//
// sesko_arg(arg_name="timeseries", inverse_conversion=False, persist_source_args=True)(fn):
// the argument named arg_name (by position or keyword) is converted with the conversions'
// _to_sesko_converter, using the keywords key_source / timestamp_source / value_source the
// caller gave (taken out of the call; handed on to fn again with persist_source_args); a
// library series passes unchanged.  With inverse_conversion, fn's result goes back through
// the inverse conversion into the caller's kind.  A function whose attribute
// `_takes_rows_in_any_order` is true (it reads the values whatever their order: a mean)
// is handed series whose rows' time stamps repeat or are missing too.
#include <optional>

#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::decorators {
vb::ModuleRef this_module;

namespace {

const char* const kSourceNames[] = {"key_source", "timestamp_source", "value_source"};

// The library's own series types (as the conversions see the library); none while the
// library offers no series.
py::tuple library_types() {
    try {
        py::object lib = py::module_::import("velmora.deps.marlo_ts.data_model.conversions")
                             .attr("sesko")
                             .attr("data_structures")
                             .attr("multi_time_series")
                             .attr("MultiTimeSeries");
        return py::make_tuple(lib.attr("TimeSeries"), lib.attr("MultiTimeSeries"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
        return py::tuple();
    }
}

py::object call(py::object fn, py::object arg_name, bool inverse_conversion, bool persist, py::tuple args_in,
                py::dict kwargs_in) {
    py::list args(args_in);
    py::dict kwargs(kwargs_in);
    py::dict sources;
    for (const char* n : kSourceNames)
        if (kwargs.contains(n)) sources[n] = kwargs.attr("pop")(n);
    // where the argument is: a keyword, else its place among fn's positional parameters
    long long position = -1;
    if (!kwargs.contains(arg_name)) {
        long long i = 0;
        for (py::handle p : vb::import_attr("inspect", "signature")(fn).attr("parameters").attr("values")()) {
            if (vb::eq(p.attr("name"), arg_name)) {
                position = i;
                break;
            }
            ++i;
        }
        if (position < 0 || position >= static_cast<long long>(args.size()))
            vb::raise(vb::exc_TypeError(), py::str(fn.attr("__qualname__")).cast<std::string>() +
                                               "() missing the series argument '" +
                                               py::str(arg_name).cast<std::string>() + "'");
    }
    py::object value = position < 0 ? py::object(kwargs[arg_name]) : py::object(args[position]);
    // A function that reads the series' values whatever their order takes rows whose time
    // stamps repeat or are missing.
    std::optional<vb::Within> any_order;
    if (vb::truth(vb::getattr(fn, "_takes_rows_in_any_order", py::bool_(false))))
        any_order.emplace(vb::import_from("velmora.deps.marlo_ts.data_model.timeseries", "_rows_in_any_order")());
    py::object inverse = py::none();
    py::tuple lib = library_types();
    if (!(py::len(lib) > 0 && py::isinstance(value, lib))) {
        py::dict names;
        for (const char* n : kSourceNames)
            names[n] = sources.contains(n) ? py::object(sources[n]) : py::object(py::none());
        py::object pair =
            vb::import_from("velmora.deps.marlo_ts.data_model.conversions", "_to_sesko_converter")(value, **names);
        value = pair[py::int_(0)];
        inverse = pair[py::int_(1)];
    }
    if (position < 0)
        kwargs[arg_name] = value;
    else
        args[position] = value;
    if (persist)
        for (auto kv : sources) kwargs[kv.first] = kv.second;
    py::object result = fn(*py::tuple(args), **kwargs);
    if (inverse_conversion && !inverse.is_none()) result = inverse(result, false);
    return result;
}

}  // namespace
}  // namespace velmora::decorators

PYBIND11_MODULE(decorators, m) {
    using namespace velmora::decorators;
    this_module.set(m);
    m.doc() = "Argument-conversion decorators of the time-series data model.";
    vb::def(
        m, "sesko_arg",
        {vb::arg("arg_name", "timeseries"), vb::arg("inverse_conversion", false), vb::arg("persist_source_args", true)},
        [](py::object arg_name, py::object inverse_conversion, py::object persist) -> py::object {
            const bool inv = vb::truth(inverse_conversion), keep = vb::truth(persist);
            return py::cpp_function([arg_name, inv, keep](py::object fn) -> py::object {
                py::object impl = py::cpp_function(
                    [fn, arg_name, inv, keep](py::tuple a, py::dict k) { return call(fn, arg_name, inv, keep, a, k); });
                py::object wrapper =
                    vb::make_function(py::str(fn.attr("__name__")).cast<std::string>(),
                                      py::str(fn.attr("__qualname__")).cast<std::string>(),
                                      py::str(vb::getattr(fn, "__module__", py::str(""))).cast<std::string>(), nullptr,
                                      {vb::star("args"), vb::starstar("kwargs")}, impl, nullptr);
                return vb::import_attr("functools", "update_wrapper")(wrapper, fn);
            });
        },
        "Decorator factory: the argument arg_name reaches the function as a time-series library series.");
}
