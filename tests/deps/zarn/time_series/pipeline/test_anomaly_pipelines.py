"""The anomaly pipelines behind the runner's families: the injected rows score highest,
prediction types, scoring methods and the estimator protocol."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from velmora.deps.zarn.preprocessing.transformer import DataStationarizer
from velmora.deps.zarn.time_series.pipeline import DeepAD, PredAD, WindowAD
from velmora.deps.zarn.time_series.utils.reconstructad_pipeline_collection import get_reconstructad_anomaly_estimator
from velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection import get_relationshipad_anomaly_estimator
from velmora.deps.zarn.time_series.utils.tsp_pipeline_collection import generate_tsp_models
from velmora.deps.zarn.time_series.utils.types import TSPDAGType
from velmora.deps.zarn.time_series.utils.windowad_pipeline_collection import get_windowad_anomaly_estimator

N = 300
HIT = (200, 250)


@pytest.fixture(scope="module")
def X(planted_waves):
    return planted_waves


def flagged(labels, rows=N):
    return set((np.where(np.asarray(labels) == -1)[0] + rows - len(labels)).tolist())


@pytest.mark.parametrize(
    "make",
    [
        *[lambda e=e: get_windowad_anomaly_estimator(anomaly_estimator=e, lookback_win=5, target_columns=[0])
          for e in ["IsolationForest", "ProximityScorer", "SyntheticRandomForestTrainer", "MinCovDet", "AnomalyEnsembler"]],
        *[lambda e=e: get_reconstructad_anomaly_estimator(feature_columns=[0, 1], anomaly_estimator=e, lookback_win=5)
          for e in ["DNN_AutoEncoder", "Seq2seq_AutoEncoder", "CNN_AutoEncoder", "DNN_VariationalAutoEncoder"]],
    ],
    ids=["IsolationForest", "ProximityScorer", "NSA", "MinCovDet", "AnomalyEnsembler", "DNN_AE", "SEQ2SEQ", "CNN", "DNN_VAE"],
)
def test_window_and_reconstruction_pipelines_flag_the_injected_rows(X, make):
    p = make().fit(X)
    labels = p.predict(None, prediction_type="batch")
    assert len(labels) == N - 4 and labels.dtype == np.int64
    # A row's label is that of the window of 5 rows ending at it: a window holding each
    # injected row is flagged.
    assert all(flagged(labels) & set(range(h, h + 5)) for h in HIT)
    scores, thresholds = p.anomaly_score(None, return_threshold=True, prediction_type="batch")
    assert scores.shape == thresholds.shape == (N - 4,) and scores.dtype == np.float64


@pytest.mark.parametrize("estimator, features, window", [
    ("DNN_VariationalAutoEncoder", [0, 1], 3),  # one network per value of a window: 6 warnings a fit
    ("DNN_AutoEncoder", [0], 1),  # a window of one value
])
def test_reconstruction_networks_are_given_their_targets_in_the_shape_they_take(X, estimator, features, window):
    # A target column where a vector is wanted: scikit-learn warned (DataConversionWarning)
    # at every fit of every network, 72 times in one run of the anomaly runner.
    import warnings

    from sklearn.exceptions import DataConversionWarning

    p = get_reconstructad_anomaly_estimator(feature_columns=features, anomaly_estimator=estimator,
                                            lookback_win=window)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        p.fit(X[:, features])
    assert not [w for w in seen if issubclass(w.category, DataConversionWarning)]
    assert p.anomaly_score(None, prediction_type="batch").shape == (N - window + 1,)


@pytest.mark.parametrize("estimator", ["Covariance", "GMM_L0", "GMM_L1", "MachineTranslation"])
def test_relationship_pipelines_rank_the_injected_rows_first(X, estimator):
    p = get_relationshipad_anomaly_estimator(feature_columns=["a", "b"], anomaly_estimator=estimator, scoring_method="iid")
    p.feature_columns = [0, 1]
    p.steps[0][1].feature_columns = [0, 1]
    scores = p.fit(X).anomaly_score(None, prediction_type="batch")
    assert set(np.argsort(-scores)[:2].tolist()) == set(HIT)


def test_prediction_types_and_history(X):
    p = get_windowad_anomaly_estimator(anomaly_estimator="ProximityScorer", lookback_win=5, target_columns=[0])
    p.fit(X[:220])
    new = X[220:]
    assert len(p.predict(new, prediction_type="sliding")) == len(new)  # the kept rows complete the first windows
    assert len(p.predict(new, prediction_type="batch")) == len(new) - 4
    assert len(p.predict(new, prediction_type="recent")) == 10  # observation_window
    assert flagged(p.predict(new, prediction_type="sliding"), rows=220 + len(new)) >= {HIT[1]}
    p.set_anomaly_scoring_params(scoring_method="Contextual-Anomaly", scoring_threshold=10)
    assert len(p.anomaly_score(new, prediction_type="sliding")) == 216 + len(new)


@pytest.mark.parametrize(
    "method", ["iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window", "otsu_label", "z-score", "iqr_label"]
)
def test_every_scoring_method_flags_the_injected_rows(X, method):
    p = get_windowad_anomaly_estimator(lookback_win=1, scoring_method=method, scoring_threshold=10 if method not in ("otsu_label", "z-score", "iqr_label") else 3)
    labels = p.fit(X).predict(None, prediction_type="batch")
    assert set(HIT) <= flagged(labels)


def test_unknown_scoring_method_and_prediction_type(X):
    p = get_windowad_anomaly_estimator(lookback_win=3).fit(X)
    p.set_anomaly_scoring_params(scoring_method="nope")
    with pytest.raises(ValueError, match="scoring_method must be one of"):
        p.predict(None, prediction_type="batch")
    with pytest.raises(ValueError, match="prediction_type must be"):
        p.anomaly_score(X, prediction_type="training")


def test_steps_are_never_fitted_in_place(X):
    p = get_windowad_anomaly_estimator(lookback_win=3)
    p.fit(X)
    assert not hasattr(p.steps[1][1], "estimators_")
    assert hasattr(p.steps_[1][1], "estimators_")


def test_protocol(X):
    p = get_windowad_anomaly_estimator(lookback_win=3)
    with pytest.raises(NotFittedError):
        p.predict(X)
    q = clone(p).fit(X)
    r = pickle.loads(pickle.dumps(q))
    # the copy scores new rows, and the training rows (X None), as the pipeline pickled does
    new = X.copy()
    np.testing.assert_array_equal(r.anomaly_score(new, prediction_type="sliding"), q.anomaly_score(new, prediction_type="sliding"))
    np.testing.assert_array_equal(r.anomaly_score(None, prediction_type="sliding"), q.anomaly_score(None, prediction_type="sliding"))
    with pytest.raises(ValueError, match="needs at least 4 rows"):
        clone(p).fit(X[:3])
    with pytest.raises(ValueError, match="lookback_win must be a positive integer"):
        WindowAD(steps=p.steps, lookback_win=0).fit(X)


def test_forecast_search_and_prediction_error_models(X):
    data = np.c_[np.arange(N, dtype=float), X]
    ranked, explored = generate_tsp_models(X=data, feature_columns=[1, 2], target_columns=[1], lookback_win=5,
                                           dag_type=TSPDAGType.BENCHMARK_ML)
    assert [e[0] for e in explored] == ["ridge", "random_forest", "extra_trees"]
    assert [r[1] for r in ranked] == sorted(r[1] for r in ranked)
    members = [PredAD(steps=r[0].steps, lookback_win=5, feature_columns=[1, 2], target_columns=[1]) for r in ranked]
    single = members[0].fit(data)
    assert HIT[0] in flagged(single.predict(None, prediction_type="batch"))
    deep = DeepAD(steps=members).fit(data)
    assert HIT[0] in flagged(deep.predict(None, prediction_type="batch"))
    _, none_started = generate_tsp_models(X=data, feature_columns=[1, 2], target_columns=[1], lookback_win=5,
                                          dag_type=TSPDAGType.STATS, total_execution_time=0)
    assert all(np.isnan(score) for _, score in none_started)


def test_stationarizer_differences_trending_columns_only():
    t = np.arange(100.0)
    X = np.c_[t, np.sin(t)]
    out = DataStationarizer().fit_transform(X)
    assert out.shape == (99, 2)
    np.testing.assert_allclose(out[:, 0], 1.0)
    np.testing.assert_allclose(out[:, 1], X[1:, 1])
    same = DataStationarizer(feature_columns=[1]).fit_transform(X)
    assert same.shape == (100, 2)


def _clean_hours(rows=1500, seed=5):
    """Hourly load of a day's cycle and a half-day cycle, with noise: nothing anomalous."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    return np.c_[20 + 4 * np.cos(2 * np.pi * t / 24) + 0.4 * rng.normal(size=rows),
                 5 + np.sin(2 * np.pi * t / 12) + 0.2 * rng.normal(size=rows)]


def _forecaster(regressor):
    from velmora.deps.zarn.preprocessing.ts_transformer import Flatten

    return PredAD(steps=[("Flatten", Flatten(pred_win=0)), ("regressor", regressor)], lookback_win=12)


@pytest.mark.parametrize("make", [
    lambda: _forecaster(__import__("sklearn.ensemble", fromlist=["x"]).ExtraTreesRegressor(
        n_estimators=50, min_samples_leaf=2, random_state=0)),
    lambda: _forecaster(__import__("sklearn.ensemble", fromlist=["x"]).RandomForestRegressor(
        n_estimators=50, random_state=0)),
    lambda: _forecaster(__import__("sklearn.linear_model", fromlist=["x"]).Ridge()),
    lambda: DeepAD(steps=[_forecaster(__import__("sklearn.ensemble", fromlist=["x"]).ExtraTreesRegressor(
        n_estimators=30, random_state=0)), _forecaster(__import__("sklearn.linear_model", fromlist=["x"]).Ridge())]),
    *[lambda e=e: get_windowad_anomaly_estimator(anomaly_estimator=e, lookback_win=12)
      for e in ["IsolationForest", "ProximityScorer", "SyntheticRandomForestTrainer", "MinCovDet", "AnomalyEnsembler"]],
], ids=["ExtraTrees", "RandomForest", "Ridge", "DeepAD", "IsolationForest", "ProximityScorer", "NSA", "MinCovDet",
        "AnomalyEnsembler"])
def test_clean_rows_are_judged_against_scores_of_rows_the_model_had_not_seen(make):
    """A forest forecasts its own training windows almost exactly: judged against those
    errors, half of any clean new data was flagged (a window's neighbours in time are near
    copies of it, so the nearest-neighbour and forest scorers erred the same way).  The
    thresholds come from the training rows scored by copies fitted without them; a
    forecaster still finds a planted fault."""
    data = _clean_hours()
    train, new = data[:1000], data[1000:].copy()
    model = make().fit(train)
    labels = model.predict(new, prediction_type="sliding")
    assert np.mean(labels == -1) <= 0.05
    if isinstance(model, (PredAD, DeepAD)):
        new[300, 0] += 4
        assert model.predict(new, prediction_type="sliding")[300] == -1


def test_a_forecaster_scores_its_training_rows_by_errors_on_rows_it_had_not_seen():
    """Scored with X None, the training rows' errors are those of copies fitted without them:
    a clean training set is mostly normal, a fault inside it stands out."""
    from sklearn.ensemble import ExtraTreesRegressor

    data = _clean_hours(900, seed=8)
    data[600, 1] -= 5
    model = _forecaster(ExtraTreesRegressor(n_estimators=50, random_state=0)).fit(data)
    labels = model.predict(None, prediction_type="batch")
    assert len(labels) == len(data) - 12
    assert np.mean(labels == -1) <= 0.05 and labels[600 - 12] == -1
    flatten, forest = model.steps_[0][1], model.steps_[1][1]
    windows = flatten.transform(data)[0][:-1]
    in_sample = np.abs(forest.predict(windows) - data[12:])
    assert np.median(model.train_scores_) > 2 * np.median(in_sample)
    # The training data given as X is scored as with X None: by the copies' errors.
    np.testing.assert_array_equal(model.raw_anomaly_score(data, prediction_type="batch"), model.train_scores_)


def _sine(rows, spikes=(), height=20.0, seed=0):
    rng = np.random.default_rng(seed)
    v = np.sin(2 * np.pi * np.arange(rows) / 24) + 0.1 * rng.normal(size=rows)
    for row in spikes:
        v[row] += height
    return v.reshape(-1, 1)


def _trees(**settings):
    from sklearn.ensemble import ExtraTreesRegressor
    from velmora.deps.zarn.preprocessing.ts_transformer import Flatten

    return PredAD(steps=[("Flatten", Flatten(pred_win=0)), ("trees", ExtraTreesRegressor(n_estimators=10, random_state=0))],
                  **settings)


@pytest.mark.parametrize("row", [60, 150, 230])
@pytest.mark.parametrize("height", [5.0, 40.0])
def test_a_spike_among_the_training_rows_is_flagged_when_they_are_scored_again(row, height):
    """Scored as X, the training rows were forecast by the model fitted on them, which had
    learnt the spike (extra trees forecast their own training samples exactly): the spike,
    dozens of noise deviations high, was never flagged, while X None or the same spike in new
    rows was.  Every prediction type now scores a training sample by the copy that had not
    seen it; the clean rows stay normal."""
    X = _sine(300, [row], height)
    model = _trees(scoring_method="otsu_label", scoring_threshold=10).fit(X)
    for kind in ("sliding", "batch"):
        labels = model.predict(X, prediction_type=kind)
        assert flagged(labels, 300) == {row}
        np.testing.assert_array_equal(model.anomaly_score(X, prediction_type=kind),
                                      model.anomaly_score(None, prediction_type=kind))
    assert model.predict(X[: row + 5], prediction_type="batch")[row - 10] == -1  # a part of them too


def test_a_spike_learnt_as_a_target_does_not_flag_other_rows():
    """A forest fitted on a spike forecasts it, in part, for other windows; judged by a scale
    without the spike, those rows would be flagged.  The final step is fitted again without
    samples whose held-out error stands far above the rest."""
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote

    X = _sine(260, [150], 40.0)
    model = GroveVote().fit(X)
    assert flagged(model.predict(X, prediction_type="sliding"), 260) == {150}
    assert flagged(model.predict(None, prediction_type="sliding"), 260) == {150}


@pytest.mark.parametrize("spikes", [(), (400,)])
def test_a_series_forecast_exactly_flags_only_its_spike(spikes):
    """A noise-free sine is forecast exactly by the forest: most held-out errors are 0 up to
    rounding, so every error above rounding stood 'far above' the rest, was set aside, and the
    scale left flagged the folds' edges (53 of 590 training rows, 5 of 100 new ones)."""
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote

    v = np.sin(2 * np.pi * np.arange(700) / 24)
    X = v[:600].copy().reshape(-1, 1)
    X[list(spikes)] += 20.0
    model = GroveVote().fit(X)
    found = flagged(model.predict(X, prediction_type="sliding"), 600)
    assert set(spikes) <= found and len(found - set(spikes)) <= 2
    assert not np.any(np.asarray(model.predict(v[600:].reshape(-1, 1), prediction_type="sliding")) == -1)


@pytest.mark.parametrize("method, rows, spikes, others", [
    # 80 rows: a spike's own score widened mean + 10 sd past itself (10 > sqrt(68))
    ("otsu_label", 80, (50,), 0),
    # one training row in a hundred spiking: mean + 10 sd passed them all
    ("otsu_label", 300, (60, 150, 240), 0),
    # the observation window of scores before a spike held the spike before it
    ("Sliding-Window", 220, (200, 204), None),
])
def test_a_scale_is_not_widened_by_the_anomalies_it_judges(method, rows, spikes, others):
    X = _sine(rows, spikes, 20.0)
    model = _trees(scoring_method=method, scoring_threshold=10).fit(X)
    found = flagged(model.predict(None, prediction_type="sliding"), rows)
    assert set(spikes) <= found
    if others is not None:
        assert len(found - set(spikes)) <= others


def test_the_runners_prediction_family_leaves_clean_windows_normal():
    pd = pytest.importorskip("pandas")
    from velmora.deps.zarn.time_series.surge_console import surge_console_wrapper

    rows = 2000
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"Time": pd.date_range("2024-01-01", periods=rows, freq="h"),
                          "value": 10 + 3 * np.sin(2 * np.pi * np.arange(rows) / 24) + 0.3 * rng.normal(size=rows)})
    result = surge_console_wrapper(frame, algorithm_type="PredAD", lookback_win=12, execution_mode="Stream",
                                   train_test_split_ratio=0.3, prediction_type="sliding", time_column="Time",
                                   feature_columns=["value"], target_columns=["value"])
    labels = [label for record in result["result"] for label in record["value"]["anomaly_label"]]
    assert len(labels) == 600 and np.mean(np.equal(labels, -1)) <= 0.05


def relationship_pair(names, scale):
    from velmora.deps.marlo_ts.blocks.transformers import TSStandardScaler
    from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
    from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel
    model = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.5), scale=scale, sliding_window_size=0)
    return WindowAD(steps=[(names[0], TSStandardScaler()), (names[1], model)], lookback_win=1,
                    scoring_method="iid", scoring_threshold=10)


@pytest.mark.parametrize("names", [("scaler", "GMM_L1"), ("scaler", "GMM_L0")])
def test_a_scale_the_user_set_on_the_relationship_pair_is_kept(names):
    """A WindowAD of the user's own whose steps are named as the anomaly runner's pair was
    fitted and scored as scale=False while get_params said True; named otherwise it kept
    True.  Only a pipeline the runner's collection of an earlier release built so is
    rewritten (tests/pickles/test_previous_release.py)."""
    import warnings
    from sklearn.datasets import load_diabetes
    rows = load_diabetes().data[:, [2, 3, 8]]
    train, new = rows[:300], rows[300:340]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mine = relationship_pair(names, True).fit(train)
        other = relationship_pair(("std", "ggm"), True).fit(train)
        unscaled = clone(mine).set_params(**{f"{names[1]}__scale": False}).fit(train)
        scores = mine.raw_anomaly_score(new, prediction_type="batch")
    assert mine.steps_[-1][1].scale is True and mine.get_params()[f"{names[1]}__scale"] is True
    np.testing.assert_allclose(scores, other.raw_anomaly_score(new, prediction_type="batch"), rtol=1e-12)
    # the two settings of a grid are two models: the batch standardised by its own means scores otherwise
    assert not np.allclose(scores, unscaled.raw_anomaly_score(new, prediction_type="batch"))
    assert not [w for w in caught if "earlier release" in str(w.message)]
