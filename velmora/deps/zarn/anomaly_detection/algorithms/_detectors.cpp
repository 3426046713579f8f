// velmora.deps.zarn.anomaly_detection.algorithms._detectors: the modelling library's
// row-wise anomaly detectors.  Each learns normal behaviour from the rows of X;
// anomaly_score(X) is higher for more anomalous rows, and predict(X) labels a row -1
// (anomalous) when its score is above the training scores' mean plus three standard
// deviations, else 1 (a row without a score, NaN: 1, named in a warning).
//
// fit learns from finite rows only: a value that is NaN, infinite or beyond float32's range
// (a meter's fault marker such as 1e300, whose square overflows a covariance and whose
// float32 form, which the isolation forest computes in, is infinite) is refused naming its
// row and column, and so is a fit on fewer rows than the detector can learn from (two: a
// covariance, a spread or a split needs them; a mixture or PCA one per component asked
// for).  A row of a later X that holds NaN (Mssa: a window that holds one) is not scored:
// its score is NaN, and predict labels it 1 with the warning of bind/unscored.hpp.  A row
// that holds an infinite value (a sensor's plainest fault; Mssa: a window that holds one,
// and no NaN) is infinitely far from normal behaviour: its score is inf and predict labels
// it -1.  pandas' missing value pd.NA reads as NaN.  ZeroRAnomalyDetector reads
// no value: every row scores 0.
//
//   GraphPgscps          graphical lasso (alpha = reg): squared Mahalanobis distance under
//                        the sparse precision; covariance_ and precision_ after fit
//   HotellingT2          Hotelling's T2 under the empirical covariance (pseudo-inverse)
//   Mssa                 multivariate singular spectrum: reconstruction error of the window
//                        of window_size rows ending at each row, on the rank leading
//                        components of the stacked windows
//   GMMOutlier           negative log-likelihood under a Gaussian mixture
//   BayesianGMMOutlier   the same under a variational Bayesian Gaussian mixture
//   OOB                  isolation-forest path lengths (negated score_samples)
//   AnomalyPCA_T2        T2 in the space of the leading principal components
//   AnomalyRobustPCA     squared Mahalanobis distance under the minimum covariance determinant
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/truth_values.hpp"
#include "bind/feature_names.hpp"
#include "bind/row_blocks.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "bind/windows.hpp"
#include "bind/within.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::detectors {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

// X as a float64 table of rows (a nullable column's pd.NA read as NaN).
py::object rows_of(py::handle X) {
    py::object a = vb::as_doubles(vb::as_matrix(X));
    if (a.attr("ndim").cast<int>() != 2) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows");
    if (py::len(a) == 0) vb::raise(vb::exc_ValueError(), "X has no rows");
    return a;
}

void require_fitted(py::handle self) {
    if (!vb::hasattr(self, "threshold_")) vb::raise_not_fitted(self);
}

// The squared Mahalanobis distance of each row of X: sum over j of ((X - location) @ P)[i, j]
// times (X - location)[i, j].  The product runs in BLAS (an einsum over the three operands
// does not), on blocks of about a million values so that the temporaries stay near 8 MB
// whatever the rows.
py::object mahalanobis(py::handle X, py::handle location, py::handle precision) {
    py::object numpy = np();
    py::object x = numpy.attr("asarray")(X);
    const long long n = py::len(x);
    const long long m = x.attr("ndim").cast<int>() == 2 ? x.attr("shape")[py::int_(1)].cast<long long>() : 1;
    const long long block = std::max(1LL, (1LL << 20) / std::max(1LL, m));
    if (n <= block) {
        py::object d = x.attr("__sub__")(location);
        py::object t = d.attr("__matmul__")(precision);
        t.attr("__imul__")(d);
        return t.attr("sum")("axis"_a = 1);
    }
    py::object out = numpy.attr("empty")(n);
    for (long long lo = 0; lo < n; lo += block) {
        py::slice rows(lo, std::min(n, lo + block), 1);
        py::object d = x[rows].attr("__sub__")(location);
        py::object t = d.attr("__matmul__")(precision);
        t.attr("__imul__")(d);
        out[rows] = t.attr("sum")("axis"_a = 1);
    }
    return out;
}

// One detector kind: what fit learns (attributes set on self) and how a row is scored.
using Fitter = py::object (*)(py::object self, py::object X);
using Scorer = py::object (*)(py::object self, py::object X);

// What a kind reads of the rows besides: how many rows a score looks back over (Mssa: its
// window) and whether it reads values at all (the zero baseline does not).
struct Reads {
    bool windowed = false;
    bool values = true;
};

// The fewest training rows a detector learns from: two (a covariance, a spread, a split),
// or one per component where an integer n_components asks for more.
long long rows_needed(py::handle self) {
    long long need = 2, k = 0;
    py::object components = vb::getattr(self, "n_components", py::none());
    if (!components.is_none() && !vb::is_bool(components) && vb::try_index(components, k) && k > need)
        need = k;
    return need;
}

// The rows of X a fitted detector reads (a frame checked against the names of its fit).
py::object fitted_rows(py::handle self, py::handle X) {
    require_fitted(self);
    vb::check_feature_names(self, X);
    vb::refuse_other_width(self, vb::getattr(self, "n_features_in_", py::none()), X);
    return rows_of(X);
}

// Why each row of a later X goes unscored: 0 scored, else the first kind of value that
// stops it (its own NaN, or one in the window it ends).
enum Unscored : char { kScored = 0, kNaN, kWindow };

struct Scores {
    py::object values;            // float64, one per row, NaN where unscored
    std::vector<char> why;        // Unscored per row (empty: every row scored)
};

// What a row of a later X holds that the model cannot read: nothing, an infinite value
// (and no NaN), or NaN.
enum Holds : char { kFinite = 0, kInfinity, kMissing };

// The scores of the rows of x.  A row holding NaN (for a windowed kind, a row whose window
// holds one) is not scored: NaN.  A row holding an infinite value (or whose window holds
// one, and no NaN) is as far from normal behaviour as a reading can be: its score is +inf,
// and predict labels it anomalous.  The other rows are scored by the model on a copy whose
// unreadable values are 0, so that they never reach it.  A finite value far out (a fault
// marker such as 1e300) is scored: far out, often inf.
Scores scores_of(py::object self, py::object x, Scorer score, Reads reads) {
    Scores out;
    // a fault marker's (1e300's) squared distance is beyond what a double holds: inf
    vb::Within quiet(np().attr("errstate")("over"_a = "ignore"));
    if (!reads.values) {
        out.values = score(self, x);
        return out;
    }
    vb::DoubleArray a = vb::as_doubles(x);
    const auto n = static_cast<std::size_t>(a.shape(0)), m = static_cast<std::size_t>(a.shape(1));
    std::vector<char> own(n, kFinite);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m && own[i] != kMissing; ++j) {
            const double v = a.data()[i * m + j];
            if (std::isnan(v)) own[i] = kMissing;
            else if (std::isinf(v)) own[i] = kInfinity;
        }
        any = any || own[i] != kFinite;
    }
    if (!any) {
        out.values = score(self, x);
        return out;
    }
    // held[i]: what row i's score reads (its own values, or its window's)
    std::vector<char> held = own;
    if (reads.windowed) {
        const auto w = static_cast<std::size_t>(vb::to_index(self.attr("window_size")));
        std::size_t last_nan = 0, last_inf = 0;
        bool seen_nan = false, seen_inf = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (own[i] == kMissing) {
                last_nan = i;
                seen_nan = true;
            } else if (own[i] == kInfinity) {
                last_inf = i;
                seen_inf = true;
            }
            if (seen_nan && i - last_nan < w) held[i] = kMissing;
            else if (seen_inf && i - last_inf < w) held[i] = kInfinity;
        }
    }
    out.why.assign(n, kScored);
    bool unscored = false;
    for (std::size_t i = 0; i < n; ++i)
        if (held[i] == kMissing) {
            out.why[i] = own[i] == kMissing ? kNaN : kWindow;
            unscored = true;
        }
    if (!unscored) out.why.clear();
    vb::DoubleArray filled = vb::new_double_matrix(n, m);
    for (std::size_t k = 0; k < n * m; ++k) filled.mutable_data()[k] = std::isfinite(a.data()[k]) ? a.data()[k] : 0.0;
    vb::DoubleArray s = vb::owned_doubles(score(self, filled));
    for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(s.size()); ++i) {
        if (held[i] == kMissing) s.mutable_data()[i] = std::numeric_limits<double>::quiet_NaN();
        else if (held[i] == kInfinity) s.mutable_data()[i] = std::numeric_limits<double>::infinity();
    }
    out.values = s;
    return out;
}

py::object score_with(py::object self, py::object X, Scorer score, Reads reads) {
    return scores_of(self, fitted_rows(self, X), score, reads).values;
}

py::object fit_with(py::object self, py::object X, Fitter fit, Scorer score, Reads reads) {
    py::object x = rows_of(X);
    const std::string who = vb::shown_name(self);
    const long long rows = py::len(x), need = reads.values ? rows_needed(self) : 1;
    if (rows < need)
        vb::raise(vb::exc_ValueError(), who + ": fit needs at least " + std::to_string(need) +
                                            " rows to learn from, given " + std::to_string(rows));
    if (reads.values) {
        py::list cols;
        for (long long j = 0, m = x.attr("shape")[py::int_(1)].cast<long long>(); j < m; ++j) cols.append(j);
        vb::refuse_unscorable(who, x, cols, vb::RowNames(X));
    }
    vb::record_feature_names(self, X);
    fit(self, x);
    py::object s = score(self, x);
    self.attr("threshold_") = np().attr("nanmean")(s).attr("__add__")(np().attr("nanstd")(s).attr("__mul__")(3.0));
    self.attr("n_features_in_") = x.attr("shape")[py::int_(1)];
    return self;
}

// -1 where the score of a row of X is above threshold_, else 1 (a row holding an infinite
// value scores inf: -1); a row without a score (NaN: X holds NaN in it or in its window, or
// the model gave none) is labelled 1 with a warning naming it (bind/unscored.hpp).
py::object labels(py::object self, py::handle X, Scorer score, Reads reads) {
    Scores scored = scores_of(self, fitted_rows(self, X), score, reads);
    vb::DoubleArray s = vb::as_doubles(scored.values);
    const auto n = static_cast<std::size_t>(s.size());
    const std::vector<char>& why = scored.why;
    const std::string window =
        reads.windowed ? "its window of " + py::str(self.attr("window_size")).cast<std::string>() +
                             " rows holds NaN"
                       : std::string();
    return vb::labels_above(vb::shown_name(self), s.data(), n, nullptr, vb::to_real(self.attr("threshold_")),
                            vb::RowNames(X), [&why, window](std::size_t i) -> std::string {
                                if (i >= why.size()) return "";
                                switch (why[i]) {
                                    case kNaN: return "X holds NaN in it";
                                    case kWindow: return window;
                                    default: return "";
                                }
                            });
}

// ---------------------------------------------------------------- kinds

// The estimates of a fitted covariance model, kept on self.
py::object keep_gaussian(py::object self, py::object model) {
    self.attr("model_") = model;
    self.attr("location_") = model.attr("location_");
    self.attr("covariance_") = model.attr("covariance_");
    self.attr("precision_") = model.attr("precision_");
    return self;
}
py::object gaussian_fit(py::object self, py::object x, py::object model) {
    model.attr("fit")(x);
    return keep_gaussian(self, model);
}
py::object gaussian_score(py::object self, py::object x) {
    return mahalanobis(x, self.attr("location_"), self.attr("precision_"));
}

// "column 'a' (position 0), column 'c' (position 2)": the columns of the rows x that hold
// one value, named by the fit's column names where it kept some; "" for none.
std::string constant_columns(py::handle self, py::handle x) {
    vb::DoubleArray a = vb::as_doubles(x);
    const long long rows = a.shape(0), cols = a.shape(1);
    py::object names = vb::getattr(self, "feature_names_in_", py::none());
    py::object named = names.is_none() ? py::reinterpret_borrow<py::object>(x)
                                       : vb::import_attr("pandas", "DataFrame")("columns"_a = names);
    std::string out;
    for (long long c = 0; c < cols; ++c) {
        long long r = 1;
        while (r < rows && a.data()[r * cols + c] == a.data()[c]) ++r;
        if (r == rows) out += (out.empty() ? "" : ", ") + vb::column_name(named, c);
    }
    return out;
}

// The graphical lasso fails numerically where the rows' covariance is singular (a column
// holding one value, a column that is the sum of others, fewer rows than columns): it is
// then fitted as SparsePrecisionFit is, on the covariance shrunk towards a multiple of the
// identity, with a warning that says so.  Where even that finds nothing (every column
// holds one value) the fit is refused naming the columns.
py::object pgscps_fit(py::object self, py::object x) {
    py::object model = vb::import_attr("sklearn.covariance", "GraphicalLasso")("alpha"_a = self.attr("reg"));
    try {
        model.attr("fit")(x);
        return keep_gaussian(self, model);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FloatingPointError)) throw;
    }
    const std::string who = vb::shown_name(self);
    const std::string constant = constant_columns(self, x);
    const std::string why = constant.empty() ? std::string("a column that is a sum of others, or fewer rows than columns")
                                             : "one value in every row of " + constant;
    double shrinkage = 0;
    try {
        shrinkage = vb::import_attr("velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit",
                                    "_fit_on_shrunk_covariance")(model, x)
                        .cast<double>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FloatingPointError)) throw;
        vb::raise_during(e, vb::exc_ValueError(),
                         py::str(who + ": the graphical lasso finds no solution for these rows, even on their covariance "
                                       "shrunk towards the identity (" + why + ")" +
                                       (constant.empty() ? "" : "; drop the constant columns first")));
    }
    vb::warn(vb::import_attr("builtins", "UserWarning"),
             who + ": the graphical lasso failed on the covariance of the training rows (it is singular: " + why +
                 "); fitted instead on the covariance shrunk by " +
                 py::repr(py::float_(shrinkage)).cast<std::string>() +
                 " towards a multiple of the identity (shrunk_covariance), as SparsePrecisionFit does");
    return keep_gaussian(self, model);
}

// The pseudo-inverse is taken of the correlation matrix and scaled back: its cut-off is
// relative to the largest singular value, so taken of the covariance itself it would drop
// every sensor whose variance is 1e-15 of another's (a counter in bytes beside a vibration
// in g, or one extreme reading inflating one column), and score by that one column alone.
// A constant column (no spread) adds nothing to a row's score.
py::object t2_fit(py::object self, py::object x) {
    self.attr("location_") = x.attr("mean")("axis"_a = 0);
    py::object cov = np().attr("atleast_2d")(np().attr("cov")(x, "rowvar"_a = false, "ddof"_a = 0));
    self.attr("covariance_") = cov;
    py::object sd = np().attr("sqrt")(np().attr("diagonal")(cov));
    sd = np().attr("where")(sd.attr("__gt__")(0.0), sd, 1.0);
    py::object scale = np().attr("outer")(sd, sd);
    self.attr("precision_") = np().attr("linalg").attr("pinv")(cov.attr("__truediv__")(scale)).attr("__truediv__")(scale);
    return self;
}

py::object robust_fit(py::object self, py::object x) {
    return gaussian_fit(
        self, x, vb::import_attr("sklearn.covariance", "MinCovDet")("random_state"_a = self.attr("random_state")));
}

py::object mixture_fit(py::object self, py::object x, const char* kind) {
    py::object model = vb::import_attr("sklearn.mixture", kind)("n_components"_a = vb::plain_integer(self.attr("n_components")),
                                                                "random_state"_a = self.attr("random_state"));
    model.attr("fit")(x);
    self.attr("model_") = model;
    return self;
}
py::object gmm_fit(py::object self, py::object x) { return mixture_fit(self, x, "GaussianMixture"); }
py::object bgmm_fit(py::object self, py::object x) { return mixture_fit(self, x, "BayesianGaussianMixture"); }
py::object negated_samples(py::object self, py::object x) {
    return self.attr("model_").attr("score_samples")(x).attr("__neg__")();
}

py::object oob_fit(py::object self, py::object x) {
    py::object model = vb::import_attr("sklearn.ensemble", "IsolationForest")(
        "n_estimators"_a = vb::plain_integer(self.attr("n_estimators")), "random_state"_a = self.attr("random_state"));
    model.attr("fit")(x);
    self.attr("model_") = model;
    return self;
}

// The forest computes in float32: a finite value beyond its range (which a row must pass
// every split of on the same side as the largest float32) is read as that largest value,
// not as an infinity the forest refuses.
py::object oob_score(py::object self, py::object x) {
    const double top = std::numeric_limits<float>::max();
    return negated_samples(self, np().attr("clip")(x, -top, top));
}

py::object pca_t2_fit(py::object self, py::object x) {
    py::object pca = vb::import_attr("sklearn.decomposition", "PCA")("n_components"_a = vb::plain_integer(self.attr("n_components")));
    pca.attr("fit")(x);
    self.attr("model_") = pca;
    return self;
}
py::object pca_t2_score(py::object self, py::object x) {
    py::object pca = self.attr("model_");
    py::object z = pca.attr("transform")(x);
    py::object var = np().attr("maximum")(pca.attr("explained_variance_"), 1e-12);
    return z.attr("__pow__")(2).attr("__truediv__")(var).attr("sum")("axis"_a = 1);
}

// Windows of w rows ending at each row (the first rows repeat the first row before them):
// a view of rows x columns x w, each window read flattened (every column's w values in turn).
py::object windows_of(py::object x, long long w) {
    py::object padded = np().attr("vstack")(
        py::make_tuple(np().attr("repeat")(x.attr("__getitem__")(py::slice(0, 1, 1)), w - 1, "axis"_a = 0), x));
    return np().attr("lib").attr("stride_tricks").attr("sliding_window_view")(padded, w, "axis"_a = 0);
}
long long window_of(py::object self) {
    long long w = vb::to_index(self.attr("window_size"));
    if (w < 1) vb::raise(vb::exc_ValueError(), "window_size must be a positive integer");
    return w;
}
py::object mssa_fit(py::object self, py::object x) {
    py::object win = windows_of(x, window_of(self));
    long long rank = std::min<long long>(vb::to_index(self.attr("rank")), py::len(x));
    if (rank < 1) vb::raise(vb::exc_ValueError(), "rank must be a positive integer");
    rank = std::min<long long>(rank, win.attr("shape")[py::int_(1)].cast<long long>() * window_of(self));
    // the windows are a view: the components and the scores read them a block at a time
    self.attr("model_") = vb::principal_components(win, py::int_(rank), py::none(), "Mssa");
    return self;
}
py::object mssa_score(py::object self, py::object x) {
    return vb::reconstruction_errors(windows_of(x, vb::to_index(self.attr("window_size"))), self.attr("model_"),
                                     "Mssa");
}

py::object zero_score(py::object, py::object x) { return np().attr("zeros")(py::len(x)); }
py::object zero_fit(py::object self, py::object) { return self; }

struct Kind {
    const char* name;
    const char* doc;
    vb::Params params;
    Fitter fit;
    Scorer score;
    Reads reads = {};
};

void define(py::module_& m, const Kind& k) {
    vb::ClassBuilder b(m, k.name, {vb::import_attr("sklearn.base", "BaseEstimator")});
    b.doc(k.doc).init(k.params);
    const Fitter fit = k.fit;
    const Scorer score = k.score;
    const Reads reads = k.reads;
    // y is taken and not used by every detector, as scikit-learn's unsupervised models take
    // it: a Pipeline hands its last step y (None when it was given none).
    b.method(
        "fit", {vb::arg("X"), vb::arg("y", py::none())},
        [fit, score, reads](py::object self, py::object X, py::object) { return fit_with(self, X, fit, score, reads); },
        "Learns normal behaviour from the rows of X (y is not used); returns the detector.");
    b.method(
        "anomaly_score", {vb::arg("X")},
        [score, reads](py::object self, py::object X) { return score_with(self, X, score, reads); },
        "Anomaly score of each row of X (higher is more anomalous; NaN for a row it cannot score).");
    b.method(
        "decision_function", {vb::arg("X")},
        [score, reads](py::object self, py::object X) { return score_with(self, X, score, reads).attr("__neg__")(); },
        "Negated anomaly scores (lower is more anomalous).");
    b.method(
        "predict", {vb::arg("X")},
        [score, reads](py::object self, py::object X) { return labels(self, X, score, reads); },
        "Label of each row of X: -1 anomalous, 1 normal.");
    b.finish();
}

}  // namespace
}  // namespace velmora::detectors

PYBIND11_MODULE(_detectors, m) {
    using namespace velmora::detectors;
    this_module.set(m);
    const py::object none = py::none();
    const Kind kinds[] = {
        {"GraphPgscps",
         "Sparse Gaussian graphical model (graphical lasso with alpha = reg).",
         {vb::arg("sparsity", 1), vb::arg("reg", 0.1)},
         &pgscps_fit,
         &gaussian_score},
        {"HotellingT2", "Hotelling's T2 statistic of each row.", {}, &t2_fit, &gaussian_score},
        {"Mssa",
         "Multivariate singular spectrum analysis: window reconstruction error.",
         {vb::arg("window_size", 5), vb::arg("rank", 2)},
         &mssa_fit,
         &mssa_score,
         {true, true}},
        {"GMMOutlier",
         "Gaussian-mixture outlier score (negative log-likelihood).",
         {vb::arg("n_components", 1), vb::arg("random_state", none)},
         &gmm_fit,
         &negated_samples},
        {"BayesianGMMOutlier",
         "Bayesian Gaussian-mixture outlier score (negative log-likelihood).",
         {vb::arg("n_components", 2), vb::arg("random_state", none)},
         &bgmm_fit,
         &negated_samples},
        {"OOB",
         "Isolation-forest outlier score.",
         {vb::arg("n_estimators", 50), vb::arg("random_state", none)},
         &oob_fit,
         &oob_score},
        {"AnomalyPCA_T2",
         "T2 statistic on the leading principal components.",
         {vb::arg("n_components", none)},
         &pca_t2_fit,
         &pca_t2_score},
        {"AnomalyRobustPCA",
         "Robust (minimum covariance determinant) Mahalanobis distance.",
         {vb::arg("random_state", none)},
         &robust_fit,
         &gaussian_score},
        {"ZeroRAnomalyDetector",
         "Baseline detector: every row scores 0 and is normal.",
         {},
         &zero_fit,
         &zero_score,
         {false, false}},
    };
    for (const auto& k : kinds) define(m, k);
}
