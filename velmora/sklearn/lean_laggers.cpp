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

#include "bind/toolkit.hpp"
#include "core/windows/lag_matrix.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;

namespace velmora::lean_laggers {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

// X as a two-dimensional numpy array (a vector is one column), dtype kept.
py::object matrix_of(py::handle X) {
    if (X.is_none()) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows, got None");
    py::object a = vb::as_matrix(X);
    const int ndim = a.attr("ndim").cast<int>();
    if (ndim != 2)
        vb::raise(vb::exc_ValueError(),
                  "X must be a two-dimensional array (rows x columns), got " + std::to_string(ndim) + " dimensions");
    return a;
}

std::size_t rows_of(py::handle a) { return py::tuple(a.attr("shape"))[0].cast<std::size_t>(); }
std::size_t cols_of(py::handle a) { return py::tuple(a.attr("shape"))[1].cast<std::size_t>(); }

// A window length or horizon: a positive integer, no larger than the rows could use
// (every block past the data is NaN anyway; the limit keeps a hostile value from
// allocating the machine away).
std::size_t positive_size(py::handle value, const char* name, std::size_t n_rows) {
    if (value.is_none())
        vb::raise(vb::exc_TypeError(), std::string(name) + " is None: fit chooses it, or give a window length");
    const long long v = vb::to_index(value);
    if (v < 1)
        vb::raise(vb::exc_ValueError(), std::string(name) + " must be a positive integer, got " + std::to_string(v));
    const long long limit = vb::count_limit(n_rows);
    if (v > limit) vb::raise_too_large(name, value, limit);
    return static_cast<std::size_t>(v);
}

// Gathers of every column at `offsets` (relative to the output row), block k of the row
// holding the columns of offset k in their order, starting at position `pos`.
void add_blocks(std::vector<cw::Gather>& gathers, std::size_t n_cols, const std::vector<std::ptrdiff_t>& offsets,
                std::size_t pos) {
    for (std::size_t c = 0; c < n_cols; ++c) {
        cw::Gather g;
        g.column = c;
        g.offsets = offsets;
        g.pos = pos + c;
        g.step = n_cols;
        gathers.push_back(std::move(g));
    }
}

// Offsets of the lag window: the L - 1 rows before the row, oldest first, then the row.
std::vector<std::ptrdiff_t> past_offsets(std::size_t L) {
    std::vector<std::ptrdiff_t> o(L);
    for (std::size_t k = 0; k < L; ++k) o[k] = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(L - 1);
    return o;
}

// Output rows first_row .. of the float64 matrix `data` (rows x n_cols) under `gathers`.
py::object shifted(const double* data, std::size_t rows, std::size_t n_cols, const std::vector<cw::Gather>& gathers,
                   std::size_t width, std::size_t first_row) {
    const std::size_t out_rows = rows > first_row ? rows - first_row : 0;
    py::array_t<double> out({out_rows, width});
    if (out_rows == 0 || width == 0) return std::move(out);
    cw::MatrixView view{data, rows, n_cols, n_cols};
    double* o = out.mutable_data();
    vb::without_gil(out_rows * width,
                    [&] { cw::fill_shifted(view, gathers, width, first_row, o, cw::default_threads()); });
    return std::move(out);
}

// ---------------------------------------------------------------- LeanLagger

void lagger_init(py::object self, py::object lookback_window, py::object cache_last_window_trainset) {
    self.attr("lookback_window") = lookback_window;
    self.attr("cache_last_window_trainset") = cache_last_window_trainset;
    self.attr("X_train_last_window_") = py::none();
}

py::object lagger_fit(py::object self, py::object X, py::object) {
    if (self.attr("lookback_window").is_none()) {
        // Wide tables get a shorter window, so the output stays of a size a regressor can use.
        const std::size_t m = cols_of(matrix_of(X));
        self.attr("lookback_window") = py::int_(m > 5 ? 20 : 30);
    }
    if (!vb::truth(self.attr("cache_last_window_trainset"))) return self;
    const std::size_t n = static_cast<std::size_t>(py::len(X));
    const std::size_t L = positive_size(self.attr("lookback_window"), "lookback_window", n);
    // A row slice of the caller's data, not a copy.
    self.attr("X_train_last_window_") =
        L < n ? X[py::slice(static_cast<py::ssize_t>(n - L), static_cast<py::ssize_t>(n), 1)] : X;
    return self;
}

// True when the last rows of x (rows x cols) are the kept window, value for value, a NaN
// matching a NaN: then x is the training data itself (or ends as it did) and takes no
// prefix.
bool ends_with(const double* x, std::size_t rows, std::size_t cols, const vb::DoubleArray& kept) {
    const std::size_t k = static_cast<std::size_t>(kept.shape(0));
    if (static_cast<std::size_t>(kept.shape(1)) != cols || k > rows) return false;
    const double* a = x + (rows - k) * cols;
    const double* b = kept.data();
    for (std::size_t i = 0; i < k * cols; ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

py::object lagger_transform(py::object self, py::object X) {
    py::object a = matrix_of(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t L = positive_size(self.attr("lookback_window"), "lookback_window", n);
    const bool cache = vb::truth(self.attr("cache_last_window_trainset"));
    py::object kept_obj = self.attr("X_train_last_window_");
    if (cache && kept_obj.is_none())
        vb::raise(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                  "This LeanLagger keeps the last training window for new rows: call fit before transform");
    // One row per input row: no rows in, no rows out.
    if (n == 0) return py::array_t<double>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(L * m)});

    vb::DoubleArray x = vb::as_doubles(a);
    std::vector<double> joined;  // kept window followed by X, for new rows
    const double* data = x.data();
    std::size_t rows = n, first_row = 0;
    if (cache) {
        vb::DoubleArray kept = vb::as_doubles(matrix_of(kept_obj));
        if (!ends_with(x.data(), n, m, kept)) {
            const std::size_t k = static_cast<std::size_t>(kept.shape(0));
            if (static_cast<std::size_t>(kept.shape(1)) != m)
                vb::raise(vb::exc_ValueError(), "X has " + std::to_string(m) + " columns, the kept training window " +
                                                    std::to_string(kept.shape(1)));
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
    std::vector<cw::Gather> gathers;
    add_blocks(gathers, m, past_offsets(L), 0);
    return shifted(data, rows, m, gathers, L * m, first_row);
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
        const long long c = vb::to_index(item);
        const long long w = static_cast<long long>(m);
        if (c < -w || c >= w)
            vb::raise(vb::exc_IndexError(), "lookahead_columns: column index " + std::to_string(c) +
                                                " is out of range for X with " + std::to_string(m) + " columns");
        out.push_back(static_cast<std::size_t>(c < 0 ? c + w : c));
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
    py::object inner = self.attr("window_transformer");
    py::object a = matrix_of(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t L = positive_size(inner.attr("lookback_window"), "lookback_window", n);
    const std::vector<std::size_t> ahead = lookahead_of(self.attr("lookahead_columns"), m);
    std::vector<cw::Gather> gathers;
    add_blocks(gathers, m, past_offsets(L), 0);
    for (std::size_t j = 0; j < ahead.size(); ++j) {
        cw::Gather g;
        g.column = ahead[j];
        g.offsets = {1};
        g.pos = L * m + j;
        gathers.push_back(std::move(g));
    }
    vb::DoubleArray x = vb::as_doubles(a);
    return shifted(x.data(), n, m, gathers, L * m + ahead.size(), 0);
}

// ---------------------------------------------------------------- TargetLeanLagger

py::object target_transform(py::object self, py::object X) {
    py::object a = matrix_of(X);
    const std::size_t n = rows_of(a), m = cols_of(a);
    const std::size_t h = positive_size(self.attr("prediction_horizon"), "prediction_horizon", n);
    std::vector<std::ptrdiff_t> offsets(h);
    for (std::size_t j = 0; j < h; ++j) offsets[j] = static_cast<std::ptrdiff_t>(j + 1);
    std::vector<cw::Gather> gathers;
    add_blocks(gathers, m, offsets, 0);
    vb::DoubleArray x = vb::as_doubles(a);
    return shifted(x.data(), n, m, gathers, h * m, 0);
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
        .finish();

    vb::ClassBuilder(m, "TargetLeanLagger", {base})
        .doc(
            "Multi-step targets: row t holds rows t + 1 .. t + prediction_horizon of X, nearest\n"
            "first (NaN past the last row).")
        .init({vb::arg("prediction_horizon")})
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object, py::object) { return self; }, "Nothing to learn; returns self.")
        .method("transform", {vb::arg("X")}, &target_transform, "The multi-step target matrix of X.")
        .finish();
}
