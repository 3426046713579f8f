"""CadenceModel: the statistical-engine forecaster on the native engine."""

import logging
import math
import pickle
import re
import subprocess
import sys
import types
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

import velmora.tolmar.cadence_models as cm
from velmora.deps.sesko import forecasters
from velmora.tolmar.cadence_models import CadenceModel

ALGORITHMS = [("hw", "additive"), ("hw", "multiplicative"), ("arima", "additive"), ("arma", "additive"),
              ("bats", "additive"), ("autoforecaster", "additive")]


def seasonal(n, start=0):
    t = np.arange(start, start + n, dtype=float)
    return np.column_stack([50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 12), 30 + 2 * np.sin(t / 3.0)])


def exogenous(n):
    t = np.arange(n, dtype=float)
    x1, x2 = np.sin(t / 3.0), (t % 7) - 3.0
    return np.column_stack([x1, x2, 20 + 2 * x1 - 0.5 * x2 + 0.2 * np.cos(1.7 * t)])


class FakeModel:
    """A stand-in engine model: forecasts its last value; switches for failures."""

    def __init__(self, log, never_ready=False, forecast=None, fail_forecast=False, **kw):
        self.kw, self.log, self.never_ready = kw, log, never_ready
        self.forecast, self.fail_forecast = forecast, fail_forecast
        self.values, self.times, self.resets = [], [], 0

    def update_model(self, a, b):
        if isinstance(a, list):
            self.times += list(a)
            self.values += list(b)
        else:
            self.times.append(a)
            self.values.append(b)

    def is_initialized(self):
        return not self.never_ready and len(self.values) > 0

    def reset_model(self):
        self.resets += 1

    @property
    def last_time_updated(self):
        return self.times[-1] if self.times else -1

    average_interval = 1.0

    def forecast_at(self, t):
        if self.fail_forecast:
            raise RuntimeError("engine failure")
        return self.values[-1] if self.forecast is None else self.forecast

    def forecast_ahead(self, k, row):
        return self.forecast_at(k)


@pytest.fixture
def fake_engine(monkeypatch):
    """Replaces the module's engine by factories that record their keywords."""
    log, options = [], {}

    def factory(kind):
        def make(**kw):
            log.append((kind, kw))
            return FakeModel(log, **options, **kw)
        return make

    kinds = ["hws", "arima", "arma", "bats", "auto", "arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]
    fake = types.SimpleNamespace(forecasters=types.SimpleNamespace(**{k: factory(k) for k in kinds}))
    monkeypatch.setattr(cm, "sesko", fake)
    return types.SimpleNamespace(log=log, options=options)


# ------------------------------------------------------------------ construction and accessors
def test_defaults():
    m = CadenceModel()
    assert (m.algorithm, m.model_name, m.algorithm_type, m.exog_column_indices, m.n_features_, m.n_targets_) == \
        ("hw", "hw", "additive", -1, -1, -1)
    assert m.all_args == {"algorithm": "hw", "algorithm_type": "additive"} and m.log_transformed is True
    assert not hasattr(m, "is_fitted_") and m.name() == "CadenceModel"


@pytest.mark.parametrize("kw, exog, n_features, exogenous_pipeline", [
    (dict(feature_column_indices=[3, 1, 2], target_column_indices=[1]), [2, 3], 2, False),
    (dict(feature_column_indices=[1], target_column_indices=[1]), [], -1, False),
    (dict(feature_column_indices=[1, 2]), -1, -1, False),
    (dict(algorithm="ARIMAX_PALR"), -1, -1, True),
])
def test_exogenous_columns(kw, exog, n_features, exogenous_pipeline):
    m = CadenceModel(**kw)
    assert (m.exog_column_indices, m.n_features_, m.is_exogenous_pipeline_) == (exog, n_features, exogenous_pipeline)


@pytest.mark.parametrize("algorithm", [None, "None"])
def test_missing_algorithm_keeps_the_default(algorithm):
    m = CadenceModel(algorithm=algorithm)
    assert m.algorithm == "hw" and m.all_args["algorithm"] == "hw"


def test_log_transform_keyword_and_set_params():
    m = CadenceModel(log_transformed=True, log_transform=False, min_training_data=0.5)
    assert m.log_transformed is False and m.all_args["log_transform"] is False
    assert m.get_model_params() is m.all_args
    assert CadenceModel.get_exogenous_modelnames() is cm.EXOGENOUS_MODELS is m.get_exogenous_modelnames()


def test_get_params_clone_repr_keep_engine_keywords():
    m = CadenceModel("arima", min_training_data=30, use_full_error_history=True)
    c = clone(m)
    assert c.all_args == m.all_args and c.get_params()["min_training_data"] == 30
    assert "min_training_data=30" in repr(m)


@pytest.mark.parametrize("name, params, expected", [
    ("hw", dict(algorithm_type="additive", is_season_length=False, number_of_samples=100), "st_6"),
    ("HW", dict(algorithm_type="ADDITIVE", is_season_length=False, number_of_samples=100), "st_6"),
    ("hw", dict(algorithm_type="multiplicative", is_season_length=False, number_of_samples=0), "st_7"),
    ("hw", dict(algorithm_type="additive", compute_seasonality=False, use_full_error_history=False,
                is_season_length=False, number_of_samples=50), "st_16"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False), "st_2"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, use_full_error_history=False), "st_"),
    ("hw", dict(algorithm_type="additive", compute_seasonality=False, use_full_error_history=0), "st_"),
    ("bats", {}, "st_"), ("bats", dict(box_cox_transform=False), "st_3"), ("bats", dict(box_cox_transform=True), "st_"),
    ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=-1.0), "st_4"),
    ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=0), "st_"),
    ("arima", dict(use_full_error_history=True, force_model=False, min_training_data=-1), "st_"),
    ("AutoForecaster", {}, "st_5"), ("arma", dict(algorithm_type="additive"), "st_"), ("arimax_palr", {}, "st_"),
])
def test_model_id(name, params, expected):
    assert CadenceModel.get_model_id(name, **params) == expected


def test_model_id_needs_hw_type():
    with pytest.raises(AttributeError):
        CadenceModel.get_model_id("hw")


# ------------------------------------------------------------------ factory
@pytest.mark.parametrize("algorithm, kw, N, kind, passed", [
    ("hw", dict(min_training_data=0.995), 200, "hws", dict(is_season_length=False, number_of_samples=200,
                                                              algorithm_type="additive", log_offset=2.0)),
    ("hw", dict(min_training_data=0.9), 200, "hws", dict(is_season_length=False, number_of_samples=180,
                                                            algorithm_type="additive", log_offset=2.0)),
    ("hw", dict(min_training_data=2000000), 200, "hws", dict(is_season_length=False, number_of_samples=1000000,
                                                                algorithm_type="additive", log_offset=2.0)),
    ("hw", dict(min_training_data=0.29), 100, "hws", dict(is_season_length=False, number_of_samples=28,
                                                             algorithm_type="additive", log_offset=2.0)),
    ("hw", dict(samples_per_season=0.8, error_history_length=0.001), 100, "hws",
     dict(samples_per_season=50, algorithm_type="additive", error_history_length=2, initial_training_seasons=2, log_offset=2.0)),
    ("hw", dict(samples_per_season=12), 100, "hws",
     dict(samples_per_season=12, algorithm_type="additive", initial_training_seasons=8, log_offset=2.0)),
    ("arima", {}, 100, "arima", dict(min_training_data=99, log_offset=2.0)),
    ("arima", {}, 1, "arima", dict(min_training_data=-1, log_offset=2.0)),
    ("arima", dict(error_horizon_length=0.001, min_training_data=30), 100, "arima",
     dict(error_horizon_length=2, min_training_data=30, log_offset=2.0)),
    ("arma", {}, 1, "arma", dict(min_training_data=-1)),
    ("bats", {}, 100, "bats", dict(training_sample_size=99, log_offset=2.0)),
    ("bats", {}, 1, "bats", dict(training_sample_size=0, log_offset=2.0)),
    ("bats", dict(training_sample_size=None), None, "bats", dict(training_sample_size=8, log_offset=2.0)),
    ("AutoForecaster", {}, 100, "auto", dict(min_training_data=99, log_offset=2.0)),
    ("autoforecaster", {}, 5, "auto", dict(min_training_data=8, log_offset=2.0)),
    ("arimax", dict(diff_eta=None), 10, "arimax", dict(disable_difference=False, difference_all_data=True,
                                                       diff_eta=None)),
])
def test_factory_arguments(fake_engine, algorithm, kw, N, kind, passed):
    """Holt-Winters, BATS, ARIMA and the automatic model are told the offset of the log
    transform (on by default), so that they weigh their forecasts on the values given."""
    m = CadenceModel(algorithm=algorithm)
    m._totalsamples = N
    m._getModel(algorithm=algorithm, algorithm_type=m.algorithm_type if algorithm == "hw" else None, **kw)
    got_kind, got = fake_engine.log[-1]
    assert got_kind == kind and got == passed


def test_factory_identity_and_defaults_written(fake_engine):
    m = CadenceModel()
    m._totalsamples = 100
    m._getModel(**m.all_args)
    assert m.model_name == "hw_additive" and m.model_id == "st_"
    assert m.model_description == "hw_" + str({"algorithm_type": "additive", "samples_per_season": 25,
                                                "initial_training_seasons": 4})
    assert m.all_args["samples_per_season"] == 25 and m.all_args["initial_training_seasons"] == 4


@pytest.mark.parametrize("algorithm", ["auto", "holtwinters"])
def test_factory_unknown_algorithm(algorithm):
    with pytest.raises(ValueError, match="forecasting algorithm is not supported"):
        CadenceModel()._getModel(algorithm=algorithm)


# ------------------------------------------------------------------ fit and predict on the native engine
@pytest.mark.parametrize("algorithm, algorithm_type", ALGORITHMS)
def test_fit_forecast_sliding(algorithm, algorithm_type):
    X = seasonal(130)
    m = CadenceModel(algorithm=algorithm, algorithm_type=algorithm_type, prediction_horizon=3)
    m.fit(X[:100])
    assert m.is_fitted_ and m._timestamps == list(range(100)) and m.n_targets_ == 2 and len(m.model) == 2
    ahead = m.predict()
    assert ahead.shape == (3, 2) and np.isfinite(ahead).all()
    assert np.abs(ahead - X[100:103]).max() < 8  # a believable forecast of a smooth series
    after = m.predict(X[100:105])
    assert after.shape == (3, 2) and np.array_equal(after, m.predict(X[100:105]))  # copies, fitted models untouched
    sliding = m.predict(X[100:105], prediction_type="SLIDING_WINDOW")
    assert sliding.shape == (15, 2) and np.allclose(sliding[:3], ahead)
    multi = m.predict(X[100:110], prediction_horizon=3, prediction_type="sliding_window")
    assert multi.shape == (24, 2)
    assert m.predict(X[100:102], prediction_horizon=3, prediction_type="sliding_window").shape == (3, 2)


def test_refit_adopts_updated_copies():
    X = seasonal(130)
    m = CadenceModel(algorithm="arima", prediction_horizon=2).fit(X[:100])
    expected = m.predict(X[100:110])
    m.fit(X[100:110])
    assert np.allclose(m.predict(), expected) and m._timestamps == list(range(100))


def test_time_column_and_target_order():
    X = seasonal(80)
    X = np.column_stack([np.arange(80) * 10 + 0.9, X])
    m = CadenceModel(ts_icol_loc=[0], target_column_indices=[2, 1], prediction_horizon=2).fit(X)
    assert m._timestamps[:3] == [0, 10, 20] and m.n_targets_ == 2 and m.get_train_interval() == 10
    assert m.get_last_updated() == 790 and m.get_train_size() == 791


@pytest.mark.parametrize("ts", [[3], [-1]])
def test_time_column_outside(ts):
    with pytest.raises(RuntimeError, match=f"position {ts[0]} is outside"):
        CadenceModel(ts_icol_loc=ts).fit(seasonal(20))


def test_log_transform_switched_off_below_minus_two():
    X = seasonal(60) - 40
    X[5, 0] = -2.5
    m = CadenceModel(prediction_horizon=1).fit(X)
    assert m.log_transformed is False and m.is_fitted_
    # the engine model is not told of a transform that did not take place
    assert "fitted on" not in repr(m.model[0])
    assert "fitted on" in repr(CadenceModel(prediction_horizon=1).fit(seasonal(60)).model[0])


def hourly_counts(days, scale, rng):
    """Hourly counts (Poisson draws) of a day with morning and evening peaks on working
    days and a midday hump at weekends, near nothing at night, and a level that wanders
    from day to day."""
    hour = np.arange(24)
    work = 0.01 + np.exp(-0.5 * ((hour - 8) / 1.2) ** 2) + 0.35 * np.exp(-0.5 * ((hour - 13) / 3) ** 2) \
        + 1.1 * np.exp(-0.5 * ((hour - 17.5) / 1.5) ** 2)
    rest = 0.01 + 0.8 * np.exp(-0.5 * ((hour - 14) / 3.5) ** 2)
    first, level = rng.integers(7), 0.0
    days_shape = []
    for d in range(days):
        level = 0.7 * level + rng.normal(scale=0.2)
        days_shape.append((work if (first + d) % 7 < 5 else rest) * np.exp(level))
    return rng.poisson(scale * np.concatenate(days_shape)).astype(float)


@pytest.mark.parametrize("algorithm", ["hw", "bats"])
def test_the_log_scale_keeps_hourly_counts_within_reach_of_the_data(algorithm):
    """On ln(v + 2) a week of hourly counts that are near nothing at night gave Holt-Winters
    a level that followed every observation: a quiet Sunday night set the level of the
    day after, and Monday came out at several times the busiest hour seen (BATS the same
    through its ARMA errors).  Holt-Winters now weighs a season on the counts themselves
    as well, chosen by its errors of the counts, and both leave out structures whose
    forecasts run far beyond the data."""
    rng = np.random.default_rng(3)
    errors = {True: [], False: []}
    for _ in range(40):
        y = hourly_counts(8, np.exp(rng.uniform(np.log(20), np.log(1500))), rng)
        train, test = y[:168], y[168:]
        X = np.column_stack([np.arange(168), train])
        for log in (True, False):
            m = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=24,
                             log_transformed=log).fit(X)
            forecast = np.ravel(m.predict())
            assert forecast.max() <= 2 * train.max(), m.model[0]
            scale = np.abs(train[24:] - train[:-24]).mean()
            errors[log].append(np.abs(forecast - test).mean() / scale)
    assert np.median(errors[True]) <= 1.1 * np.median(errors[False])


def repeating_day(n, rng):
    """Hourly values whose day repeats closely: one or two peaks about an hour wide over a
    base of 10 to 2,000, a daily swing that changes by a few percent, and noise."""
    hour = np.arange(24)
    shape = np.zeros(24)
    for _ in range(rng.integers(1, 3)):
        centre, width = rng.uniform(0, 24), rng.uniform(0.8, 1.5)
        gap = np.minimum(np.abs(hour - centre), 24 - np.abs(hour - centre))
        shape += rng.uniform(0.5, 1.0) * np.exp(-0.5 * (gap / width) ** 2)
    swing = np.repeat(1 + 0.03 * rng.standard_normal(n // 24 + 1), 24)[:n]
    base = np.exp(rng.uniform(np.log(10), np.log(2000)))
    return base * (1 + rng.uniform(2, 30) * shape[np.arange(n) % 24] * swing) * (1 + rng.normal(0, 0.01, n))


def test_arima_follows_a_repeating_daily_shape_as_holt_winters_does():
    """ARIMA carried the day as four harmonics of 24, which miss a peak an hour wide: its
    mean MASE two days ahead was 2.2 against Holt-Winters' 1.0 on these series."""
    rng = np.random.default_rng(6)
    scores = {"arima": [], "hw": []}
    for _ in range(6):
        y = repeating_day(960, rng)
        train, test = y[:-48], y[-48:]
        scale = np.abs(train[24:] - train[:-24]).mean()
        for algorithm in scores:
            forecast = CadenceModel(algorithm=algorithm, prediction_horizon=48).fit(train[:, None]).predict()
            scores[algorithm].append(np.abs(np.ravel(forecast) - test).mean() / scale)
    assert np.mean(scores["arima"]) <= 1.5 * np.mean(scores["hw"]), scores


def additive_day(n, rng):
    """Hourly values of 10 to 30: a daily swing that adds to a level moving in two straight
    pieces, and AR(1) noise."""
    t = np.arange(n)
    swing = rng.uniform(4, 10) * np.clip(np.sin(np.pi * (t % 24 - rng.uniform(5, 8)) / 12), 0, None) ** 1.5
    cut = rng.integers(n // 3, 2 * n // 3)
    level = np.where(t < cut, rng.normal(0, 2) * t / n,
                     rng.normal(0, 2) * cut / n + rng.normal(0, 4) * (t - cut) / n)
    e = np.zeros(n)
    for i in range(1, n):
        e[i] = 0.6 * e[i - 1] + rng.normal(0, 0.3)
    return rng.uniform(10, 14) + swing + level + e


def test_arima_weighs_the_log_transform_on_the_values_given():
    """ARIMA took the log transform as it came: on a daily swing that adds to values of 10
    to 30 its two days ahead erred 10% more than without the transform.  Given the offset,
    it searches the structure on the values too and keeps the one whose held-back
    forecasts of the values err less."""
    rng = np.random.default_rng(3)
    scores = {True: [], False: []}
    for _ in range(8):
        y = additive_day(int(rng.integers(700, 961)), rng)
        train, test = y[:-48], y[-48:]
        scale = np.abs(train[24:] - train[:-24]).mean()
        for log in scores:
            m = CadenceModel(algorithm="arima", prediction_horizon=48, log_transformed=log).fit(train[:, None])
            scores[log].append(np.abs(np.ravel(m.predict()) - test).mean() / scale)
    assert np.mean(scores[True]) <= 1.03 * np.mean(scores[False]), scores


def test_exogenous_fit_and_forecast():
    X = exogenous(130)
    m = CadenceModel(algorithm="arimax", feature_column_indices=[0, 1, 2], target_column_indices=[2],
                     prediction_horizon=2, log_transformed=False).fit(X[:100])
    assert m.is_exogenous_pipeline_ and m.n_features_ == 2 and m.last_exogenous_values == X[99, :2].tolist()
    assert m.get_train_interval() == 1 and m.get_last_updated() == 99
    future = X[100:102, :2]
    out = m.predict(supporting_features=future)
    assert out.shape == (2, 1) and np.abs(out[:, 0] - X[100:102, 2]).max() < 1.0
    longer = m.predict(supporting_features=X[100:110, :2])  # rows beyond the horizon are cut
    assert np.array_equal(longer, out)
    sliding = m.predict(X[100:104], prediction_type="sliding_window", prediction_horizon=1)
    assert sliding.shape == (4, 1) and np.abs(sliding[:, 0] - X[100:104, 2]).max() < 1.0


@pytest.mark.parametrize("kind", ["arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"])
def test_exogenous_kinds(kind):
    X = exogenous(100)
    m = CadenceModel(algorithm=kind, feature_column_indices=[0, 1, 2], target_column_indices=[2]).fit(X)
    assert m.is_fitted_ and np.isfinite(m.predict(supporting_features=X[-3:, :2], prediction_horizon=3)).all()


def test_arimax_without_features():
    X = exogenous(60)[:, 2:]
    m = CadenceModel(algorithm="arimax").fit(X)
    assert m.is_fitted_ and m.predict(prediction_horizon=2).shape == (2, 1)


def test_predict_rejects_nan_and_checks_columns():
    m = CadenceModel(prediction_horizon=2).fit(seasonal(60))
    X = seasonal(5, 60)
    X[2, 1] = np.nan
    for kind in ("forecast", "sliding_window"):
        with pytest.raises(Exception, match="missing values"):
            m.predict(X, prediction_type=kind)
    with pytest.raises(RuntimeError, match="holds 1 target column"):
        m.predict(seasonal(5, 60)[:, :1])
    with pytest.raises(Warning, match="log-transformed"):
        m.predict(seasonal(5, 60) - 100)


def test_predict_not_fitted():
    with pytest.raises(Exception, match="has not been fitted yet"):
        CadenceModel().predict()


# ------------------------------------------------------------------ faults mended, engine failures
def test_non_finite_forecast_stays_nan(fake_engine):
    fake_engine.options["forecast"] = math.inf
    m = CadenceModel(prediction_horizon=2, log_transformed=False).fit(seasonal(30))
    assert np.isnan(m.predict()).all()


def test_failing_forecast_raises_after_logging(fake_engine, caplog):
    fake_engine.options["fail_forecast"] = True
    m = CadenceModel(prediction_horizon=5).fit(seasonal(30))
    with pytest.raises(RuntimeError, match="engine failure"):
        m.predict()
    assert "engine failure" in caplog.text


def test_failed_copy_raises_on_refit(monkeypatch, capsys):
    m = CadenceModel(prediction_horizon=1).fit(seasonal(40))
    models = m.model
    monkeypatch.setattr(cm, "pickle", types.SimpleNamespace(dumps=lambda o: 1 / 0, loads=pickle.loads))
    assert m.get_models_copy() is None and "Model Copy failed" in capsys.readouterr().out
    with pytest.raises(Exception, match="could not be copied"):
        m.fit(seasonal(5, 40))
    assert m.model is models and m.is_fitted_


def test_interrupt_during_fit_is_not_swallowed(monkeypatch):
    m = CadenceModel(algorithm="arima")

    def interrupted(**kw):
        raise KeyboardInterrupt

    monkeypatch.setattr(m, "_getModel", interrupted)
    with pytest.raises(KeyboardInterrupt):
        m.fit(seasonal(80))


# Ctrl-C at every Python function a fit or a prediction calls (numpy's errstate left,
# scikit-learn's checks, logging, the engine's wrappers): SIGINT is raised as the n-th such
# function starts, for each n, and the call must end with KeyboardInterrupt and leave the
# instance as it was.
CTRL_C_PROGRAM = """
import pickle, signal, sys
import numpy as np
from velmora.tolmar.cadence_models import CadenceModel

t = np.arange(2000, dtype=float)
X = (100 + 0.01 * t + 10 * np.sin(2 * np.pi * t / 24)).reshape(-1, 1)
more = X[-5:] + 1.0

def counted(work):
    n = [0]
    def count(frame, event, arg):
        if event == "call":
            n[0] += 1
    sys.setprofile(count)
    try:
        work()
    finally:
        sys.setprofile(None)
    return n[0]

def interrupted_at(work, at):
    n = [0]
    def hook(frame, event, arg):
        if event == "call":
            n[0] += 1
            if n[0] == at:
                sys.setprofile(None)
                signal.raise_signal(signal.SIGINT)
    sys.setprofile(hook)
    try:
        work()
    except KeyboardInterrupt:
        return True
    finally:
        sys.setprofile(None)
    return False

fitted = {}
def make(alg, fit):
    if not fit:
        return CadenceModel(algorithm=alg)
    if alg not in fitted:
        fitted[alg] = pickle.dumps(CadenceModel(algorithm=alg, prediction_horizon=3).fit(X))
    return pickle.loads(fitted[alg])

CASES = {
    "fit": (False, lambda m: m.fit(X)),
    "refit": (True, lambda m: m.fit(more)),
    "fit after reset": (True, lambda m: m.fit(X[:500], _reset_model=True)),
    "predict": (True, lambda m: m.predict()),
    "predict new rows": (True, lambda m: m.predict(more)),
    "sliding window": (True, lambda m: m.predict_sliding_window(more[:3])),
}
for alg in sys.argv[1:]:
    for case, (fit, work) in CASES.items():
        work(make(alg, fit))  # imports and caches of the first call
        m = make(alg, fit)
        total = counted(lambda: work(m))
        for at in range(1, total + 1):
            m = make(alg, fit)
            before = pickle.dumps(m)
            if not interrupted_at(lambda: work(m), at):
                print("returned:", alg, case, at, "of", total)
            elif pickle.dumps(m) != before:
                print("changed:", alg, case, at, "of", total)
print("checked")
"""


@pytest.mark.parametrize("algorithm", ["hw", "bats", "autoforecaster"])
def test_ctrl_c_anywhere_in_a_fit_or_prediction_stops_it(algorithm, with_default_signals):
    done = subprocess.run(with_default_signals([sys.executable, "-c", CTRL_C_PROGRAM, algorithm]), capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines() == ["checked"], done.stdout[-3000:]


def test_factory_failure_fails_the_fit(monkeypatch, caplog):
    monkeypatch.delattr(cm, "sesko")
    with pytest.raises(Exception, match=r"^Failed to Fit Model\.arima: Failed to instantiate Model\. NameError") as e:
        CadenceModel(algorithm="arima").fit(seasonal(10)[:, :1])
    assert isinstance(e.value.__cause__, NameError)
    assert "Failed to instantiate Model." in caplog.text


def test_arima_attempt_sizes(fake_engine, caplog):
    fake_engine.options["never_ready"] = True
    m = CadenceModel(algorithm="arima").fit(seasonal(51)[:, :1])
    sizes = [kw["min_training_data"] for kind, kw in fake_engine.log[1:]]
    assert sizes == [51, 39, 26, 13, -1] and not hasattr(m, "is_fitted_")
    assert caplog.text.count("Failed to train/update Model.") == 1


def test_bats_sizes_written(fake_engine):
    m = CadenceModel(algorithm="bats").fit(np.column_stack([np.linspace(1, 2, 1000)]))
    for key, value in [("error_history_length", 2), ("error_horizon_length", 2), ("min_training_data", 1000),
                       ("training_sample_size", 1000)]:
        assert m.all_args[key] == value


# ------------------------------------------------------------------ multiplicative Holt-Winters start-up
def test_hw_multiplicative_first_fraction(fake_engine):
    m = CadenceModel(algorithm_type="multiplicative").fit(seasonal(40)[:, :1])
    assert m.all_args["min_training_data"] == 0.99 and len(fake_engine.log) == 2 and m.is_fitted_


def test_hw_multiplicative_never_ready(fake_engine, caplog):
    fake_engine.options["never_ready"] = True
    m = CadenceModel(algorithm_type="multiplicative").fit(seasonal(40)[:, :1])
    assert len(fake_engine.log) == 8 and m.model[0].resets == 1 and m.all_args["min_training_data"] == 0.3
    assert caplog.text.count("Failed to train/update HW Multiplicative Model.") == 1
    assert "Failed to train/update Model." not in caplog.text


@pytest.mark.parametrize("failing, lines", [
    # fails the same way at every size: one line, the final one, with the reason
    (7, ["Failed to train/update HW Multiplicative Model. no start at 0 (at each of the 7 training sizes tried)"]),
    # starts at the third size: the reason of the first two, once
    (2, ["Failed to train/update Model. no start at 0 (at 2 of the 3 training sizes tried)"]),
    (1, ["Failed to train/update Model. no start at 0"]),
])
def test_hw_multiplicative_says_why_attempts_failed_once(fake_engine, monkeypatch, caplog, failing, lines):
    made = []
    real = CadenceModel._getModel

    def failing_model(self, **kw):
        if "min_training_data" not in kw:  # the model fit makes before the attempts
            return real(self, **kw)
        made.append(kw["min_training_data"])
        if len(made) <= failing:
            raise ValueError("no start at 0")
        return real(self, **kw)

    monkeypatch.setattr(CadenceModel, "_getModel", failing_model)
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        m = CadenceModel(algorithm_type="multiplicative").fit(seasonal(40)[:, :1])
    assert [r.getMessage() for r in caplog.records] == lines
    assert len(made) == min(failing + 1, 7) and hasattr(m, "is_fitted_") == (failing < 7)


def test_hw_multiplicative_start_up_goes_through_the_method(fake_engine):
    # fit starts a multiplicative target through initialize_hw_multiplicative, which a
    # subclass may replace; the reason ours leaves for predict does not stay on the instance
    calls = []

    class Logged(CadenceModel):
        def initialize_hw_multiplicative(self, model_col, vals_df_array):
            calls.append(model_col)
            return super().initialize_hw_multiplicative(model_col, vals_df_array)

    fake_engine.options["never_ready"] = True
    m = Logged(algorithm_type="multiplicative").fit(seasonal(40)[:, :1])
    assert calls == [0] and not hasattr(m, "_hw_start_failure")
    assert "(no training size gave a forecast of the last value that could be trusted)" in m.not_started_


def test_hw_multiplicative_native():
    m = CadenceModel(algorithm_type="multiplicative", prediction_horizon=4).fit(seasonal(96))
    assert m.is_fitted_ and m.model_name == "hw_multiplicative" and m.model_id == "st_7"
    assert np.abs(m.predict() - seasonal(4, 96)).max() < 8


def half_hourly_demand(weeks=6, seed=0):
    """Working days with morning and evening peaks, quieter weekends of another shape, a
    level of the day that wanders from day to day and AR(1) noise of the half-hours."""
    rng = np.random.default_rng(seed)
    days = 7 * weeks
    t = np.arange(48 * days)
    day, hour = t // 48, (t % 48) / 2
    work = 1 + 0.5 * np.exp(-0.5 * ((hour - 9) / 2) ** 2) + 0.7 * np.exp(-0.5 * ((hour - 18.5) / 1.5) ** 2)
    rest = 1 + 0.25 * np.exp(-0.5 * ((hour - 12) / 3) ** 2) + 0.4 * np.exp(-0.5 * ((hour - 19) / 1.5) ** 2)
    shape = np.where(day % 7 < 5, work, np.where(day % 7 == 5, 0.8 * rest, 0.7 * rest))
    level = np.zeros(days)
    for d in range(1, days):
        level[d] = 0.9 * level[d - 1] + rng.normal(scale=0.05)
    e = rng.normal(scale=0.01, size=t.size)
    u = np.zeros(t.size)
    for i in range(1, t.size):
        u[i] = 0.9 * u[i - 1] + e[i]
    return 3000 * shape * (1 + level[day]) * (1 + u)


def test_hw_chooses_the_week_of_half_hourly_demand():
    # The one-step errors (AICc) chose the day (season 48) with a damped trend of beta 0.94,
    # whose week ahead erred five times as much as the weekly season's.
    y = half_hourly_demand()
    train, test = y[:-336], y[-336:]
    m = CadenceModel(algorithm="hw", prediction_horizon=336, log_transformed=False).fit(train.reshape(-1, 1))
    assert "season 336" in str(m.model[0])
    weekly = forecasters.hws(samples_per_season=336, initial_training_seasons=5, compute_seasonality=False)
    weekly.update_model(list(range(train.size)), train.tolist())
    error = np.abs(np.ravel(m.predict()) - test).mean()
    assert error < 1.5 * np.abs(np.array([weekly.forecast_ahead(h) for h in range(1, 337)]) - test).mean()


def short_growth(freq, n, seed, season=None):
    """n yearly ("YS") or quarterly ("QS") values of a quantity growing about 5% a year with
    noise, times a quarterly pattern of about 10% where `season` is given."""
    rng = np.random.default_rng(seed)
    step = 1.0 if freq == "YS" else 0.25
    y = 1000 * np.exp(np.cumsum(rng.normal(0.05 * step, 0.03 * np.sqrt(step), n)))
    if season is not None:
        y = y * (1 + 0.1 * np.asarray(season)[np.arange(n) % 4])
    return pd.DataFrame({"date": pd.date_range("1970-01-01", periods=n, freq=freq), "value": y})


@pytest.mark.parametrize("freq, lengths, season, allowed", [
    ("YS", range(14, 42, 3), None, {1}),
    ("QS", range(16, 100, 7), None, {1}),
    ("QS", range(16, 100, 7), [1.0, 0.5, -0.5, -1.0], {4}),
])
def test_hw_takes_only_a_season_short_series_support(freq, lengths, season, allowed):
    # hw searches seasons up to a quarter of the rows: a season of 10 in 40 yearly values
    # (or of 11 in 44 quarterly ones) that forecast one held-back stretch a little better
    # than none by chance was taken, and forecast a zigzag.
    taken = {}
    for n in lengths:
        for seed in range(3):
            model = CadenceModel(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=6)
            model.fit(short_growth(freq, n, seed, season))
            found = re.search(r"season (\d+)", repr(model.model[0]))
            taken[n, seed] = int(found.group(1)) if found else 1
    assert {key: m for key, m in taken.items() if m not in allowed} == {}


# ------------------------------------------------------------------ persistence
def test_pickle_round_trip():
    m = CadenceModel(algorithm="arima", prediction_horizon=3).fit(seasonal(80))
    data = pickle.dumps(m)
    pickle.dumps(m)
    assert len(m.model_dumps) == 2
    loaded = pickle.loads(data)
    assert loaded.tlts_context is None and np.allclose(loaded.predict(), m.predict())
    assert np.allclose(loaded.predict(seasonal(4, 80)), m.predict(seasonal(4, 80)))


def test_old_pickle_defaults():
    m = CadenceModel(prediction_horizon=2).fit(seasonal(40))
    state = m.__getstate__()
    for key in ("is_exogenous_pipeline_", "feature_column_indices", "difference_all_data", "diff_eta",
                "disable_difference"):
        del state[key]
    old = CadenceModel.__new__(CadenceModel)
    old.__setstate__(state)
    assert (old.is_exogenous_pipeline_, old.feature_column_indices, old.difference_all_data, old.diff_eta,
            old.disable_difference) == (False, [], True, True, False)
    assert np.allclose(old.predict(), m.predict())
    del state["model_dumps"]
    with pytest.raises(AttributeError):
        CadenceModel.__new__(CadenceModel).__setstate__(state)


def test_models_copy_is_independent():
    m = CadenceModel().fit(seasonal(40))
    copies = m.get_models_copy()
    before = m.model[0].last_time_updated
    copies[0].update_model(100, 5.0)
    assert m.model[0].last_time_updated == before and copies[0].last_time_updated == 100
    assert CadenceModel().get_models_copy() is None


def test_presets():
    presets = CadenceModel.get_estimators(log_transform=True, prediction_horizon=2)
    assert [(p.algorithm, p.algorithm_type) for p in presets] == [
        ("hw", "additive"), ("hw", "multiplicative"), ("arima", "additive"), ("bats", "additive")]
    assert all(p.log_transformed is False and p.prediction_horizon == 2 for p in presets)
    X = seasonal(120)
    for p in presets:
        p.fit(X[:100])
        assert p.is_fitted_ and np.isfinite(p.predict()).all()


def test_score_and_param_dist():
    m = CadenceModel(prediction_horizon=1).fit(seasonal(100))
    assert -10 < m.score(seasonal(10, 100)) <= 0
    assert set(CadenceModel.get_param_dist()) >= {"algorithm"}


# ------------------------------------------------------------------ import without the engine
IMPORT_WITHOUT = """
import os, sys
sys.modules[{blocked!r}] = None
import velmora.tolmar.cadence_models as cm
print("env", os.environ.get("SESKO_LAZY_JVM"), hasattr(cm, "sesko"), hasattr(cm, "tl"))
m = cm.CadenceModel(algorithm="arima")
print(m.name(), m.set_params(a=1).get_model_params())
try:
    m = cm.CadenceModel(algorithm="arima").fit([[1.0], [2.0], [3.0]])
except Exception as e:
    print("fit:", e)
"""


@pytest.mark.parametrize("blocked, bound", [("velmora.deps.sesko", "False False"), ("velmora.utils.tolmar",
                                                                                      "True False")])
def test_import_without_engine(blocked, bound):
    out = subprocess.run([sys.executable, "-c", IMPORT_WITHOUT.format(blocked=blocked)], capture_output=True,
                         text=True, env={**__import__("os").environ, "PYTHONPATH": ":".join(sys.path)}).stdout
    lines = out.splitlines()
    assert lines[:2] == ["Exception importing sesko", "Exception importing sesko twice"]
    assert lines[2] == f"env true {bound}"
    assert lines[3] == "CadenceModel {'a': 1, 'algorithm': 'arima', 'algorithm_type': 'additive'}"
    assert lines[4].startswith("fit: Failed to Fit Model.arima: ") and "NameError: name " in lines[4]


# ------------------------------------------------------------------ statsmodels' data: gaps, frames, parameters
@pytest.fixture(scope="module")
def co2():
    """Monthly co2 (statsmodels), month number and value."""
    sm = pytest.importorskip("statsmodels.api")
    series = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill()
    return series


def co2_table(series, n=490):
    return np.column_stack([np.arange(n, dtype=float), series.to_numpy()[:n]])


@pytest.mark.parametrize("algorithm, algorithm_type", [("arima", "additive"), ("arma", "additive"),
                                                        ("hw", "additive"), ("hw", "multiplicative"),
                                                        ("bats", "additive")])
def test_nan_rows_are_left_out_and_training_goes_on(co2, algorithm, algorithm_type, caplog, capfd):
    X = co2_table(co2)
    X[100:106, 1] = np.nan
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        m = CadenceModel(algorithm=algorithm, algorithm_type=algorithm_type, ts_icol_loc=[0],
                         target_column_indices=[1], prediction_horizon=3).fit(X)
    assert m.get_last_updated() == 489
    assert abs(m.predict()[0, 0] - co2.iloc[490]) < 0.02 * co2.iloc[490]  # 368.1; the rows-0-99 model says ~322
    warnings = [r for r in caplog.records if r.name == "velmora.tolmar.cadence_models"]
    assert len(warnings) == 1 and warnings[0].levelno == logging.WARNING
    assert warnings[0].getMessage().startswith("Failed to train/update Model. 6 of 490 rows of target")
    assert "first at time stamp 100" in warnings[0].getMessage()
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_nan_rows_are_left_out_of_a_refit(co2, caplog):
    X = co2_table(co2)
    whole = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1]).fit(X[:400])
    gappy = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1]).fit(X[:400])
    whole.fit(np.delete(X[400:490], [10, 11], axis=0))
    new = X[400:490].copy()
    new[10:12, 1] = np.nan
    gappy.fit(new)
    assert gappy.get_last_updated() == 489 and np.allclose(gappy.predict(), whole.predict())
    # the first row left out named by its stamp
    assert f"2 of 90 new rows left out (the first is row at time {int(X[410, 0])})" in caplog.text


def test_nan_rows_of_an_exogenous_target_are_left_out(caplog):
    X = exogenous(130)
    X[40:43, 2] = np.nan
    X[50, 0] = np.nan
    m = CadenceModel(algorithm="arimax", feature_column_indices=[0, 1], target_column_indices=[2],
                     prediction_horizon=2, log_transformed=False).fit(X[:100])
    assert m.is_fitted_ and "4 of 100 rows left out of the training of target column 2" in caplog.text
    assert "3 without a value (NaN) of the target, 1 where driver column 0 has no value (NaN)" in caplog.text
    out = m.predict(supporting_features=X[100:102, :2])
    assert np.abs(out[:, 0] - X[100:102, 2]).max() < 1.0


@pytest.fixture(scope="module")
def macro_arimax():
    sm = pytest.importorskip("statsmodels.api")
    data = sm.datasets.macrodata.load_pandas().data
    X = np.log(data[["realgdp", "realcons", "realinv"]].to_numpy())
    m = CadenceModel(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1, 2],
                     prediction_horizon=8, log_transformed=False).fit(X[:195])
    return m, X


@pytest.mark.parametrize("rows", [np.ones((8, 3)), np.ones((8, 1)), np.ones((2, 2)), np.ones((0, 2)),
                                  np.ones((7, 2))])
def test_future_exogenous_rows_of_the_wrong_shape_are_refused(macro_arimax, rows):
    m, X = macro_arimax
    with pytest.raises(ValueError, match=r"supporting_features must have shape \(8, 2\).*got \(%d, %d\)" % rows.shape):
        m.predict(supporting_features=rows)


@pytest.mark.parametrize("row, column, value, said", [(0, 0, np.nan, "NaN"), (7, 1, np.inf, "an infinite value")])
def test_future_exogenous_rows_without_a_value_are_refused_by_row(macro_arimax, row, column, value, said):
    m, X = macro_arimax
    rows = X[195:203, 1:].copy()
    rows[row, column] = value
    with pytest.raises(ValueError, match=r"supporting_features holds %s at row %d, column %d" % (said, row, column)):
        m.predict(supporting_features=rows)
    rows = np.vstack([X[195:203, 1:], [[np.nan, np.nan]]])  # a row beyond the horizon is not read
    assert np.array_equal(m.predict(supporting_features=rows), m.predict(supporting_features=X[195:203, 1:]))


def test_future_exogenous_rows_of_the_right_shape(macro_arimax):
    m, X = macro_arimax
    out = m.predict(supporting_features=X[195:203, 1:])
    assert out.shape == (8, 1) and np.abs(out[:, 0] - X[195:203, 0]).max() < 0.05
    assert np.array_equal(m.predict(supporting_features=np.vstack([X[195:203, 1:], np.ones((3, 2))])), out)
    assert np.array_equal(m.predict(supporting_features=X[195:198, 1:], prediction_horizon=3), out[:3])


@pytest.mark.parametrize("algorithm", ["arima", "arma", "hw", "bats", "autoforecaster", "arimax"])
@pytest.mark.parametrize("prediction_type", ["forecast", "sliding"])
def test_future_rows_for_a_forecaster_without_exogenous_columns_are_refused(algorithm, prediction_type):
    # They would be ignored: the forecast is the same with any rows, however wrong.
    y = seasonal(120)[:, :1]
    m = CadenceModel(algorithm=algorithm, prediction_horizon=3).fit(y)
    rows = np.full((3, 7), 1e9)
    with pytest.raises(ValueError, match=r"^supporting_features must be None: the forecaster has no exogenous "
                                         r"column; got shape \(3, 7\)$"):
        m.predict(y[-6:] if prediction_type == "sliding" else None, prediction_horizon=3,
                  prediction_type=prediction_type, supporting_features=rows)
    assert np.isfinite(m.predict()).all()


SLIDING_ENTRIES = {
    "predict sliding_window": lambda m, X, rows: m.predict(X, prediction_type="sliding_window", supporting_features=rows),
    "predict sliding_window, 2 steps": lambda m, X, rows: m.predict(X, prediction_horizon=2,
                                                                      prediction_type="sliding_window",
                                                                      supporting_features=rows),
    "predict_sliding_window": lambda m, X, rows: m.predict_sliding_window(X, supporting_features=rows),
    "predict_multi_step_sliding_window": lambda m, X, rows: m.predict_multi_step_sliding_window(
        X, 2, supporting_features=rows),
}


@pytest.mark.parametrize("entry", SLIDING_ENTRIES)
def test_every_sliding_entry_refuses_future_rows_the_forecaster_would_not_read(entry, macro_arimax):
    # Sliding windows read what they need from the rows of X: future rows given as well
    # were left unread without a word by some entries and refused by others.
    call = SLIDING_ENTRIES[entry]
    y = seasonal(120)[:, :1]
    plain = CadenceModel(algorithm="arima", prediction_horizon=2).fit(y[:100])
    with pytest.raises(ValueError, match=r"^supporting_features must be None: the forecaster has no exogenous "
                                         r"column; got shape \(2, 1\)$"):
        call(plain, y[100:], np.ones((2, 1)))
    assert np.array_equal(call(plain, y[100:], None), call(plain, y[100:], None))
    # an exogenous forecaster takes each window's exogenous values from its row of X
    m, X = macro_arimax
    with pytest.raises(ValueError, match=r"^supporting_features must be None for sliding-window prediction: it "
                                         r"takes the values of the exogenous columns from the rows of X; got shape "
                                         r"\(8, 2\)$"):
        call(m, X[195:200], X[195:203, 1:])
    assert call(m, X[195:200], None).shape[1] == 1


def shuffled_days(n=200, seed=0):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"day": pd.date_range("2024-01-01", periods=n, freq="D"), "y": seasonal(n)[:, 0]})
    return frame, frame.sample(frac=1, random_state=seed).reset_index(drop=True)


def first_row_back(frame):
    stamps = frame["day"].to_numpy()
    return int(np.flatnonzero(stamps[1:] < stamps[:-1])[0]) + 1


@pytest.mark.parametrize("seed", [0, 1])
def test_rows_out_of_time_order_are_refused_naming_the_first(seed):
    ordered, shuffled = shuffled_days(seed=seed)
    row = first_row_back(shuffled)
    given = shuffled.copy()
    make = lambda: CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3)
    day = lambda r: shuffled["day"].iloc[r].strftime("%Y-%m-%d")  # the dates as given, not the engine's numbers
    said = (rf"^the rows must be in time order: row {row} \(counting from 0\) has time stamp {day(row)}, earlier than "
            rf"that of row {row - 1} before it \({day(row - 1)}\); sort the rows by the time column \(column 'day' \(position 0\)\) first")
    with pytest.raises(ValueError, match=said):
        make().fit(shuffled)
    assert shuffled.equals(given)
    # Sorted, the same rows train as rows given in order.
    sorted_fit = make().fit(shuffled.sort_values("day"))
    assert np.array_equal(sorted_fit.predict(), make().fit(ordered).predict())
    # New rows to predict from, and to refit on, are held to the same order.
    fitted = make().fit(ordered.iloc[:150])
    later = ordered.iloc[150:].iloc[::-1]
    for call in (lambda: fitted.predict(later), lambda: fitted.fit(later),
                 lambda: fitted.predict(later, prediction_type="sliding", prediction_horizon=2)):
        with pytest.raises(ValueError, match=r"the rows must be in time order: row 1 .* \(column 0\)"):
            call()
    assert np.array_equal(fitted.predict(), make().fit(ordered.iloc[:150]).predict())


@pytest.mark.parametrize("freq", ["D", "W-SUN"])
def test_zoned_days_date_their_forecasts_on_the_local_calendar(freq):
    pd = pytest.importorskip("pandas")
    days = pd.date_range(end="2024-03-30", periods=200, freq=freq, tz="Europe/Berlin")
    y = seasonal(260)[:, 0]
    frame = pd.DataFrame({"day": days, "y": y[:200]})
    kw = dict(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=5)
    zoned = CadenceModel(**kw).fit(frame)
    engine = zoned.model[0]
    assert engine.time_zone == "Europe/Berlin"
    future = pd.date_range(days[-1], periods=6, freq=freq, tz="Europe/Berlin")[1:]
    assert [pd.Timestamp(engine.time_ahead(k), unit="ms", tz="UTC") for k in range(1, 6)] == list(future)
    # the forecast rows are the steps, as without a zone; new rows across the change are one step each
    plain = CadenceModel(**kw).fit(frame.assign(day=frame["day"].dt.tz_convert("UTC")))
    assert np.array_equal(zoned.predict(), plain.predict())
    after = pd.DataFrame({"day": future, "y": y[200:205]})
    utc_after = after.assign(day=after["day"].dt.tz_convert("UTC"))
    assert np.array_equal(zoned.predict(after), plain.predict(utc_after))
    assert pickle.loads(pickle.dumps(zoned)).model[0].time_zone == "Europe/Berlin"


@pytest.mark.parametrize("make_times", [
    lambda idx: idx,                                    # pandas datetimes
    lambda idx: idx.tz_localize("Europe/Paris"),         # with a zone
    lambda idx: idx.to_numpy(),                          # numpy datetime64 in a frame
], ids=["naive", "zoned", "numpy"])
def test_datetime_time_column(co2, make_times):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"when": make_times(co2.index[:490]), "co2": co2.to_numpy()[:490]})
    m = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3).fit(frame)
    assert m._timestamps[0] == pd.Timestamp(make_times(co2.index[:1])[0]).value // 10**6  # UTC milliseconds
    assert abs(m.predict()[0, 0] - co2.iloc[490]) < 0.02 * co2.iloc[490]
    later = frame.iloc[480:490].copy()
    later["when"] = make_times(co2.index[490:500])
    later["co2"] = co2.to_numpy()[490:500]
    assert abs(m.predict(later)[0, 0] - co2.iloc[500]) < 0.02 * co2.iloc[500]
    sliding = m.predict_sliding_window(later)
    assert sliding.shape == (10, 1) and np.abs(sliding[:, 0] - co2.to_numpy()[490:500]).max() < 0.02 * 370
    assert -2 < m.score(later) <= 0


def test_missing_days_keep_the_daily_step(co2):
    pd = pytest.importorskip("pandas")
    kept = np.r_[0:40, 60:100]
    frame = pd.DataFrame({"day": pd.date_range("2024-01-01", periods=100, freq="D")[kept], "y": 10 + 2.0 * kept})
    m = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3,
                     log_transformed=False).fit(frame)
    assert m.get_train_interval() == 86_400_000
    assert m.predict()[:, 0] == pytest.approx([210, 212, 214], abs=0.01)
    # The co2 months: missing months are spanned, the step stays a (median) month.
    monthly = pd.DataFrame({"month": co2.index[:480], "co2": co2.to_numpy()[:480]}).drop(index=range(200, 212))
    c = CadenceModel(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=12).fit(monthly)
    assert c.get_train_interval() == 31 * 86_400_000
    assert np.abs(c.predict()[:, 0] - co2.to_numpy()[480:492]).max() < 3


def test_business_days_after_a_friday_forecast_the_next_week():
    pd = pytest.importorskip("pandas")
    days = pd.bdate_range(end="2024-06-07", periods=220)  # the last one a Friday
    frame = pd.DataFrame({"day": days, "y": np.arange(220.0)})
    m = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=5,
                     log_transformed=False).fit(frame)
    assert m.predict()[:, 0] == pytest.approx([220, 221, 222, 223, 224], abs=0.01)
    # rows of the next week go on where the Friday left off, and a missing day is one step
    week = pd.DataFrame({"day": pd.bdate_range("2024-06-10", periods=5), "y": np.arange(220.0, 225.0)})
    assert m.predict(week.drop(index=2))[:, 0] == pytest.approx([225, 226, 227, 228, 229], abs=0.01)


@pytest.mark.parametrize("stamps", [
    pytest.param(lambda pd: pd.bdate_range("2019-01-07", periods=260), id="business days"),
    pytest.param(lambda pd: pd.date_range("1995-01-01", periods=180, freq="MS"), id="months"),
    pytest.param(lambda pd: pd.date_range("1970-03-31", periods=100, freq="QE-DEC"), id="quarters"),
])
@pytest.mark.parametrize("algorithm", ["hw", "arima", "bats"])
def test_a_calendar_without_gaps_forecasts_as_the_rows_without_times(co2, stamps, algorithm):
    pd = pytest.importorskip("pandas")
    times = stamps(pd)
    y = co2.to_numpy()[: len(times)]
    kw = dict(algorithm=algorithm, prediction_horizon=16)
    dated = CadenceModel(ts_icol_loc=[0], target_column_indices=[1], **kw).fit(pd.DataFrame({"t": times, "y": y}))
    plain = CadenceModel(target_column_indices=[0], **kw).fit(y.reshape(-1, 1))
    assert np.array_equal(dated.predict(), plain.predict())
    # and the rows that follow, given with their dates or numbered on
    more = co2.to_numpy()[len(times): len(times) + 6]
    after = pd.DataFrame({"t": pd.date_range(times[-1], periods=7, freq=times.freq)[1:], "y": more})
    assert np.array_equal(dated.predict(after), plain.predict(more.reshape(-1, 1)))


def hourly_frame(n=504, seed=0):
    pd = pytest.importorskip("pandas")
    t = np.arange(n)
    values = 50 + 10 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(seed).normal(0, 1, n)
    return pd.DataFrame({"t": pd.date_range("2024-10-01", periods=n, freq="h"), "y": values})


@pytest.mark.parametrize("algorithm, algorithm_type", [("hw", "additive"), ("hw", "multiplicative"),
                                                        ("bats", "additive"), ("arima", "additive"),
                                                        ("arma", "additive"), ("autoforecaster", "additive")])
@pytest.mark.parametrize("repeat", [[100], [99, 100, 300]])
def test_a_repeated_time_stamp_is_left_out_and_the_rest_trains(algorithm, algorithm_type, repeat, caplog):
    # Naive local time repeats an hour in autumn: each such row carries the time stamp of
    # the row before it.
    frame = hourly_frame()
    for r in repeat:
        frame.loc[r, "t"] = frame.loc[r - 1, "t"]
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        m = CadenceModel(algorithm=algorithm, algorithm_type=algorithm_type, ts_icol_loc=[0],
                         target_column_indices=[1], prediction_horizon=24).fit(frame)
    assert m.is_fitted_
    stamp = frame["t"].iloc[repeat[0]]  # as given: a date and an hour
    left_out = (f"{len(repeat)} of 504 rows of target (column 'y' \\(position 1\\)|0) left out "
                f"\\(first at time stamp {stamp}\\): "
                f"{len(repeat)} with a time stamp not later than that of the row before")
    assert re.search(left_out, caplog.text)
    assert "did not start" not in caplog.text
    truth = 50 + 10 * np.sin(2 * np.pi * np.arange(504, 528) / 24)
    assert np.abs(m.predict()[:, 0] - truth).mean() < 3


@pytest.mark.parametrize("algorithm, X, text", [
    # the engine refuses a time stamp too far after the others, and the model, sized for
    # every row, cannot start
    ("hw", np.column_stack([np.r_[0:199, 10**9], 50 + np.sin(np.arange(200.0))]),
     r"hw_additive: the engine model of target column 1 did not start after the 200 rows with a value given to it; "
     r"the row at time stamp 1000000000 was left out \(.*a gap of more than"),
])
def test_a_model_that_cannot_start_without_the_rows_left_out_names_the_first(algorithm, X, text):
    # fit says so instead of returning a forecaster that cannot predict
    with pytest.raises(Exception, match=r"^Failed to Fit Model\." + text):
        CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1]).fit(X)


def test_a_training_row_without_its_time_is_refused(co2):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"when": co2.index[:60], "co2": co2.to_numpy()[:60]})
    frame.loc[5, "when"] = pd.NaT
    with pytest.raises(ValueError, match=r"the time-stamp column 'when' \(position 0\) has no time at row 5"):
        CadenceModel(ts_icol_loc=[0], target_column_indices=[1]).fit(frame)


def test_the_frame_process_data_prepares(co2):
    pd = pytest.importorskip("pandas")
    from velmora.utils.frame_aide import FrameAide
    raw = pd.DataFrame({"date": co2.index[:502].strftime("%Y-%m-%d"), "co2": co2.to_numpy()[:502]})
    prepared, _, size, targets, _, ts, _ = FrameAide.process_data(raw, "forecasting", ["co2"], ["co2"], "date", None,
                                                                   12, None, "S", [])
    m = CadenceModel(algorithm="arima", ts_icol_loc=[ts], target_column_indices=targets, prediction_horizon=size)
    m.fit(prepared.iloc[:-size])
    assert np.abs(m.predict()[:, 0] - co2.to_numpy()[490:502]).max() < 3


@pytest.mark.parametrize("scalars", [
    lambda times: list(pytest.importorskip("pandas").DatetimeIndex(times)),  # pandas Timestamps
    lambda times: list(times.astype("datetime64[D]")),  # numpy datetime64 scalars, in days
    lambda times: list(times.astype("datetime64[s]")),
], ids=["timestamps", "datetime64-days", "datetime64-seconds"])
def test_datetime_objects_in_an_array_and_datetime64_in_a_frame_agree(co2, scalars):
    pd = pytest.importorskip("pandas")
    times = co2.index[:120].to_numpy()
    table = np.empty((120, 2), dtype=object)
    table[:, 0], table[:, 1] = scalars(times), co2.to_numpy()[:120]
    a = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1]).fit(table)
    b = CadenceModel(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1]).fit(
        pd.DataFrame({"t": times, "v": co2.to_numpy()[:120]}))
    assert a._timestamps == b._timestamps and np.allclose(a.predict(), b.predict())


@pytest.mark.parametrize("column, label", [
    (["1958-03-01", "1958-04-01", "1958-05-01"] * 10,
     r"column 'when' \(position 0\) holds text that is no number \('1958-03-01' at row 0\)"),
    ([object()] * 30, r"column 'when' \(position 0\) holds a value that is neither a number nor a datetime"),
])
def test_text_columns_are_refused_by_name(column, label):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"when": column, "v": np.arange(30.0)})
    with pytest.raises(ValueError, match=label):
        CadenceModel(ts_icol_loc=[0], target_column_indices=[1]).fit(frame)
    with pytest.raises(ValueError, match=r"column 0 holds text"):
        CadenceModel(ts_icol_loc=[0], target_column_indices=[1]).fit(
            np.array([["1958-03-01", 1.0]] * 30, dtype=object))


@pytest.mark.parametrize("make", [
    lambda values: __import__("pandas").DataFrame({"y": values}),
    lambda values: np.array(values, dtype=object).reshape(-1, 1),
    lambda values: np.array(values).reshape(-1, 1),  # a numpy text array
], ids=["frame", "object-array", "text-array"])
def test_numbers_stored_as_text_are_read_and_the_first_word_is_named(make):
    values = [str(100.0 + i % 7) for i in range(40)]
    as_text = CadenceModel(algorithm="arima").fit(make(values))
    as_numbers = CadenceModel(algorithm="arima").fit(np.array(values, dtype=float).reshape(-1, 1))
    assert np.array_equal(as_text.predict(), as_numbers.predict())
    values[5], values[9] = "n/a", "missing"
    with pytest.raises(ValueError, match=r"holds text that is no number \('n/a' at row 5\)"):
        CadenceModel(algorithm="arima").fit(make(values))


@pytest.mark.parametrize("params, attrs", [
    (dict(algorithm="arima"), dict(algorithm="arima", model_name="arima", is_exogenous_pipeline_=False)),
    (dict(algorithm="arimax"), dict(algorithm="arimax", is_exogenous_pipeline_=True)),
    (dict(p_max=1), dict(algorithm="hw")),
    (dict(log_transform=False), dict(log_transformed=False)),
    (dict(feature_column_indices=[1, 2], target_column_indices=[1]), dict(exog_column_indices=[2], n_features_=1)),
])
def test_set_params_updates_the_named_keys(params, attrs):
    m = CadenceModel(min_training_data=0.5)
    assert m.set_params(**params) is m
    shown = m.get_params()
    for key, value in params.items():
        assert shown[key] == value
    assert shown["min_training_data"] == 0.5  # keys not named stay
    for key, value in attrs.items():
        assert getattr(m, key) == value
    assert m.all_args["algorithm"] == m.algorithm and m.all_args["min_training_data"] == 0.5
    c = clone(m)
    assert c.get_params() == m.get_params() and c.all_args == m.all_args


def test_set_params_on_a_fitted_forecaster(co2, capsys):
    X = co2_table(co2, 120)[:, 1:]
    m = CadenceModel(algorithm="hw", p_max=2).fit(X)
    models = m.model
    m.set_params(prediction_horizon=4, debug=False, p_max=2, algorithm="hw")  # nothing the models depend on
    assert m.model is models and m.is_fitted_ and m.predict().shape == (4, 1)
    m.set_params(algorithm="arima")
    assert m.model == [] and not hasattr(m, "is_fitted_")
    with pytest.raises(Exception, match="not been fitted"):
        m.predict()
    capsys.readouterr()
    m.fit(X)
    assert m.model_name == "arima" and "arima" in repr(m.model[0]) and m.get_last_updated() == 119
    assert capsys.readouterr().out == ""  # a fresh fit: no rows skipped as older than the models' last update


@pytest.mark.parametrize("algorithm", ["arima", "bats", "hw"])
def test_get_params_does_not_grow_at_fit(co2, algorithm):
    m = CadenceModel(algorithm=algorithm, p_max=2)
    before = m.get_params()
    m.fit(co2_table(co2, 120)[:, 1:])
    assert m.get_params() == before and m.all_args["error_history_length"] == 2  # fit's sizes stay in all_args
    assert clone(m).get_params() == before


@pytest.mark.parametrize("grid", [{"algorithm": ["arima", "hw"]}, {"p_max": [1, 3]}])
def test_grid_search(co2, grid):
    from sklearn.model_selection import GridSearchCV, TimeSeriesSplit
    X = co2_table(co2, 200)[:, 1:]
    search = GridSearchCV(CadenceModel(algorithm="arima", prediction_horizon=1), grid, cv=TimeSeriesSplit(2),
                          error_score="raise").fit(X)
    assert np.isfinite(search.cv_results_["mean_test_score"]).all()
    key, values = next(iter(grid.items()))
    assert search.best_params_[key] in values and search.best_estimator_.get_params()[key] in values


@pytest.mark.parametrize("horizon", [0, -2, -5])
def test_horizon_below_one_is_refused(horizon):
    m = CadenceModel(prediction_horizon=2).fit(seasonal(60))
    with pytest.raises(ValueError, match="prediction_horizon must be a positive number of steps"):
        m.predict(prediction_horizon=horizon)
    with pytest.raises(ValueError, match="the forecaster's prediction_horizon must be a positive number of steps; "
                                         "it is 0: give prediction_horizon to predict"):
        CadenceModel(prediction_horizon=0).fit(seasonal(60)).predict()


@pytest.mark.parametrize("algorithm, X, cause", [
    ("arima", seasonal(1), "after the 1 rows with a value given to it"),  # one row
    ("bats", np.column_stack([np.arange(40.0), np.full(40, np.nan)]), "after the 0 rows with a value given to it"),  # no value at all
])
def test_a_model_that_did_not_start_is_reported(algorithm, X, cause, caplog):
    m = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1]).fit(X)
    assert not hasattr(m, "is_fitted_")
    warnings = [r.getMessage() for r in caplog.records if "did not start" in r.getMessage()]
    assert len(warnings) == 1 and "None" not in warnings[0]
    assert warnings[0].startswith("Failed to train/update Model. the engine model of target column 1 did not start")
    assert cause in warnings[0]


def falling_years(n, exogenous_columns=0, seed=11):
    """n yearly values that fall and then turn up, and exogenous columns after them."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    target = 900 - 40 * t + 3 * t ** 2 + rng.normal(0, 5, n)
    return np.column_stack([target] + [rng.normal(0, 1, n) for _ in range(exogenous_columns)])


def one_short_target(n):
    """Two targets; the second has a value in its last 5 rows only."""
    X = falling_years(n, 1)
    X[:-5, 1] = np.nan
    return X


# algorithm, settings, rows, what predict says after the fit (the cause, the rows given and
# needed, the setting that lowers them)
NOT_STARTED = [
    ("autoforecaster", {}, falling_years(7),
     r"target column 0 did not start after the 7 rows with a value given to it: it needs 8; no setting lowers it"),
    ("bats", dict(training_sample_size=4), falling_years(7),
     r"target column 0 did not start after the 7 rows with a value given to it: it needs 8; no setting lowers it"),
    ("arima", dict(min_training_data=12), falling_years(9),
     r"after the 9 rows with a value given to it: it needs 12; min_training_data=12 sets it"),
    ("arma", dict(min_training_data=20), falling_years(15),
     r"after the 15 rows with a value given to it: it needs 20; min_training_data=20 sets it"),
    # a share of too few rows: the need is the rows where the share is one, not the
    # engine's own default size
    ("arima", {}, falling_years(1),
     r"after the 1 rows with a value given to it: it needs 2; fit starts it on the rows given, from 2 on: give 2 "
     r"rows or more, or min_training_data=1$"),
    ("arma", {}, falling_years(1), r"after the 1 rows with a value given to it: it needs 2; fit starts it"),
    ("arima", dict(min_training_data=0.3), falling_years(3),
     r"after the 3 rows with a value given to it: it needs 4; min_training_data=0.3 is a share of the rows, less "
     r"than one row of these: give 4 rows or more, or a count \(min_training_data=1\)$"),
    ("hw", dict(samples_per_season=3, initial_training_seasons=4), falling_years(10),
     r"after the 10 rows with a value given to it: it needs 12; samples_per_season x initial_training_seasons"),
    ("hw", dict(algorithm_type="multiplicative"), falling_years(10) - 1000,
     r"after the 10 rows with a value given to it \(multiplicative Holt-Winters takes positive values only"),
] + [
    (kind, dict(feature_column_indices=[0, 1], target_column_indices=[0]), falling_years(9, 1),
     r"after the 9 rows with a value given to it: it needs 10; 2 per exogenous column and 8 more")
    for kind in ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr")
]

# Every way to ask a forecaster for forecasts: (settings, rows) -> forecasts
PREDICTIONS = {
    "predict": lambda kw, X: CadenceModel(**kw).fit(X).predict(),
    "sliding window": lambda kw, X: CadenceModel(**kw).fit(X).predict(X[-2:], prediction_type="sliding_window"),
    "multi-step sliding window": lambda kw, X: CadenceModel(**kw).fit(X).predict(
        X[-3:], prediction_type="sliding_window", prediction_horizon=2),
    "score": lambda kw, X: CadenceModel(**kw).fit(X).score(X[-2:]),
    "pickled": lambda kw, X: pickle.loads(pickle.dumps(CadenceModel(**kw).fit(X))).predict(),
    "ForecastingPipeline": lambda kw, X: __import__("velmora.tolmar.cadence_chain", fromlist=["x"])
    .ForecastingPipeline(**kw).fit(X).predict(None),
}


@pytest.mark.parametrize("path", list(PREDICTIONS))
@pytest.mark.parametrize("algorithm, kw, X, cause", NOT_STARTED)
def test_a_fit_whose_model_did_not_start_says_why_at_predict(algorithm, kw, X, cause, path, caplog):
    # fit returns (it logs why); predict says the cause, not that fit was never called
    with pytest.raises(Exception) as raised:
        PREDICTIONS[path](dict(algorithm=algorithm, **kw), X.copy())
    assert type(raised.value) is Exception
    text = str(raised.value)
    assert text.startswith(f"CadenceModel(algorithm='{algorithm}') cannot predict: its last fit left a model that did "
                           "not start: the engine model of target column ")
    assert re.search(cause, text.split("did not start: ", 1)[1]) and "not been fitted" not in text
    assert re.search(r"Failed to train/update (HW Multiplicative )?Model\.", caplog.text)


@pytest.mark.parametrize("path", [p for p in PREDICTIONS if p != "score"])
def test_a_short_target_beside_another_is_forecast_as_nan_and_told(path, caplog):
    # one target of two with too few rows for its model: the other is forecast all the same
    X = one_short_target(12)
    kw = dict(algorithm="autoforecaster")
    both = PREDICTIONS[path](kw, X.copy())
    alone = PREDICTIONS[path](kw, X[:, :1].copy())
    np.testing.assert_allclose(both[:, 0], alone[:, 0], rtol=1e-9)
    assert np.isnan(both[:, 1]).all()
    assert re.search(r"did not start at fit: the engine model of target column 1 did not start after the 5 rows with "
                     r"a value given to it: it needs 8", caplog.text)


@pytest.mark.parametrize("algorithm, kw, X, cause", NOT_STARTED)
def test_a_fit_after_one_whose_model_did_not_start_fits_afresh(algorithm, kw, X, cause):
    m = CadenceModel(algorithm=algorithm, prediction_horizon=3, **kw).fit(X)
    longer = np.vstack([X, falling_years(40, X.shape[1] - 1, seed=12)[len(X):]])
    if algorithm == "hw" and kw.get("algorithm_type") == "multiplicative":
        longer = np.abs(longer) + 1
    longer[np.isnan(longer)] = 1.0
    m.fit(longer)  # the whole history again: the rows of the fit before are not added twice
    assert m.is_fitted_ and not getattr(m, "not_started_", None)
    assert m.model[0].last_time_updated == 39 or m.is_exogenous_pipeline_
    assert np.isfinite(m.predict(supporting_features=longer[-3:, 1:] if m.is_exogenous_pipeline_ else None)).all()


@pytest.mark.parametrize("kw, X, text, cause", [
    (dict(), seasonal(1)[:, :1], r"^Failed to Fit Model\.hw: Failed to instantiate Model\. ValueError: "
     r"samples_per_season must be at least 1, got 0 \(a quarter of the 1 rows with a value\): Holt-Winters needs at "
     r"least 4 rows", ValueError),
    (dict(), seasonal(3)[:, :1], r"a quarter of the 3 rows with a value\): Holt-Winters needs at least 4 rows",
     ValueError),
    # a training size the user gave, said in the forecaster's settings (not the engine's
    # number_of_samples, which it sets itself)
    (dict(min_training_data=0.5), seasonal(6)[:, :1],
     r"Failed to instantiate Model\. ValueError: min_training_data=0\.5 trains Holt-Winters on 3 of the 6 rows "
     r"with a value, and it needs at least 4: give 8 rows or more, or a count \(min_training_data=4 or more\)$",
     ValueError),
    (dict(min_training_data=3), seasonal(10)[:, :1],
     r"min_training_data=3 trains Holt-Winters on 3 of the 10 rows with a value, and it needs at least 4: give "
     r"min_training_data=4 or more$", ValueError),
    (dict(algorithm="arima", target_column_indices=[5]), seasonal(60),
     r"^Failed to Fit Model\.arima: target column 5 is not a column of X \(2 columns\)", None),
])
def test_fit_failures_say_why(kw, X, text, cause, capsys):
    with pytest.raises(Exception, match=text) as e:
        CadenceModel(**kw).fit(X)
    if cause is not None:
        assert isinstance(e.value.__cause__, cause)
    assert capsys.readouterr().out == ""


def test_holt_winters_fits_from_four_rows():
    assert CadenceModel().fit(seasonal(4)[:, :1]).predict().shape == (1, 1)


@pytest.mark.parametrize("algorithm, kw, rows", [
    ("arima", {}, 2), ("arma", {}, 2), ("arima", dict(min_training_data=0.3), 4), ("arima", dict(min_training_data=1), 1),
])
def test_the_rows_a_refusal_names_start_the_model(algorithm, kw, rows):
    # what the refusal of one row fewer asks for is enough
    assert np.isfinite(CadenceModel(algorithm=algorithm, **kw).fit(falling_years(rows)).predict()).all()


@pytest.mark.parametrize("given, as_list", [
    (dict(ts_icol_loc=0), dict(ts_icol_loc=[0])),
    (dict(ts_icol_loc=np.int64(0)), dict(ts_icol_loc=[0])),
    (dict(ts_icol_loc=0, target_column_indices=2), dict(ts_icol_loc=[0], target_column_indices=[2])),
    (dict(algorithm="arimax", target_column_indices=2, feature_column_indices=[1, 2]),
     dict(algorithm="arimax", target_column_indices=[2], feature_column_indices=[1, 2])),
])
def test_one_column_position_as_a_number_is_a_list_of_one(given, as_list):
    X = np.column_stack([np.arange(80.0) * 3, exogenous(80)[:, 1:]])
    given, as_list = {"algorithm": "arima", **given}, {"algorithm": "arima", **as_list}
    a, b = CadenceModel(**given).fit(X), CadenceModel(**as_list).fit(X)
    for key in given:
        assert a.get_params()[key] is given[key]  # the settings are kept as given
    clone(a)
    np.testing.assert_array_equal(a.predict(), b.predict())
    np.testing.assert_array_equal(a.predict(X[-5:] + 1.0), b.predict(X[-5:] + 1.0))


# (text there is a column name, refused in other words: tests/test_column_names_forecasting.py)
@pytest.mark.parametrize("setting, value", [("ts_icol_loc", 0.5), ("target_column_indices", True)])
def test_a_column_setting_of_another_kind_is_refused_by_name(setting, value):
    kw = {"target_column_indices": [1], setting: value} if setting == "feature_column_indices" else {setting: value}
    with pytest.raises(TypeError, match=f"^{setting} must be -1 or a list of column positions, such as \\[0\\]; got "):
        CadenceModel(**kw).fit(seasonal(30))


def test_log_transform_off_is_logged_with_the_target_and_numpy_stays_quiet(caplog):
    X = seasonal(60)
    X[:, 1] -= 40  # column 1 goes below -2
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # numpy's "invalid value encountered in log1p" would fail here
        m = CadenceModel(algorithm="arima").fit(X)
    assert m.log_transformed is False
    said = [r.getMessage() for r in caplog.records if "log_transformed" in r.getMessage()]
    assert len(said) == 1 and said[0].startswith("log_transformed switched off: target column 1 (smallest value -")
    assert "target column 0" not in said[0]


def test_new_rows_below_minus_two_are_refused_without_numpy_warnings():
    m = CadenceModel(algorithm="arima").fit(seasonal(60))
    rows = seasonal(5, start=60)
    rows[2, 0] = -7.0
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(Warning) as refused:
            m.predict(rows)
    assert not isinstance(refused.value, RuntimeWarning)


def falling_to_its_floor(seed, n=720):
    """Hourly values of at least 10 (a floor they sit on at night) with a daily cycle of 20
    to 3,000 whose level falls to nothing over the last one to six days."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    shape = 0.5 + 0.5 * np.sin(2 * np.pi * (t % 24) / 24 + rng.uniform(0, 6))
    cut = n - rng.integers(24, 150)
    level = np.where(t < cut, 1.0, np.maximum(0.0, 1 - rng.uniform(0.005, 0.03) * (t - cut)))
    y = 10 + rng.uniform(20, 3000) * shape * level + rng.normal(scale=rng.uniform(0.5, 3), size=n)
    return np.maximum(np.round(y, 1), 10.0)


@pytest.mark.parametrize("algorithm, seed", [("hw", 15), ("hw", 6), ("bats", 1), ("bats", 3), ("autoforecaster", 3),
                                             ("autoforecaster", 12)])
def test_the_log_transform_keeps_forecasts_of_values_above_zero_above_zero(algorithm, seed):
    """Forecasts of ln(v + 2) that ran far below the values (Holt-Winters on the values
    themselves forecast below -2, which has no logarithm: -inf, turned back into -2) gave
    forecasts below 0 of a series that never is."""
    y = falling_to_its_floor(seed)
    m = CadenceModel(algorithm=algorithm, prediction_horizon=48).fit(y.reshape(-1, 1))
    assert m.lowest_values_ == [y.min()]
    forecast = np.ravel(m.predict())
    assert forecast.min() >= 0.0 and np.isfinite(forecast).all()


@pytest.mark.parametrize("kind, seed", [("hws", 10), ("bats", 1), ("bats", 3)])
def test_structures_whose_logarithms_run_away_are_left_out(kind, seed):
    # the engine alone, started on all the values as CadenceModel starts it and told of the
    # logarithms: a structure whose logarithms fall far below those seen (here to -inf, or
    # near it: forecasts of v of -2) goes after the others
    y = falling_to_its_floor(seed)
    model = (forecasters.hws(samples_per_season=24, initial_training_seasons=len(y) // 24, log_offset=2.0)
             if kind == "hws" else forecasters.bats(training_sample_size=len(y), log_offset=2.0))
    model.update_model(list(range(len(y))), list(np.log(y + 2.0)))
    v = np.exp([model.forecast_ahead(h) for h in range(1, 49)]) - 2.0
    assert v.min() > -1.9, repr(model)


def busy_days_over_quiet_nights(seed, n=748):
    """Hourly counts: nights of 20 to 50, a broad day of up to ~4,900 whose size changes from
    day to day, two days all but quiet."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour = (t + rng.integers(24)) % 24
    day = np.exp(-0.5 * ((hour - rng.uniform(11, 15)) / rng.uniform(3, 5)) ** 2)
    size = np.exp(rng.normal(scale=0.3, size=n // 24 + 1))
    size[rng.choice(size.size - 3, 2, replace=False)] *= rng.uniform(0, 0.2, 2)
    return np.round(rng.uniform(20, 50, n) + rng.uniform(1000, 4850) * size[t // 24] / size.max() * day)


@pytest.mark.parametrize("seed", [11, 35, 137])
def test_bats_keeps_the_daily_season_of_counts_with_quiet_nights(seed):
    """In the logarithms the engine found the day with a second, spurious season beside it
    (2 to 8 days); the two together forecast the held-back days worse than no season, so the
    day went with the other and the forecast was a nearly flat line."""
    y = busy_days_over_quiet_nights(seed)
    train, test = y[:700], y[700:]
    m = CadenceModel(algorithm="bats", prediction_horizon=48).fit(train[:, None])
    assert re.search(r"seasons \[24\]", repr(m.model[0])), repr(m.model[0])
    f = np.ravel(m.predict())
    assert f.max() > 5 * f.min()  # the day's shape, not a flat line
    naive = np.abs(test - np.tile(train[-24:], 2)).mean()
    assert np.abs(test - f).mean() < 2 * naive


def late_busy_days(seed, n=748):
    """Hourly counts whose busy hours are 100 times the quiet ones (20 to 50), a day whose
    size changes from day to day, and busy hours two to four hours later from some hours
    before the 700th value on (a clock change, new opening hours)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour = (t + rng.integers(24)) % 24
    centre = np.where(t >= 700 - rng.integers(12, 36), 12 + rng.uniform(2, 4), 12)
    size = np.exp(rng.normal(scale=0.3, size=n // 24 + 1))[t // 24]
    busy = np.exp(-0.5 * ((hour - centre) / 3) ** 2) * size / size.max()
    return rng.poisson(rng.uniform(20, 50) * (1 + 99 * busy)).astype(float)


@pytest.mark.parametrize("via", ["engine", "CadenceModel"])
@pytest.mark.parametrize("seed", [4, 10, 17])
def test_bats_keeps_a_daily_season_whose_last_day_ran_late(via, seed):
    """Started on every value (the held-back days the last of them), BATS on ln(v + 2) fitted
    the daily season with a level that took in the late hours: without its ARMA errors the
    season forecast the next day a factor above the values seen, and every season went
    after a flat line that forecast none of the day's rise and fall."""
    train = late_busy_days(seed)[:700]
    if via == "engine":
        model = forecasters.bats(training_sample_size=700, log_offset=2.0)
        model.update_model(list(range(700)), list(np.log(train + 2.0)))
        f = np.exp([model.forecast_ahead(h) for h in range(1, 49)]) - 2.0
    else:
        m = CadenceModel(algorithm="bats", prediction_horizon=48).fit(train[:, None])
        model, f = m.model[0], np.ravel(m.predict())
    assert re.search(r"seasons \[24\]", repr(model)), repr(model)
    assert f.max() > 5 * f.min() and f.max() < 1.5 * train.max()


def hourly_counts_h158():
    """A real hourly count series (tests/tolmar/data/README.md): 700 training hours, 48 after."""
    frame = pd.read_csv(Path(__file__).parent / "data" / "hourly_counts_h158.csv")
    return frame.value[frame.part == "train"].to_numpy(float), frame.value[frame.part == "test"].to_numpy(float)


def smape(actual, forecast):
    return 100 * np.mean(2 * np.abs(actual - forecast) / (np.abs(actual) + np.abs(forecast)))


@pytest.mark.parametrize("via", ["CadenceModel", "CadenceModel without the log", "engine on ln(v + 2), 700",
                                 "engine on ln(v + 2), 690", "engine, 700", "engine on defaults"])
def test_bats_forecasts_the_days_and_weeks_of_real_hourly_counts(via):
    """Quiet nights, busy weekdays, weekends of another shape: BATS on the logarithms ended
    with no season and a flat line (sMAPE 133 where the last day repeated scores 45): every
    daily structure forecast the next day a little above the values seen after a weekend
    night and went after a flat one, and the week, which the logarithms hide from the
    correlation, was not found.  Now the day and the week are kept."""
    train, test = hourly_counts_h158()
    if via.startswith("CadenceModel"):
        m = CadenceModel(algorithm="bats", prediction_horizon=48, log_transformed=not via.endswith("log"))
        m.fit(train[:, None])
        model, f = m.model[0], np.ravel(m.predict())
    else:
        logged, size = "ln" in via, via.rsplit(" ", 1)[-1]
        model = forecasters.bats(**({} if size == "defaults" else {"training_sample_size": int(size)}),
                                 **({"log_offset": 2.0} if logged else {}))
        model.update_model(list(range(700)), list(np.log(train + 2.0) if logged else train))
        f = np.array([model.forecast_ahead(h) for h in range(1, 49)])
        f = np.exp(f) - 2.0 if logged else f
    assert re.search(r"seasons \[(24, 168|168, 24)\]", repr(model)), repr(model)
    naive = smape(test, np.tile(train[-24:], 2))
    assert smape(test, f) < 0.7 * naive, repr(model)


def test_the_lowest_values_follow_refits_and_old_pickles_forecast_as_before():
    y = seasonal(80)
    m = CadenceModel(algorithm="hw", prediction_horizon=4).fit(y)
    assert m.lowest_values_ == list(y.min(axis=0))
    m.fit(np.array([[-1.5, 40.0]]))  # a refit: the rows go into the models
    assert m.lowest_values_ == [-1.5, y[:, 1].min()]
    state = m.__getstate__()
    del state["lowest_values_"]
    old = CadenceModel.__new__(CadenceModel)
    old.__setstate__(state)
    assert np.allclose(old.predict(), m.predict())

# ------------------------------------------------------------------ dates in the value columns
def dated_tables():
    """A column of dates beside one of values, in every form a caller may hold dates."""
    pd = pytest.importorskip("pandas")
    days = pd.date_range("2022-01-01", periods=60, freq="D")
    values = 10 + np.sin(np.arange(60.0))
    frame = pd.DataFrame({"when": days, "level": values})
    return {
        "pandas datetimes": frame,
        "zoned datetimes": frame.assign(when=days.tz_localize("Europe/Paris")),
        "date texts": frame.assign(when=days.strftime("%Y-%m-%d")),
        "date texts with hours": frame.assign(when=days.strftime("%d/%m/%Y %H:%M")),
        "numpy datetime64 table": frame.to_numpy(),
        "rows of Timestamps": frame.to_numpy().tolist(),
    }


@pytest.mark.parametrize("kind", ["pandas datetimes", "zoned datetimes", "date texts", "date texts with hours",
                                  "numpy datetime64 table", "rows of Timestamps"])
@pytest.mark.parametrize("settings", [{}, dict(target_column_indices=[1], feature_column_indices=[0, 1])])
def test_a_date_column_among_the_values_is_refused(kind, settings):
    # It was forecast as milliseconds since 1970, and (below -2 as no value is) switched the
    # log transform off for the real target too; the only sign was a log line.
    X = dated_tables()[kind]
    named = r"column 'when' \(position 0\)" if hasattr(X, "columns") else r"column 0"
    said = named + r" holds dates, which CadenceModel would model as numbers .*: give it as the time column, " \
                   r"ts_icol_loc=\[0\]"
    m = CadenceModel(algorithm="arima", prediction_horizon=2, **settings)
    with pytest.raises(ValueError, match=said):
        m.fit(X)
    assert m.get_params() == CadenceModel(algorithm="arima", prediction_horizon=2, **settings).get_params()
    # given as the time column the dates are time stamps, and the rest trains
    timed = CadenceModel(algorithm="arima", prediction_horizon=2, ts_icol_loc=[0], target_column_indices=[1])
    if kind.startswith("date texts"):
        return  # the engine forecaster reads no text as time stamps: FrameAide parses it
    assert timed.fit(X).log_transformed and timed.predict().shape == (2, 1)
    # rows of numbers fitted, rows with dates among the values refused at prediction
    numbers = CadenceModel(algorithm="arima", prediction_horizon=2).fit(np.column_stack([np.arange(60.0)] * 2))
    for call in (lambda: numbers.predict(X), lambda: numbers.predict(X, prediction_type="sliding_window"),
                 lambda: numbers.predict_sliding_window(X), lambda: numbers.score(X)):
        with pytest.raises(ValueError, match=said):
            call()


@pytest.mark.parametrize("text", ["1,5", "40-", "12:30", "3 May"])
def test_text_that_is_no_date_is_refused_as_text(text):
    # a lenient date parser reads each of these: they are no dates of a time column
    X = np.array([[text, 1.0]] * 30, dtype=object)
    with pytest.raises(ValueError, match=r"column 0 holds text that is no number"):
        CadenceModel(algorithm="arima").fit(X)


def test_the_column_settings_stay_as_given_when_read():
    X = seasonal(80)
    m = CadenceModel(algorithm="arima", ts_icol_loc=-1, target_column_indices=[1], feature_column_indices=[1])
    m.fit(X)
    m.predict(X[-5:])
    assert m.target_column_indices == [1] and m.feature_column_indices == [1]


@pytest.mark.parametrize("zone, shown", [(None, ["2022-03-05", "2022-03-07"]),
                                         ("Europe/Paris", ["2022-03-05 00:00:00+01:00", "2022-03-07 00:00:00+01:00"]),
                                         ("hours", ["2022-01-03 15:00:00", "2022-01-03 17:00:00"]),
                                         ("numbers", ["63", "65"])])
def test_time_stamps_in_messages_read_as_the_time_column_gave_them(zone, shown, caplog):
    # They were milliseconds since 1970 ("time stamp 1650240000000, earlier than ...").
    pd = pytest.importorskip("pandas")
    freq = "h" if zone == "hours" else "D"
    when = pd.date_range("2022-01-01", periods=80, freq=freq)
    when = when.tz_localize(zone) if zone not in (None, "hours", "numbers") else when
    frame = pd.DataFrame({"when": np.arange(80) if zone == "numbers" else when, "y": seasonal(80)[:, 0]})
    kw = dict(algorithm="arima", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=2)
    first, later = re.escape(shown[0]), re.escape(shown[1])
    order = rf"row \d+ \(counting from 0\) has time stamp {first}, earlier than that of row \d+ before it \({later}\)"
    with pytest.raises(ValueError, match=order):
        CadenceModel(**kw).fit(pd.concat([frame.iloc[:60], frame.iloc[[65, 63]]]))
    m = CadenceModel(**kw).fit(frame.iloc[:60])
    for call in (lambda: m.predict(frame.iloc[[65, 63]]),
                 lambda: m.predict(frame.iloc[[65, 63]], prediction_type="sliding_window")):
        with pytest.raises(ValueError, match=order):
            call()
    # a training row without a value is left out, and the warning dates it
    gap = frame.iloc[:70].copy()
    gap.loc[63, "y"] = np.nan
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        CadenceModel(**kw).fit(gap)
    assert f"(first at time stamp {shown[0]})" in caplog.text


def fallen_yearly(seed, most_falls=3, deepest=-0.4, least=-0.15):
    """A short yearly series that rose or held its level and fell hard in its last 2 to
    `most_falls` values (each a factor e^x, x from `deepest` to `least`), and the 4 values
    after it, which stay where it fell to."""
    rng = np.random.default_rng(seed)
    n, k = int(rng.integers(10, 26)), int(rng.integers(2, most_falls + 1))
    lp = np.cumsum(rng.normal(rng.uniform(0, 0.05), rng.uniform(0.03, 0.12), n + 4))
    lp[n - k:n] += np.cumsum(rng.uniform(deepest, least, k))
    lp[n:] = lp[n - 1] + np.cumsum(rng.normal(0, 0.03, 4))
    return 5000 * np.exp(lp), n


@pytest.mark.parametrize("seeds", [range(100, 140), range(200, 240)], ids=["set-1", "set-2"])
def test_autoforecaster_does_not_rebound_after_a_fall(seeds):
    """On a few held-back values a candidate that reverts to the series' old mean (an AR
    fit on the logarithms) could win by a hair and forecast the fall undone; the plainest
    candidate goes on unless another is clearly better (mean MASE about 1.1 before)."""
    scores = []
    for seed in seeds:
        y, n = fallen_yearly(seed)
        frame = pd.DataFrame({"year": pd.date_range("1980-01-01", periods=n, freq="YS"), "value": y[:n]})
        model = CadenceModel(algorithm="autoforecaster", ts_icol_loc=[0], target_column_indices=[1],
                             prediction_horizon=4).fit(frame)
        forecast = np.asarray(model.predict(), float)[:, 0]
        scores.append(np.mean(np.abs(forecast - y[n:])) / np.mean(np.abs(np.diff(y[:n]))))
    assert np.mean(scores) < 0.8


@pytest.mark.parametrize("seed", [22, 26, 72, 121, 159, 163])
def test_autoforecaster_forecasts_of_a_fall_keep_a_logarithm(seed):
    """A Holt-Winters candidate with a straight trend on the caller's values can err least
    on the held-back values of a hard fall and yet forecast the series down to nothing,
    where ln(v + 2) has no value: such a candidate runs away, and one that stays in the
    band of the values seen forecasts instead."""
    y, n = fallen_yearly(seed, most_falls=4, deepest=-0.45, least=-0.1)
    frame = pd.DataFrame({"year": pd.date_range("1980-01-01", periods=n, freq="YS"), "value": y[:n]})
    model = CadenceModel(algorithm="autoforecaster", ts_icol_loc=[0], target_column_indices=[1],
                         prediction_horizon=6).fit(frame)
    assert np.min(np.asarray(model.predict(), float)) > 0.1 * np.min(y[:n])


# A reading beyond the largest value the engine takes (1e140; some systems write the largest
# double as a fault marker) is left out as the engine refuses it, under the log transform too:
# its logarithm, about 690, would otherwise be taken and derail the forecasts.
ABSURD = {"1e300": 1e300, "-1e300": -1e300, "just above the limit": math.nextafter(1e140, math.inf)}


@pytest.mark.parametrize("value", list(ABSURD))
@pytest.mark.parametrize("log_transformed", [True, False])
@pytest.mark.parametrize("algorithm, algorithm_type", [("hw", "additive"), ("hw", "multiplicative"),
                                                        ("bats", "additive"), ("arima", "additive")])
def test_a_reading_beyond_the_engine_limit_is_left_out_of_training(algorithm, algorithm_type, log_transformed, value,
                                                                   caplog):
    if algorithm_type == "multiplicative" and ABSURD[value] < 0 and not log_transformed:
        pytest.skip("a negative reading is refused by multiplicative Holt-Winters whatever its size")
    frame = hourly_frame(240)
    faulty = frame.copy()
    faulty.loc[200, "y"] = ABSURD[value]
    kw = dict(algorithm=algorithm, algorithm_type=algorithm_type, ts_icol_loc=[0], target_column_indices=[1],
              prediction_horizon=12, log_transformed=log_transformed)
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        m = CadenceModel(**kw).fit(faulty)
    stamp = frame["t"].iloc[200]
    assert re.search(rf"1 of 240 rows of target (column 'y' \(position 1\)|0) left out \(first at time stamp {stamp}\): "
                     rf"1 refused by the "
                     rf"engine \(the value at time stamp {stamp} is {re.escape(repr(ABSURD[value]))}, beyond 1e\+140",
                     caplog.text)
    # as a missing reading (a value below -2 still turns the log transform off)
    kw["log_transformed"] = m.log_transformed
    missing = frame.copy()
    missing.loc[200, "y"] = np.nan
    assert np.array_equal(m.predict(), CadenceModel(**kw).fit(missing).predict())


@pytest.mark.parametrize("log_transformed", [True, False])
def test_a_reading_beyond_the_engine_limit_among_new_rows_is_skipped(log_transformed, capsys):
    frame = hourly_frame(264)
    m = CadenceModel(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=12,
                     log_transformed=log_transformed).fit(frame.iloc[:240])
    new = frame.iloc[240:].copy()
    new.loc[250, "y"] = 1e300
    forecast = m.predict(new)
    assert "Skipping Update model" in capsys.readouterr().out
    assert np.array_equal(forecast, m.predict(frame.iloc[240:].drop(index=250)))
    assert np.abs(forecast[:, 0] - (50 + 10 * np.sin(2 * np.pi * np.arange(264, 276) / 24))).max() < 5


# (settings, the keyword refused, a keyword the refusal names as taken)
@pytest.mark.parametrize("settings, refused, taken", [
    (dict(algorithm="arimax", disable_diference=True, target_column_indices=[0], feature_column_indices=[1]),
     "disable_diference", "disable_difference"),
    (dict(algorithm="hw", samples_per_seasn=12), "samples_per_seasn", "samples_per_season"),
    (dict(algorithm="arima", dd=0), "dd", "p_max"),
    (dict(algorithm="arma", season_length=12), "season_length", "q_max"),  # the engine's, not CadenceModel's
    (dict(algorithm="bats", boxcox=False), "boxcox", "box_cox_transform"),
])
def test_an_engine_keyword_no_model_takes_is_refused_at_fit_naming_those_taken(co2, settings, refused, taken):
    X = np.column_stack([co2.to_numpy()[:120], np.arange(120) % 12])
    forecaster = CadenceModel(prediction_horizon=3, **settings)
    assert forecaster.all_args[refused] == settings[refused]  # the constructor keeps it
    with pytest.raises(TypeError, match=rf"keyword '{refused}', which no engine model takes; the "
                                        rf"{settings['algorithm']} model takes .*\b{taken}\b"):
        forecaster.fit(X if "arimax" in settings["algorithm"] else X[:, :1])
    assert not hasattr(forecaster, "is_fitted_")


def test_keywords_of_another_algorithm_or_of_the_gap_filling_step_are_not_refused(co2, caplog):
    from velmora.tolmar.cadence_chain import ForecastingPipeline

    X = co2.to_numpy()[:240, None]
    plain = CadenceModel(algorithm="arima", prediction_horizon=3).fit(X).predict()
    with caplog.at_level(logging.WARNING, logger="velmora.tolmar.cadence_models"):
        shared = CadenceModel(algorithm="arima", prediction_horizon=3, samples_per_season=12).fit(X)
    np.testing.assert_array_equal(shared.predict(), plain)
    assert any("'samples_per_season' is one of the models of hw; the arima model takes" in r.getMessage()
               for r in caplog.records)
    piped = ForecastingPipeline(algorithm="arima", fill_missing_vals=True, interpolator_type="prev",
                                default_value=0.0, prediction_horizon=3).fit(X)
    np.testing.assert_array_equal(piped.predict(None), plain)


# (held to the season, rows given, rows needed)
@pytest.mark.parametrize("held, rows, need", [(True, 20, 48), (True, 30, 48), (True, 47, 48), (False, 20, 24)])
def test_hw_with_a_season_given_on_too_few_rows_says_the_rows_it_needs_and_those_given(held, rows, need):
    # It said "initial_training_seasons must be at least 1, got 0", a keyword never set, or
    # advised compute_seasonality=True, which undoes the hold.
    settings = dict(algorithm="hw", samples_per_season=24, prediction_horizon=6,
                    **(dict(compute_seasonality=False) if held else {}))
    with pytest.raises(Exception, match=rf"^Failed to Fit Model\.hw_additive: .*it needs {need} rows with a value"
                                        rf"( \(24 x 2 seasons\))?, and {rows} were given: give {need} rows or more") as e:
        CadenceModel(**settings).fit(hourly_counts_h158()[0][:rows, None])
    assert "initial_training_seasons" not in str(e.value) and "compute_seasonality=True" not in str(e.value)
    assert CadenceModel(**settings).fit(hourly_counts_h158()[0][:need, None]).predict().shape == (6, 1)


# ------------------------------------------------------------------ numpy bools as settings
@pytest.mark.parametrize("algorithm, settings", [
    ("hw", dict(compute_seasonality=False, samples_per_season=24)),
    ("hw", dict(compute_seasonality=True, use_full_error_history=False)),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, samples_per_season=24)),
    ("bats", dict(box_cox_transform=False)),
    ("arima", dict(use_full_error_history=True, force_model=True)),
    ("hw", dict(log_transform=False)),
])
def test_a_numpy_bool_setting_is_the_truth_value_it_holds(algorithm, settings):
    # numpy's bool reached the engine through numpy's deprecated integer reading of it (an
    # error under -W error).  The model id's flag tests stay identity tests with True and False.
    counts = pd.read_csv(Path(__file__).parent / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)
    X = counts[:240, None]
    as_numpy = {k: np.bool_(v) if isinstance(v, bool) else v for k, v in settings.items()}
    plain = CadenceModel(algorithm=algorithm, prediction_horizon=3, **settings).fit(X)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        numpy_set = CadenceModel(algorithm=algorithm, prediction_horizon=3, **as_numpy).fit(X)
        np.testing.assert_array_equal(numpy_set.predict(), plain.predict())


@pytest.mark.parametrize("position", [np.bool_(False), np.bool_(True)])
def test_a_numpy_bool_is_no_column_position(position):
    with pytest.raises(TypeError, match="list of column positions"):
        CadenceModel(algorithm="hw", target_column_indices=position).fit(seasonal(60))


# ------------------------------------------------------------------ several targets, one reported late
def two_stores(missing):
    """Two columns of the real hourly counts (hours 0-335 and, doubled, 336-671) beside their
    time stamps; `missing` (a slice) of the second column not yet reported."""
    train, _ = hourly_counts_h158()
    frame = pd.DataFrame({"at": pd.date_range("2024-03-04", periods=336, freq="h"), "a": train[:336],
                          "b": 2.0 * train[336:672]})
    frame.loc[frame.index[missing], "b"] = np.nan
    return frame


@pytest.mark.parametrize("algorithm, kw, missing", [
    ("hw", dict(samples_per_season=24, compute_seasonality=False), slice(-20, None)),
    ("hw", {}, slice(-1, None)),
    ("hw", {}, slice(0, 1)),
    ("arima", {}, slice(-7, None)),
    ("autoforecaster", {}, slice(-7, None)),
])
def test_each_target_starts_on_its_own_rows_and_is_forecast_at_the_shared_dates(algorithm, kw, missing):
    frame = two_stores(missing)
    horizon = 5
    both = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1, 2],
                        prediction_horizon=horizon, **kw).fit(frame)
    forecast = both.predict()
    assert forecast.shape == (horizon, 2) and np.isfinite(forecast).all()
    # Column a as it would be alone; column b from its own last reported hour, at the hours
    # after the forecaster's last row (further ahead by the hours it lacks).
    alone = {c: CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], **kw)
             for c in "ab"}
    a = alone["a"].fit(frame[["at", "a"]]).predict(prediction_horizon=horizon)
    b_rows = frame[["at", "b"]].dropna()
    lacking = len(frame) - 1 - frame.index.get_loc(b_rows.index[-1])
    b = alone["b"].fit(b_rows).predict(prediction_horizon=lacking + horizon)[lacking:]
    np.testing.assert_allclose(forecast, np.column_stack([a[:, 0], b[:, 0]]), rtol=1e-9)
    # The hours b lacks, once reported, go into its model only; a skips them.
    if lacking:
        late = frame.assign(b=2.0 * hourly_counts_h158()[0][336:672]).iloc[-lacking:]
        caught_up = both.predict(late.assign(a=0.0))
        again = alone["b"].predict(late[["at", "b"]], prediction_horizon=horizon)
        np.testing.assert_allclose(caught_up, np.column_stack([a[:, 0], again[:, 0]]), rtol=1e-9)


@pytest.mark.parametrize("algorithm, kw, starts_on, alone_refused", [
    ("hw", dict(samples_per_season=24, compute_seasonality=False), 48, r"^Failed to Fit Model\.hw_additive: Failed "
     r"to instantiate Model\. ValueError: hw held to a season of samples_per_season=24 .* and 24 were given"),
    ("autoforecaster", {}, 8, r"cannot predict: its last fit left a model that did not start: .* it needs 8"),
])
def test_a_target_that_cannot_start_is_told_by_name_and_the_others_are_forecast(algorithm, kw, starts_on,
                                                                                alone_refused, caplog):
    frame = two_stores(slice(starts_on // 2, None))
    model = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1, 2], prediction_horizon=3,
                         **kw).fit(frame)
    with caplog.at_level(logging.WARNING):
        forecast = model.predict()
    alone = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3, **kw)
    np.testing.assert_allclose(forecast[:, 0], alone.fit(frame[["at", "a"]]).predict()[:, 0], rtol=1e-9)
    assert np.isnan(forecast[:, 1]).all()
    told = [r.getMessage() for r in caplog.records if "did not start at fit" in r.getMessage()]
    assert len(told) == 1 and "target column 'b' (position 2) did not start" in told[0]
    # pickled and restored, it says the same
    assert np.isnan(pickle.loads(pickle.dumps(model)).predict()[:, 1]).all()
    # no target started: refused as before
    with pytest.raises(Exception, match=alone_refused):
        CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], **kw).fit(
            frame[["at", "b"]]).predict()
