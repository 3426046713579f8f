// velmora.deps.zarn.anomaly_detection.covariance_shift_scorer: GaussianGraphicalModel, an
// unsupervised anomaly scorer that learns a sparse Gaussian graphical model of normal rows
// (a covariance estimator, by default SparsePrecisionFit) and scores every attribute of new
// rows, either by the conditional Gaussian of the attribute given the other attributes of
// its row, or window by window, comparing a model refitted on each window with the
// training model by a distance metric (velmora.deps.zarn.utils.distance_metric_utils).
//
// The conditional scores and the window bookkeeping (complete rows, means, sample
// covariances) are native (core/anomaly); the estimators are the base learner's.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "bind/choices.hpp"
#include "bind/feature_names.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "core/anomaly/scores.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::covariance_shift_scorer {
vb::ModuleRef this_module;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<std::string> kParams = {"base_learner", "distance_metric", "sliding_window_size",
                                          "sliding_window_data_cutoff", "scale"};
constexpr const char* kNested = "base_learner__";

bool scale_on(py::handle self) { return self.attr("scale").ptr() == Py_True; }

// A float copy of X (X.values for a frame) in row order whatever its layout: pandas 3 hands
// out a frame's values in column order, as a frame built column by column gives them on
// pandas 2, and sums over another order differ in the last bits from the same rows.
py::object as_float_data(py::handle X) {
    py::object frame = this_module.get("pd").attr("DataFrame");
    py::object values = py::isinstance(X, frame) ? X.attr("values") : py::reinterpret_borrow<py::object>(X);
    return vb::import("numpy").attr("array")(values, py::arg("dtype") = vb::import("builtins").attr("float"),
                                             py::arg("order") = "C");
}

py::object attribute_or_none(py::handle obj, const char* name) { return vb::getattr(obj, name, py::none()); }

void print_error(const py::error_already_set& e) { py::print(py::str(e.value())); }

py::object init(py::object self, py::object base_learner, py::object distance_metric, py::object sliding_window_size,
                py::object sliding_window_data_cutoff, py::object scale) {
    self.attr("base_learner") = base_learner;
    self.attr("distance_metric") = distance_metric;
    self.attr("sliding_window_size") = sliding_window_size;
    self.attr("sliding_window_data_cutoff") = sliding_window_data_cutoff;
    self.attr("scale") = scale;
    for (const char* name :
         {"best_thresholds", "model_train", "anomaly_scorer", "mean_train", "location_", "train_sample_cov_", "scores"})
        self.attr(name) = py::none();
    return py::none();
}

// The scorer's own parameters are set; keys holding "base_learner__" go to the base
// learner (the object held, changed in place); any other key is refused before anything
// changes, so that a search really tries what it reports.
py::object set_params(py::object self, py::dict kwargs) {
    py::dict nested, own;
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        const auto at = key.find(kNested);
        if (at != std::string::npos) {
            const std::string rest = key.substr(at + std::string(kNested).size());
            nested[py::str(rest.substr(0, rest.find(kNested)))] = item.second;
        } else {
            own[item.first] = item.second;
        }
    }
    vb::check_param_keys(self, own, kParams);
    // Any value is kept as base_learner (fit refuses one that is not a learner); keys for
    // the learner need one that takes them.
    py::object learner = own.contains("base_learner") ? py::object(own["base_learner"]) : self.attr("base_learner");
    const bool settable = vb::hasattr(learner, "set_params");
    // A None learner keeps the host's AttributeError for nested keys, raised below once the
    // scorer's own settings are in place.
    if (py::len(nested) > 0 && !settable && !learner.is_none())
        vb::raise(vb::exc_ValueError(), "Invalid parameter " + py::repr(nested.begin()->first).cast<std::string>() +
                                            " for base_learner " + vb::class_name(learner) + " " +
                                            py::repr(learner).cast<std::string>() +
                                            ": it has no set_params, so it takes no parameters");
    for (auto item : own) self.attr(item.first) = item.second;
    if (settable || (learner.is_none() && py::len(nested) > 0)) learner.attr("set_params")(**nested);
    return self;
}

// The base learner must be an estimator fitted on the rows (a covariance learner whose
// fit leaves precision_): anything else is refused before any work, naming the parameter.
void refuse_non_learner(py::handle learner) {
    if (vb::hasattr(learner, "fit")) return;
    vb::raise(vb::exc_TypeError(),
              "base_learner must be a covariance estimator with fit (such as SparsePrecisionFit, whose fit leaves "
              "precision_); got " +
                  vb::class_name(learner) + " " + py::repr(learner).cast<std::string>());
}

constexpr const char* kFitError = "Error while fitting covariance instance.";

// The fit's failure, with its cause in the message and chained as __cause__ (a
// ValueError holding the cause's own words).
[[noreturn]] void refuse_fit(const std::string& cause) {
    try {
        vb::raise(vb::exc_ValueError(), cause);
    } catch (py::error_already_set& e) {
        vb::raise_from(e, vb::exc_Exception(), std::string(kFitError) + " " + cause);
    }
}

// Data that no covariance can be fitted on, refused before the base learner fails on it
// (which says only that it failed, after logging a traceback): not rows by columns, fewer
// than two rows, an infinite value.
void refuse_unfittable(py::handle data, const vb::RowNames& names) {
    const auto ndim = py::len(data.attr("shape"));
    if (ndim != 2)
        refuse_fit("The training data must be 2-D, rows by columns; got an array of shape " +
                   py::str(data.attr("shape")).cast<std::string>() +
                   (ndim == 1 ? " (give one attribute as a column: X.reshape(-1, 1))" : ""));
    const long long rows = vb::to_index(py::tuple(data.attr("shape"))[0]);
    if (rows < 2) refuse_fit("A covariance needs at least 2 rows of training data; got " + std::to_string(rows));
    vb::DoubleArray d = vb::as_doubles(data);
    const double* p = d.data();
    const auto n = static_cast<std::size_t>(d.size());
    const auto cols = static_cast<std::size_t>(d.shape(1));
    for (std::size_t at = 0; at < n; ++at)
        if (std::isinf(p[at]))
            refuse_fit(std::string("The training data hold ") + (p[at] > 0 ? "inf" : "-inf") + " (first at " +
                       names.row(at / cols) + ", " + names.column(static_cast<long long>(at % cols)) +
                       "): a Gaussian graphical model is fitted on finite values; drop or replace them first");
}

// The innermost error of a chain (the base learner wraps the solver's error in its own).
std::string root_cause(const py::error_already_set& e) {
    py::object exc = e.value();
    for (int depth = 0; depth < 20; ++depth) {
        py::object inner = exc.attr("__cause__");
        if (inner.is_none()) inner = exc.attr("__context__");
        if (inner.is_none()) break;
        exc = inner;
    }
    const std::string text = py::str(exc).cast<std::string>();
    const std::string type = py::str(py::type::handle_of(exc).attr("__name__")).cast<std::string>();
    return text.empty() ? type : type + ": " + text;
}

// Training data with a missing value cannot give a covariance: said before the base
// learner fails on it.
void refuse_nan(py::handle data, const vb::RowNames& names) {
    vb::DoubleArray d = vb::as_doubles(data);
    const double* p = d.data();
    const auto n = static_cast<std::size_t>(d.size());
    std::size_t at = 0;
    while (at < n && !std::isnan(p[at])) ++at;
    if (at == n) return;
    std::string where = "at position " + std::to_string(at);
    if (d.ndim() == 2 && d.shape(1) > 0) {
        const auto cols = static_cast<std::size_t>(d.shape(1));
        where = "first at " + names.row(at / cols) + ", " + names.column(static_cast<long long>(at % cols));
    }
    vb::raise(vb::exc_ValueError(), "the input holds NaN (" + where +
                                        "): a Gaussian graphical model is fitted on complete rows; drop or fill "
                                        "the missing values first");
}

// A learner of the sparse links between columns (a graphical lasso, also inside a block):
// it has nothing to learn from one column.
bool graph_learner(py::handle learner) {
    py::object cls = py::type::of(learner);
    py::object wrapped = vb::getattr(cls, "_WRAPPED_CLASS", py::none());
    if (py::isinstance<py::type>(wrapped)) cls = wrapped;
    py::object covariance = vb::import("sklearn.covariance");
    py::tuple graphs =
        py::make_tuple(covariance.attr("GraphicalLasso"), covariance.attr("GraphicalLassoCV"),
                       vb::import_attr("velmora.deps.zarn.anomaly_detection.algorithms._detectors", "GraphPgscps"));
    return vb::truth(vb::import("builtins").attr("issubclass")(cls, graphs));
}

// One column is refused before the learner runs (which would fail, its error printed and
// wrapped): a graph needs at least two columns.
void refuse_single_column(py::handle learner, py::handle data) {
    const long long cols = vb::to_index(py::tuple(data.attr("shape"))[1]);
    if (cols >= 2 || !graph_learner(learner)) return;
    vb::raise(vb::exc_ValueError(),
              "GaussianGraphicalModel: a graph needs at least two columns, got " + std::to_string(cols) +
                  ": the base learner " + vb::class_name(learner) +
                  " learns the links between columns; score a single series with a detector of one column");
}

// A column holding one value has no variance: the graphical lasso's system is singular and
// it fails (printing that the system is too ill-conditioned).  Such a column is refused
// before the learner runs, named (by its label where X has labels), as one column is.
void refuse_constant_column(py::handle learner, py::handle data, py::handle X) {
    if (!graph_learner(learner)) return;
    vb::DoubleArray d = vb::as_doubles(data);
    const auto rows = static_cast<std::size_t>(d.shape(0)), cols = static_cast<std::size_t>(d.shape(1));
    const double* p = d.data();
    for (std::size_t c = 0; c < cols; ++c) {
        std::size_t r = 1;
        while (r < rows && p[r * cols + c] == p[c]) ++r;
        if (r < rows || std::isnan(p[c])) continue;
        vb::raise(vb::exc_ValueError(),
                  "GaussianGraphicalModel: " + vb::column_name(X, static_cast<long long>(c)) + " holds one value (" +
                      py::repr(py::float_(p[c])).cast<std::string>() + ") in every training row: the base learner " +
                      vb::class_name(learner) +
                      " learns the links between columns, and a constant column has none; drop it first");
    }
}

py::object fit(py::object self, py::object X, py::object) {
    py::object learner = self.attr("base_learner");
    if (learner.is_none()) vb::raise(vb::exc_RuntimeError(), "You must have base learner for training!");
    refuse_non_learner(learner);
    vb::record_feature_names(self, X);
    py::object model = this_module.get("copy").attr("deepcopy")(learner);
    // A list of rows is the array it spells.
    if (py::isinstance<py::list>(X) || py::isinstance<py::tuple>(X)) X = this_module.get("np").attr("asarray")(X);
    py::object data = as_float_data(X);
    // Refused before any statistic is taken (numpy would warn on one row): the instance is
    // left unfitted, as a failed fit leaves it.
    self.attr("model_train") = py::none();
    refuse_unfittable(data, vb::RowNames(X));
    refuse_single_column(learner, data);
    refuse_constant_column(learner, data, X);
    py::object np = this_module.get("np");
    self.attr("mean_train") = np.attr("mean")(data, py::arg("axis") = 0);
    self.attr("location_") = data.attr("mean")(py::arg("axis") = 0);
    self.attr("train_sample_cov_") = np.attr("cov")(data.attr("T"));
    self.attr("model_train") = py::none();
    refuse_nan(data, vb::RowNames(X));
    try {
        if (scale_on(self))
            model.attr("fit")(this_module.get("preprocessing").attr("scale")(data));
        else
            model.attr("fit")(data);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        print_error(e);
        vb::raise_from(e, vb::exc_Exception(),
                       std::string(kFitError) + " The base learner's fit failed: " + root_cause(e));
    }
    // A learner that returned without an estimate is no model: every score reads precision_.
    if (attribute_or_none(model, "precision_").is_none()) {
        py::print("The base learner gave no precision_ estimate");
        refuse_fit("The base learner gave no precision_ estimate");
    }
    self.attr("model_train") = model;
    return self;
}

// scikit-learn's NotFittedError before fit has fitted the base learner (model_train).
void require_fitted(py::handle self) {
    if (self.attr("model_train").is_none()) {
        const std::string name = py::str(py::type::handle_of(self).attr("__name__"));
        vb::raise(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                  "This " + name + " instance is not fitted yet");
    }
}

// How many attributes the fit saw (its column means hold one each); None before a fit.
py::object fitted_width(py::handle self) {
    py::object means = self.attr("mean_train");
    if (means.is_none()) return py::none();
    return vb::host_int(static_cast<long long>(py::len(means)));
}

py::object predict(py::object self, py::object X) {
    require_fitted(self);
    vb::check_feature_names(self, X);
    if (py::isinstance<py::list>(X)) X = this_module.get("np").attr("array")(X);
    vb::refuse_other_width(self, fitted_width(self), X);
    py::object test = as_float_data(X);
    py::object scores = vb::gt(self.attr("sliding_window_size"), 0) ? self.attr("attribute_wise_anomaly_score")(test)
                                                                    : self.attr("anomaly_score")(test);
    return as_float_data(scores);
}

py::object score_(py::object self, py::object anomaly_scores, py::object labels) {
    py::object scorer = self.attr("anomaly_scorer");
    if (!vb::truth(scorer))
        vb::raise(vb::exc_Exception(), "You need to call set_scoring to initialize anomaly scorer.");
    self.attr("best_thresholds") = py::none();
    py::object grade = scorer.attr("score")(anomaly_scores, labels);
    self.attr("best_thresholds") = scorer.attr("get_best_thresholds")();
    return grade;
}

py::object score(py::object self, py::object X, py::object y) {
    if (!self.attr("model_train").is_none()) vb::check_feature_names(self, X);  // where the caller's call is
    return self.attr("_score")(self.attr("predict")(X), y);
}

py::object get_best_thresholds(py::object self) { return self.attr("best_thresholds"); }

py::object set_scoring(py::object self, py::object method, py::object metric, py::object topk, py::object validation) {
    self.attr("anomaly_scorer") = this_module.get("AnomalyScoreEvaluator")(method, metric, topk, validation);
    return py::none();
}

std::pair<std::size_t, std::size_t> shape2(py::handle a) {
    std::vector<py::object> s = vb::unpack(a.attr("shape"), 2);
    return {static_cast<std::size_t>(vb::to_index(s[0])), static_cast<std::size_t>(vb::to_index(s[1]))};
}

py::object anomaly_score(py::object self, py::object test_data) {
    require_fitted(self);
    vb::check_feature_names(self, test_data, "test_data");
    vb::refuse_other_width(self, fitted_width(self), test_data, "test_data");
    const auto [n, d] = shape2(test_data);
    py::object precision = self.attr("model_train").attr("precision_");
    if (scale_on(self)) test_data = this_module.get("preprocessing").attr("scale")(test_data);
    vb::DoubleArray out = vb::new_double_matrix(n, d);
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), kNaN);
    self.attr("scores") = out;
    vb::DoubleArray P = vb::as_doubles(precision);
    if (P.ndim() != 2 || static_cast<std::size_t>(P.shape(0)) != d || static_cast<std::size_t>(P.shape(1)) != d)
        vb::raise(vb::exc_ValueError(), "the data have " + std::to_string(d) + " attributes but the model " +
                                            py::repr(P.attr("shape")).cast<std::string>());
    vb::DoubleArray x = vb::as_doubles(test_data);
    vb::without_gil(vb::work_of(n * d, d),
                    [&] { ca::conditional_scores(x.data(), n, d, P.data(), out.mutable_data()); });
    return out;
}

// ---------------------------------------------------------------- sliding windows

enum class Metric { KL, Stochastic, KLDist, Frobenius, Likelihood, Spectral, Mahalanobis, Unknown };

Metric metric_of(py::handle name) {
    const std::pair<const char*, Metric> table[] = {{"KL_Divergence", Metric::KL},
                                                    {"Stochastic_Proximity_Scorers", Metric::Stochastic},
                                                    {"KL_Divergence_Dist", Metric::KLDist},
                                                    {"Frobenius_Norm", Metric::Frobenius},
                                                    {"Likelihood", Metric::Likelihood},
                                                    {"Spectral", Metric::Spectral},
                                                    {"Mahalanobis_Distance", Metric::Mahalanobis}};
    for (const auto& [text, m] : table)
        if (vb::is_text(name, text)) return m;
    return Metric::Unknown;
}

// Rows [first, first + w) of X (n x d) without the rows holding NaN.
std::vector<double> complete_rows(const double* X, std::size_t first, std::size_t w, std::size_t d, std::size_t& rows) {
    std::vector<double> out;
    out.reserve(w * d);
    rows = 0;
    for (std::size_t r = first; r < first + w; ++r) {
        const double* row = X + r * d;
        bool complete = true;
        for (std::size_t j = 0; j < d && complete; ++j) complete = !std::isnan(row[j]);
        if (!complete) continue;
        out.insert(out.end(), row, row + d);
        ++rows;
    }
    return out;
}

// numpy.cov of the rows (attributes as variables, divisor rows - 1); a 0-d array for one attribute.
py::object sample_cov(const std::vector<double>& x, std::size_t rows, std::size_t d) {
    std::vector<double> mean(d, 0.0), col(rows);
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t r = 0; r < rows; ++r) col[r] = x[r * d + j];
        mean[j] = core::numeric::mean(col.data(), rows);
    }
    vb::DoubleArray c = vb::new_double_matrix(d, d);
    const double div = static_cast<double>(rows) - 1.0;
    for (std::size_t a = 0; a < d; ++a)
        for (std::size_t b = a; b < d; ++b) {
            double s = 0.0;
            for (std::size_t r = 0; r < rows; ++r) s += (x[r * d + a] - mean[a]) * (x[r * d + b] - mean[b]);
            c.mutable_data()[a * d + b] = c.mutable_data()[b * d + a] = s / div;
        }
    if (d == 1) return c.attr("reshape")(py::tuple());
    return c;
}

py::object attribute_wise_anomaly_score(py::object self, py::object test_data) {
    require_fitted(self);
    vb::check_feature_names(self, test_data, "test_data");
    vb::refuse_other_width(self, fitted_width(self), test_data, "test_data");
    const auto [n, d] = shape2(test_data);
    py::object model_train = self.attr("model_train");
    py::object train_cov = attribute_or_none(model_train, "covariance_");
    py::object train_prec = model_train.attr("precision_");
    if (train_cov.is_none())
        vb::raise(vb::exc_ValueError(),
                  "the base learner gave no covariance_ estimate: the sliding-window scores compare covariances");
    py::object train_sample_cov = self.attr("train_sample_cov_");
    const long long window = vb::to_index(vb::steal_result(PyNumber_Long(self.attr("sliding_window_size").ptr())));
    if (window > static_cast<long long>(n))
        vb::raise(vb::exc_Exception(), "Sliding Window should be less than the number of samples");
    if (window < 1) vb::raise(vb::exc_ValueError(), "the sliding window must hold at least one row");
    // Each window refits a copy of the learner: one set since fit must still be one.
    refuse_non_learner(self.attr("base_learner"));
    const auto w = static_cast<std::size_t>(window);
    const std::size_t n_windows = n - w + 1, start = n - n_windows;
    vb::DoubleArray out = vb::new_double_matrix(n, d);
    double* cells = out.mutable_data();
    std::fill(cells, cells + out.size(), kNaN);
    self.attr("scores") = out;
    vb::DoubleArray X = vb::as_doubles(test_data);
    py::object deepcopy = this_module.get("copy").attr("deepcopy");
    for (std::size_t win = 0; win < n_windows; ++win) {
        std::size_t rows = 0;
        std::vector<double> x = complete_rows(X.data(), win, w, d, rows);
        if (vb::lt(vb::host_int(static_cast<long long>(rows)), self.attr("sliding_window_data_cutoff"))) continue;
        vb::DoubleArray window_x = vb::new_double_matrix(rows, d);
        std::copy(x.begin(), x.end(), window_x.mutable_data());
        const double grand_mean = core::numeric::mean(x.data(), x.size());
        py::object model = deepcopy(self.attr("base_learner"));
        // The window's rows are complete: standardised natively, as preprocessing.scale does.
        auto standardise = [&] {
            // No rows at all (a cutoff of 0): scikit-learn's own refusal, reported as a failed fit.
            if (rows == 0) return py::object(this_module.get("preprocessing").attr("scale")(window_x));
            vb::DoubleArray z = vb::new_double_matrix(rows, d);
            ca::standardise_columns(x.data(), rows, d, z.mutable_data());
            return py::object(z);
        };
        py::object standardised;
        try {
            if (scale_on(self)) {
                standardised = standardise();
                model.attr("fit")(standardised);
            } else {
                model.attr("fit")(window_x);
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            print_error(e);
            continue;
        }
        // A model without an estimate (None or missing) leaves its window unscored.
        py::object test_cov = attribute_or_none(model, "covariance_");
        py::object test_prec = attribute_or_none(model, "precision_");
        const std::size_t row = start + win;
        py::object test_sample_cov = sample_cov(x, rows, d);
        if (test_cov.is_none() || test_prec.is_none()) continue;
        py::object dmu = this_module.get("dmu");
        auto fill = [&](py::handle value) {
            const double v = vb::to_real(value);
            for (std::size_t j = 0; j < d; ++j) cells[row * d + j] = v;
        };
        const Metric metric = metric_of(self.attr("distance_metric"));
        switch (metric) {
            case Metric::KL:
            case Metric::Stochastic:
                for (std::size_t j = 0; j < d; ++j) {
                    py::object i = vb::host_int(static_cast<long long>(j));
                    py::object v =
                        metric == Metric::KL
                            ? dmu.attr("compute_KL_divergence")(train_cov, train_prec, test_cov, test_prec, i)
                            : dmu.attr("compute_stochstic_proximity_scorers")(
                                  train_cov, train_prec, test_cov, test_prec, i, train_sample_cov, test_sample_cov);
                    cells[row * d + j] = vb::to_real(v);
                }
                break;
            case Metric::KLDist:
                fill(dmu.attr("compute_KL_divergence_between_distribution")(
                    train_cov, train_prec, test_cov, test_prec, self.attr("mean_train"),
                    window_x.attr("mean")(py::arg("axis") = 0)));
                break;
            case Metric::Frobenius:
                fill(dmu.attr("compute_error_norm")(test_cov, train_cov, py::arg("norm") = "frobenius"));
                break;
            case Metric::Spectral:
                fill(dmu.attr("compute_error_norm")(test_cov, train_cov, py::arg("norm") = "spectral"));
                break;
            case Metric::Likelihood:
                if (!standardised) standardised = standardise();
                fill(dmu.attr("compute_score")(standardised, train_prec, self.attr("location_")));
                break;
            case Metric::Mahalanobis: {
                vb::DoubleArray level = vb::new_double_matrix(1, 1);
                level.mutable_data()[0] = grand_mean;
                fill(dmu.attr("compute_mahalanobis")(level, train_prec, self.attr("location_")));
                break;
            }
            case Metric::Unknown: vb::raise(vb::exc_NotImplementedError(), "This distance metric is not implemented");
        }
    }
    return out;
}

}  // namespace
}  // namespace velmora::covariance_shift_scorer

PYBIND11_MODULE(covariance_shift_scorer, m) {
    using namespace velmora::covariance_shift_scorer;
    this_module.set(m);
    m.attr("copy") = vb::import("copy");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("TransformerMixin") = vb::import_attr("sklearn.base", "TransformerMixin");
    m.attr("preprocessing") = vb::import("sklearn.preprocessing");
    m.attr("NotFittedError") = vb::import_attr("sklearn.exceptions", "NotFittedError");
    m.attr("_BaseComposition") = vb::import_attr("sklearn.utils.metaestimators", "_BaseComposition");
    m.attr("dmu") = py::module_::import("velmora.deps.zarn.utils.distance_metric_utils");
    py::object learner_cls =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit", "SparsePrecisionFit");
    m.attr("SparsePrecisionFit") = learner_cls;
    m.attr("AnomalyScoreEvaluator") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.anomaly_score_evaluation", "AnomalyScoreEvaluator");
    // One default learner for the class: instances built without their own share it.
    py::object shared_learner = learner_cls(py::arg("alpha") = 0.5);
    vb::ClassBuilder(m, "GaussianGraphicalModel",
                     {m.attr("_BaseComposition"), m.attr("BaseEstimator"), m.attr("TransformerMixin")})
        .doc(
            "Unsupervised anomaly scorer of a sparse Gaussian graphical model of normal rows.\n"
            "predict(X) gives one score per row and attribute (larger is more anomalous): with\n"
            "sliding_window_size > 0, windows of new rows refitted and compared with the training\n"
            "model by distance_metric (the score sits in each window's last row); otherwise the\n"
            "conditional Gaussian of each attribute given the others.")
        .init({vb::arg("base_learner", shared_learner), vb::arg("distance_metric", "KL_Divergence"),
               vb::arg("sliding_window_size", 50), vb::arg("sliding_window_data_cutoff", 15), vb::arg("scale", true)},
              &init)
        .method("set_params", {vb::starstar("kwargs")}, &set_params,
                "Sets the scorer's parameters and, through keys \"base_learner__<name>\", the base\n"
                "learner's (the object held: a shared default learner changes for every instance\n"
                "holding it).  Unknown keys raise ValueError, as do nested keys for a base learner\n"
                "without set_params; any base_learner is kept, and fit refuses one without fit\n"
                "(TypeError).  Returns the scorer.")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits a copy of the base learner on the (standardised, with scale=True) rows of normal\n"
                "behaviour, and keeps their column means and sample covariance.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object { return py::bool_(!attribute_or_none(self, "model_train").is_none()); },
            "Whether fit has fitted the base learner (model_train), as scikit-learn's check_is_fitted asks: "
            "the attributes the constructor sets to None end with an underscore too.")
        .method("predict", {vb::arg("X")}, &predict, "Anomaly scores, rows x attributes (float64).")
        .method("score", {vb::arg("X"), vb::arg("y", py::none())}, &score,
                "Grades predict(X) against the labels y with the evaluator of set_scoring.")
        .method("_score", {vb::arg("anomaly_scores"), vb::arg("test_data_labels")}, &score_)
        .method("get_best_thresholds", {}, &get_best_thresholds, "Thresholds of the last grading.")
        .method("attribute_wise_anomaly_score", {vb::arg("test_data")}, &attribute_wise_anomaly_score,
                "Sliding-window distance scores of the rows of test_data (rows x attributes).")
        .method("set_scoring",
                {vb::arg("scoring_method", "average"), vb::arg("scoring_metric", "anomaly_f1"),
                 vb::arg("scoring_topk_param", 5), vb::arg("score_validation", 0.5)},
                &set_scoring, "Creates the evaluator that score and _score use.")
        .method("anomaly_score", {vb::arg("test_data")}, &anomaly_score,
                "Conditional-Gaussian scores of every value given the other values of its row.")
        .finish();
}
