"""Frames on the forecasting side are read by their column names once a fit saw names:
the fitted order passes and reads as the same values in an array would, another order, a
missing or an unseen name is refused naming both lists, arrays read by position, and an
estimator fitted on an array (or without names) reads any frame by position.  Arguments
that take column positions refuse names in words that give the positions, and positions past
the columns of X in words that say how many it has; NaN in rows given to predict is refused
naming its column and row."""
import contextlib
import io
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.decomposition import PCA
from sklearn.preprocessing import FunctionTransformer
from sklearn.utils.estimator_checks import check_dataframe_column_names_consistency

import velmora.transforms.imputers as presets
from velmora.deps.marlo_ts.blocks.transformers._ts_scalers import TSStandardScaler
from velmora.deps.marlo_ts.blocks.transformers._window_flatten import Flatten as BlockFlatten
from velmora.deps.zarn.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from velmora.deps.zarn.feature_selection.variance_based_feature_selection import LowVarianceFeatureElimination
from velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad import PointwiseBoundedAnomalyDetector
from velmora.deps.zarn.preprocessing.transformer import DataStationarizer, TSMinMaxScaler, XYScaler
from velmora.deps.zarn.preprocessing.ts_column_transformer import TSColumnTransformer
from velmora.deps.zarn.time_series.models.DriftFanPredictor import DriftFanPredictor
from velmora.deps.zarn.time_series.models.T2RForecaster import T2RForecaster
from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
from velmora.sklearn.mvp_windowed_wrapped_regressor import ShellFitter
from velmora.sklearn.lean_laggers import ExogenousLeanLagger, LeanLagger, TargetLeanLagger
from velmora.sklearn.ozmo_horizon_chain import OzmoHorizonChain
from velmora.tolmar.cadence_chain import ForecastingPipeline
from velmora.tolmar.cadence_models import CadenceModel
from velmora.tolmar.gap_bridger import GapBridger
from velmora.utils.horizon_chain import HorizonChain
from velmora.utils.messages.messages import Messages
from velmora.zarn.estimators.regression.auto_ensemble_regressor import EnsembleRegressor
from velmora.zarn.estimators.regression.bagged_bounds import PredictiveUncertaintyEstimator
from velmora.zarn.estimators.time_series.models import lagwise_models as lagwise
from velmora.zarn.imputers import decomposition_imputers as decomposition
from velmora.zarn.imputers import interpolators
from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller
from velmora.zarn.imputers.flatten_imputers import FlattenIterativeImputer, FlattenKNNImputer
from velmora.zarn.imputers.predictive_imputer import PredictiveImputer
from velmora.zarn.joint_optimizers.auto.forecast_sweep import ForecastSweep
from velmora.zarn.transformers.preprocessing import ts_transformer as windows

NAMES = ["a", "b", "c"]


def values(n=90, gaps=False):
    t = np.arange(n, dtype=float)
    X = np.column_stack([10 + np.sin(t / 3), 50 + 5 * np.cos(t / 5) + 0.05 * t, 200 + 20 * np.sin(t / 7)])
    if gaps:
        X[[5, 17, 40, 41, 63], [0, 1, 2, 0, 1]] = np.nan
    return X


def quiet(call):
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


def window(cls=windows.Flatten):
    return lambda: cls(feature_col_index=[0, 1, 2], target_col_index=[0], lookback_win=4, pred_win=2)


def zarn(cls=windows.Flatten):
    return lambda: lagwise.ZARNTimeSeriesEstimator(
        steps=[("flatten", window(cls)()), ("lr", LinearRegression())], feature_columns=[0, 1, 2],
        target_columns=[0], lookback_win=4, pred_win=2)


def bagging():
    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=3, random_state=0)]
    est.aggr_type = "mean"
    return est


def fit_X(est, X):
    return est.fit(X)


def fit_Xy(est, X):
    return est.fit(X, np.arange(len(X), dtype=float))


def predict_tail(est, X):
    return est.predict(X[-30:])


def predict(est, X):
    return est.predict(X)


def transform(est, X):
    return est.transform(X)


# (make, fit, read, gaps): `read` is the later call that takes a frame of the fitted layout
CASES = {
    "CadenceModel": (lambda: CadenceModel(algorithm="hw", target_column_indices=[0, 1]), fit_X,
                     lambda est, X: est.predict(X), False),
    "ForecastingPipeline": (lambda: ForecastingPipeline(target_column_indices=[0, 1], algorithm="hw"), fit_X,
                            lambda est, X: est.predict(X), False),
    "ZARNTimeSeriesEstimator": (zarn(), fit_X, predict_tail, False),
    "ZARNTimeSeriesEstimator-differences": (zarn(windows.DifferenceFlatten), fit_X, predict_tail, False),
    "ZARNTimeSeriesEstimator-localized": (zarn(windows.LocalizedFlatten), fit_X, predict_tail, False),
    "FlattenAutoEnsembler": (lambda: lagwise.FlattenAutoEnsembler([0, 1, 2], [0], 4, 1, n_jobs=1,
                                                                   total_execution_time=1), fit_X, predict_tail, False),
    "HorizonChain": (lambda: HorizonChain([("forecaster", zarn()())], feature_columns=[0, 1, 2], target_columns=[0],
                                          prediction_horizon=2), fit_X, predict_tail, False),
    "Forecaster": (lambda: Forecaster([("w", window()()), ("r", LinearRegression())], feature_columns=[0, 1, 2],
                                      target_columns=[0], lookback_win=4, pred_win=2), fit_X, predict_tail, False),
    "DriftFanPredictor": (lambda: DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 2], lookback_win=3,
                                                    pred_win=2), fit_X, predict_tail, False),
    "T2RForecaster": (lambda: T2RForecaster(target_columns=[0], feature_columns=[0, 1], pred_win=2), fit_X,
                      lambda est, X: est.predict(X=X[-30:]), False),
    **{f"window-{cls.__name__}": (window(cls), fit_X, transform, False) for cls in [
        windows.Flatten, windows.DifferenceFlatten, windows.LocalizedFlatten, windows.DifferenceFlattenX,
        windows.LocalizedFlattenX, windows.NormalizedFlatten, windows.DifferenceNormalizedFlatten]},
    "XYScaler": (lambda: XYScaler(feature_columns=[1, 2], target_columns=[0]), fit_X, transform, False),
    "DataStationarizer": (DataStationarizer, fit_X, transform, False),
    "TSMinMaxScaler": (TSMinMaxScaler, fit_X, transform, False),
    "TSColumnTransformer": (lambda: TSColumnTransformer(transformers=[("sq", FunctionTransformer(np.square), [1])]),
                            fit_X, transform, False),
    "LeanLagger": (lambda: LeanLagger(cache_last_window_trainset=True), fit_X, transform, False),
    "ExogenousLeanLagger": (lambda: ExogenousLeanLagger(lookahead_columns=[1]), fit_X, transform, False),
    "TargetLeanLagger": (lambda: TargetLeanLagger(prediction_horizon=2), fit_X, transform, False),
    "TSStandardScaler": (TSStandardScaler, fit_X, transform, False),
    "BlockFlatten": (lambda: BlockFlatten(lookback_win=3), fit_X, transform, False),
    "LowVarianceFeatureElimination": (LowVarianceFeatureElimination, fit_X, transform, False),
    "ModelbasedFeatureGenerator": (lambda: ModelbasedFeatureGenerator(PCA(n_components=2)), fit_X, transform, False),
    "ShellFitter": (lambda: ShellFitter(regressor=LinearRegression()), fit_Xy, predict, False),
    "OzmoHorizonChain": (lambda: OzmoHorizonChain([("linear", LinearRegression())]), fit_Xy, predict, False),
    "EnsembleRegressor": (lambda: EnsembleRegressor(stages=[[("lr", LinearRegression())]],
                                                    n_estimators_for_pred_interval=0), fit_Xy, predict, False),
    "ForecastSweep": (lambda: ForecastSweep(stages=[[("lr", LinearRegression())]]), fit_Xy, predict, False),
    "PredictiveUncertaintyEstimator": (bagging, fit_Xy, predict, False),
    "GapBridger": (lambda: GapBridger(interpolator_type="linear"), fit_X, transform, True),
    "CyclicGapfiller": (lambda: CyclicGapfiller(max_iter=3, random_state=0), fit_X, transform, True),
    "PredictiveImputer": (PredictiveImputer, fit_X, transform, True),
    "FlattenIterativeImputer": (FlattenIterativeImputer, fit_X, transform, True),
    "FlattenKNNImputer": (FlattenKNNImputer, fit_X, transform, True),
    **{cls: (getattr(decomposition, cls), fit_X, transform, True) for cls in [
        "PCAImputer", "KernelPCAImputer", "TruncatedSVDImputer", "IncrementalPCAImputer"]},
    **{cls: (getattr(interpolators, cls), fit_X, transform, True) for cls in [
        "PreMLImputer", "LinearImputer", "CubicImputer", "QuadraticImputer", "AkimaImputer"]},
    **{f"presets.{name}": (getattr(presets, name), fit_X, transform, True) for name in [
        "previous", "fill", "next", "pca", "flatten_knn", "predictive", "linear", "spline"]},
}


SKLEARN_PIPELINES = {"OzmoHorizonChain"}

# blocks of velmora.deps.marlo_ts: a later frame's columns are taken by name in any order
# (tests/deps/marlo_ts/test_other_blocks.py covers a missing one)
BY_NAME = {"TSStandardScaler"}


def as_array(out):
    out = out[0] if isinstance(out, tuple) else out
    return np.asarray(out.to_numpy() if hasattr(out, "to_numpy") else out, dtype=float)


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_frame_is_read_by_the_names_its_fit_saw(name):
    make, fit, read, gaps = CASES[name]
    X = values(gaps=gaps)
    frame = pd.DataFrame(X, columns=NAMES)
    on_frame = quiet(lambda: fit(make(), frame))
    assert list(on_frame.feature_names_in_) == NAMES
    on_array = quiet(lambda: fit(make(), X))
    assert not hasattr(on_array, "feature_names_in_")
    want = as_array(quiet(lambda: read(on_array, X)))

    # the fitted order passes and reads as the array does; so does an array, by position
    np.testing.assert_allclose(as_array(quiet(lambda: read(on_frame, frame.copy()))), want)
    np.testing.assert_allclose(as_array(quiet(lambda: read(on_frame, X))), want)

    # another order, or a missing name, is refused naming both lists (a plain scikit-learn
    # Pipeline in scikit-learn's words, which list neither)
    if name in BY_NAME:
        np.testing.assert_allclose(as_array(quiet(lambda: read(on_frame, frame[NAMES[::-1]]))), want)
        return
    both = name not in SKLEARN_PIPELINES
    with pytest.raises(ValueError, match=r"(?s)must be in the same order as they were in fit" +
                                         (r".*'a', 'b', 'c'.*'c', 'b', 'a'" if both else "")):
        quiet(lambda: read(on_frame, frame[NAMES[::-1]]))
    with pytest.raises(ValueError, match=r"(?s)seen at fit time, yet now missing:\n- b\n" +
                                         (r".*'a', 'b', 'c'.*'a', 'c', 'x'" if both else "")):
        quiet(lambda: read(on_frame, frame.rename(columns={"b": "x"})[["a", "c", "x"]]))

    # fitted without names, a frame of any labels reads by position
    swapped = pd.DataFrame(X, columns=NAMES[::-1])
    np.testing.assert_allclose(as_array(quiet(lambda: read(on_array, swapped))), want)


def names_said(call):
    """call()'s result and the texts of the column-name warnings it gave (other warnings and
    printed output left out)."""
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        out = call()
    return out, [str(w.message) for w in seen if "feature names" in str(w.message)]


@pytest.mark.parametrize("name", sorted(CASES))
def test_names_on_one_side_only_are_read_by_position_with_a_warning(name):
    make, fit, read, gaps = CASES[name]
    X = values(gaps=gaps)
    frame = pd.DataFrame(X, columns=NAMES)
    # the same kind of input at fit and read: not a word, from the estimator or a model it
    # calls inside (steps, inner forecasters, bagged members)
    _, said = names_said(lambda: read(fit(make(), frame), frame.copy()))
    assert said == []
    _, said = names_said(lambda: read(fit(make(), X), X))
    assert said == []
    on_frame = quiet(lambda: fit(make(), frame))
    on_array = quiet(lambda: fit(make(), X))
    cls = type(on_frame).__name__
    # a plain scikit-learn Pipeline warns from its step, in scikit-learn's words
    shown = r"\w+" if name in SKLEARN_PIPELINES else cls
    for est, given, text in [(on_array, frame, f"X has feature names, but {shown} was fitted without feature names"),
                             (on_frame, X, f"X does not have valid feature names, but {shown} was fitted with "
                                           "feature names")]:
        got, said = names_said(lambda: read(est, given))
        assert len(said) == 1 and re.fullmatch(text, said[0]), said
        np.testing.assert_allclose(as_array(got), as_array(quiet(lambda: read(on_array, X))))


def sliding(est, X):
    return est.predict_sliding_window(X)


def scored(est, X):
    return est.score(X, np.zeros(len(X)))


def interval(est, X):
    return est.predict_interval(X)


# Reads besides each case's own that an estimator may get before any fit.
MORE_READS = [
    ("CadenceModel", sliding), ("CadenceModel", scored), ("ZARNTimeSeriesEstimator", sliding),
    ("ZARNTimeSeriesEstimator", scored), ("FlattenAutoEnsembler", sliding), ("FlattenAutoEnsembler", scored),
    ("Forecaster", scored), ("Forecaster", interval), ("DriftFanPredictor", sliding),
    ("DriftFanPredictor", lambda est, X: est.predict_proba(X)),
    ("PredictiveUncertaintyEstimator", lambda est, X: est.predict_interval(X)),
]
# Transforms that read X before any fit too: they answer.
READ_BEFORE_FIT = {"GapBridger", "TargetLeanLagger", "BlockFlatten", "presets.previous", "presets.fill",
                   "presets.next"} | {name for name in CASES if name.startswith("window-")}
# Classes with their own words for it (their exception types kept); a scikit-learn
# Pipeline says it in scikit-learn's, which change between its versions (None: the text is
# checked to say it, and word for word at the pinned version below).
NOT_FITTED_TEXTS = {
    "CadenceModel": (Exception, "This CadenceModel instance has not been fitted yet. Call fit before using it to "
                                "predict."),
    "DriftFanPredictor": (NotFittedError, "This DriftFanPredictor instance is not fitted yet. Call 'fit'"),
    "LeanLagger": (TypeError, "lookback_window is None: give a window length (or fit first)"),
    "ExogenousLeanLagger": (TypeError, "lookback_window is None: give a window length (or fit first)"),
    "ForecastingPipeline": (NotFittedError, "This ForecastingPipeline instance is not fitted yet. Call 'fit' before"),
    "T2RForecaster": (NotFittedError, "This T2RForecaster instance is not fitted yet. Call 'fit' before"),
    **{name: (NotFittedError, None) for name in SKLEARN_PIPELINES},
}


@pytest.mark.parametrize("name, read", [(name, CASES[name][2]) for name in sorted(CASES)] + MORE_READS)
def test_a_read_before_any_fit_says_so_and_nothing_about_names(name, read):
    # an estimator never fitted was fitted neither with names nor without: not a word
    # about names, and the error in the estimator's own name
    est = CASES[name][0]()
    frame = pd.DataFrame(values(gaps=CASES[name][3]), columns=NAMES)
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("error")
        if name in READ_BEFORE_FIT:
            read(est, frame)
            return
        error, text = NOT_FITTED_TEXTS.get(name, (NotFittedError, f"This {type(est).__name__} instance is not "
                                                                  "fitted yet. Call 'fit' with appropriate arguments"))
        if name == "DriftFanPredictor" and read is CASES[name][2]:
            # a forecast from X wraps a per-target failure in its own words
            error, text = Exception, "Invalid input is specified for the model: " + text
        if name == "Forecaster" and read is interval:
            # built without an interval regressor: no fit would give it bounds, which it says first
            error, text = AttributeError, "predict_interval needs an interval regressor"
        with pytest.raises(error) as raised:
            read(est, frame)
    if text is None:
        assert "not fitted" in str(raised.value) and "names" not in str(raised.value), str(raised.value)
    else:
        assert str(raised.value).startswith(text), str(raised.value)


@pytest.mark.exact_peer_output("scikit-learn")
@pytest.mark.parametrize("name", sorted(SKLEARN_PIPELINES))
def test_a_scikit_learn_pipeline_read_before_any_fit_says_so_in_its_words(name):
    frame = pd.DataFrame(values(gaps=CASES[name][3]), columns=NAMES)
    with pytest.raises(NotFittedError, match=r"^Pipeline is not fitted yet\.$"):
        CASES[name][2](CASES[name][0](), frame)


def test_an_old_instance_without_names_reads_frames_by_position():
    X = values()
    est = quiet(lambda: zarn()().fit(pd.DataFrame(X, columns=NAMES)))
    del est.feature_names_in_  # as pickled before names were kept
    with pytest.warns(UserWarning, match="X has feature names, but ZARNTimeSeriesEstimator was fitted without"):
        est.predict(pd.DataFrame(X, columns=NAMES[::-1])[-30:])
    got = quiet(lambda: est.predict(pd.DataFrame(X, columns=NAMES[::-1])[-30:]))
    np.testing.assert_allclose(as_array(got), as_array(quiet(lambda: zarn()().fit(X).predict(X[-30:]))))


def without(make, *methods):
    """The estimator as scikit-learn's check meets it, the methods that read X otherwise
    (CadenceModel's score takes the forecasts' true values as y) hidden from it."""
    def hidden(self):
        raise AttributeError("hidden")
    est = make()
    cls = type(type(est).__name__, (type(est),), {m: property(hidden) for m in methods})
    est.__class__ = cls
    return est


def test_a_cadence_refit_adds_rows_by_the_names_of_its_first_fit():
    X = values()
    frame = pd.DataFrame(X, columns=NAMES)
    est = quiet(lambda: CadenceModel(algorithm="hw", target_column_indices=[0, 1]).fit(frame[:60]))
    before = quiet(lambda: est.predict())
    with pytest.raises(ValueError, match="same order as they were in fit"):
        quiet(lambda: est.fit(frame[NAMES[::-1]][60:]))
    np.testing.assert_array_equal(quiet(lambda: est.predict()), before)  # the refused rows were not learnt
    same = quiet(lambda: CadenceModel(algorithm="hw", target_column_indices=[0, 1]).fit(X[:60]).fit(X[60:]).predict())
    # the refit reads the rows once by name, then as its own rows: no word about names
    refit, said = names_said(lambda: est.fit(frame[60:]))
    assert said == []
    np.testing.assert_allclose(quiet(lambda: refit.predict()), same)


# the classes scikit-learn's own check applies to, with the methods it cannot call as it does
SKLEARN_CHECKED = {
    "CadenceModel": ["score"], "ZARNTimeSeriesEstimator": ["predict_proba"], "window-Flatten": [],
    "XYScaler": [], "TSMinMaxScaler": [], "DataStationarizer": [], "TSColumnTransformer": [], "LeanLagger": [],
    "TargetLeanLagger": [], "EnsembleRegressor": ["predict_proba"], "ForecastSweep": [], "GapBridger": [],
    "LinearImputer": [], "PCAImputer": [], "CyclicGapfiller": [], "presets.spline": [],
    "BlockFlatten": [], "LowVarianceFeatureElimination": [], "ModelbasedFeatureGenerator": [], "ShellFitter": [],
}


# (not the blocks of BY_NAME: scikit-learn's check asks a reordered frame to be refused)
@pytest.mark.parametrize("name", sorted(SKLEARN_CHECKED))
def test_scikit_learn_column_names_check(name):
    est = without(CASES[name][0], *SKLEARN_CHECKED[name])
    quiet(lambda: check_dataframe_column_names_consistency(name, est))


def flatten_steps():
    return [("flatten", windows.Flatten()), ("lr", LinearRegression())]


# (argument, names given, call on the frame of columns a, b, c): each argument takes column
# positions, so names are refused naming the positions they have
NAMED_POSITIONS = [
    ("target_column_indices", ["b", "a"], lambda f: CadenceModel(target_column_indices=["b", "a"]).fit(f)),
    ("feature_column_indices", ["a", "c"], lambda f: CadenceModel(
        algorithm="arimax", target_column_indices=[0], feature_column_indices=["a", "c"]).fit(f)),
    ("ts_icol_loc", "c", lambda f: CadenceModel(ts_icol_loc="c").fit(f)),
    ("ts_icol_loc", ["c"], lambda f: CadenceModel(ts_icol_loc=["c"]).fit(f)),
    ("ts_col_loc", "c", lambda f: CadenceModel().fit(f).predict(f, ts_col_loc="c")),
    ("target_column_indices", ["a"], lambda f: ForecastingPipeline(target_column_indices=["a"]).fit(f)),
    ("feature_columns", ["a", "b"], lambda f: lagwise.ZARNTimeSeriesEstimator(
        steps=flatten_steps(), feature_columns=["a", "b"], target_columns=[0], lookback_win=3, pred_win=1).fit(f)),
    ("target_columns", ["a"], lambda f: lagwise.ZARNTimeSeriesEstimator(
        steps=flatten_steps(), feature_columns=[0], target_columns=["a"], lookback_win=3, pred_win=1).fit(f)),
    ("look_ahead_fcolumns", ["b"], lambda f: lagwise.ZARNTimeSeriesEstimator(
        steps=flatten_steps(), feature_columns=[0, 1], target_columns=[0], look_ahead_fcolumns=["b"], lookback_win=3,
        pred_win=1).fit(f)),
    ("feature_columns", ["a"], lambda f: lagwise.FlattenAutoEnsembler(["a"], [0], 3, 1, n_jobs=1).fit(f)),
    ("target_columns", ["a"], lambda f: HorizonChain(
        [("f", lagwise.ZARNTimeSeriesEstimator(steps=flatten_steps(), feature_columns=[0], target_columns=[0],
                                               lookback_win=3, pred_win=1))],
        feature_columns=[0], target_columns=["a"], prediction_horizon=2).fit(f)),
    ("feature_columns", ["a"], lambda f: Forecaster(
        [("w", window()()), ("r", LinearRegression())], feature_columns=["a"], target_columns=[0], lookback_win=3,
        pred_win=1).fit(f)),
    ("target_columns", ["c"], lambda f: DriftFanPredictor(target_columns=["c"], lookback_win=3, pred_win=1).fit(f)),
    ("feature_columns", ["a", "b"], lambda f: T2RForecaster(target_columns=[0], feature_columns=["a", "b"]).fit(f)),
    ("feature_col_index", ["b"], lambda f: windows.Flatten(feature_col_index=["b"], target_col_index=[0],
                                                           lookback_win=3, pred_win=1).fit(f)),
    ("target_columns", ["c"], lambda f: XYScaler(feature_columns=[0], target_columns=["c"]).fit(f)),
    ("feature_columns", ["b"], lambda f: DataStationarizer(feature_columns=["b"]).fit(f)),
    ("feature_columns", ["b"], lambda f: TSMinMaxScaler(feature_columns=["b"]).fit(f)),
    ("the columns of a transformers entry", ["b"], lambda f: TSColumnTransformer(
        transformers=[("sq", FunctionTransformer(np.square), ["b"])]).fit(f)),
    ("lookahead_columns", ["b"], lambda f: ExogenousLeanLagger(lookback_window=2, lookahead_columns=["b"])
     .fit(f).transform(f)),
    ("ts_icol_loc", ["c"], lambda f: GapBridger(ts_icol_loc=["c"]).fit_transform(f)),
    ("feature_columns", ["b", "c"], lambda f: TSStandardScaler(feature_columns=["b", "c"]).fit(f)),
]


def positions_text(argument, names):
    at = [NAMES.index(n) for n in ([names] if isinstance(names, str) else names)]
    shown = str(at[0]) if isinstance(names, str) else "[" + ", ".join(map(str, at)) + "]"
    return (("X has it at position " if len(at) == 1 else "X has them at positions ") + ", ".join(map(str, at)) +
            f": {argument}={shown}.")


@pytest.mark.parametrize("argument, names, call", NAMED_POSITIONS,
                         ids=[f"{i}-{a}" for i, (a, _, _) in enumerate(NAMED_POSITIONS)])
def test_names_given_where_positions_are_taken_are_refused_with_their_positions(argument, names, call):
    frame = pd.DataFrame(values(), columns=NAMES)
    with pytest.raises(ValueError) as info:
        quiet(lambda: call(frame))
    message = str(info.value)
    assert f"{argument} takes column positions, not names" in message
    assert message.endswith(positions_text(argument, names)), message


# (argument, position past the columns, call on X of three columns): numpy's IndexError
# named neither the argument nor what X has
PAST_POSITIONS = [
    ("feature_column_indices", 3, lambda X: CadenceModel(
        algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1, 2, 3]).fit(X)),
    ("feature_column_indices", -4, lambda X: CadenceModel(
        algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, -4]).fit(X)),
    ("feature_column_indices", 3, lambda X: ForecastingPipeline(
        algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 3]).fit(X)),
    ("feature_columns", 3, lambda X: DriftFanPredictor(
        target_columns=[1], feature_columns=[1, 2, 3], lookback_win=8, pred_win=4).fit(X)),
    ("target_columns", -4, lambda X: DriftFanPredictor(target_columns=[-4], lookback_win=8, pred_win=4).fit(X)),
    ("feature_columns", 3, lambda X: T2RForecaster(target_columns=[0], feature_columns=[1, 3]).fit(X)),
    ("feature_columns", 4, lambda X: lagwise.ZARNTimeSeriesEstimator(
        steps=flatten_steps(), feature_columns=[0, 4], target_columns=[0], lookback_win=3, pred_win=1).fit(X)),
    ("target_columns", 3, lambda X: lagwise.FlattenAutoEnsembler([0], [3], 3, 1, n_jobs=1).fit(X)),
    ("look_ahead_fcolumns", 3, lambda X: lagwise.ZARNTimeSeriesEstimator(
        steps=flatten_steps(), feature_columns=[0, 1], target_columns=[0], look_ahead_fcolumns=[3], lookback_win=3,
        pred_win=1).fit(X)),
    ("target_columns", 3, lambda X: HorizonChain(
        [("f", lagwise.ZARNTimeSeriesEstimator(steps=flatten_steps(), feature_columns=[0], target_columns=[0],
                                               lookback_win=3, pred_win=1))],
        feature_columns=[0], target_columns=[3], prediction_horizon=2).fit(X)),
    ("feature_columns", 3, lambda X: Forecaster(
        [("w", window()()), ("r", LinearRegression())], feature_columns=[0, 3], target_columns=[0], lookback_win=3,
        pred_win=1).fit(X)),
    ("look_ahead_columns", 7, lambda X: Forecaster(
        [("w", window()()), ("r", LinearRegression())], feature_columns=[0], target_columns=[0],
        look_ahead_columns=[7], lookback_win=3, pred_win=1).fit(X)),
    # one position given as a numpy integer
    ("feature_column_indices", 7, lambda X: CadenceModel(
        algorithm="arimax", target_column_indices=[0], feature_column_indices=np.int64(7)).fit(X)),
    ("feature_column_indices", -5, lambda X: CadenceModel(
        algorithm="hw", target_column_indices=[0], feature_column_indices=np.int32(-5)).fit(X)),
]


@pytest.mark.parametrize("frame", [False, True], ids=["array", "frame"])
@pytest.mark.parametrize("argument, position, call", PAST_POSITIONS,
                         ids=[f"{i}-{a}" for i, (a, _, _) in enumerate(PAST_POSITIONS)])
def test_a_column_position_past_the_columns_of_X_is_refused_naming_the_argument(argument, position, call, frame):
    X = pd.DataFrame(values(), columns=NAMES) if frame else values()
    with pytest.raises(ValueError) as info:
        quiet(lambda: call(X))
    assert str(info.value).endswith(f"{argument} holds column position {position}, but X has 3 columns "
                                    "(positions 0 to 2, or -3 to -1 from the end)"), str(info.value)


# (call of an integer type, with one column position given in it): the result is the one
# of the same position given as an int
ONE_POSITION = {
    "TSMinMaxScaler feature_columns": lambda X, integer: TSMinMaxScaler(
        feature_columns=integer(1), target_columns=integer(-1)).fit(X).transform(X),
    "PointwiseBoundedAnomalyDetector": lambda X, integer: PointwiseBoundedAnomalyDetector(
        ts_icol_loc=integer(-1), target_column_indices=integer(2), feature_column_indices=(2,)).fit(X).predict(X),
}


@pytest.mark.parametrize("integer", [np.int64, np.int32, np.int8], ids=["int64", "int32", "int8"])
@pytest.mark.parametrize("call", list(ONE_POSITION.values()), ids=list(ONE_POSITION))
def test_one_column_position_of_any_integer_type_acts_as_an_int(call, integer):
    X = values()
    np.testing.assert_array_equal(quiet(lambda: call(X, integer)), quiet(lambda: call(X, int)))


def driver_frame(n=120):
    t = np.arange(n, dtype=float)
    return pd.DataFrame({"time": pd.date_range("2024-03-04", periods=n, freq="h"),
                         "demand": 100 + 10 * np.sin(t / 4) + 0.1 * t, "temperature": 12 + 6 * np.sin(t / 3.8),
                         "holiday": (t // 24 % 7 == 6).astype(float)})


def arimax_on_drivers(frame):
    return quiet(lambda: CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                                      feature_column_indices=[1, 2, 3]).fit(frame.iloc[:100]))


def with_nan(X, cells):
    X = X.copy()
    for row, col in cells:
        if isinstance(X, pd.DataFrame):
            X.iloc[row, col] = np.nan
        else:
            X[row, col] = np.nan
    return X


# (predict call on the rows given, rows given, NaN cells (row, column), the place named):
# the catalogue's refusal named no column and no row
NAN_AT_PREDICT = [
    (lambda m, X: m.predict(X, supporting_features=np.tile([[15.0, 0.0]], (m.prediction_horizon, 1))),
     "arimax", [(3, 2), (5, 2)], "column 'temperature' (position 2), row 2024-03-08 07:00:00 (2 values in all are NaN)"),
    (lambda m, X: m.predict(X, prediction_type="sliding_window"),
     "arimax", [(6, 2)], "column 'temperature' (position 2), row 2024-03-08 10:00:00"),
    (lambda m, X: m.predict(X), "cadence", [(7, 1)], "column 1, row 7"),
    (lambda m, X: m.predict(X), "zarn", [(7, 1), (2, 2)], "column 'c' (position 2), row 2 (2 values in all are NaN)"),
    (lambda m, X: m.predict(X), "ensembler", [(9, 0)], "column 0, row 9"),
]
NAN_FITTED = {
    "arimax": lambda: (arimax_on_drivers(driver_frame()), driver_frame().iloc[100:]),
    "cadence": lambda: (quiet(lambda: CadenceModel().fit(values())), values()),
    "zarn": lambda: (quiet(lambda: zarn()().fit(pd.DataFrame(values(), columns=NAMES))),
                     pd.DataFrame(values(20), columns=NAMES)),
    "ensembler": lambda: (quiet(lambda: lagwise.FlattenAutoEnsembler([0, 1, 2], [0], 4, 2, n_jobs=1).fit(values())),
                          values(20)),
}


@pytest.mark.parametrize("call, fitted, cells, place", NAN_AT_PREDICT,
                         ids=[f"{i}-{f}" for i, (_, f, _, _) in enumerate(NAN_AT_PREDICT)])
def test_nan_in_the_rows_given_to_predict_is_refused_naming_its_column_and_row(call, fitted, cells, place):
    model, X = NAN_FITTED[fitted]()
    with pytest.raises(Exception) as info:
        quiet(lambda: call(model, with_nan(X, cells)))
    assert str(info.value) == (Messages.get_message(message_id="VELMORA0067E") + f" X holds NaN in {place}.")


def test_the_imputers_time_column_keeps_taking_a_name_or_a_position():
    X = values(gaps=True)
    X[:, 1] = np.arange(len(X))  # a time column in the middle
    frame = pd.DataFrame(X, columns=NAMES)
    by_name = interpolators.LinearImputer(time_column="b").fit(frame).transform(frame)
    by_position = interpolators.LinearImputer(time_column=1).fit(frame).transform(frame)
    pd.testing.assert_frame_equal(by_name, by_position)
