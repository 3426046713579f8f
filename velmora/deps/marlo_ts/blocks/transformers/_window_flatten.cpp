// velmora.deps.marlo_ts.blocks.transformers._window_flatten: Flatten, the block that cuts a
// series into its complete windows of lookback_win rows, each flattened into one row (the
// rows of the window oldest first, every column of a row in order): n - lookback_win + 1
// rows for n input rows: a read-only view of a copy of X, so that the windows of a long
// series take no memory until a consumer copies them (the principal-component blocks read
// them a block at a time).  The windowed anomaly estimators set lookback_win on it.
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::window_flatten {
namespace {

py::object transform(py::object self, py::object X) {
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    py::object a = vb::row_matrix(X);
    const std::size_t L = vb::window_length(self.attr("lookback_win"), "lookback_win", py::len(a));
    return vb::window_view(vb::owned_doubles(a), L);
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
                vb::record_feature_names(self, X);  // a refused fit is no fit
                return self;
            },
            "Check the window length; nothing to learn.")
        .method("transform", {vb::arg("X")}, &transform, "The complete windows of X, flattened.")
        .finish();
}
