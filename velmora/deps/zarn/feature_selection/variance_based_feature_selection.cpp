// velmora.deps.zarn.feature_selection.variance_based_feature_selection: drops the
// features whose variance is low next to the others.  A column is kept when its variance
// exceeds `threshold` times the largest column variance (the default keeps every column
// that is not constant up to a thousandth of the strongest); when no column passes, the
// column of largest variance is kept so that a pipeline always has a feature.  Unlike a
// fixed variance cut, the rule does not depend on the units of the data.  Sparse rows (a
// scipy sparse matrix) are measured as they are and come back sparse.
#include <cmath>
#include <cstddef>
#include <vector>

#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/numpy.hpp"
#include "bind/sparse.hpp"
#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::variance_based_feature_selection {
namespace {

py::object np() { return vb::import("numpy"); }

py::object fit(py::object self, py::object X, py::object) {
    vb::forget_attributes(self, {"variances_", "support_", "n_features_in_"});
    double threshold = vb::to_real(self.attr("threshold"));
    if (!(threshold >= 0.0)) vb::raise(vb::exc_ValueError(), "threshold must be a number >= 0.");
    vb::record_feature_names(self, X);
    const bool sparse = vb::is_sparse(X);
    py::object Xm = sparse ? X : vb::as_matrix(X);
    const auto n_cols = static_cast<std::size_t>(vb::to_index(Xm.attr("shape")[py::int_(1)]));
    const auto n_rows = static_cast<std::size_t>(vb::to_index(Xm.attr("shape")[py::int_(0)]));
    if (n_rows == 0 || n_cols == 0)
        vb::raise(vb::exc_ValueError(), "LowVarianceFeatureElimination needs at least one row and one column.");
    std::vector<double> var(n_cols);
    if (sparse) {
        // The column variances of the stored values and the implicit zeros.
        py::object csc = vb::import("scipy.sparse").attr("csc_matrix")(Xm, py::arg("dtype") = "float64");
        py::object v = vb::unpack(vb::import_attr("sklearn.utils.sparsefuncs", "mean_variance_axis")(csc, 0), 2)[1];
        vb::DoubleArray values = vb::as_doubles(np().attr("ascontiguousarray")(v, py::arg("dtype") = "float64"));
        for (std::size_t j = 0; j < n_cols; ++j) var[j] = values.data()[j];
    } else {
        // Columns as contiguous rows, so each variance is one pass over contiguous memory.
        vb::DoubleArray cols =
            vb::as_doubles(np().attr("ascontiguousarray")(Xm.attr("T"), py::arg("dtype") = "float64"));
        for (std::size_t j = 0; j < n_cols; ++j) var[j] = core::numeric::var(cols.data() + j * n_rows, n_rows);
    }
    double top = 0.0;
    std::size_t top_at = 0;
    for (std::size_t j = 0; j < n_cols; ++j)
        if (std::isfinite(var[j]) && var[j] > top) top = var[j], top_at = j;
    py::object support = np().attr("zeros")(n_cols, py::arg("dtype") = "bool");
    bool any = false;
    for (std::size_t j = 0; j < n_cols; ++j) {
        const bool keep = std::isfinite(var[j]) && var[j] > threshold * top && var[j] > 0.0;
        support[py::int_(j)] = py::bool_(keep);
        any = any || keep;
    }
    if (!any) support[py::int_(top_at)] = py::bool_(true);
    self.attr("variances_") = vb::to_array(var.data(), n_cols);
    self.attr("support_") = support;
    self.attr("n_features_in_") = py::int_(n_cols);
    return self;
}

py::object transform(py::object self, py::object X) {
    if (!vb::hasattr(self, "support_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    const bool sparse = vb::is_sparse(X);
    py::object Xm = sparse ? py::object(vb::import("scipy.sparse").attr("csr_matrix")(X)) : vb::as_matrix(X);
    py::object width = Xm.attr("shape")[py::int_(1)];
    if (vb::ne(width, self.attr("n_features_in_")))
        vb::raise(vb::exc_ValueError(), "X has " + py::str(width).cast<std::string>() +
                                            " features, but the selection was fitted with " +
                                            py::str(self.attr("n_features_in_")).cast<std::string>() + ".");
    return Xm[py::make_tuple(py::slice(py::none(), py::none(), py::none()), self.attr("support_"))];
}

}  // namespace
}  // namespace velmora::variance_based_feature_selection

PYBIND11_MODULE(variance_based_feature_selection, m) {
    using namespace velmora::variance_based_feature_selection;
    vb::ClassBuilder(
        m, "LowVarianceFeatureElimination",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Drops the features whose variance is at most `threshold` times the largest feature\n"
            "variance (constant features always); keeps the strongest feature when none passes.\n\n"
            "threshold : float >= 0, default 0.001.")
        .init({vb::arg("threshold", 0.001)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Measures each feature's variance and chooses the kept features (`support_`).")
        .method("transform", {vb::arg("X")}, &transform, "The kept columns of X.")
        .method(
            "get_support", {},
            [](py::object self) -> py::object {
                if (!vb::hasattr(self, "support_")) vb::raise_not_fitted(self);
                return self.attr("support_").attr("copy")();
            },
            "Boolean mask of the kept features.")
        .finish();
}
