"""What the stored pickles under tests/pickles hold and how they are checked.

Users keep fitted estimators, splitters and feature lists in pickle files and load them
with later releases.  Each fixture is a pair of files:

    <name>.p<protocol>.pkl    the object exactly as pickle.dumps(obj, protocol) wrote it
    <name>.p<protocol>.json   {"class", "protocol", "state", "probes"}: the object's state
                              as it was pickled and the results of the probes below

`make_fixtures.py` writes the pairs that do not exist yet (never rewriting a stored one:
the point is that they come from older code); `test_old_pickles.py` loads every pair it
finds.  A probe is named in the JSON file, so a probe's inputs must never change: add a
new probe instead.
"""
import enum
import fractions
import importlib
import inspect
import math
import pydoc
import pkgutil
import types

import numpy as np

PROTOCOLS = (0, 4)  # the ASCII protocol of old code and the default of Python 3.8 and later


# ------------------------------------------------------------------ fixed inputs
def frame(rows, a, b):
    """A rows x 4 float frame of exactly representable values, the same on every machine."""
    i = np.arange(rows, dtype=float)[:, None]
    j = np.arange(4, dtype=float)[None, :]
    return ((i * a + j * b) % 17.0) - 8.0 + 0.25 * i + 10.0 * j


SERIES = frame(30, 7.0, 13.0)    # what fitted fixtures were fitted on
SERIES_2 = frame(12, 5.0, 3.0)   # what probes transform
POSITIVE, POSITIVE_2 = SERIES + 20.0, SERIES_2 + 20.0  # for models of positive series


def anomaly_labels(n, anomalies):
    y = np.zeros(n)
    y[list(anomalies)] = 1.0
    return y


# ------------------------------------------------------------------ encoding
def path_of(obj):
    return f"{obj.__module__}.{obj.__qualname__}"


def encode(value):
    """A JSON-able description of a value: exact for numbers, arrays and containers, a
    class path and its state for velmora objects, the parameters of other estimators."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, enum.Enum):
        return {"enum": path_of(type(value)), "name": value.name}
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return value
    if isinstance(value, np.ndarray):
        return {"ndarray": value.dtype.str, "shape": list(value.shape), "values": encode(value.tolist())}
    if isinstance(value, np.generic):
        return {"numpy": value.dtype.str, "value": encode(value.item())}
    if isinstance(value, fractions.Fraction):
        return {"fraction": str(value)}
    if isinstance(value, tuple):
        return {"tuple": [encode(v) for v in value]}
    if isinstance(value, list):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {"dict": [[encode(k), encode(v)] for k, v in value.items()]}
    if isinstance(value, type):
        return {"class": path_of(value)}
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, np.ufunc)) or (
            callable(value) and hasattr(value, "__qualname__")):
        name = getattr(value, "__qualname__", None) or value.__name__
        return {"function": f"{getattr(value, '__module__', None) or 'numpy'}.{name}"}
    cls = type(value)
    if cls.__module__.startswith("velmora.") and hasattr(value, "__dict__"):
        return {"object": path_of(cls), "state": encode(dict(vars(value)))}
    if hasattr(value, "get_params"):
        return {"object": path_of(cls), "params": encode(value.get_params(deep=False))}
    return {"object": path_of(cls)}


def same(expected, actual, rtol=0.0):
    """Whether `actual` matches the stored `expected`: NaN matches NaN; an object's state and
    parameters may have gained entries (attributes that later code sets on loading), but
    every stored entry must still be there with its value; floats within rtol."""
    if isinstance(expected, float) and isinstance(actual, (int, float)) and not isinstance(actual, bool):
        if math.isnan(expected):
            return isinstance(actual, float) and math.isnan(actual)
        if rtol == 0.0 or math.isinf(expected):
            return expected == actual
        return math.isclose(expected, actual, rel_tol=rtol, abs_tol=1e-12)
    if type(expected) is not type(actual):
        return False
    if isinstance(expected, list):
        return len(expected) == len(actual) and all(same(e, a, rtol) for e, a in zip(expected, actual))
    if isinstance(expected, dict):
        if "object" in expected and ("state" in expected or "params" in expected):
            key = "state" if "state" in expected else "params"
            if expected["object"] != actual.get("object") or key not in actual:
                return False
            have = {repr(k): v for k, v in actual[key]["dict"]}
            return all(repr(k) in have and same(v, have[repr(k)], rtol) for k, v in expected[key]["dict"])
        if expected.keys() != actual.keys():
            return False
        if expected.keys() == {"object"}:
            return same_class(expected["object"], actual["object"])
        return all(same(expected[k], actual[k], rtol) for k in expected)
    return expected == actual


def same_class(expected, actual):
    """Whether two class paths name one class: pandas 3 names its public classes from the
    package (pandas.DataFrame), pandas 2 from their modules (pandas.core.frame.DataFrame)."""
    if expected == actual:
        return True
    try:
        found = [pydoc.locate(path) for path in (expected, actual)]
    except Exception:
        return False
    return found[0] is not None and found[0] is found[1]


def same_params(expected, actual, rtol=0.0):
    """Whether the parameters `actual` (get_params, as encoded) keep every stored entry with its
    value: a setting added later may be there too, at a default that keeps the stored behaviour
    (which the behaviour probes check)."""
    if set(expected) != {"dict"} or set(actual) != {"dict"}:
        return same(expected, actual, rtol)
    have = {repr(k): v for k, v in actual["dict"]}
    return all(repr(k) in have and same(v, have[repr(k)], rtol) for k, v in expected["dict"])


# ------------------------------------------------------------------ probes
def fold_lists(folds):
    return [[train.tolist(), test.tolist()] for train, test in folds]


def probe_split(obj):
    return {"folds": fold_lists(obj.split(np.zeros((40, 1)))), "n_splits": obj.get_n_splits()}


def probe_anomaly_split(obj):
    y = anomaly_labels(40, [25, 39])
    return fold_lists(obj.split(np.zeros((40, 1)), y, prefailure_window=2))


def probe_ad_train_test_split(obj):
    return obj.ad_train_test_split(None, anomaly_labels(40, [25, 39]), 2)


def probe_params(obj):
    return obj.get_params(deep=False)


def probe_items(obj):
    """The items of two passes of a stream."""
    return [list(obj), list(obj)]


def probe_augment(obj):
    return obj.transform(SERIES)


def probe_injections(obj):
    """What a synthetic-anomaly splitter (or its base) yields on a fixed matrix."""
    return {"items": list(obj.split(SERIES)), "n_splits": obj.get_n_splits()}


def probe_window_transform(obj):
    Xt, yt = obj.transform(SERIES_2)
    out = {"Xt": Xt, "yt": yt}
    if hasattr(obj, "inverse_transform"):
        out["inverse"] = obj.inverse_transform(yt)
    return out


def probe_xy_transform(obj):
    Xt, yt = obj.transform(SERIES_2, SERIES_2[:, :1])
    return {"Xt": Xt, "yt": yt, "inverse": obj.inverse_transform(Xt[:, 3])}


def probe_column_transform(obj):
    return obj.transform(SERIES_2)


def probe_predict(obj):
    X = SERIES_2[:, :3]
    return {"predict": obj.predict(X), "interval": obj.predict_interval(X)}


def probe_path_search(obj):
    X = SERIES_2[:, 1:]
    return {"predict": obj.predict(X), "best_scores": list(obj.best_scores), "paths": len(obj.paths)}


def probe_enum_values(obj):
    return [member.value for member in obj]


def probe_score_names(obj):
    return [obj.PREDICT_SLIDING_WINDOW, obj.PREDICT_FORECAST]


def probe_engine_forecast(obj):
    out = {"initialized": bool(obj.is_initialized()), "last": obj.last_time_updated, "interval": obj.average_interval}
    if out["initialized"]:
        out["forecast"] = [obj.forecast_at(obj.last_time_updated + k * obj.average_interval) for k in range(6)]
    obj.update_model(obj.last_time_updated + 10, 123.5)
    out["after_update"] = obj.forecast_ahead(2) if obj.is_initialized() else None
    return out


def probe_engine_exogenous_forecast(obj):
    out = {"initialized": bool(obj.is_initialized()), "last": obj.last_time_updated}
    if out["initialized"]:
        out["forecast"] = [obj.forecast_ahead(k, [0.5 * k, 1.0 - k]) for k in range(1, 6)]
    obj.update_model([123.5], [[2.0, -1.0]])
    out["after_update"] = obj.forecast_ahead(2, [1.0, 1.0]) if obj.is_initialized() else None
    return out


def probe_forecast(obj):
    return {"forecast": obj.predict(SERIES_2), "history_forecast": obj.predict(),
            "sliding": obj.predict(SERIES_2, prediction_type="sliding_window")}


def probe_forecaster(obj):
    X = SERIES_2
    out = {kind: obj.predict(X, prediction_type=kind) for kind in ("forecast", "rolling", "sliding", "training")}
    out["history_only"] = obj.predict()
    out["score"] = obj.score(X)
    return out


def gappy(X):
    """X with a leading, an inner and a trailing gap in its columns."""
    G = np.array(X, dtype=float)
    G[0, 0] = G[4:6, 1] = G[-1, 2] = np.nan
    return G


def probe_impute(obj):
    return obj.transform(gappy(SERIES_2))


def probe_trend_residual(obj):
    X = SERIES_2[:, :2]
    return {"forecast": obj.predict(), "after": obj.predict(X=X), "sliding": obj.predict_sliding_window(X),
            "multi_step": obj.predict_multi_step_sliding_window(X, 2), "interval": obj.predict_interval(),
            "lookback": obj.i_lookback_win}


def probe_drift_fan(obj):
    X = SERIES_2
    return {"forecast": obj.predict(), "after": obj.predict(X), "sliding": obj.predict(X, prediction_type="sliding"),
            "interval": obj.predict_proba(X), "lookback": obj.lookback_window}


def probe_cadence_forecast(obj):
    return {"ahead": obj.predict(), "after": obj.predict(POSITIVE_2[:, :2]),
            "sliding": obj.predict(POSITIVE_2[:, :2], prediction_type="sliding_window"),
            "multi_step": obj.predict(POSITIVE_2[:, :2], prediction_horizon=2, prediction_type="sliding_window")}


def probe_cadence_exogenous_forecast(obj):
    return {"ahead": obj.predict(supporting_features=POSITIVE_2[:3, :2]),
            "sliding": obj.predict(POSITIVE_2[:, :3], prediction_type="sliding_window")}


def probe_cadence_pipeline(obj):
    return {"forecast": obj.predict(POSITIVE_2[:, :1]), "params": obj.get_model_params()}


def probe_lag_transform(obj):
    return {"Xt": obj.transform(SERIES_2)}


def probe_horizon_chain(obj):
    exogenous = len(obj._get_exogenous_indices())
    out = {"forecast": obj.predict(), "long": obj.predict(forecast_window=5),
           "after": obj.predict(SERIES_2[:, :1 + exogenous])}
    if exogenous:
        out["supplied"] = obj.predict(forecast_window=3, supporting_features=SERIES_2[:4, 1:1 + exogenous])
        out["block"] = obj.future_exogenous_cache_
    return out


def probe_anomaly_scores(obj):
    return {"scores": obj.anomaly_score(SERIES_2), "labels": obj.predict(SERIES_2)}


def probe_precision(obj):
    return {"precision": obj.precision_, "covariance": obj.covariance_}


def probe_reconstruction(obj):
    return obj.predict(SERIES_2)


def probe_attribute_scores(obj):
    return obj.predict(SERIES_2)


def probe_evaluation(obj):
    return {"grade": obj.score(SERIES_2[:, ::-1], np.where(np.arange(12) % 4 == 1, -1, 1)),
            "thresholds": obj.get_best_thresholds()}


def probe_plain_predict(obj):
    return {"predict": obj.predict(SERIES_2[:, :3])}


def probe_plain_transform(obj):
    return {"transform": obj.transform(SERIES_2[:, :3])}


def probe_anomaly(obj):
    return {"labels": obj.predict(SERIES_2), "scores": obj.anomaly_score(SERIES_2)}


def probe_parents(obj):
    return {"pvalues": obj.predict(), "candidates": obj.CPC, "kept": obj.trimmed_CPC}


ALERTS = [{"id": "a", "sev": "major", "dc": "fra"}, {"id": "b", "sev": "minor", "dc": "fra", "n": 3},
          {"sev": "other"}]


def probe_alert_codes(obj):
    vectors, ids, descr = obj.encode(ALERTS)
    return {"vectors": vectors, "ids": ids, "descr": descr}


def probe_time_grid(obj):
    vectors, times, origin = obj.transform([[1, 2], [3, 4], [5, 6]], [0.0, 25.0, 100.0], 2)
    return {"vectors": vectors, "times": times, "origin": origin}


def probe_windows(obj):
    return {"windows": obj.fit([[1], [2], [0], [3]], [0], True), "indexes": obj.getOriginalIndexes()}


def probe_state(obj):
    return dict(vars(obj))


def probe_series_frame(obj):
    return {"frame": obj.as_pandas().to_numpy().tolist(), "values": obj.value_columns}


def probe_series_function(obj):
    from velmora.deps.sesko.data_structures import TimeSeries

    result = obj(TimeSeries([1.0, 2.0, 4.0, 7.0]))
    return result if isinstance(result, float) else result.to_df().to_numpy().tolist()


PROBES = {f.__name__[len("probe_"):]: f for f in [
    probe_anomaly_scores, probe_precision, probe_reconstruction, probe_attribute_scores, probe_evaluation,
    probe_split, probe_anomaly_split, probe_ad_train_test_split, probe_params, probe_injections, probe_augment,
    probe_items,
    probe_window_transform,
    probe_xy_transform, probe_column_transform, probe_predict, probe_enum_values, probe_score_names,
    probe_engine_forecast, probe_engine_exogenous_forecast,
    probe_forecast, probe_forecaster, probe_impute, probe_trend_residual, probe_drift_fan,
    probe_cadence_forecast, probe_cadence_exogenous_forecast, probe_cadence_pipeline, probe_lag_transform,
    probe_horizon_chain, probe_path_search,
    probe_plain_predict, probe_plain_transform, probe_anomaly,
    probe_parents, probe_alert_codes, probe_time_grid, probe_windows,
    probe_state, probe_series_frame, probe_series_function,
]}


# ------------------------------------------------------------------ cases
class Case:
    """One fixture: `name` (the class path, with a variant after "-"), `make` builds the
    object, `probes` name what is run on the loaded object."""

    def __init__(self, name, make, probes=()):
        self.name = name
        self.make = make
        self.probes = list(probes)


def _split(name):
    return getattr(importlib.import_module("velmora.deps.zarn.model_selection._split"), name)


def _windows(name):
    return getattr(importlib.import_module("velmora.zarn.transformers.preprocessing.ts_transformer"), name)


def _fitted(obj, *args):
    fit_transform = getattr(obj, "fit_transform", None)
    if fit_transform is not None:
        fit_transform(*args)
    else:
        obj.fit(*args)
    return obj


def explicit_cases():
    """Cases with parameters, fitted state and behaviour; classes without one get a
    default-constructed fixture (see discovered_cases)."""
    split = "velmora.deps.zarn.model_selection._split."
    cases = []
    for cls, params in [
        ("ForwardTrialSplit", {"n_splits": 3, "prediction_step": 2}),
        ("RandomTimeSeriesForecastSplit", {"n_splits": 4, "pred_win": 3, "random_state": 7}),
        ("TimeSeriesKFoldSlidingSplit", {"n_splits": 5}),
        ("TimeSeriesSlidingSplit", {"training_len": 8, "test_len": 3, "time_gap": 2, "n_splits": 4}),
        ("TimeSeriesTrainTestSplit", {"n_test_size": 6}),
        ("TimeSeriesTumblingWindowSplit", {"n_splits": 3, "split_size": 7}),
    ]:
        cases.append(Case(f"{split}{cls}-default", lambda cls=cls: _split(cls)(), ["split"]))
        cases.append(Case(f"{split}{cls}-params", lambda cls=cls, kw=params: _split(cls)(**kw), ["split"]))
    cases.append(Case(f"{split}TrainKFold-default", lambda: _split("TrainKFold")(3), ["split"]))
    cases.append(Case(f"{split}TrainKFold-params", lambda: _split("TrainKFold")(4, random_state=5), ["split"]))
    cases.append(Case(f"{split}TimeSeriesADSplit-default", lambda: _split("TimeSeriesADSplit")(), ["anomaly_split"]))
    cases.append(Case(f"{split}TimeSeriesADSplit-params", lambda: _split("TimeSeriesADSplit")(n_splits=4),
                      ["anomaly_split"]))
    cases.append(Case(f"{split}ADTrainTestSplit-default", lambda: _split("ADTrainTestSplit")(),
                      ["ad_train_test_split"]))

    windows = "velmora.zarn.transformers.preprocessing.ts_transformer."
    for cls in ["Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX", "LocalizedFlattenX",
                "NormalizedFlatten", "DifferenceNormalizedFlatten"]:
        cases.append(Case(f"{windows}{cls}-default", lambda cls=cls: _windows(cls)(), ["params"]))
        kw = dict(feature_col_index=[0, 1, 2], target_col_index=[0, 1], lookback_win=3, pred_win=2)
        if cls.endswith("X") or cls == "Flatten":
            kw["look_ahead_fcol_index"] = [3]
        cases.append(Case(f"{windows}{cls}-fitted", lambda cls=cls, kw=kw: _fitted(_windows(cls)(**kw), SERIES),
                          ["params", "window_transform"]))
    cases.append(Case(f"{windows}Flatten-lag_lists",
                      lambda: _fitted(_windows("Flatten")(feature_columns=[0, 1, 3], target_columns=[0],
                                                          lookback_win=[3, [0, 2], -1], pred_win=2), SERIES),
                      ["params", "window_transform"]))

    laggers = "velmora.sklearn.lean_laggers."

    def _lagger(name):
        return getattr(importlib.import_module("velmora.sklearn.lean_laggers"), name)

    cases.append(Case(f"{laggers}LeanLagger-cached", lambda: _lagger("LeanLagger")(4, True).fit(SERIES),
                      ["params", "lag_transform"]))
    cases.append(Case(f"{laggers}LeanLagger-auto", lambda: _lagger("LeanLagger")().fit(SERIES),
                      ["params", "lag_transform"]))
    cases.append(Case(f"{laggers}ExogenousLeanLagger-fitted",
                      lambda: _lagger("ExogenousLeanLagger")(3, [3, 0]).fit(SERIES), ["params", "lag_transform"]))
    cases.append(Case(f"{laggers}TargetLeanLagger-default", lambda: _lagger("TargetLeanLagger")(3),
                      ["params", "lag_transform"]))

    pavo_ops = "velmora.pavo."

    def _op_module(name):
        return importlib.import_module(pavo_ops + name)

    cases.append(Case(f"{pavo_ops}lean_lagger._LeanLaggerImpl-fitted",
                      lambda: _op_module("lean_lagger")._LeanLaggerImpl(3, True).fit(SERIES), ["lag_transform"]))
    cases.append(Case(f"{pavo_ops}lean_lagger.LeanLagger-trained",
                      lambda: _op_module("lean_lagger").LeanLagger(lookback_window=2).fit(SERIES), ["lag_transform"]))

    def shell_fitter_impl():
        from sklearn.linear_model import Ridge
        return _op_module("shell_fitter")._ShellFitterImpl(Ridge(alpha=0.5)).fit(SERIES[:, :3], SERIES[:, 3])

    cases.append(Case(f"{pavo_ops}shell_fitter._ShellFitterImpl-fitted", shell_fitter_impl, ["plain_predict"]))

    def sliding(module, impl):
        return lambda: getattr(_op_module(module), impl)(lookback_win=4).fit(SERIES)

    cases.append(Case(f"{pavo_ops}sliding_eigen._SlidingEigenImpl-fitted", sliding("sliding_eigen", "_SlidingEigenImpl"),
                      ["anomaly"]))
    cases.append(Case(f"{pavo_ops}sliding_neighbor._SlidingNeighborImpl-fitted",
                      sliding("sliding_neighbor", "_SlidingNeighborImpl"), ["anomaly"]))

    # fitted while the threshold was drawn at fit, the training scores not kept
    window_ad = "velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window."
    for cls in ("SlidingEigen", "SlidingNeighbor"):
        cases.append(Case(f"{window_ad}{cls}-fitted",
                          lambda cls=cls: getattr(importlib.import_module(window_ad[:-1]), cls)(
                              lookback_win=4, scoring_threshold=1).fit(SERIES), ["anomaly"]))
    # fitted while the band's width in sigma was drawn at fit
    bounded = "velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad"
    cases.append(Case(f"{bounded}.PointwiseBoundedAnomalyDetector-fitted",
                      lambda: importlib.import_module(bounded).PointwiseBoundedAnomalyDetector(
                          confidence_interval=0.8).fit(POSITIVE), ["anomaly"]))

    def xyscaler():
        from velmora.deps.zarn.preprocessing.transformer import XYScaler
        return XYScaler(feature_columns=[1, 2], target_columns=[3]).fit(SERIES, SERIES[:, :1])

    cases.append(Case("velmora.deps.zarn.preprocessing.transformer.XYScaler-fitted", xyscaler,
                      ["params", "xy_transform"]))

    def column_transformer():
        from sklearn.preprocessing import FunctionTransformer, StandardScaler
        from velmora.deps.zarn.preprocessing.ts_column_transformer import TSColumnTransformer
        ct = TSColumnTransformer(transformers=[("sq", FunctionTransformer(np.square), [1]),
                                               ("std", StandardScaler(), [2, 3])])
        ct.fit(SERIES)
        return ct

    cases.append(Case("velmora.deps.zarn.preprocessing.ts_column_transformer.TSColumnTransformer-fitted",
                      column_transformer, ["params", "column_transform"]))

    def bagged():
        from sklearn.ensemble import BaggingRegressor
        from sklearn.linear_model import LinearRegression
        from velmora.zarn.estimators.regression.bagged_bounds import PredictiveUncertaintyEstimator
        est = PredictiveUncertaintyEstimator()
        est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=3, random_state=0),
                              BaggingRegressor(LinearRegression(), n_estimators=2, random_state=1)]
        est.aggr_type = "mean"
        return est.fit(SERIES[:, :3], SERIES[:, 3])

    cases.append(Case("velmora.zarn.estimators.regression.bagged_bounds.PredictiveUncertaintyEstimator-fitted",
                      bagged, ["predict"]))
    def engine_model(factory, n=60, **kw):
        from velmora.deps.sesko import forecasters
        t = np.arange(n)
        y = 50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 6) + np.cos(1.7 * t)
        model = getattr(forecasters, factory)(**kw)
        model.update_model([int(v) for v in 10 * t], y.tolist())
        return model

    engine = "velmora.deps.sesko.forecasters.ForecastingModel"
    for variant, factory, n, kw in [
        ("hws-additive", "hws", 60, dict(samples_per_season=6, initial_training_seasons=6, algorithm_type="additive",
                                         compute_seasonality=False)),
        ("hws-multiplicative", "hws", 60, dict(is_season_length=False, number_of_samples=48,
                                               algorithm_type="multiplicative")),
        ("hws-untrained", "hws", 10, dict(samples_per_season=6, initial_training_seasons=4)),
        ("auto", "auto", 60, dict(min_training_data=40, error_history_length=2)),
        ("arima", "arima", 60, dict(min_training_data=50, p_max=2, q_max=2)),
        ("arima-untrained", "arima", 10, dict(min_training_data=20)),
        ("arma", "arma", 60, dict(min_training_data=-1, p_max=2, q_max=1)),
        ("bats", "bats", 60, dict(training_sample_size=48, box_cox_transform=None)),
        # bytes that carry the range of the values given (stored since the engine keeps it)
        ("arima-value-range", "arima", 60, dict(min_training_data=50, p_max=2, q_max=2)),
    ]:
        cases.append(Case(f"{engine}-{variant}", lambda f=factory, n=n, kw=kw: engine_model(f, n, **kw),
                          ["engine_forecast"]))

    def exogenous_model(factory, n=60, **kw):
        from velmora.deps.sesko import forecasters
        t = np.arange(n)
        X = np.column_stack([np.sin(t / 3.0), (t % 7) - 3.0])
        y = 20 + 2.0 * X[:, 0] - 0.5 * X[:, 1] + np.cos(1.7 * t)
        model = getattr(forecasters, factory)(**kw)
        model.update_model(y.tolist(), X.tolist())
        return model

    for factory in ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"):
        cases.append(Case(f"{engine}-{factory}", lambda f=factory: exogenous_model(f, diff_eta=True),
                          ["engine_exogenous_forecast"]))

    def trend_residual(**kw):
        from velmora.deps.zarn.time_series.models.T2RForecaster import T2RForecaster
        return T2RForecaster(target_columns=[0], feature_columns=[0, 1], pred_win=2, **kw).fit(SERIES[:, :2])

    models = "velmora.deps.zarn.time_series.models."
    cases.append(Case(f"{models}T2RForecaster.T2RForecaster-fitted", lambda: trend_residual(lookback_win=3),
                      ["params", "trend_residual"]))
    cases.append(Case(f"{models}T2RForecaster.T2RForecaster-difference",
                      lambda: trend_residual(trend="Difference", lookback_win="auto"), ["params", "trend_residual"]))

    def drift_fan(n_jobs):
        from velmora.deps.zarn.time_series.models.DriftFanPredictor import DriftFanPredictor
        return DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 2], lookback_win=3, pred_win=2,
                                 n_jobs=n_jobs).fit(SERIES)

    cases.append(Case(f"{models}DriftFanPredictor.DriftFanPredictor-fitted", lambda: drift_fan(1),
                      ["params", "drift_fan"]))
    cases.append(Case(f"{models}DriftFanPredictor.DriftFanPredictor-parallel", lambda: drift_fan(2),
                      ["params", "drift_fan"]))

    algorithms = "velmora.deps.zarn.anomaly_detection.algorithms."

    def algorithm(module, cls, **kw):
        import warnings
        est = getattr(importlib.import_module(algorithms + module), cls)(**kw)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the perceptrons' convergence warning on 30 rows
            return est.fit(SERIES)

    for name, module, cls, kw, probes in [
        ("fitted", "proximity_scorer", "ProximityScorerAnomalyModel", {"n_neighbors": 3}, ["params", "anomaly_scores"]),
        ("efficient", "proximity_scorer", "ProximityScorerAnomalyModel", {"n_neighbors": 4, "mode": "efficient"},
         ["params", "anomaly_scores"]),
        ("fitted", "density_ratio_scorer", "DensityRatioScorerAnomalyModel", {"n_neighbors": 5},
         ["params", "anomaly_scores"]),
        ("fitted", "sparse_precision_fit", "SparsePrecisionFit", {"alpha": 0.3}, ["params", "precision"]),
        ("fitted", "covariate_rebuild", "covariate_rebuild", {"target_columns": [0, 1, 3]},
         ["params", "reconstruction"]),
    ]:
        cases.append(Case(f"{algorithms}{module}.{cls}-{name}",
                          lambda m=module, c=cls, kw=kw: algorithm(m, c, **kw), probes))

    def graphical(**kw):
        from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
        from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel
        return GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.4), **kw).fit(SERIES)

    def evaluator():
        from velmora.deps.zarn.anomaly_detection.anomaly_score_evaluation import AnomalyScoreEvaluator
        ev = AnomalyScoreEvaluator("topk", "roc_auc", 2, 0.4)
        ev.score(SERIES_2, np.where(np.arange(12) % 5 == 4, -1, 1))
        return ev

    cases.append(Case("velmora.deps.zarn.anomaly_detection.anomaly_score_evaluation.AnomalyScoreEvaluator-graded",
                      evaluator, ["evaluation"]))
    ggm = "velmora.deps.zarn.anomaly_detection.covariance_shift_scorer.GaussianGraphicalModel"
    cases.append(Case(f"{ggm}-conditional", lambda: graphical(sliding_window_size=0), ["attribute_scores"]))
    cases.append(Case(f"{ggm}-windows", lambda: graphical(sliding_window_size=8, sliding_window_data_cutoff=6,
                                                          distance_metric="Frobenius_Norm"), ["attribute_scores"]))

    def search(module, cls, **kw):
        from sklearn.linear_model import LinearRegression, Ridge
        est = getattr(importlib.import_module(module), cls)(
            stages=[[("linearregression", LinearRegression()), ("ridge", Ridge())]], n_estimators_for_pred_interval=3,
            **kw)
        return est.fit(SERIES[:, :3], SERIES[:, 3])

    for module, cls, kw in [
        ("velmora.zarn.estimators.regression.auto_ensemble_regressor", "EnsembleRegressor",
         {"n_leaders_for_ensemble": 2, "ensemble_type": "stacked"}),
        ("velmora.zarn.joint_optimizers.auto.forecast_sweep", "ForecastSweep", {}),
    ]:
        cases.append(Case(f"{module}.{cls}-default", lambda m=module, c=cls: getattr(importlib.import_module(m), c)(),
                          ["params"]))
        cases.append(Case(f"{module}.{cls}-fitted", lambda m=module, c=cls, kw=kw: search(m, c, **kw), ["predict"]))
    lagwise = "velmora.zarn.estimators.time_series.models.lagwise_models"

    def forecaster(scheme=None, drop_look_ahead=False):
        from sklearn.linear_model import LinearRegression
        module = importlib.import_module(lagwise)
        step = _windows("DifferenceFlatten")(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=4)
        est = module.ZARNTimeSeriesEstimator([("window", step), ("lr", LinearRegression())], [0, 1], [0, 1],
                                             lookback_win=4, data_transformation_scheme=scheme,
                                             store_lookback_history=True)
        est.fit(SERIES)
        if drop_look_ahead:  # as pickled before the attribute existed
            del est.look_ahead_fcolumns
        return est

    cases.append(Case(f"{lagwise}.ZARNTimeSeriesEstimator-fitted", forecaster, ["forecast"]))
    cases.append(Case(f"{lagwise}.ZARNTimeSeriesEstimator-mean_substraction",
                      lambda: forecaster("mean_substraction"), ["forecast"]))
    cases.append(Case(f"{lagwise}.ZARNTimeSeriesEstimator-no_look_ahead_fcolumns",
                      lambda: forecaster(drop_look_ahead=True), ["forecast"]))
    for cls in ("FlattenAutoEnsembler", "DifferenceFlattenAutoEnsembler", "LocalizedFlattenAutoEnsembler"):
        cases.append(Case(f"{lagwise}.{cls}-default",
                          lambda c=cls: getattr(importlib.import_module(lagwise), c)([0, 1], [0, 1], 4, 1, n_jobs=1),
                          ["params"]))
    def pipeline_forecaster(window, look_ahead):
        from sklearn.linear_model import LinearRegression
        from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
        f = Forecaster([("window", _windows(window)()), ("linear", LinearRegression())], feature_columns=[0, 1, 2],
                       target_columns=[0, 1], lookback_win=3, pred_win=2, store_lookback_history=True,
                       look_ahead_columns=look_ahead)
        return f.fit(SERIES)

    pipeline = "velmora.deps.zarn.time_series.pipeline._forecaster.Forecaster"
    cases.append(Case(f"{pipeline}-flatten", lambda: pipeline_forecaster("Flatten", [3]),
                      ["params", "forecaster"]))
    cases.append(Case(f"{pipeline}-normalized", lambda: pipeline_forecaster("NormalizedFlatten", []),
                      ["params", "forecaster"]))
    imputers = "velmora.transforms.imputers"
    for name in ("linear", "spline", "pca", "flatten_knn"):
        cases.append(Case(f"{imputers}.{name}-fitted",
                          lambda name=name: _fitted(getattr(importlib.import_module(imputers), name)(),
                                                    gappy(SERIES)),
                          ["params", "impute"]))
    cases.append(Case("velmora.zarn.imputers.cyclic_gapfiller.CyclicGapfiller-fitted",
                      lambda: _fitted(importlib.import_module("velmora.zarn.imputers.cyclic_gapfiller")
                                      .CyclicGapfiller(random_state=0), gappy(SERIES)),
                      ["params", "impute"]))
    cadence = "velmora.tolmar.cadence_models.CadenceModel"

    def cadence_model(old_state=False, **kw):
        from velmora.tolmar.cadence_models import CadenceModel
        est = CadenceModel(prediction_horizon=3, **kw)
        est.fit(POSITIVE[:, :2])
        if old_state:  # as pickled before these attributes existed
            for attr in ("is_exogenous_pipeline_", "feature_column_indices", "difference_all_data", "diff_eta",
                         "disable_difference"):
                delattr(est, attr)
        return est

    def cadence_exogenous():
        from velmora.tolmar.cadence_models import CadenceModel
        est = CadenceModel("arimax", feature_column_indices=[0, 1, 2], target_column_indices=[2], prediction_horizon=2)
        return est.fit(POSITIVE[:, :3])

    cases.append(Case(f"{cadence}-default",
                      lambda: importlib.import_module("velmora.tolmar.cadence_models").CadenceModel(), ["params"]))
    cases.append(Case(f"{cadence}-hw", lambda: cadence_model(), ["cadence_forecast"]))
    cases.append(Case(f"{cadence}-hw_multiplicative",
                      lambda: cadence_model(algorithm_type="multiplicative"), ["cadence_forecast"]))
    cases.append(Case(f"{cadence}-arima", lambda: cadence_model(algorithm="arima", log_transformed=False),
                      ["cadence_forecast"]))
    cases.append(Case(f"{cadence}-old_state", lambda: cadence_model(old_state=True), ["cadence_forecast"]))
    cases.append(Case(f"{cadence}-arimax", cadence_exogenous, ["cadence_exogenous_forecast"]))

    def cadence_pipeline():
        from velmora.tolmar.cadence_chain import ForecastingPipeline
        return ForecastingPipeline(fill_missing_vals=True, algorithm="arma").fit(POSITIVE[:, :1])

    cases.append(Case("velmora.tolmar.cadence_chain.ForecastingPipeline-default",
                      lambda: importlib.import_module("velmora.tolmar.cadence_chain").ForecastingPipeline(),
                      ["params"]))
    cases.append(Case("velmora.tolmar.cadence_chain.ForecastingPipeline-fitted", cadence_pipeline,
                      ["cadence_pipeline"]))
    def small_stages():
        from sklearn.linear_model import LinearRegression, Ridge
        from sklearn.preprocessing import StandardScaler
        return [[("standardscaler", StandardScaler())], [("ridge", Ridge()), ("linearregression", LinearRegression())]]

    def knob_lattice(gridtype):
        from velmora.deps.zarn.pipeline.knob_lattice import KnobLattice
        return KnobLattice(gridtype)

    def zarn_graph():
        from velmora.deps.zarn.pipeline.graph import ZARNGraph
        g = ZARNGraph(graphtype=1)
        g.set_stages(small_stages())
        return g

    def path_search():
        from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper
        p = PathSweeper()
        p.set_stages(small_stages())
        p.execute(SERIES[:, 1:], SERIES[:, 0], n_jobs=1)
        return p

    knob = "velmora.deps.zarn.pipeline.knob_lattice.KnobLattice"
    cases.append(Case(f"{knob}-default", lambda: knob_lattice("empty")))
    cases.append(Case(f"{knob}-regression_fine_grid", lambda: knob_lattice("regression_fine_grid")))
    cases.append(Case("velmora.deps.zarn.pipeline.graph.ZARNGraph-stages", zarn_graph))
    cases.append(Case("velmora.deps.zarn.pipeline.path_sweeper.PathSweeper-searched", path_search, ["path_search"]))
    cases.append(Case("velmora.utils.score.Score-default",
                      lambda: importlib.import_module("velmora.utils.score").Score(), ["score_names"]))

    def horizon_chain(features, look_ahead, old_state=False):
        from sklearn.linear_model import LinearRegression
        from velmora.utils.horizon_chain import HorizonChain
        from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
        window = _windows("Flatten")(feature_col_index=features, target_col_index=[0], lookback_win=3, pred_win=2,
                                     look_ahead_fcol_index=look_ahead)
        est = ZARNTimeSeriesEstimator([("window", window), ("linear", LinearRegression())], features, [0],
                                      look_ahead_fcolumns=look_ahead, lookback_win=3, pred_win=2,
                                      store_lookback_history=True)
        chain = HorizonChain([("forecaster", est)], feature_columns=features, target_columns=[0],
                             prediction_horizon=2).fit(SERIES[:, :len(features)])
        if old_state:  # as pickled before these attributes existed
            for attr in ("is_exogenous_pipeline_", "exogenous_state_", "is_fitted_"):
                delattr(chain, attr)
        return chain

    chain_path = "velmora.utils.horizon_chain.HorizonChain"
    cases.append(Case(f"{chain_path}-exogenous", lambda: horizon_chain([0, 1, 2], [1, 2]),
                      ["params", "horizon_chain"]))
    cases.append(Case(f"{chain_path}-plain", lambda: horizon_chain([0], []), ["params", "horizon_chain"]))
    cases.append(Case(f"{chain_path}-old_state", lambda: horizon_chain([0], [], old_state=True), ["horizon_chain"]))

    def ozmo_chain():
        from sklearn.linear_model import LinearRegression
        from velmora.sklearn.ozmo_horizon_chain import OzmoHorizonChain
        return OzmoHorizonChain([("linear", LinearRegression())])

    cases.append(Case("velmora.sklearn.ozmo_horizon_chain.OzmoHorizonChain-default", ozmo_chain, ["params"]))
    cases.append(Case("velmora.utils.data_processor.DataProcessor-default",
                      lambda: importlib.import_module("velmora.utils.data_processor").DataProcessor()))
    seeder = "velmora.deps.zarn.anomaly_detection.glitch_seeder"
    bases = "velmora.deps.zarn.imputation.glitch_seeder"

    def seeded(module, cls, *args, **kw):
        return getattr(importlib.import_module(module), cls)(*args, n_iteration=2, random_state=3, **kw)

    for cls in ("ExtremeOutlier", "LocalizedExtremeOutlier", "LevelShiftOutlier", "DeviationbasedExtremeOutlier",
                "TrendOutlier", "SpreadJolt", "JitterOutlier", "FlatLineOutlier"):
        cases.append(Case(f"{seeder}.{cls}-seeded", lambda c=cls: seeded(seeder, c), ["injections"]))
    for cls in ("AnomalyKFold", "MCARImputationKFold"):
        cases.append(Case(f"{seeder}.{cls}-seeded",
                          lambda c=cls: seeded(seeder, c, importlib.import_module(seeder).std_based_outlier),
                          ["injections"]))
    augmentor = "velmora.deps.zarn.time_series.augmentor._spread_jolt.SpreadJolt"
    for variant, kw in [("default", {}), ("segments", {"feature_columns": [1, 2], "target_columns": [3],
                                                       "timestamps": [(2, 9), (20, 25)], "outlier_factor": 3})]:
        cases.append(Case(f"{augmentor}-{variant}",
                          lambda kw=kw: importlib.import_module(augmentor.rsplit(".", 1)[0]).SpreadJolt(**kw),
                          ["params", "augment"]))
    cases.append(Case(f"{bases}.ImputationKFold-seeded",
                      lambda: seeded(bases, "ImputationKFold", return_index=True), ["injections"]))
    cases.append(Case(f"{bases}.TsIIDConsecutiveKFold-seeded",
                      lambda: seeded(bases, "TsIIDConsecutiveKFold", n_consecutive=4), ["injections"]))

    def parents():
        # Fitted with a scripted tester, then given one of plain importable parts: a loaded
        # estimator answers predict from its fitted state without testing again.
        from velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery import mmpcBase
        scripted = types.SimpleNamespace(set_data=len, set_params=dict, measure="scripted",
                                         run_test=lambda x, y, z, tau: 0.001 if (x + y) % 2 else 0.5)
        est = mmpcBase(SERIES[:, :3], scripted, K=1).fit(None)
        est.cond_ind_test = types.SimpleNamespace(set_data=len, set_params=dict, measure="scripted")
        return est

    cases.append(Case("velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery.mmpcBase-fitted", parents,
                      ["parents"]))
    adapters = "velmora.deps.sesko.ml.causal_modeling.algorithms.csd_input_adapters"
    encoder = "velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.app_adapter_tavrin_features"
    cases.append(Case(f"{encoder}.appAdapterTavrinFeatures-fitted",
                      lambda: importlib.import_module(encoder).appAdapterTavrinFeatures("v2").fit(ALERTS[:2]),
                      ["alert_codes"]))
    cases.append(Case(f"{adapters}.timeStampedToTimeEquidistant-default",
                      lambda: importlib.import_module(adapters).timeStampedToTimeEquidistant(10.0, [0, 0]),
                      ["time_grid"]))
    cases.append(Case(f"{adapters}.timeEquidistantToWindowed-fitted",
                      lambda: _fitted(importlib.import_module(adapters).timeEquidistantToWindowed(2), [[1], [2]]),
                      ["windows"]))

    # Pipeline utilities and DAG step classes.
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from sklearn.preprocessing import StandardScaler
    classes = np.r_[np.zeros(6), np.ones(6)]
    mbfg = "velmora.deps.zarn.feature_engineering.model_based_feature_generator"
    cases.append(Case(f"{mbfg}.ModelbasedFeatureGenerator-fitted",
                      lambda: importlib.import_module(mbfg).ModelbasedFeatureGenerator(LogisticRegression()).fit(
                          SERIES_2[:, :3], classes), ["plain_transform"]))
    lvfe = "velmora.deps.zarn.feature_selection.variance_based_feature_selection"
    cases.append(Case(f"{lvfe}.LowVarianceFeatureElimination-fitted",
                      lambda: importlib.import_module(lvfe).LowVarianceFeatureElimination().fit(SERIES_2[:, :3]),
                      ["plain_transform"]))
    imb = "velmora.deps.zarn.classification.sampler_based_imbalanced_classifier"
    cases.append(Case(f"{imb}.ImbalancedClassifier-fitted",
                      lambda: importlib.import_module(imb).ImbalancedClassifier(base_model=LogisticRegression()).fit(
                          SERIES_2[:, :3], classes), ["plain_predict"]))
    shim = "velmora.deps.zarn.utils.callable_shim"
    cases.append(Case(f"{shim}.CallableShim-params",
                      lambda: importlib.import_module(shim).CallableShim(np.cumsum, {"axis": 0}), ["plain_predict"]))
    cases.append(Case(f"{shim}.TransformerPipelineDeployer-params",
                      lambda: importlib.import_module(shim).TransformerPipelineDeployer(StandardScaler()),
                      ["plain_predict"]))
    warp = "velmora.deps.zarn.pipeline.outcome_warp"
    cases.append(Case(f"{warp}.TransformedTarget-fitted",
                      lambda: importlib.import_module(warp).TransformedTarget(
                          [("lr", LinearRegression())], func=np.sqrt, inverse_func=np.square).fit(
                          SERIES_2[:, :3], np.arange(1.0, 13.0)), ["plain_predict"]))
    bfp = "velmora.deps.zarn.pipeline.breakdown_forecast"
    cases.append(Case(f"{bfp}.BreakdownForecastPipeline-params",
                      lambda: importlib.import_module(bfp).BreakdownForecastPipeline(
                          "asset", ["s1"], "failure_type", "time", "failure_time", "4D", "%Y-%m-%d %H:%M:%S",
                          "%Y-%m-%d %H:%M:%S", "1D"), ["params"]))
    trial = "velmora.deps.zarn.pipeline.forward_trial"
    cases.append(Case(f"{trial}.ForwardTrialPipeline-params",
                      lambda: importlib.import_module(trial).ForwardTrialPipeline([0, 1], [0], lookback_win=5, pred_win=2),
                      ["params"]))
    scorer = "velmora.deps.zarn.time_series.utils.scorer"
    cases.append(Case(f"{scorer}.TimeSeriesScorer-mae",
                      lambda: importlib.import_module(scorer).make_ts_scorer(
                          importlib.import_module("sklearn.metrics").mean_absolute_error, greater_is_better=False)))

    blocks = "velmora.deps.marlo_ts.blocks."
    for module, cls, probes in [("anomaly_detection.zarn_covariance_mesh", "GraphPgscps", ["precision", "anomaly"]),
                                ("anomaly_detection.zarn_mean_shift_stat", "HotellingT2", ["anomaly"]),
                                ("anomaly_detection.zarn_spectral_split", "Mssa", ["anomaly"])]:
        cases.append(Case(f"{blocks}{module}.{cls}-fitted",
                          lambda m=module, c=cls: getattr(importlib.import_module(blocks + m), c)().fit(SERIES),
                          probes))
    zscore = "velmora.deps.marlo_ts.blocks.transformers.norm_rescalers.ZScore"
    cases.append(Case(f"{zscore}-state", lambda: importlib.import_module(zscore.rsplit(".", 1)[0]).ZScore(
        mean=1.5, sd=0.5, value_source="v"), ["state"]))
    series = "velmora.deps.marlo_ts.data_model.timeseries.MultiTimeSeries"
    cases.append(Case(f"{series}-frame", lambda: importlib.import_module(series.rsplit(".", 1)[0]).MultiTimeSeries(
        frame(4, 1.0, 2.0), timestamp_column="t", value_columns=["a", "b", "c", "d"]), ["series_frame"]))


    presets = "velmora.anomaly_detection.estimators.marlo_ts."

    def tangle_web():
        scaler = importlib.import_module("velmora.deps.marlo_ts.blocks.transformers").TSStandardScaler()
        module = importlib.import_module(presets + "relationship_ad._tangle_web")
        return module.TangleWeb([("scale", scaler)])

    cases.append(Case(presets + "relationship_ad._tangle_web.TangleWeb-steps", tangle_web, ["params"]))
    cases.append(Case(presets + "window_ad._solitude_scan.SolitudeScan-fitted",
                      lambda: importlib.import_module(presets + "window_ad._solitude_scan").SolitudeScan(
                          lookback_win=3).fit(SERIES), ["params"]))
    types_module = "velmora.deps.zarn.time_series.utils.types"
    for action, dest in [("AnomalyAlgoAction", "algorithm_type"), ("AnomalyEstimatorAction", "anomaly_estimator"),
                         ("AnomalyExecutionModeAction", "execution_mode"), ("AnomalyScoringAlgoAction", "scoring_method"),
                         ("DagAction", "dag_type"), ("PredTypeAction", "prediction_type")]:
        cases.append(Case(f"{types_module}.{action}-option",
                          lambda action=action, dest=dest: getattr(importlib.import_module(types_module), action)(
                              option_strings=["--" + dest], dest=dest)))
    functions = "velmora.deps.sesko.functions."
    for name in ("average", "standard_deviation"):
        cases.append(Case(f"{functions}reducers.Reducer-{name}",
                          lambda name=name: getattr(importlib.import_module(functions + "reducers"), name)(),
                          ["series_function"]))
    cases.append(Case(f"{functions}transformers.ZScoreTransform-given",
                      lambda: importlib.import_module(functions + "transformers").z_score(1.0, 2.0),
                      ["series_function"]))
    cases.append(Case(f"{functions}transformers.ZScoreTransform-default",
                      lambda: importlib.import_module(functions + "transformers").z_score(), ["series_function"]))
    streams = "velmora.deps.marlo_core.data_model.streams.item_flow"
    for variant, make in [("shuffled", lambda flow: flow.from_iterable(list(range(-20, 20))).map(abs).shuffle(8, seed=3)),
                          ("chained", lambda flow: flow.from_iterable([[1, 2], [3]]).flatten() + flow.from_iterable(
                              ["a", "", "b"]).filter())]:
        cases.append(Case(f"{streams}.ItemFlow-{variant}",
                          lambda make=make: make(importlib.import_module(streams).ItemFlow), ["items"]))
    return cases



def package_modules():
    """Every module of the package, imported."""
    import velmora
    out = [velmora]
    for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
        out.append(importlib.import_module(info.name))
    return out


def _plain_to_make(cls):
    from sklearn.base import BaseEstimator
    from sklearn.model_selection import BaseCrossValidator
    return cls.__init__ is object.__init__ or issubclass(cls, (BaseEstimator, BaseCrossValidator))


def discovered_cases(modules, explicit):
    """Fixtures for what the explicit cases leave out: every estimator, splitter or class
    without an __init__ of the package that can be made without arguments (every member,
    for an enumeration), and one list per module of its functions (they pickle by
    reference).  Returns (cases, classes left out)."""
    covered = {c.name.split("-")[0] for c in explicit}
    cases, left = [], []
    for module in modules:
        functions = {}
        for attr, value in sorted(vars(module).items()):
            if attr.startswith("__"):
                continue
            if inspect.isclass(value) and value.__module__ == module.__name__:
                path = path_of(value)
                if path in covered:
                    continue
                if issubclass(value, enum.Enum):
                    cases.append(Case(f"{path}-members", lambda value=value: list(value), ["enum_values"]))
                    continue
                # Only classes that make nothing but a plain object are built unasked: an
                # estimator or splitter (parameters only) or a class without an __init__.
                if not _plain_to_make(value):
                    left.append(path)
                    continue
                try:
                    value()
                except Exception:
                    left.append(path)
                    continue
                probes = ["params"] if hasattr(value, "get_params") else []
                cases.append(Case(f"{path}-default", lambda value=value: value(), probes))
            elif (callable(value) and not inspect.isclass(value) and getattr(value, "__module__", None) == module.__name__
                  and not attr.startswith("_")):
                functions[attr] = value
        if functions:
            cases.append(Case(f"{module.__name__}-functions", lambda functions=functions: dict(functions)))
    return cases, left


def all_cases():
    explicit = explicit_cases()
    discovered, left = discovered_cases(package_modules(), explicit)
    return explicit + discovered, left


def class_path(obj):
    """The class a fixture's object is checked against: the object's own, or for a list or
    dict (enumeration members, function lists) the container's."""
    return path_of(type(obj))


def describe(obj):
    """The state stored beside a pickle: what encode gives for the object."""
    return encode(obj)


def run_probes(obj, names):
    return {name: encode(PROBES[name](obj)) for name in names}
