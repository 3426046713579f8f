// velmora.deps.sesko.functions.reducers: reducers of the engine's series, handed to a
// series' reduce(): average() and standard_deviation() (the population one, divisor n).
// A reducer is a callable taking a series of the engine or any one-dimensional numbers;
// its result is a host float, NaN for no values or when a value is NaN (numpy's rules,
// without numpy's warning).
#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::reducers {
vb::ModuleRef this_module;

namespace {

enum class Kind { Average, StandardDeviation };

Kind kind_of(py::handle name) {
    if (vb::is_text(name, "average")) return Kind::Average;
    if (vb::is_text(name, "standard_deviation")) return Kind::StandardDeviation;
    vb::raise(vb::exc_ValueError(),
              "unknown reducer " + py::repr(name).cast<std::string>() + "; expected 'average' or 'standard_deviation'");
}

py::object reduce(py::object self, py::object values) {
    const Kind kind = kind_of(self.attr("name"));
    // A series of the engine gives its values; anything else is read as numbers.
    py::object data = vb::hasattr(values, "_j_ts") ? py::object(values.attr("values")) : values;
    vb::DoubleArray a = vb::as_doubles(data);
    if (a.ndim() != 1)
        vb::raise(vb::exc_ValueError(),
                  "a reducer takes one series of values, got " + std::to_string(a.ndim()) + " dimensions");
    const auto n = static_cast<std::size_t>(a.size());
    if (n == 0) return vb::host_float(core::numeric::kNaN);
    const double r = vb::without_gil(n, [&] {
        return kind == Kind::Average ? core::numeric::mean(a.data(), n) : core::numeric::std_dev(a.data(), n, 0.0);
    });
    return vb::host_float(r);
}

}  // namespace
}  // namespace velmora::reducers

PYBIND11_MODULE(reducers, m) {
    using namespace velmora::reducers;
    this_module.set(m);
    m.doc() = "Reducers of the engine's series: average() and standard_deviation() (population).";
    vb::ClassBuilder(m, "Reducer")
        .doc(
            "A reduction of a series to one value, named \"average\" or \"standard_deviation\" (population, divisor "
            "n); called with a series of the engine or one-dimensional numbers.")
        .init({vb::arg("name")},
              [](py::object self, py::object name) -> py::object {
                  kind_of(name);
                  self.attr("__dict__")["name"] = name;
                  return py::none();
              })
        .method("__call__", {vb::arg("values")}, &reduce, "The values reduced to one float.")
        .method("__repr__", {},
                [](py::object self) -> py::object { return py::str("{}()").attr("format")(self.attr("name")); })
        .method("__eq__", {vb::arg("other")},
                [](py::object self, py::object other) -> py::object {
                    if (!py::isinstance(other, py::type::of(self)))
                        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                    return py::bool_(vb::eq(self.attr("name"), other.attr("name")));
                })
        .method("__hash__", {}, [](py::object self) -> py::object { return py::int_(py::hash(self.attr("name"))); })
        .finish();
    vb::def(
        m, "average", {}, []() -> py::object { return this_module.get("Reducer")("average"); },
        "A reducer giving the mean of a series' values.");
    vb::def(
        m, "standard_deviation", {}, []() -> py::object { return this_module.get("Reducer")("standard_deviation"); },
        "A reducer giving the population standard deviation (divisor n) of a series' values.");
}
