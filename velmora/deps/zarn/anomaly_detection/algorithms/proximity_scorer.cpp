// velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer: rows scored by the log
// of their mean distance to the nearest training rows, labelled by the z-score of that
// score against the training rows' own scores.
//
// The neighbour queries are scikit-learn's NearestNeighbors (model_ is one); the scores,
// the merge of training and batch neighbours and the labels are native
// (core/anomaly/scores.hpp).
#include <string>
#include <vector>

#include "bind/feature_names.hpp"
#include "bind/truth_values.hpp"
#include "bind/label_threshold.hpp"
#include "bind/reading_numbers.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "core/anomaly/scores.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::proximity_scorer {
vb::ModuleRef this_module;

namespace {

const std::vector<std::string> kParams = {"n_neighbors", "anomaly_threshold", "mode"};
const char* const kTrained[] = {"train_mean_", "train_std_", "train_score_"};

// f(), which hands X (the caller's rows) to the nearest-neighbour index: a value of X that is
// no number (text, a time stamp) is named by its column and row instead of numpy's words.
template <class F>
auto refusing_non_numbers(py::handle self, py::handle X, F&& f) {
    const std::string who = vb::shown_name(self);
    return vb::reading_numbers(X, {}, vb::RowNames(X), who,
                               who + " reads numbers (text that reads as one, such as '12.5', is taken as that "
                                     "number); convert the column first, or leave it out of X (time stamps too)",
                               std::forward<F>(f));
}

// The neighbour index for `n_neighbors` as the caller gave it: an integer of another type
// (numpy's, a 0-d array) is handed on as the int it holds.
py::object new_index(py::handle n_neighbors) {
    return this_module.get("NearestNeighbors")(py::arg("n_neighbors") = vb::plain_integer(n_neighbors));
}

// Distances without their first column (each row's distance to itself).
vb::DoubleArray drop_first_column(py::handle distances) {
    vb::DoubleArray d = vb::as_doubles(distances);
    const auto m = static_cast<std::size_t>(d.shape(0)), k = static_cast<std::size_t>(d.shape(1));
    vb::DoubleArray out = vb::new_double_matrix(m, k - 1);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 1; j < k; ++j) out.mutable_data()[i * (k - 1) + j - 1] = d.data()[i * k + j];
    return out;
}

struct Scores {
    vb::DoubleArray values;
    std::vector<char> zero;  // rows whose mean neighbour distance is 0
};

void check_trained_attributes(py::handle self) {
    py::list names;
    for (const char* name : kTrained) names.append(py::str(name));
    this_module.get("check_is_fitted")(self, names);
}

Scores score_rows(py::object self, py::object X, bool from_training) {
    // The training call runs while the statistics are still None.
    if (from_training)
        check_trained_attributes(self);
    else
        self.attr("_check_is_fitted")();
    vb::check_feature_names(self, X);
    py::object model = self.attr("model_");
    vb::refuse_other_width(self, vb::getattr(model, "n_features_in_", py::none()), X);
    X = vb::as_fitted_by(model, X);  // the index reads X as it was fitted: a frame or its values
    const py::object n_neighbors = vb::plain_integer(self.attr("n_neighbors"));
    vb::DoubleArray D;
    if (from_training) {
        py::object k1 = vb::steal_result(PyNumber_Add(n_neighbors.ptr(), py::int_(1).ptr()));
        D = refusing_non_numbers(self, X, [&] {
            return drop_first_column(model.attr("kneighbors")(X, py::arg("n_neighbors") = k1)[py::int_(0)]);
        });
    } else {
        D = refusing_non_numbers(self, X, [&] { return vb::as_doubles(model.attr("kneighbors")(X)[py::int_(0)]); });
        const auto m = static_cast<std::size_t>(D.shape(0));
        if (vb::is_text(self.attr("mode"), "efficient") && m > 1) {
            // Every row is scored against the training rows and the other rows of its batch.
            const long long k = vb::to_index(n_neighbors);
            long long batch_k = static_cast<long long>(m) < k ? static_cast<long long>(m) : k;
            if (batch_k == static_cast<long long>(m)) --batch_k;
            py::object batch_model = new_index(vb::host_int(batch_k));
            batch_model.attr("fit")(X);
            vb::DoubleArray B = drop_first_column(
                batch_model.attr("kneighbors")(X, py::arg("n_neighbors") = vb::host_int(batch_k + 1))[py::int_(0)]);
            const auto a = static_cast<std::size_t>(D.shape(1)), b = static_cast<std::size_t>(B.shape(1));
            const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(k), a + b);
            vb::DoubleArray merged = vb::new_double_matrix(m, keep);
            ca::merge_nearest(D.data(), a, B.data(), b, m, keep, merged.mutable_data());
            D = merged;
        }
    }
    const auto m = static_cast<std::size_t>(D.shape(0)), k = static_cast<std::size_t>(D.shape(1));
    Scores s{vb::new_doubles(m), {}};
    ca::log_mean_distance(D.data(), m, k, s.values.mutable_data(), s.zero);
    // A row that coincides with its neighbours is as close to normal data as a row can be:
    // it gets the lowest score seen, in this batch or among the training rows.
    bool any_zero = false;
    for (char z : s.zero) any_zero = any_zero || z;
    if (any_zero) {
        vb::DoubleArray floor_from;
        std::size_t f = 0;
        py::object train = self.attr("train_score_");
        if (!from_training && !train.is_none()) {
            floor_from = vb::as_doubles(train);
            f = static_cast<std::size_t>(floor_from.size());
        }
        double* v = s.values.mutable_data();
        const double low = ca::lowest_finite(v, m, f ? floor_from.data() : nullptr, f);
        for (std::size_t i = 0; i < m; ++i)
            if (s.zero[i]) v[i] = low;
    }
    return s;
}

// The scoring modes: "default" scores against the training rows, "efficient" also against
// the other rows of the scored batch.
void check_mode(py::handle mode) {
    if (!vb::is_text(mode, "default") && !vb::is_text(mode, "efficient"))
        vb::raise(vb::exc_ValueError(),
                  "mode must be 'default' or 'efficient', got " + py::repr(mode).cast<std::string>());
}

// Each training row is scored by its n_neighbors nearest other rows: the training data
// need more rows than n_neighbors.  Said in the caller's own numbers (the neighbour
// index is asked for one more, the row itself).
void check_training_rows(py::handle n_neighbors, py::handle X) {
    long long k = 0;
    if (vb::is_bool(n_neighbors) || !vb::try_index(n_neighbors, k) || k < 1)
        vb::raise(vb::exc_ValueError(),
                  "n_neighbors must be a positive integer, got " + py::repr(n_neighbors).cast<std::string>());
    const Py_ssize_t n = PyObject_Length(X.ptr());
    if (n < 0) {  // no length: scikit-learn reports what it cannot read
        vb::clear_failure();
        return;
    }
    const auto rows = static_cast<long long>(n);
    if (rows <= k)
        vb::raise(vb::exc_ValueError(), "n_neighbors = " + std::to_string(k) + " needs more than " + std::to_string(k) +
                                            " training rows (each row is scored by its " + std::to_string(k) +
                                            " nearest other rows), got " + std::to_string(rows));
}

py::object init(py::object self, py::object n_neighbors, py::object anomaly_threshold, py::object mode) {
    check_mode(mode);
    self.attr("n_neighbors") = n_neighbors;
    self.attr("anomaly_threshold") = anomaly_threshold;
    self.attr("mode") = mode;
    return py::none();
}

py::object set_params(py::object self, py::dict kwarg) {
    vb::check_param_keys(self, kwarg, kParams);
    if (kwarg.contains("mode")) check_mode(kwarg["mode"]);
    if (kwarg.contains("n_neighbors")) {
        py::object n = kwarg["n_neighbors"];
        self.attr("n_neighbors") = n;
        py::object model = new_index(n);
        model.attr("set_params")(py::arg("n_neighbors") = vb::plain_integer(n));
        self.attr("model_") = model;
    }
    if (kwarg.contains("anomaly_threshold")) self.attr("anomaly_threshold") = kwarg["anomaly_threshold"];
    if (kwarg.contains("mode")) self.attr("mode") = kwarg["mode"];
    return self;
}

py::object pre_fit(py::object self) {
    self.attr("model_") = new_index(self.attr("n_neighbors"));
    for (const char* name : kTrained) self.attr(name) = py::none();
    return py::none();
}

py::object fit(py::object self, py::object X, py::object) {
    self.attr("_pre_fit")();  // a refused fit leaves the model unfitted, as a failed one does
    check_mode(self.attr("mode"));
    check_training_rows(self.attr("n_neighbors"), X);
    vb::record_feature_names(self, X);
    refusing_non_numbers(self, X, [&] { return self.attr("model_").attr("fit")(X); });
    py::object train = self.attr("anomaly_score")(X, py::arg("call_from_training") = true);
    self.attr("train_score_") = train;
    vb::DoubleArray s = vb::as_doubles(train);
    const auto n = static_cast<std::size_t>(s.size());
    self.attr("train_mean_") = vb::np_float(core::numeric::mean(s.data(), n));
    self.attr("train_std_") = vb::np_float(core::numeric::std_dev(s.data(), n));
    return self;
}

py::object check_fitted(py::object self) {
    check_trained_attributes(self);
    // A fit that failed half-way leaves the statistics at None: not fitted either.
    for (const char* name : kTrained)
        if (self.attr(name).is_none()) vb::raise_not_fitted(self);
    return py::none();
}

py::object predict(py::object self, py::object X, py::object) {
    Scores s = score_rows(self, X, false);
    const auto n = static_cast<std::size_t>(s.values.size());
    vb::DoubleArray labels = vb::new_doubles(n);
    ca::zscore_labels(s.values.data(), n, vb::to_real(self.attr("train_mean_")), vb::to_real(self.attr("train_std_")),
                      vb::label_threshold(self.attr("anomaly_threshold"), "anomaly_threshold", vb::shown_name(self),
                                          "set_params(anomaly_threshold=...)"), labels.mutable_data());
    for (std::size_t i = 0; i < n; ++i)
        if (s.zero[i]) labels.mutable_data()[i] = 1.0;
    return labels;
}

py::object anomaly_score(py::object self, py::object X, py::object call_from_training) {
    return score_rows(self, X, vb::truth(call_from_training)).values;
}

// The caller's X meets the fitted names here, where the caller's call is.
py::object decision_function(py::object self, py::object X) {
    self.attr("_check_is_fitted")();
    vb::check_feature_names(self, X);
    return self.attr("anomaly_score")(X);
}

py::object get_training_error(py::object self) { return self.attr("train_score_"); }

}  // namespace
}  // namespace velmora::proximity_scorer

PYBIND11_MODULE(proximity_scorer, m) {
    using namespace velmora::proximity_scorer;
    this_module.set(m);
    m.attr("NearestNeighbors") = vb::import_attr("sklearn.neighbors", "NearestNeighbors");
    m.attr("check_is_fitted") = vb::import_attr("sklearn.utils.validation", "check_is_fitted");
    vb::ClassBuilder(
        m, "ProximityScorerAnomalyModel",
        {vb::import_attr("sklearn.base", "BaseEstimator"), vb::import_attr("sklearn.base", "ClassifierMixin")})
        .doc(
            "Unsupervised anomaly scorer: the score of a row is the natural log of its mean distance\n"
            "to its n_neighbors nearest training rows; a row is anomalous (-1.0) when its score lies\n"
            "at least anomaly_threshold training standard deviations from the training scores' mean.\n"
            "mode \"efficient\" also counts the other rows of the scored batch as neighbours; any\n"
            "other mode is refused.")
        .init({vb::arg("n_neighbors", 10), vb::arg("anomaly_threshold", 2.0), vb::arg("mode", "default")}, &init)
        .method("set_params", {vb::starstar("kwarg")}, &set_params,
                "Sets n_neighbors (a new, unfitted neighbour index), anomaly_threshold and mode;\n"
                "any other key raises ValueError.  Returns the model.")
        .method("_pre_fit", {}, &pre_fit)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Indexes the training rows and keeps their scores (each row's distance to itself\n"
                "left out), their mean and standard deviation.")
        .method("_check_is_fitted", {}, &check_fitted)
        .method("predict", {vb::arg("X"), vb::arg("y", py::none())}, &predict,
                "Labels: 1.0 for a normal row, -1.0 for an anomalous one.  A row that coincides with\n"
                "its neighbours is normal.")
        .method("anomaly_score", {vb::arg("X"), vb::arg("call_from_training", false)}, &anomaly_score,
                "One score per row: ln of the mean distance to the nearest training rows (larger is\n"
                "farther).  A row at distance 0 from its neighbours gets the lowest finite score seen.")
        .method("decision_function", {vb::arg("X")}, &decision_function, "The same as anomaly_score(X).")
        .method("get_training_error", {}, &get_training_error, "The training rows' scores.")
        .finish();
}
