// TSMinMaxScaler of velmora.deps.zarn.preprocessing.transformer: scales the feature and
// target columns of X (every column when both are None) to [0, 1] by the minimum and
// maximum of the rows it was fitted on (NaN left out, an infinite value refused; a constant
// column keeps range 1, so it maps to 0); other columns pass unchanged, NaN stays NaN.
#include <cmath>
#include <limits>
#include <vector>

#include "bind/feature_names.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "range_scaler.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::transformer {
namespace {

// Lists the columns to scale in the order first met, features before targets, each once: features
// [2, 0] with targets [0, 1] give [2, 0, 1]. The list is not sorted, so the statistics must be
// read through columns_.
std::vector<long long> scaled_columns(py::handle self, long long m) {
    std::vector<long long> cols;
    py::object f = self.attr("feature_columns"), t = self.attr("target_columns");
    if (f.is_none() && t.is_none()) {
        for (long long c = 0; c < m; ++c) cols.push_back(c);
        return cols;
    }
    std::vector<bool> seen(static_cast<std::size_t>(m), false);
    for (py::handle given : {py::handle(f), py::handle(t)}) {
        if (given.is_none()) continue;
        long long single = 0;  // one column, of any integer type, or several
        // A lone integer is wrapped in a one-item tuple so that the loop below handles both forms:
        // 2 is treated as (2,).
        py::object items = vb::try_index(given, single) ? py::object(py::make_tuple(given))
                                                        : py::reinterpret_borrow<py::object>(given);
        for (py::handle item : items) {
            // Duplicates are judged on the position returned here. It must lie in 0 to m - 1,
            // because it indexes seen and later the data itself.
            const long long c = vb::column_position(vb::to_index(item), m, "column", "");
            if (!seen[static_cast<std::size_t>(c)]) cols.push_back(c);
            seen[static_cast<std::size_t>(c)] = true;
        }
    }
    return cols;
}

// Gives X as a two-dimensional array of doubles or raises ValueError. The callers read shape(1)
// and compute offsets as r * m + c, which makes sense only for two dimensions.
vb::DoubleArray table_of(py::handle X) {
    vb::DoubleArray a = vb::as_doubles(vb::as_matrix(X));
    if (a.ndim() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    return a;
}

// Makes one pass over the rows per selected column, keeping its minimum and range. The attributes
// are set only after every column has passed, so an infinite value leaves earlier statistics in
// place. Returning self allows fit(X).transform(X).
py::object range_fit(py::object self, py::object X, py::object) {
    refuse_named_columns(self, X);
    vb::record_feature_names(self, X);
    vb::DoubleArray a = table_of(X);
    const long long n = a.shape(0), m = a.shape(1);
    std::vector<long long> cols = scaled_columns(self, m);
    vb::DoubleArray lo = vb::new_doubles(static_cast<std::size_t>(cols.size()));
    vb::DoubleArray span = vb::new_doubles(static_cast<std::size_t>(cols.size()));
    for (std::size_t k = 0; k < cols.size(); ++k) {
        // Starting from opposite infinities lets the first real value replace both ends. If there
        // are no rows or only NaN, mn stays above mx, which is how the test after the loop
        // recognises a column without values.
        double mn = std::numeric_limits<double>::infinity(), mx = -mn;
        for (long long r = 0; r < n; ++r) {
            const double v = a.data()[r * m + cols[k]];
            if (std::isnan(v)) continue;
            // An infinite end gives an infinite range: every value would scale to 0 or NaN.
            if (std::isinf(v))
                vb::raise(vb::exc_ValueError(), "X holds an infinite value (first at " + vb::RowNames(X).row(r) + ", " +
                                                    vb::column_name(X, cols[k]) +
                                                    "): a range to scale by cannot be learnt from it");
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        if (mn > mx) mn = mx = 0.0;  // a column without a value: left as it is
        lo.mutable_data()[k] = mn;
        // The range is a divisor in apply, so it must not be zero. A column [2, 4, 6] stores 2 and
        // 4 and maps to 0, 0.5 and 1; a column of 5s stores 5 and 1 and maps to 0.
        span.mutable_data()[k] = mx > mn ? mx - mn : 1.0;
    }
    py::list c;
    for (long long v : cols) c.append(v);
    // columns_, data_min_ and data_range_ are parallel: entry k of each describes the same column.
    // The presence of columns_ also tells apply that the scaler is fitted.
    self.attr("columns_") = c;
    self.attr("data_min_") = lo;
    self.attr("data_range_") = span;
    self.attr("n_features_in_") = py::int_(m);
    return self;
}

// Carries out both transform and inverse_transform, chosen by the flag, so the two directions
// share the same checks and statistics. The inverse therefore expects a table as wide as the
// fitted X, not just the scaled columns.
py::object apply(py::object self, py::object X, bool inverse) {
    if (!vb::hasattr(self, "columns_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    vb::DoubleArray a = table_of(X);
    const long long n = a.shape(0), m = a.shape(1);
    // The positions in columns_ were checked against the fitted width. With a different width they
    // could fall outside a row and the offsets below would reach the wrong element.
    if (m != self.attr("n_features_in_").cast<long long>())
        vb::raise(vb::exc_ValueError(), "X has " + std::to_string(m) + " columns; the scaler was fitted on " +
                                            py::str(self.attr("n_features_in_")).cast<std::string>());
    vb::DoubleArray out = vb::new_double_matrix(static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    // Copying everything first lets unscaled columns pass through, while the loop overwrites only
    // the selected ones.
    std::copy(a.data(), a.data() + n * m, out.mutable_data());
    vb::DoubleArray lo = vb::as_doubles(self.attr("data_min_"));
    vb::DoubleArray span = vb::as_doubles(self.attr("data_range_"));
    py::list cols = self.attr("columns_");
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const long long c = cols[k].cast<long long>();
        for (long long r = 0; r < n; ++r) {
            double& v = out.mutable_data()[r * m + c];
            // Values beyond the fitted range are not clipped: with minimum 2 and range 4, 8
            // becomes 1.5, and the inverse gives 1.5 * 4 + 2 = 8. NaN stays NaN through the
            // arithmetic.
            v = inverse ? v * span.data()[k] + lo.data()[k] : (v - lo.data()[k]) / span.data()[k];
        }
    }
    return out;
}

}  // namespace

// Called while the transformer module is being set up. TransformerMixin supplies fit_transform,
// which chains the fit and transform registered here.
void register_range_scaler(py::module_& m) {
    vb::ClassBuilder(
        m, "TSMinMaxScaler",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Scales the feature and target columns of X (every column when both are None) to [0, 1]\n"
            "by the minimum and maximum of the fitted rows (NaN left out; a constant column maps\n"
            "to 0); other columns pass unchanged.")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &range_fit,
                "Learns the minimum and range of the scaled columns from the rows of X; returns the scaler.")
        .method(
            "transform", {vb::arg("X")}, [](py::object self, py::object X) { return apply(self, X, false); },
            "X with the scaled columns mapped to [0, 1] (a float copy).")
        .method(
            "inverse_transform", {vb::arg("X")}, [](py::object self, py::object X) { return apply(self, X, true); },
            "Scaled values of X mapped back to the original scale (a float copy).")
        .finish();
}

}  // namespace velmora::transformer
