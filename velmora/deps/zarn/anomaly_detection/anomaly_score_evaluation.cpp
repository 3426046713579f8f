// velmora.deps.zarn.anomaly_detection.anomaly_score_evaluation: grades anomaly scores
// against known labels.  Per-attribute scores (rows x attributes) are first reduced to one
// score per row ("average": the mean of the row's scores; "topk": the mean of its k largest),
// rows without a score (NaN) are left out, a threshold is chosen on the first
// score_validation share of the rows (the one of best F1 of the anomalous class), and the
// metric is taken on the remaining rows (all rows when none remain).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::anomaly_score_evaluation {
// Turns scores and labels into one number, keeping its settings and the last chosen threshold as
// attributes of the Python object. The constructor checks the settings and stores them; grading
// reads them back, reduces the scores, drops unscored rows together with their labels and cuts the
// rest by position, without shuffling. The same F1 routine picks the threshold on the first part
// and, for "anomaly_f1", grades the second. The two AUC metrics ignore the threshold, yet it is
// still chosen and kept for the getter.
vb::ModuleRef this_module;

namespace {

// One-dimensional input counts as already reduced and comes back unchanged, NaN included, whatever
// the method. For the row {1, NaN, 5, 3}, "average" gives 9 / 3 = 3 and "topk" with 2 gives (5 +
// 3) / 2 = 4.
std::vector<double> row_scores(py::handle scores, const std::string& method, long long topk) {
    vb::DoubleArray a = vb::as_doubles(scores);
    if (a.ndim() == 1) return std::vector<double>(a.data(), a.data() + a.size());
    if (a.ndim() != 2) vb::raise(vb::exc_ValueError(), "anomaly scores must be one- or two-dimensional");
    const auto n = static_cast<std::size_t>(a.shape(0)), d = static_cast<std::size_t>(a.shape(1));
    // Starting from NaN lets a row with no usable value stay marked as unscored, which the caller
    // relies on to drop it.
    std::vector<double> out(n, std::nan("")), row;
    for (std::size_t i = 0; i < n; ++i) {
        row.clear();
        for (std::size_t j = 0; j < d; ++j)
            if (!std::isnan(a.data()[i * d + j])) row.push_back(a.data()[i * d + j]);
        if (row.empty()) continue;
        std::size_t keep = row.size();
        if (method == "topk") {
            // Capped at the values present, so the sort below stays within the row and the mean is
            // never diluted by missing attributes.
            keep = std::min<std::size_t>(keep, static_cast<std::size_t>(topk));
            std::partial_sort(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keep), row.end(),
                              std::greater<double>());
        }
        double s = 0.0;
        for (std::size_t j = 0; j < keep; ++j) s += row[j];
        out[i] = s / static_cast<double>(keep);
    }
    return out;
}

// The two vectors run in parallel. A score equal to the threshold counts as flagged, so a
// threshold taken from the scores flags at least its own row.
double f1_at(const std::vector<double>& s, const std::vector<char>& anomalous, double threshold) {
    std::size_t tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool flagged = s[i] >= threshold;
        if (flagged && anomalous[i])
            ++tp;
        else if (flagged)
            ++fp;
        else if (anomalous[i])
            ++fn;
    }
    // With no true positive the result is 0, which also avoids 0 / 0 when nothing is flagged or
    // anomalous. Example: tp = 2, fp = 1, fn = 1 gives 4 / 6, about 0.67.
    return tp == 0 ? 0.0 : 2.0 * tp / (2.0 * tp + fp + fn);
}

// All checks come before the first attribute is set, so a refused call stores nothing.
py::object init(py::object self, py::object method, py::object metric, py::object topk, py::object validation) {
    if (!vb::is_text(method, "average") && !vb::is_text(method, "topk"))
        vb::raise(vb::exc_ValueError(),
                  "scoring_method must be \"average\" or \"topk\", got " + py::repr(method).cast<std::string>());
    const char* metrics[] = {"roc_auc", "anomaly_f1", "anomaly_acc", "pr_auc"};
    bool known = false;
    for (const char* m : metrics) known = known || vb::is_text(metric, m);
    if (!known)
        vb::raise(vb::exc_ValueError(),
                  "scoring_metric must be one of \"roc_auc\", \"anomaly_f1\", \"anomaly_acc\", \"pr_auc\", got " +
                      py::repr(metric).cast<std::string>());
    long long k = 0;  // a count of any integer type
    // The count is checked for "topk" only; with "average" any value is accepted and stored.
    if (vb::is_text(method, "topk") && (!vb::try_index(topk, k) || k < 1))
        vb::raise(vb::exc_ValueError(),
                  "scoring_topk_param must be a positive integer, got " + py::repr(topk).cast<std::string>());
    const double v = vb::to_real(validation);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(v > 0.0 && v < 1.0))
        vb::raise(vb::exc_ValueError(),
                  "score_validation must lie between 0 and 1, got " + py::repr(validation).cast<std::string>());
    self.attr("scoring_method") = method;
    self.attr("scoring_metric") = metric;
    self.attr("scoring_topk_param") = topk;
    self.attr("score_validation") = validation;
    self.attr("best_thresholds_") = py::none();
    return py::none();
}

py::object score(py::object self, py::object anomaly_scores, py::object labels) {
    const std::string method = py::str(self.attr("scoring_method"));
    const std::string metric = py::str(self.attr("scoring_metric"));
    const long long topk = method == "topk" ? vb::to_index(self.attr("scoring_topk_param")) : 0;
    // Cleared before scores and labels are examined, so a grading that fails there does not leave
    // the previous threshold on show.
    self.attr("best_thresholds_") = py::none();
    std::vector<double> all = row_scores(anomaly_scores, method, topk);
    if (labels.is_none()) vb::raise(vb::exc_ValueError(), "labels are needed to grade anomaly scores");
    vb::DoubleArray y = vb::as_doubles(labels);
    if (static_cast<std::size_t>(y.size()) != all.size())
        vb::raise(vb::exc_ValueError(), "there are " + std::to_string(y.size()) + " labels for " +
                                            std::to_string(all.size()) + " rows of scores");
    std::vector<double> s;
    std::vector<char> anomalous;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double l = y.data()[i];
        // Checked before the NaN skip, so a bad label is refused even on a row without a score; a
        // NaN label is refused here as well.
        if (l != 1.0 && l != -1.0) vb::raise(vb::exc_ValueError(), "labels must be 1 (normal) or -1 (anomalous)");
        if (std::isnan(all[i])) continue;  // rows without a score (a window's first rows)
        s.push_back(all[i]);
        anomalous.push_back(l == -1.0 ? 1 : 0);
    }
    if (s.empty()) vb::raise(vb::exc_ValueError(), "no row has a score to grade");
    // Rounding up puts at least one row in the validation part: 5 rows at 0.5 give ceil(2.5) = 3
    // for validation and 2 for grading.
    const auto split =
        static_cast<std::size_t>(std::ceil(vb::to_real(self.attr("score_validation")) * static_cast<double>(s.size())));
    const std::vector<double> sv(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<char> av(anomalous.begin(), anomalous.begin() + static_cast<std::ptrdiff_t>(split));
    // The threshold of best F1 on the validation rows (the highest among equals).
    std::vector<double> candidates(sv);
    std::sort(candidates.begin(), candidates.end(), std::greater<double>());
    // Starting below any F1 makes the first candidate win at once. If the validation rows hold no
    // anomaly, every F1 is 0 and the highest score stays the threshold.
    double best = candidates.empty() ? s.front() : candidates.front(), best_f1 = -1.0;
    // Only observed scores need trying, since the flagged set changes nowhere else. Scores 0.9,
    // 0.7, 0.4 with the first two anomalous give F1 0.67, 1.0, 0.8, so 0.7 is kept. Each candidate
    // rescans the validation rows, so the cost grows with their square.
    for (double c : candidates) {
        const double f = f1_at(sv, av, c);
        if (f > best_f1) best_f1 = f, best = c;
    }
    std::vector<double> st(s.begin() + static_cast<std::ptrdiff_t>(split), s.end());
    std::vector<char> at(anomalous.begin() + static_cast<std::ptrdiff_t>(split), anomalous.end());
    // Happens when rounding up takes every row, as with 3 rows at 0.7; the grade then covers the
    // rows that chose the threshold.
    if (st.empty()) st = s, at = anomalous;
    double grade = 0.0;
    if (metric == "anomaly_f1") {
        grade = f1_at(st, at, best);
    } else if (metric == "anomaly_acc") {
        std::size_t right = 0;
        // A row is right when being flagged agrees with being anomalous, so normal rows left
        // unflagged count too.
        for (std::size_t i = 0; i < st.size(); ++i) right += (st[i] >= best) == static_cast<bool>(at[i]);
        grade = static_cast<double>(right) / static_cast<double>(st.size());
    } else {
        bool both = false;
        for (char a : at) both = both || a != at.front();
        if (!both) {
            grade = std::nan("");  // undefined with one class only
        } else {
            py::list yt, ys;
            // The anomalous class is passed as the positive label 1, matching scores where higher
            // means more anomalous.
            for (std::size_t i = 0; i < st.size(); ++i) yt.append(py::int_(at[i] ? 1 : 0)), ys.append(st[i]);
            const char* fn = metric == "roc_auc" ? "roc_auc_score" : "average_precision_score";
            grade = vb::to_real(vb::import("sklearn.metrics").attr(fn)(yt, ys));
        }
    }
    // Stored only once the grade exists, so an error raised by the metric leaves None; a NaN grade
    // still records its threshold.
    self.attr("best_thresholds_") = vb::host_float(best);
    return vb::host_float(grade);
}

py::object get_best_thresholds(py::object self) { return self.attr("best_thresholds_"); }

}  // namespace
}  // namespace velmora::anomaly_score_evaluation

PYBIND11_MODULE(anomaly_score_evaluation, m) {
    using namespace velmora::anomaly_score_evaluation;
    this_module.set(m);
    // GaussianGraphicalModel's set_scoring passes these four settings by position and repeats
    // their defaults, so order and defaults must change in both places.
    vb::ClassBuilder(m, "AnomalyScoreEvaluator")
        .doc(
            "Grades anomaly scores against labels (1 normal, -1 anomalous): per-row reduction\n"
            "(\"average\" or \"topk\"), a threshold of best F1 chosen on the first score_validation\n"
            "share of the scored rows, and the metric (\"roc_auc\", \"anomaly_f1\", \"anomaly_acc\",\n"
            "\"pr_auc\") on the rest.")
        .init({vb::arg("scoring_method", "average"), vb::arg("scoring_metric", "anomaly_f1"),
               vb::arg("scoring_topk_param", 5), vb::arg("score_validation", 0.5)},
              &init)
        .method("score", {vb::arg("anomaly_scores"), vb::arg("test_data_labels")}, &score,
                "The grade of the scores against the labels (a float; NaN for an AUC with one class).")
        .method("get_best_thresholds", {}, &get_best_thresholds,
                "The threshold on the per-row score chosen by the last grading (None before).")
        .finish();
}
