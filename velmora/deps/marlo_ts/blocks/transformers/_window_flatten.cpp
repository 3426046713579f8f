// velmora.deps.marlo_ts.blocks.transformers._window_flatten: Flatten, the block that cuts a
// series into its complete windows of lookback_win rows, each flattened into one row (the
// rows of the window oldest first, every column of a row in order): n - lookback_win + 1
// rows for n input rows, built by the lag-matrix kernel.  The windowed anomaly estimators
// set lookback_win on it.
#include <algorithm>

#include "bind/toolkit.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;

namespace velmora::window_flatten {
namespace {

py::object transform(py::object self, py::object X) {
    py::object a = vb::row_matrix(X);
    py::tuple shape = a.attr("shape");
    const std::size_t n = shape[0].cast<std::size_t>(), m = shape[1].cast<std::size_t>();
    const std::size_t L = vb::window_length(self.attr("lookback_win"), "lookback_win", n);
    vb::DoubleArray x = vb::as_doubles(a);
    return vb::shifted_rows(x.data(), n, m, cw::column_blocks(m, cw::trailing_offsets(L)), L * m, std::min(L - 1, n));
}

}  // namespace
}  // namespace velmora::window_flatten

PYBIND11_MODULE(_window_flatten, m) {
    using namespace velmora::window_flatten;
    vb::ClassBuilder(
        m, "Flatten",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Complete windows of lookback_win rows, one flattened window per row (oldest row first).")
        .init({vb::arg("lookback_win", 1)})
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object) {
                vb::window_length(self.attr("lookback_win"), "lookback_win", py::len(vb::row_matrix(X)));
                return self;
            },
            "Check the window length; nothing to learn.")
        .method("transform", {vb::arg("X")}, &transform, "The complete windows of X, flattened.")
        .finish();
}
