// velmora.zarn.transformers.preprocessing.ts_transformer: the window transformers of the
// forecasting pipelines.  Each turns a multivariate series (rows in time order) into
// regression rows: the lookback window of rows [i - L, i) as inputs and the horizon
// rows [i, i + P) of the target columns as targets, for every anchor i = L .. n - P
// (n - L - P + 1 windows).  fit_transform(X, y) and transform(X) return (Xt, yt).
//
// Flatten keeps the values: one row per window, the lags of every feature column side
// by side (oldest first), then the horizon values of the look-ahead columns; the targets
// step by step, target t of step j at j*T + t.
//
// The other six give each target its own row, T rows per window (row t for
// target_columns[t]), and express the row's values relative to its own window: the
// target's lags minus the latest of them (Difference), minus their mean (Localized),
// standardised by their mean and spread (Normalized), or minus the latest and divided
// by the spread (DifferenceNormalized); the lags of the exogenous feature columns are
// treated alike, each against its own window; look-ahead values stay as they are.  The
// targets are expressed against their row's own window, and inverse_transform undoes
// that on predictions of the last transformed windows (T rows per window, P columns).
//
// The lag matrix is built in one pass by core/windows; this file reads the parameters
// and the input, and makes the classes.
#include <algorithm>
#include <string>
#include <vector>

#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/working.hpp"
#include "core/windows/layout.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;

namespace velmora::ts_transformer {
namespace {

enum class Kind { Flat, Difference, Localized, Normalized, DifferenceNormalized };

py::object attr_or_none(py::handle self, const char* name) { return vb::getattr(self, name, py::none()); }

// The parameter under its `*_columns` spelling when that is set, else under its
// `*_index` spelling (the window steps of the forecasting presets use the latter).
py::object either(py::handle self, const char* primary, const char* alias) {
    py::object v = attr_or_none(self, primary);
    return v.is_none() ? attr_or_none(self, alias) : v;
}

long long integer(py::handle v, const std::string& what) {
    long long out = 0;
    if (!vb::try_index(v, out))
        vb::raise(vb::exc_TypeError(),
                  what + " must be an integer, got " + py::str(py::type::of(v).attr("__name__")).cast<std::string>());
    return out;
}

bool is_sequence(py::handle v) {
    return !PyIndex_Check(v.ptr()) && !py::isinstance<py::str>(v) && vb::hasattr(v, "__iter__");
}

// Column indices of X (numpy-style negative indices count from the end).
std::vector<std::size_t> columns(py::handle value, std::size_t n_cols, const char* name) {
    std::vector<std::size_t> out;
    if (value.is_none()) {
        for (std::size_t c = 0; c < n_cols; ++c) out.push_back(c);
        return out;
    }
    if (!is_sequence(value)) vb::raise(vb::exc_TypeError(), std::string(name) + " must be a list of column indices");
    for (py::handle item : value) {
        const long long c = integer(item, std::string("an entry of ") + name);
        out.push_back(static_cast<std::size_t>(vb::column_position(
            c, static_cast<long long>(n_cols), std::string(name) + ": column index", "X with ", vb::exc_ValueError())));
    }
    return out;
}

// A window length or horizon beyond what X could use is refused before the windows are
// laid out (their offsets and columns grow with it).
void check_length(long long v, py::handle value, const char* name, std::size_t n_rows) {
    const long long limit = vb::count_limit(n_rows);
    if (v > limit) vb::raise_too_large(name, value, limit);
}

std::vector<std::size_t> nonnegative_lags(py::handle entry, std::size_t n_rows) {
    std::vector<std::size_t> lags;
    for (py::handle lag : entry) {
        long long k = integer(lag, "a lag of lookback_win");
        if (k < 0)
            vb::raise(vb::exc_ValueError(), "lags in lookback_win must not be negative, got " + std::to_string(k));
        check_length(k, lag, "a lag of lookback_win", n_rows);
        lags.push_back(static_cast<std::size_t>(k));
    }
    return lags;
}

struct Prepared {
    py::object array;  // keeps the viewed buffer alive
    cw::MatrixView view;
    std::size_t n_cols = 0;  // columns of X as given
    cw::Roles roles;
};

// Reads the parameters of `self` against X (a frame checked against the names fit saw)
// and makes X readable as doubles.
Prepared prepare(py::handle self, py::handle X) {
    Prepared p;
    py::object np = vb::import("numpy");
    if (X.is_none()) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows, got None");
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    py::object a = vb::as_matrix(X);
    const int ndim = a.attr("ndim").cast<int>();
    if (ndim != 2)
        vb::raise(vb::exc_ValueError(),
                  "X must be a two-dimensional array (rows x columns), got " + std::to_string(ndim) + " dimensions");
    py::tuple shape = a.attr("shape");
    const std::size_t n = shape[0].cast<std::size_t>();
    p.n_cols = shape[1].cast<std::size_t>();

    vb::refuse_column_names_of(self,
                               {"feature_columns", "target_columns", "look_ahead_columns", "feature_col_index",
                                "target_col_index", "look_ahead_fcol_index"},
                               X);
    std::vector<std::size_t> features =
        columns(either(self, "feature_columns", "feature_col_index"), p.n_cols, "feature_columns");
    p.roles.targets = columns(either(self, "target_columns", "target_col_index"), p.n_cols, "target_columns");
    py::object look = either(self, "look_ahead_columns", "look_ahead_fcol_index");
    if (!look.is_none()) p.roles.look_ahead = columns(look, p.n_cols, "look_ahead_columns");

    py::object pred_win = attr_or_none(self, "pred_win");
    const long long P = integer(pred_win, "pred_win");
    if (P < 0) vb::raise(vb::exc_ValueError(), "pred_win must not be negative, got " + std::to_string(P));
    check_length(P, pred_win, "pred_win", n);
    p.roles.horizon = static_cast<std::size_t>(P);

    // lookback_win: one integer for every feature column, or one entry per feature
    // column: an integer (a negative one marks a look-ahead column) or a list of lags.
    py::object lookback = attr_or_none(self, "lookback_win");
    if (is_sequence(lookback)) {
        py::list entries(lookback);
        if (entries.size() != features.size())
            vb::raise(vb::exc_ValueError(), "lookback_win has " + std::to_string(entries.size()) + " entries for " +
                                                std::to_string(features.size()) + " feature columns");
        for (std::size_t k = 0; k < features.size(); ++k) {
            py::handle e = entries[k];
            if (is_sequence(e)) {
                p.roles.features.push_back({features[k], nonnegative_lags(e, n)});
                continue;
            }
            const long long L = integer(e, "an entry of lookback_win");
            check_length(L, e, "an entry of lookback_win", n);
            if (L < 0) {
                if (std::find(p.roles.look_ahead.begin(), p.roles.look_ahead.end(), features[k]) ==
                    p.roles.look_ahead.end())
                    p.roles.look_ahead.push_back(features[k]);
            } else {
                p.roles.features.push_back({features[k], cw::lags_upto(static_cast<std::size_t>(L))});
            }
        }
    } else {
        const long long L = integer(lookback, "lookback_win");
        if (L < 0) vb::raise(vb::exc_ValueError(), "lookback_win must not be negative, got " + std::to_string(L));
        check_length(L, lookback, "lookback_win", n);
        for (std::size_t c : features) p.roles.features.push_back({c, cw::lags_upto(static_cast<std::size_t>(L))});
    }

    // A C-contiguous float64 X is read in place; anything else (other dtypes, object
    // arrays with text columns, frames) gives up only the columns the windows use.
    py::object float64 = np.attr("float64");
    py::object flags = a.attr("flags");
    const bool in_place =
        vb::has_dtype<double>(a) && flags.attr("c_contiguous").cast<bool>() && flags.attr("aligned").cast<bool>();
    if (in_place) {
        p.array = a;
    } else {
        std::vector<std::size_t> used;
        for (const auto& f : p.roles.features) used.push_back(f.column);
        used.insert(used.end(), p.roles.targets.begin(), p.roles.targets.end());
        used.insert(used.end(), p.roles.look_ahead.begin(), p.roles.look_ahead.end());
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        auto slot = [&](std::size_t c) {
            return static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), c) - used.begin());
        };
        py::list idx;
        for (std::size_t c : used) idx.append(c);
        p.array = np.attr("ascontiguousarray")(a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)],
                                               py::arg("dtype") = float64);
        for (auto& f : p.roles.features) f.column = slot(f.column);
        for (auto& c : p.roles.targets) c = slot(c);
        for (auto& c : p.roles.look_ahead) c = slot(c);
    }
    // Keep whatever as_doubles() hands back, so that the view points into an array p holds.
    auto buf = vb::as_doubles(p.array);
    p.array = buf;
    p.view = cw::MatrixView{buf.data(), n, static_cast<std::size_t>(buf.ndim() == 2 ? buf.shape(1) : 1),
                            static_cast<std::size_t>(buf.ndim() == 2 ? buf.shape(1) : 1)};
    return p;
}

Kind kind_of(py::handle self) { return static_cast<Kind>(vb::getattr(self, "_window_kind").cast<int>()); }

cw::Layout layout_of(Kind kind, const Prepared& p) {
    if (kind == Kind::Flat) return cw::flat_layout(p.roles, p.view.rows);
    std::string error;
    cw::Layout layout = cw::per_target_layout(p.roles, p.view.rows, error);
    if (!error.empty()) vb::raise(vb::exc_ValueError(), error);
    return layout;
}

py::object fit(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    Prepared p = prepare(self, X);
    layout_of(kind_of(self), p);
    self.attr("n_features_in_") = py::int_(p.n_cols);
    return self;
}

// The pair (Xt, yt) of X; n_cols receives the number of columns of X.
py::object windows(py::object self, py::object X, std::size_t& n_cols) {
    const Kind kind = kind_of(self);
    Prepared p = prepare(self, X);
    n_cols = p.n_cols;
    cw::Layout layout = layout_of(kind, p);
    const std::size_t rows = layout.x.windows * layout.x.rows_per_window;
    py::array_t<double> Xt({rows, layout.x.width});
    py::array_t<double> yt({rows, layout.y.width});
    if (!cw::plan_fits(p.view, layout.x) || !cw::plan_fits(p.view, layout.y))
        vb::raise(vb::exc_RuntimeError(), "window layout does not fit the input");
    double* xd = Xt.mutable_data();
    double* yd = yt.mutable_data();
    const unsigned threads = cw::default_threads();
    vb::without_gil(rows * (layout.x.width + layout.y.width), [&] {
        cw::fill(p.view, layout.x, xd, threads);
        cw::fill(p.view, layout.y, yd, threads);
    });
    if (kind != Kind::Flat) {
        const cw::Reference ref_kind = (kind == Kind::Difference || kind == Kind::DifferenceNormalized)
                                           ? cw::Reference::Last
                                           : cw::Reference::Mean;
        const bool scaled = kind == Kind::Normalized || kind == Kind::DifferenceNormalized;
        py::array_t<double> ref(rows), sd(rows);
        double* rd = ref.mutable_data();
        double* sdd = sd.mutable_data();
        vb::without_gil(rows * (layout.x.width + layout.y.width), [&] {
            cw::scale_rows(xd, rows, layout.x.width, layout.segments.data(), layout.segments.size(), ref_kind, scaled,
                           yd, layout.y.width, rd, sdd);
        });
        // read back by inverse_transform: each thread its own (bind/working.hpp)
        vb::keep_working(self, "window_reference_", ref);
        vb::keep_working(self, "window_scale_", sd);
    }
    return py::make_tuple(Xt, yt);
}

py::object transform(py::object self, py::object X, py::object) {
    std::size_t n_cols = 0;
    return windows(self, X, n_cols);
}

// Making the windows checks everything fit checks, so the input is read once.
py::object fit_transform(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    std::size_t n_cols = 0;
    py::object out = windows(self, X, n_cols);
    self.attr("n_features_in_") = py::int_(n_cols);
    return out;
}

py::object inverse_transform(py::object self, py::object y) {
    py::object ref_obj = vb::working(self, "window_reference_", py::none());
    if (ref_obj.is_none())
        vb::raise(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                  "This " + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                      " has not transformed any windows yet; call fit_transform or transform first.");
    auto ref = vb::as_doubles(ref_obj);
    auto sd = vb::as_doubles(vb::working(self, "window_scale_"));
    py::object np = vb::import("numpy");
    py::array_t<double> values = np.attr("array")(y, py::arg("dtype") = np.attr("float64"), py::arg("order") = "C");
    const std::size_t m = static_cast<std::size_t>(ref.size()), s = static_cast<std::size_t>(values.size());
    if (m == 0 || s % m != 0)
        vb::raise(vb::exc_ValueError(), "inverse_transform got " + std::to_string(s) + " values for the " +
                                            std::to_string(m) +
                                            " target rows of the last transform; expected a multiple of " +
                                            std::to_string(m) + " (one row per window and target)");
    const std::size_t width = s / m;
    py::array_t<double> out = values.attr("reshape")(m, width);
    cw::unscale_rows(out.mutable_data(), m, width, ref.data(), sd.data());
    return out;
}

// New column roles from an enclosing forecaster; each goes to the spelling in use.
py::object adjust_indices(py::object self, py::object target_columns, py::object feature_columns) {
    auto put = [&](py::object value, const char* primary, const char* alias) {
        if (value.is_none()) return;
        const bool alias_in_use = attr_or_none(self, primary).is_none() && !attr_or_none(self, alias).is_none();
        self.attr(alias_in_use ? alias : primary) = value;
    };
    put(target_columns, "target_columns", "target_col_index");
    put(feature_columns, "feature_columns", "feature_col_index");
    return py::none();
}

struct ClassInfo {
    const char* name;
    Kind kind;
    bool look_ahead;
    const char* doc;
};

}  // namespace
}  // namespace velmora::ts_transformer

PYBIND11_MODULE(ts_transformer, m) {
    using namespace velmora::ts_transformer;
    py::object target_transformer =
        vb::import_from("velmora.zarn.transformers.feature_engineering.base", "TargetTransformer");
    m.attr("TargetTransformer") = target_transformer;

    const ClassInfo classes[] = {
        {"Flatten", Kind::Flat, true,
         "Flattened lookback windows: one row per window with the lags of every feature column\n"
         "(oldest first), then the horizon values of the look-ahead columns; the targets step\n"
         "by step (target t of step j at position j*T + t)."},
        {"DifferenceFlatten", Kind::Difference, false,
         "One row per window and target: the target's lags minus its latest value, the lags\n"
         "of the exogenous feature columns likewise; the horizon targets minus the latest value."},
        {"LocalizedFlatten", Kind::Localized, false,
         "One row per window and target: the target's lags minus their mean, the lags of the\n"
         "exogenous feature columns likewise; the horizon targets minus the window mean."},
        {"DifferenceFlattenX", Kind::Difference, true,
         "DifferenceFlatten with exogenous columns: the rows also carry the horizon values of\n"
         "the look-ahead columns, unchanged."},
        {"LocalizedFlattenX", Kind::Localized, true,
         "LocalizedFlatten with exogenous columns: the rows also carry the horizon values of\n"
         "the look-ahead columns, unchanged."},
        {"NormalizedFlatten", Kind::Normalized, false,
         "One row per window and target: the target's lags standardised by their mean and\n"
         "standard deviation (a flat window keeps scale 1), the exogenous lags likewise; the\n"
         "horizon targets on the scale of their window."},
        {"DifferenceNormalizedFlatten", Kind::DifferenceNormalized, false,
         "One row per window and target: the target's lags minus their latest value, divided by\n"
         "the window's standard deviation (1 for a flat window); the horizon targets likewise."},
    };

    const char* common_doc =
        "\n\nWindows are the rows [i - L, i) with targets [i, i + P), for i = L .. n - P.\n"
        "Parameters: feature_col_index / feature_columns and target_col_index / target_columns\n"
        "(column indices of X; the *_columns spelling wins when both are given, None means every\n"
        "column), lookback_win (an integer, or one entry per feature column: an integer, a\n"
        "negative one marking a look-ahead column, or a list of lags, lag k being the row\n"
        "i - 1 - k) and pred_win (P).";

    for (const ClassInfo& info : classes) {
        vb::Params params = {vb::arg("feature_col_index", py::none()), vb::arg("target_col_index", py::none()),
                             vb::arg("lookback_win", 1), vb::arg("pred_win", 1)};
        if (info.look_ahead) params.push_back(vb::arg("look_ahead_fcol_index", py::none()));
        params.push_back(vb::kwonly("feature_columns", py::none()));
        params.push_back(vb::kwonly("target_columns", py::none()));
        if (info.look_ahead) params.push_back(vb::kwonly("look_ahead_columns", py::none()));

        std::vector<py::object> bases;
        if (info.kind == Kind::Flat)
            bases = {vb::import_attr("sklearn.base", "TransformerMixin"),
                     vb::import_attr("sklearn.base", "BaseEstimator")};
        else
            bases = {target_transformer};
        std::string doc = std::string(info.doc) + common_doc;
        if (info.kind != Kind::Flat)
            doc +=
                "\ninverse_transform(y) maps predictions for the windows of the last transform (T\n"
                "rows per window, P columns) back to the scale of the series.";

        vb::ClassBuilder builder(m, info.name, bases);
        builder.doc(doc.c_str())
            .init(params)
            .attr("_window_kind", py::int_(static_cast<int>(info.kind)))
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit, "Check the parameters against X.")
            .method("transform", {vb::arg("X"), vb::arg("y", py::none())}, &transform,
                    "The windows of X: the pair (Xt, yt).")
            .method("fit_transform", {vb::arg("X"), vb::arg("y", py::none())}, &fit_transform,
                    "fit, then transform: the pair (Xt, yt).")
            .method("_adjust_indices", {vb::arg("target_columns", py::none()), vb::arg("feature_columns", py::none())},
                    &adjust_indices, "Take new target and feature column indices.");
        if (info.kind != Kind::Flat)
            builder.method("inverse_transform", {vb::arg("y")}, &inverse_transform,
                           "Predictions of the last transformed windows back on the scale of the series.");
        builder.finish();
    }
}
