// velmora.sklearn.lean_laggers: lag windows of small multivariate series, one output row
// per input row (no row is dropped; a place whose source row lies outside the data holds
// NaN).
//
// LeanLagger puts each row beside its L - 1 predecessors (oldest block first, the row
// itself last); with caching on it keeps the end of the training data and gives new rows
// their history from it.  ExogenousLeanLagger adds the next row's values of chosen
// columns; TargetLeanLagger makes the multi-step target matrix (the next h rows, nearest
// first).  Every matrix is the layout of pandas shifts joined side by side, built in one
// pass by core/windows (fill_shifted).
#include <cmath>
#include <string>
#include <vector>

#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/windows.hpp"
#include "core/windows/lag_matrix.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;

namespace velmora::lean_laggers {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

std::size_t rows_of(py::handle a) { return py::tuple(a.attr("shape"))[0].cast<std::size_t>(); }
std::size_t cols_of(py::handle a) { return py::tuple(a.attr("shape"))[1].cast<std::size_t>(); }

// ---------------------------------------------------------------- LeanLagger

void lagger_init(py::object self, py::object lookback_window, py::object cache_last_window_trainset) {
    self.attr("lookback_window") = lookback_window;
    self.attr("cache_last_window_trainset") = cache_last_window_trainset;
    self.attr("X_train_last_window_") = py::none();
}

py::object lagger_fit(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    if (self.attr("lookback_window").is_none()) {
        // Wide tables get a shorter window, so the output stays of a size a regressor can use.
        const std::size_t m = cols_of(vb::row_matrix(X));
        self.attr("lookback_window") = py::int_(m > 5 ? 20 : 30);
    }
    if (!vb::truth(self.attr("cache_last_window_trainset"))) return self;
    const std::size_t n = static_cast<std::size_t>(py::len(X));
    const std::size_t L = vb::window_length(self.attr("lookback_window"), "lookback_window", n);
    // A row slice of the caller's data, not a copy.
    self.attr("X_train_last_window_") =
        L < n ? X[py::slice(static_cast<py::ssize_t>(n - L), static_cast<py::ssize_t>(n), 1)] : X;
    return self;
}

py::object lagger_transform(py::object self, py::object X) {
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    py::object a = vb::row_matrix(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t L = vb::window_length(self.attr("lookback_window"), "lookback_window", n);
    const bool cache = vb::truth(self.attr("cache_last_window_trainset"));
    py::object kept_obj = self.attr("X_train_last_window_");
    // With caching, new rows take their history from the window fit keeps.
    if (cache && kept_obj.is_none()) vb::raise_not_fitted(self);
    // One row per input row: no rows in, no rows out.
    if (n == 0) return py::array_t<double>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(L * m)});

    vb::DoubleArray x = vb::as_doubles(a);
    std::vector<double> joined;  // kept window followed by X, for new rows
    const double* data = x.data();
    std::size_t rows = n, first_row = 0;
    if (cache) {
        vb::DoubleArray kept = vb::as_doubles(vb::row_matrix(kept_obj));
        const std::size_t k = static_cast<std::size_t>(kept.shape(0));
        if (static_cast<std::size_t>(kept.shape(1)) != m)
            vb::raise(vb::exc_ValueError(), "X has " + std::to_string(m) + " columns, the kept training window " +
                                                std::to_string(kept.shape(1)));
        // X that ends with the kept rows is the training data itself (or ends as it did):
        // it takes no prefix.  Otherwise its rows are new and follow the kept ones.
        if (!cw::ends_with_rows(x.data(), n, m, kept.data(), k)) {
            joined.resize((k + n) * m);
            std::copy(kept.data(), kept.data() + k * m, joined.begin());
            std::copy(x.data(), x.data() + n * m, joined.begin() + static_cast<std::ptrdiff_t>(k * m));
            data = joined.data();
            rows = k + n;
            first_row = k;
        }
    }
    // A window of one row is the rows themselves, in their own dtype.
    if (L == 1) return np().attr("array")(a);
    return vb::shifted_rows(data, rows, m, cw::column_blocks(m, cw::trailing_offsets(L)), L * m, first_row);
}

// ---------------------------------------------------------------- ExogenousLeanLagger

void exogenous_init(py::object self, py::object lookback_window, py::object lookahead_columns) {
    self.attr("lookback_window") = lookback_window;
    self.attr("lookahead_columns") = lookahead_columns;
    self.attr("lookahead_window") = py::int_(1);
    self.attr("window_transformer") = this_module.get("LeanLagger")(
        py::arg("lookback_window") = lookback_window, py::arg("cache_last_window_trainset") = py::bool_(false));
}

py::object exogenous_fit(py::object self, py::object X, py::object y) {
    // The window given now (set_params, a grid search's candidate) is the one fitted: the
    // inner transformer follows this object's parameter at every fit.
    vb::record_feature_names(self, X);
    py::object inner = self.attr("window_transformer");
    inner.attr("lookback_window") = self.attr("lookback_window");
    inner.attr("fit")(X, y);
    return self;
}

// Column indices of X: one index or a sequence of them (numpy-style negative indices
// count from the end; repeats give repeated columns).
std::vector<std::size_t> lookahead_of(py::handle value, std::size_t m) {
    if (value.is_none())
        vb::raise(vb::exc_ValueError(),
                  "lookahead_columns is None: give the column indices whose next-row values are appended");
    std::vector<std::size_t> out;
    auto add = [&](py::handle item) {
        out.push_back(static_cast<std::size_t>(
            vb::column_position(vb::to_index(item), static_cast<long long>(m), "lookahead_columns: column index")));
    };
    long long single = 0;
    if (vb::try_index(value, single)) {
        add(value);
        return out;
    }
    py::object it = vb::iter_of(value), item;
    while (vb::next_item(it, item)) add(item);
    return out;
}

py::object exogenous_transform(py::object self, py::object X) {
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    vb::refuse_column_names_of(self, {"lookahead_columns"}, X);
    py::object inner = self.attr("window_transformer");
    py::object a = vb::row_matrix(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t L = vb::window_length(inner.attr("lookback_window"), "lookback_window", n);
    const std::vector<std::size_t> ahead = lookahead_of(self.attr("lookahead_columns"), m);
    std::vector<cw::Gather> gathers = cw::column_blocks(m, cw::trailing_offsets(L));
    for (std::size_t j = 0; j < ahead.size(); ++j) {
        cw::Gather g;
        g.column = ahead[j];
        g.offsets = {1};
        g.pos = L * m + j;
        gathers.push_back(std::move(g));
    }
    vb::DoubleArray x = vb::as_doubles(a);
    return vb::shifted_rows(x.data(), n, m, gathers, L * m + ahead.size(), 0);
}

// ---------------------------------------------------------------- TargetLeanLagger

py::object target_transform(py::object self, py::object X) {
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    py::object a = vb::row_matrix(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t h = vb::window_length(self.attr("prediction_horizon"), "prediction_horizon", n);
    vb::DoubleArray x = vb::as_doubles(a);
    return vb::shifted_rows(x.data(), n, m, cw::column_blocks(m, cw::following_offsets(h)), h * m, 0);
}

// The tags of a transformer (what scikit-learn's TransformerMixin declares), on the
// BaseEstimator base the classes have: transform takes X alone and gives one row per row,
// with NaN where a window reaches before the first row or beyond the last.
// `requires_fit` says whether transform needs a fit first: only to choose the window
// when none is given, or to keep the training rows that new rows take their history from.
py::object transformer_tags(py::object self, bool requires_fit) {
    py::object tags = vb::import_attr("sklearn.base", "BaseEstimator").attr("__sklearn_tags__")(self);
    tags.attr("transformer_tags") = vb::import_attr("sklearn.utils", "TransformerTags")();
    tags.attr("requires_fit") = py::bool_(requires_fit);
    return tags;
}

bool caches(py::handle self) { return vb::truth(vb::getattr(self, "cache_last_window_trainset", py::bool_(false))); }
bool window_given(py::handle self) { return !vb::getattr(self, "lookback_window", py::none()).is_none(); }

py::object lagger_tags(py::object self) { return transformer_tags(self, !window_given(self) || caches(self)); }
py::object lagger_fitted(py::object self) {
    if (caches(self)) return py::bool_(!vb::getattr(self, "X_train_last_window_", py::none()).is_none());
    return py::bool_(window_given(self));
}
py::object exogenous_tags(py::object self) { return transformer_tags(self, !window_given(self)); }
py::object exogenous_fitted(py::object self) {
    return py::bool_(window_given(vb::getattr(self, "window_transformer", py::none())));
}

}  // namespace
}  // namespace velmora::lean_laggers

PYBIND11_MODULE(lean_laggers, m) {
    using namespace velmora::lean_laggers;
    this_module.set(m);
    const py::object base = vb::import_attr("sklearn.base", "BaseEstimator");

    vb::ClassBuilder(m, "LeanLagger", {base})
        .doc(
            "Lag windows: each row beside its lookback_window - 1 predecessors.\n\n"
            "transform(X) gives one row per input row: lookback_window blocks of X's columns, the\n"
            "oldest row first and the row itself last; places before the first row are NaN.\n"
            "fit chooses lookback_window when it is None (20 for more than 5 columns, else 30)\n"
            "and writes it back.  With cache_last_window_trainset, fit keeps the last\n"
            "lookback_window training rows, and transform gives new rows (an X that does not end\n"
            "with those rows) their history from them.")
        .init({vb::arg("lookback_window", py::none()), vb::arg("cache_last_window_trainset", py::bool_(false))},
              &lagger_init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &lagger_fit,
                "Settle the window length; with caching, keep the last training window.")
        .method("transform", {vb::arg("X")}, &lagger_transform, "The lag-window matrix of X, one row per row.")
        .method("__sklearn_tags__", {}, &lagger_tags,
                "A transformer's tags; it needs a fit when no window is given or with caching.")
        .method("__sklearn_is_fitted__", {}, &lagger_fitted,
                "Whether transform can run: the window chosen and, with caching, the training window kept.")
        .finish();

    vb::ClassBuilder(m, "ExogenousLeanLagger", {base})
        .doc(
            "Lag windows of every column, then the next row's values of lookahead_columns.\n\n"
            "transform(X) gives one row per input row: the LeanLagger window (caching off), then\n"
            "the values the look-ahead columns take in the next row (NaN in the last row).  The\n"
            "inner window_transformer takes this object's lookback_window at every fit.")
        .init({vb::arg("lookback_window", py::none()), vb::arg("lookahead_columns", py::none())}, &exogenous_init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &exogenous_fit,
                "Fit the inner window transformer with this object's lookback_window.")
        .method("transform", {vb::arg("X")}, &exogenous_transform,
                "The lag-window matrix of X followed by the look-ahead columns.")
        .method("__sklearn_tags__", {}, &exogenous_tags,
                "A transformer's tags; it needs a fit when no window is given.")
        .method("__sklearn_is_fitted__", {}, &exogenous_fitted,
                "Whether transform can run: the inner window transformer's window chosen.")
        .finish();

    vb::ClassBuilder(m, "TargetLeanLagger", {base})
        .doc(
            "Multi-step targets: row t holds rows t + 1 .. t + prediction_horizon of X, nearest\n"
            "first (NaN past the last row).")
        .init({vb::arg("prediction_horizon")})
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object) {
                vb::record_feature_names(self, X);
                return self;
            },
            "Nothing to learn but the column names of a frame; returns self.")
        .method("transform", {vb::arg("X")}, &target_transform, "The multi-step target matrix of X.")
        .method(
            "__sklearn_tags__", {}, [](py::object self) { return transformer_tags(self, false); },
            "A transformer's tags; there is nothing to fit.")
        .finish();
}
