// velmora.deps.zarn.preprocessing.transformer: steps of the pipeline forecaster that
// transform X and y together.  DualTransformer is the base of those whose effect on the
// targets the pipeline undoes on its predictions (inverse_transform); XYScaler
// standardises the feature and target columns of X (and y when given).
//
// XYScaler keeps the time-series shape: the scaled columns are replaced in a copy of X,
// every other column (timestamps, identifiers) is left as it is, and an object array
// stays an object array.  Its inverse reads predictions whose values come in runs of T,
// target t at position t of each run (one row per window, or steps one after another),
// and puts each value back on its target column's scale.
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "range_scaler.hpp"
#include "bind/windows.hpp"
#include "core/stats/acf.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::transformer {
namespace {

py::object np() { return vb::import("numpy"); }

// Sorted distinct union of the feature and target columns; every column when both are None.
py::list scaled_columns(py::object self, std::size_t n_cols) {
    py::object f = self.attr("feature_columns"), t = self.attr("target_columns");
    py::list out;
    if (f.is_none() && t.is_none()) {
        for (std::size_t c = 0; c < n_cols; ++c) out.append(c);
        return out;
    }
    // The set drops a column named in both lists and the sort fixes the order: features [3, 1]
    // with targets [1] give [1, 3]. A part that is None adds nothing.
    py::object cols = vb::import("builtins").attr("set")();
    for (py::object part : {f, t})
        if (!part.is_none())
            for (py::handle c : part) cols.attr("add")(vb::index_object(c));
    return vb::import("builtins").attr("sorted")(cols);
}

// Standard deviation that divides nothing by zero: 0 and NaN become 1.
py::object safe_scale(py::object sd) {
    py::object n = np();
    // An infinite deviation fails the isfinite test and becomes 1 as well. For example, [2.0, 0.0,
    // NaN] becomes [2.0, 1.0, 1.0].
    return n.attr("where")(n.attr("logical_and")(n.attr("isfinite")(sd), sd.attr("__gt__")(0.0)), sd, 1.0);
}

// Computes one mean and one scale per column and stores them under the attribute names given, so
// the same code serves X and y. With with_mean or with_std off it stores zeros or ones, which lets
// transform and inverse_transform use one formula with no branches.
py::object column_stats(py::object self, py::object values, const char* mean_name, const char* scale_name) {
    py::object n = np();
    py::object mean = vb::truth(self.attr("with_mean")) ? n.attr("nanmean")(values, py::arg("axis") = 0)
                                                        : n.attr("zeros")(values.attr("shape")[py::int_(1)]);
    py::object sd = vb::truth(self.attr("with_std")) ? safe_scale(n.attr("nanstd")(values, py::arg("axis") = 0))
                                                     : n.attr("ones")(values.attr("shape")[py::int_(1)]);
    // A column holding only NaN has a NaN mean; stored as 0, next to a scale of 1, it passes
    // through the scaling unchanged.
    self.attr(mean_name) = n.attr("where")(n.attr("isfinite")(mean), mean, 0.0);
    self.attr(scale_name) = sd;
    return self;
}

// Learns the statistics of the selected columns and, when y is given, of y. Column names are
// refused before anything is indexed, since the selection works by position.
py::object xy_fit(py::object self, py::object X, py::object y) {
    py::object n = np();
    refuse_named_columns(self, X);
    vb::record_feature_names(self, X);
    py::object a = vb::as_matrix(X);
    const std::size_t n_cols = a.attr("shape")[py::int_(1)].cast<std::size_t>();
    py::list cols = scaled_columns(self, n_cols);
    // Only the selected columns are cast to float64. Casting the whole array would fail on an
    // object array whose other columns hold text identifiers.
    py::object values =
        a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)].attr("astype")(n.attr("float64"));
    column_stats(self, values, "mean_", "scale_");
    // Entry i of mean_ and scale_ belongs to column columns_[i]. Transform and inverse_transform
    // both rely on this shared order, so the three must change together.
    self.attr("columns_") = cols;
    self.attr("n_features_in_") = py::int_(n_cols);
    // The y_ attributes are created only here, and their presence is how the other methods tell
    // that the scaler was fitted with y.
    if (!y.is_none()) column_stats(self, vb::as_matrix(y).attr("astype")(n.attr("float64")), "y_mean_", "y_scale_");
    return self;
}

// mean_ is a reliable mark of a finished X fit because column_stats sets it even when with_mean is
// off.
void check_fitted(py::object self) { vb::import_attr("sklearn.utils.validation", "check_is_fitted")(self, "mean_"); }

// Standardises the columns chosen at fit time and returns a pair even without y, in which case the
// second item is None. Both X and y are scaled with stored statistics; nothing is learnt here.
py::object xy_transform(py::object self, py::object X, py::object y) {
    check_fitted(self);
    vb::check_feature_names(self, X);
    refuse_named_columns(self, X);
    py::object n = np();
    py::object a = vb::as_matrix(X);
    py::object is_object = a.attr("dtype").attr("__eq__")(n.attr("dtype")("O"));
    // Both branches make a new array, so the assignment below does not write into the caller's X.
    // The object branch keeps the dtype, and with it any timestamps or text in the other columns.
    py::object out = vb::truth(is_object) ? a.attr("copy")() : a.attr("astype")(n.attr("float64"));
    py::object index = py::make_tuple(py::slice(py::none(), py::none(), py::none()), self.attr("columns_"));
    // Values from an object array are turned into floats for the arithmetic; the results go back
    // into out under its own dtype.
    py::object values = out[index].attr("astype")(n.attr("float64"));
    // Broadcasting pairs each selected column with its own mean and scale. A column [1, 3] has
    // mean 2 and deviation 1, so it becomes [-1, 1].
    out[index] = (values - self.attr("mean_")) / self.attr("scale_");
    py::object yt = y;
    if (!y.is_none()) {
        if (!vb::hasattr(self, "y_mean_"))
            vb::raise(vb::exc_ValueError(), "XYScaler was fitted without y; it cannot scale y");
        py::object ya = n.attr("asarray")(y, py::arg("dtype") = n.attr("float64"));
        py::object shape = ya.attr("shape");
        // The scaling works on a matrix, then the original shape is restored, so a one-dimensional
        // y comes back one-dimensional.
        yt = ((vb::as_matrix(ya) - self.attr("y_mean_")) / self.attr("y_scale_")).attr("reshape")(shape);
    }
    return py::make_tuple(out, yt);
}

// Undoes the scaling on predictions, returning them in the shape they came in. Without
// target_columns it uses the statistics of y; with them it uses those of the matching columns of
// X.
py::object xy_inverse(py::object self, py::object y) {
    check_fitted(self);
    py::object n = np();
    py::object pred = n.attr("asarray")(y, py::arg("dtype") = n.attr("float64"));
    py::object shape = pred.attr("shape");
    py::object targets = self.attr("target_columns");
    if (targets.is_none()) {
        if (!vb::hasattr(self, "y_mean_"))
            vb::raise(vb::exc_ValueError(), "XYScaler has no target columns and was fitted without y");
        py::object mean = self.attr("y_mean_"), sd = self.attr("y_scale_");
        const std::size_t k = py::len(mean);
        // Each run of k values is treated as one row. With means [10, 100] and scales [1, 10], the
        // predictions [1, 2, 0, -1] become [11, 120, 10, 90].
        return (pred.attr("reshape")(-1, k) * sd + mean).attr("reshape")(shape);
    }
    py::list cols = self.attr("columns_");
    py::list pos;
    // These are positions within columns_, not within X, because mean_ and scale_ hold only the
    // scaled columns. With columns_ [1, 3, 5] and targets [5, 1], pos is [2, 0], which keeps the
    // order of target_columns. A target set after the fit that is not in columns_ makes index
    // raise ValueError.
    for (py::handle t : targets) pos.append(cols.attr("index")(vb::index_object(t)));
    const std::size_t T = py::len(pos);
    const std::size_t size = pred.attr("size").cast<std::size_t>();
    // T is tested first, so an empty target_columns never reaches the modulo by zero. Seven values
    // for two targets are refused, because the last run would be incomplete.
    if (T == 0 || size % T != 0)
        vb::raise(vb::exc_ValueError(), "XYScaler.inverse_transform got " + std::to_string(size) +
                                            " values, not a multiple of the " + std::to_string(T) + " target columns");
    py::object mean = self.attr("mean_")[pos], sd = self.attr("scale_")[pos];
    // A window row [a0, b0, a1, b1] for two targets is viewed as [[a0, b0], [a1, b1]], so each
    // value meets its own target's scale before the shape is restored.
    return (pred.attr("reshape")(-1, T) * sd + mean).attr("reshape")(shape);
}

}  // namespace

// Kept outside the unnamed namespace because the range scaler, compiled separately, calls it
// through range_scaler.hpp.
void refuse_named_columns(py::handle self, py::handle X) {
    vb::refuse_column_names_of(self, {"feature_columns", "target_columns"}, X);
}

}  // namespace velmora::transformer

// ---------------------------------------------------------------- DataStationarizer
// A column whose lag-1 autocorrelation is above 0.95 (a trend or a random walk) is
// replaced by its first differences; the result then has one row fewer than its input.
// With no such column the rows come back unchanged (as float64), as many as given.
namespace velmora::transformer {
namespace {


// Tests each candidate column on its own and records the positions of those to difference. No data
// is changed here; transform does the differencing from the recorded list.
py::object stationarizer_fit(py::object self, py::object X, py::object) {
    refuse_named_columns(self, X);
    vb::record_feature_names(self, X);
    vb::DoubleArray a = vb::as_doubles(vb::row_matrix(X));
    const std::size_t n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    py::object given = self.attr("feature_columns");
    std::vector<std::size_t> cols;
    if (given.is_none())
        for (std::size_t c = 0; c < m; ++c) cols.push_back(c);
    else
        for (py::handle item : given) {
            const long long c = vb::to_index(item);
            // The sign is tested before the cast, since a negative number cast to an unsigned type
            // would turn into a huge position. With three columns, 0 to 2 are accepted.
            if (c < 0 || static_cast<std::size_t>(c) >= m)
                vb::raise(vb::exc_IndexError(), "feature column " + std::to_string(c) + " is out of range for " +
                                                    std::to_string(m) + " columns");
            cols.push_back(static_cast<std::size_t>(c));
        }
    py::list differenced;
    std::vector<double> column(n);
    for (std::size_t c : cols) {
        // The matrix is stored row by row, so a column's values lie m apart; they are gathered
        // into one contiguous buffer for acf. With m = 3, row 2 of column 1 is element 7.
        for (std::size_t r = 0; r < n; ++r) column[r] = a.data()[r * m + c];
        // With two rows or fewer acf is not called and no column is chosen. The comparison is
        // strict, and a NaN result compares false, so such a column stays as it is.
        if (n > 2 && velmora::core::stats::acf(column.data(), n, 1) > 0.95) differenced.append(c);
    }
    // Set even when the list is empty: transform takes the presence of this attribute as the sign
    // of a completed fit.
    self.attr("differenced_columns_") = differenced;
    return self;
}

py::object stationarizer_transform(py::object self, py::object X) {
    if (!vb::hasattr(self, "differenced_columns_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    py::object a = vb::as_doubles(vb::row_matrix(X));
    py::list cols = self.attr("differenced_columns_");
    // Returning here keeps all the rows; the first one is dropped only when something is
    // differenced.
    if (cols.empty()) return a;
    py::object np = vb::import("numpy");
    // Starts at the second row, which has a predecessor to subtract. np.array copies the slice, so
    // writing the differences does not alter a.
    py::object out = np.attr("array")(a[py::slice(1, py::len(a), 1)]);
    py::object all = py::slice(py::none(), py::none(), py::none());
    // A column [1, 3, 6] yields [2, 3]. Each difference lands in the row of its later value, so it
    // stays aligned with the undifferenced columns, which also start at the second row.
    py::object diff = np.attr("diff")(a[py::make_tuple(all, cols)], "axis"_a = 0);
    out[py::make_tuple(all, cols)] = diff;
    return out;
}

}  // namespace
}  // namespace velmora::transformer

PYBIND11_MODULE(transformer, m) {
    using namespace velmora::transformer;
    // The finished class is kept in a variable because XYScaler below takes it as its base, so it
    // has to be built first.
    py::object dual =
        vb::ClassBuilder(m, "DualTransformer", {vb::import_attr("sklearn.base", "BaseEstimator")})
            .doc(
                "Base of the steps that transform X and y together and can undo their effect\n"
                "on the targets: inverse_transform(y) maps predictions back.")
            .init({})
            .abstract_method(
                "inverse_transform", {vb::arg("y")},
                "Maps predictions of the target columns back onto the original scale; subclasses implement it.\n"
                "\n"
                "Parameters:\n"
                "    y (numpy array, required): predictions.\n"
                "\n"
                "Return:\n"
                "    numpy array.")
            .finish();

    vb::ClassBuilder(m, "XYScaler", {dual})
        .doc(
            "Standardises the feature and target columns of X (every column when both are None)\n"
            "by their mean and standard deviation (NaN left out; a constant column keeps scale 1),\n"
            "and y by its own when y is given.  fit(X, y) returns the scaler; transform(X, y)\n"
            "returns (Xt, yt), the other columns of X unchanged; inverse_transform(y) puts\n"
            "predictions of the target columns (runs of T values, in target_columns order) back\n"
            "on their scale.")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none()),
               vb::arg("with_mean", true), vb::arg("with_std", true)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &xy_fit,
                "Learns the mean and standard deviation of the scaled columns of X, and of y when given.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array, required): rows by columns.\n"
                "    y (numpy array, optional): targets (default None).\n"
                "\n"
                "Return:\n"
                "    XYScaler: self.")
        .method("transform", {vb::arg("X"), vb::arg("y", py::none())}, &xy_transform,
                "Standardises the scaled columns of X, and y when given; the other columns stay as they are.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array, required): rows by columns.\n"
                "    y (numpy array, optional): targets (default None).\n"
                "\n"
                "Return:\n"
                "    tuple: (Xt, yt); yt is None when y is None.")
        .method(
            "inverse_transform", {vb::arg("y")}, &xy_inverse,
            "Puts predictions of the target columns back on their scale.\n"
            "\n"
            "Parameters:\n"
            "    y (numpy array, required): predictions, runs of one value per target column in target_columns order.\n"
            "\n"
            "Return:\n"
            "    numpy array.")
        .finish();

    // TSMinMaxScaler is implemented in its own source file but added to this module, so Python
    // imports it from the same place as the other scalers.
    register_range_scaler(m);
    vb::ClassBuilder(m, "DataStationarizer", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("First differences of the columns that look non-stationary (lag-1 autocorrelation above 0.95).")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &stationarizer_fit,
                "Choose the columns to difference.")
        .method("transform", {vb::arg("X")}, &stationarizer_transform,
                "X with the chosen columns differenced (one row fewer), or X unchanged.")
        .method(
            "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) {
                // Both steps work on the same X. The result is X alone, one row shorter when a
                // column was differenced.
                stationarizer_fit(self, X, y);
                return stationarizer_transform(self, X);
            },
            "fit, then transform.")
        .finish();
}
