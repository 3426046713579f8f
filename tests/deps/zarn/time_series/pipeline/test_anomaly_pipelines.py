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
    np.testing.assert_array_equal(r.anomaly_score(X, prediction_type="sliding"), q.anomaly_score(X, prediction_type="sliding"))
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
