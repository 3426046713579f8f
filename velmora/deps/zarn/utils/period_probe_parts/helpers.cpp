/*
 * Holds the shared module handle and reduces a caller's series to the one-dimensional float64
 * array that the measurements read by pointer.
 */
#include "common.hpp"

namespace velmora::period_probe {

vb::ModuleRef this_module;

vb::DoubleArray series_1d(py::handle values, const char* what) {
    vb::DoubleArray a = vb::as_doubles(values);
    if (a.ndim() == 1) return a;
    // Shape (5, 1) becomes (5,), while a (1, 5) row falls through to the ValueError.
    if (a.ndim() == 2 && a.shape(1) == 1) return vb::as_doubles(a.attr("ravel")());
    vb::raise(vb::exc_ValueError(), std::string(what) + " must be a one-dimensional series, got an array of shape " +
                                        py::str(a.attr("shape")).cast<std::string>());
}

}  // namespace velmora::period_probe
