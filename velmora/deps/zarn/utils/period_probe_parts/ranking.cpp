// Ranking of lookback candidates: each window is scored on a frame of lagged copies of
// the series (F test, mutual information, cross-validated forest error), the scores
// become ranks, and the candidates come back by their mean rank, best first.
#include <cmath>
#include <vector>

#include "common.hpp"
#include "core/numeric/npexact.hpp"
#include "core/stats/lag_matrix.hpp"
#include "core/stats/lookback.hpp"

namespace velmora::period_probe {

namespace cn = velmora::core::numeric;
namespace cs = velmora::core::stats;

namespace {

constexpr std::int64_t kMaxLookBack = 800;      // longer windows are neither scored nor returned
constexpr std::size_t kNumberOfSamples = 3000;  // larger lag frames are sampled down to this

// One score, or NaN when its library call fails in the ordinary way (too few rows,
// non-finite features): a failed score drops the candidate from the ranking instead of
// ending the whole recommendation.
template <class F>
py::object guarded_score(F&& compute) {
    try {
        return compute();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::float_(cn::kNaN);
    }
}

// A step offset far beyond the series leaves no target anywhere; clamp it so that the
// index arithmetic of the lag frame cannot overflow.
std::int64_t clamp_offset(std::int64_t step, std::size_t n) {
    const std::int64_t bound = static_cast<std::int64_t>(n) + 1;
    if (step > bound) return bound;
    if (step < -bound) return -bound;
    return step;
}

}  // namespace

py::object lookback_feature_importance(py::object ts, py::object lookback, py::object step_ahead) {
    // Window lengths and offsets count whole rows.
    const std::int64_t L = vb::to_index(lookback);
    const std::int64_t step = vb::to_index(step_ahead);
    vb::DoubleArray x = series_1d(ts, "ts");
    const std::size_t n = static_cast<std::size_t>(x.size());
    // Windows longer than the series keep no row (the frame still has L columns).
    const std::size_t features = cs::lag_features(L);
    const std::int64_t offset = clamp_offset(step, n);
    std::vector<std::size_t> steps;
    if (features <= n) steps = vb::without_gil(n, [&] { return cs::lag_frame_steps(x.data(), n, features, offset); });
    if (steps.size() > kNumberOfSamples) {
        // The same rows, in the same order, as pandas' sample(n=3000, random_state=1)
        // of the frame; only those rows are built.
        py::object rng = vb::import("numpy").attr("random").attr("RandomState")(1);
        py::object chosen =
            rng.attr("choice")(steps.size(), py::arg("size") = kNumberOfSamples, py::arg("replace") = false);
        auto positions = vb::as_int64s(chosen);
        std::vector<std::size_t> sampled(static_cast<std::size_t>(positions.size()));
        for (std::size_t i = 0; i < sampled.size(); ++i)
            sampled[i] = steps[static_cast<std::size_t>(positions.data()[i])];
        steps.swap(sampled);
    }
    cs::LagFrame frame;
    if (!steps.empty())
        frame = vb::without_gil(vb::work_of(steps.size(), features),
                                [&] { return cs::lag_frame_at(x.data(), steps, features, offset); });
    py::object features_2d = frame.rows > 0
                                 ? py::object(vb::to_fortran_matrix(frame.x.data(), frame.rows, frame.features))
                                 : vb::import("numpy").attr("empty")(py::make_tuple(0, features));
    py::object target = vb::to_array(frame.y.data(), frame.rows);
    py::object np = vb::import("numpy");

    // force_finite=False: a constant or perfectly collinear lag column gives a NaN or
    // infinite F statistic, which drops the candidate, rather than a made-up 0 or
    // float max that would rank it.
    py::object f_score = guarded_score([&] {
        py::object stats = this_module.get("f_regression")(features_2d, target, py::arg("force_finite") = false);
        return np.attr("max")(stats[py::int_(0)]);
    });
    py::object mi_score = guarded_score([&] {
        return np.attr("max")(
            this_module.get("mutual_info_regression")(features_2d, target, py::arg("random_state") = 0));
    });
    py::object forest_score = guarded_score([&] {
        py::object forest = this_module.get("RandomForestRegressor")(
            py::arg("n_estimators") = 20, py::arg("max_depth") = 4, py::arg("random_state") = 0);
        py::object scores = this_module.get("cross_val_score")(forest, features_2d, target, py::arg("cv") = 5,
                                                               py::arg("scoring") = "neg_mean_absolute_error");
        return np.attr("mean")(scores);
    });
    py::list record;
    record.append(f_score);
    record.append(mi_score);
    record.append(forest_score);
    record.append(step_ahead);
    record.append(lookback);
    return std::move(record);
}

py::object order_lookback(py::object X, py::object data_column, py::object rec_lookback, py::object n_jobs) {
    // Worker count: -1 is the processor count less one; 0 or less is 1; no cap.
    py::object workers = n_jobs;
    {
        const double requested = vb::to_real(n_jobs);
        const long cpus = this_module.get("cpu_count")().cast<long>();
        const cs::JobChoice c = cs::ranking_n_jobs(requested, cpus);
        if (c.pick != cs::JobPick::Requested) workers = py::int_(c.value);
    }
    py::list kept;
    for (py::handle c : py::iter(rec_lookback))
        if (!vb::lt(py::int_(kMaxLookBack), c)) kept.append(c);
    if (kept.empty()) return std::move(kept);

    py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), data_column)];
    py::object score = this_module.get("lookback_feature_importance");
    py::object delayed = this_module.get("delayed");
    py::list tasks;
    for (py::handle c : kept) tasks.append(delayed(score)(column, py::arg("lookback") = c));
    py::object records = this_module.get("Parallel")(py::arg("n_jobs") = workers)(tasks);
    if (PyObject_Length(records.ptr()) == 0) return std::move(kept);

    py::object pd = vb::import("pandas");
    py::object np = vb::import("numpy");
    py::object frame = pd.attr("DataFrame")(py::list(records));
    py::list infinities;
    infinities.append(np.attr("inf"));
    infinities.append(-np.attr("inf").cast<double>());
    frame = frame.attr("replace")(infinities, np.attr("nan")).attr("dropna")();
    if (PyObject_Length(frame.ptr()) == 0) return std::move(kept);
    // Each score column becomes its ranks (ties share their mean rank), "avg" their
    // mean per candidate; candidates come back by "avg", highest first.
    py::list score_cols;
    for (int col = 0; col < 3; ++col) score_cols.append(py::int_(col));
    py::object avg = frame[score_cols].attr("rank")().attr("mean")(py::arg("axis") = 1);
    avg.attr("name") = py::str("avg");
    py::object order = avg.attr("sort_values")(py::arg("ascending") = false);
    // tolist: the lookbacks come back as Python numbers, as they were given, not numpy scalars.
    return frame[py::int_(4)].attr("loc")[order.attr("index")].attr("tolist")();
}

}  // namespace velmora::period_probe
