/*
 * Each run of T prediction rows is viewed as one wide row, and the regroup plan then says which
 * cell of that row goes to each output position.
 */
#include "bind/blocks.hpp"

#include "bind/toolkit.hpp"
#include "core/windows/lag_matrix.hpp"
#include "core/windows/layout.hpp"

#include <string>

namespace velmora::bind {

namespace cw = velmora::core::windows;

py::object regroup_blocks(py::handle y_pred, std::size_t T) {
    if (T == 0) raise(exc_ZeroDivisionError(), "division by zero");
    DoubleArray y = as_doubles(y_pred);
    if (y.ndim() != 1 && y.ndim() != 2)
        raise(exc_ValueError(),
              "predictions to regroup must have one or two dimensions, got " + std::to_string(y.ndim()));
    const std::size_t n = static_cast<std::size_t>(y.shape(0));
    const std::size_t width = y.ndim() == 2 ? static_cast<std::size_t>(y.shape(1)) : 1;
    const std::size_t blocks = n / T;
    py::array_t<double> out({blocks, T * width});
    if (blocks == 0 || width == 0) return std::move(out);
    // With n = 5, T = 2 and width = 3 the view has 2 rows of 6 values, so the fifth prediction row
    // is never read. The stride equals the row length because a window's T rows lie back to back.
    const cw::MatrixView view{y.data(), blocks, T * width, T * width};
    const cw::Plan plan = cw::regroup_plan(blocks, T, width);
    double* dst = out.mutable_data();
    without_gil(blocks * T * width, [&] { cw::fill(view, plan, dst); });
    return std::move(out);
}

}  // namespace velmora::bind
