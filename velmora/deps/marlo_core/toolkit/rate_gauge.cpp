// Helper functions for performance computations.
//
// The arithmetic is the host's (exact integer products, true division), so that huge
// counts do not overflow and integer arguments give floating-point rates.
#include "bind/toolkit.hpp"

namespace velmora::rate_gauge {

namespace py = pybind11;
namespace vb = velmora::bind;

vb::ModuleRef this_module;

namespace {

py::object true_divide(py::handle a, py::handle b) { return vb::steal_result(PyNumber_TrueDivide(a.ptr(), b.ptr())); }

// text_len * iterations / 1000 / seconds, in that order.
py::object kilo_chars_per_second(py::object text_len, py::object iterations, py::object seconds) {
    py::object product = vb::steal_result(PyNumber_Multiply(text_len.ptr(), iterations.ptr()));
    return true_divide(true_divide(product, py::int_(1000)), seconds);
}

py::object kilo_chars_per_second_text(py::object text, py::object iterations, py::object seconds) {
    py::int_ length(py::len(text));
    // Looked up by name on each call, so a replacement in the module is the one used.
    return this_module.get("kilo_chars_per_second")(length, iterations, seconds);
}

py::object iterations_per_second(py::object iterations, py::object seconds) { return true_divide(iterations, seconds); }

}  // namespace
}  // namespace velmora::rate_gauge

using namespace velmora::rate_gauge;

PYBIND11_MODULE(rate_gauge, m) {
    this_module.set(m);
    m.doc() = "Helper functions for performance computations.";
    vb::def(m, "kilo_chars_per_second", {vb::arg("text_len"), vb::arg("iterations"), vb::arg("seconds")},
            &kilo_chars_per_second, "Thousands of characters per second: text_len * iterations / 1000 / seconds.");
    vb::def(m, "kilo_chars_per_second_text", {vb::arg("text"), vb::arg("iterations"), vb::arg("seconds")},
            &kilo_chars_per_second_text, "kilo_chars_per_second of len(text), iterations and seconds.");
    vb::def(m, "iterations_per_second", {vb::arg("iterations"), vb::arg("seconds")}, &iterations_per_second,
            "iterations / seconds, as a floating-point number.");
}
