"""scikit-learn's estimator protocol where users meet it: check_is_fitted tells fitted
objects from unfitted ones, bad parameters are refused in clear words when fitting, and
scikit-learn's own check_estimator runs through the public estimators, every check it
still fails being listed below with the reason the design has for it."""
import contextlib
import functools
import importlib
import io
import os
import re
import sys
import types
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils import get_tags
from sklearn.utils.estimator_checks import check_estimator
from sklearn.utils.validation import check_is_fitted

from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel
from velmora.sklearn.lean_laggers import ExogenousLeanLagger, LeanLagger, TargetLeanLagger
from velmora.tolmar.cadence_models import CadenceModel
from velmora.zarn.estimators.regression.bagged_bounds import PredictiveUncertaintyEstimator
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten


def zarn():
    flatten = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=2, pred_win=1)
    return ZARNTimeSeriesEstimator(steps=[("flatten", flatten), ("lr", LinearRegression())], feature_columns=[0],
                                   target_columns=[0], lookback_win=2, pred_win=1)


def series(n=80, width=2):
    t = np.arange(n, dtype=float)
    return np.column_stack([10 + np.sin(t / 3 + k) for k in range(width)])


def fitted(est):
    try:
        check_is_fitted(est)
    except NotFittedError:
        return False
    return True


# ------------------------------------------------------------------ fitted or not


@pytest.mark.parametrize("make, X", [
    (CadenceModel, series()),
    (GaussianGraphicalModel, series(width=3)),
    (BandGuardSmoother, series(width=1)),
    (zarn, series(width=1)),
    (lambda: LeanLagger(cache_last_window_trainset=True), series()),
    (LeanLagger, series()),
    (ExogenousLeanLagger, series()),
], ids=["CadenceModel", "GaussianGraphicalModel", "BandGuardSmoother", "ZARNTimeSeriesEstimator",
        "LeanLagger-caching", "LeanLagger-no-window", "ExogenousLeanLagger-no-window"])
def test_check_is_fitted_fails_before_fit_and_passes_after(make, X):
    est = make()
    assert not fitted(est)
    with contextlib.redirect_stdout(io.StringIO()):
        est.fit(X)
    assert fitted(est)


def test_a_lagger_with_its_window_given_needs_no_fit():
    X = series()
    for est in [LeanLagger(lookback_window=3), ExogenousLeanLagger(lookback_window=3, lookahead_columns=[1]),
                TargetLeanLagger(prediction_horizon=2)]:
        assert fitted(est)  # transform works as it is
        est.transform(X)


def test_a_forecaster_whose_fit_failed_is_not_fitted():
    m = CadenceModel(algorithm="hw")
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(), pytest.raises(Exception):
        warnings.simplefilter("ignore")
        m.fit(series(1))
    assert not hasattr(m, "is_fitted_") and not fitted(m)


# ------------------------------------------------------------------ clear errors


def test_a_non_text_algorithm_is_kept_until_fit_refuses_it():
    for est in [CadenceModel(algorithm=3), CadenceModel().set_params(algorithm=3)]:
        assert est.get_params()["algorithm"] == 3 and est.is_exogenous_pipeline_ is False
        with pytest.raises(TypeError, match=r"^algorithm must name an engine algorithm as text \('hw', 'arima', "
                                            r".*; got int 3$"):
            est.fit(series())
    assert CadenceModel(algorithm=3).set_params(algorithm="ARIMAX").is_exogenous_pipeline_ is True


@pytest.mark.parametrize("make", [
    lambda v: GaussianGraphicalModel(base_learner=v),
    lambda v: GaussianGraphicalModel().set_params(base_learner=v),
], ids=["constructor", "set_params"])
@pytest.mark.parametrize("value, shown", [(3.0, "float 3.0"), ("glasso", "str 'glasso'"), ([0.5], "list [0.5]")])
def test_a_base_learner_that_is_not_one_is_kept_until_fit_refuses_it(make, value, shown):
    est = make(value)
    assert est.get_params()["base_learner"] is value
    with pytest.raises(TypeError, match=r"^base_learner must be a covariance estimator with fit \(such as "
                                        r"SparsePrecisionFit.*; got " + re.escape(shown) + "$"):
        est.fit(series(width=3))
    assert not fitted(est)


def test_a_base_learner_set_after_fit_is_refused_by_the_window_scores_and_takes_no_nested_keys():
    est = GaussianGraphicalModel(sliding_window_size=20, sliding_window_data_cutoff=5).fit(series(width=3))
    est.set_params(base_learner=2)
    with pytest.raises(TypeError, match="^base_learner must be a covariance estimator .*; got int 2$"):
        est.predict(series(40, width=3))
    with pytest.raises(ValueError, match=r"^Invalid parameter 'alpha' for base_learner float 3.0: it has no "
                                         r"set_params"):
        est.set_params(base_learner=3.0, base_learner__alpha=0.1)
    assert est.base_learner == 2  # refused before anything changed


def zarn_with_history():
    flatten = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=3, pred_win=2)
    return ZARNTimeSeriesEstimator(steps=[("flatten", flatten), ("lr", LinearRegression())], feature_columns=[0],
                                   target_columns=[0], lookback_win=3, pred_win=2, store_lookback_history=True)


def horizon_chain():
    from velmora.utils.horizon_chain import HorizonChain
    return HorizonChain([("forecaster", zarn_with_history())], feature_columns=[0], target_columns=[0],
                        prediction_horizon=2)


def ensembler():
    from velmora.zarn.estimators.time_series.models.lagwise_models import FlattenAutoEnsembler
    return FlattenAutoEnsembler([0], [0], 4, 1, n_jobs=1)


@pytest.mark.parametrize("make", [zarn, zarn_with_history, horizon_chain, ensembler],
                         ids=["ZARNTimeSeriesEstimator", "with-history", "HorizonChain", "FlattenAutoEnsembler"])
@pytest.mark.parametrize("as_1d", [np.ravel, pd.Series], ids=["array", "series"])
def test_a_one_dimensional_series_forecasts_as_its_single_column(make, as_1d):
    t = np.arange(70, dtype=float)
    x = 5 + np.cos(t / 4) + 0.01 * t
    column = x.reshape(-1, 1)
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        one_d = make().fit(as_1d(x))
        two_d = make().fit(column)
        got, want = one_d.predict(as_1d(x[-30:])), two_d.predict(column[-30:])
    assert got.shape == want.shape
    np.testing.assert_allclose(np.asarray(got, dtype=float), np.asarray(want, dtype=float))
    assert x.shape == (70,)  # the caller's array is left as it was


def test_predictive_uncertainty_estimator_says_what_it_needs():
    X, y = series(60, 3), np.arange(60.0)
    est = PredictiveUncertaintyEstimator()
    for call in [lambda: est.fit(X, y), lambda: est.predict(X), lambda: est.predict_interval(X)]:
        with pytest.raises(AttributeError, match="^PredictiveUncertaintyEstimator has no bagging_models: assign a "
                                                 "list of bagging ensembles"):
            call()
    est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=3, random_state=0)]
    est.aggr_type = "mean"
    assert est.fit(X, y) is est and est.predict(X).shape == (60,) and est.predict_interval(X).shape == (60, 2)


# ------------------------------------------------------------------ scikit-learn's checks

ROWS_IN_TIME = ("predict forecasts the horizon that follows the rows it is given (or slides over them in time "
                "order): its result is not one row per row of X, and the order of the rows matters")
INIT_STATE = "the constructor sets the working attributes its specification lists beside the parameters"
FIT_WRITES = "fit records what it derives in public attributes its specification names"
NO_N_FEATURES = "the specified fitted state has no n_features_in_"
NAN_GAPS = "NaN marks gaps in a series, which the model leaves out or carries (not an error)"
SPARSE = "X is turned into a dense table of rows first; the refusal of sparse input is in the conversion's words"
OBJECT = "object columns are read as numbers, text numbers or date-times; other objects are refused in own words"
OWN_WORDS = "the refusal of such input is in the class's own words, which name the need (not scikit-learn's)"
NOT_FITTED_MSG = "predict before fit raises the package's own not-fitted message (VELMORA0056E) as specified"
ONE_D = "a one-dimensional X is one series (one column), as the lag-window transformers take it"
NO_FIT_TRANSFORM = ("the class's only base is BaseEstimator, as specified: it has fit and transform but no "
                    "fit_transform of TransformerMixin")
LAG_ROWS = "row t's window holds the rows before it, so a row's output depends on its neighbours and their order"
FROM_ROWS = "transform takes the rows as given (any numbers, empty included); fit only settles the window"

COMMON_FORECASTER = {
    "check_n_features_in_after_fitting": NO_N_FEATURES, "check_n_features_in": NO_N_FEATURES,
    "check_estimators_nan_inf": NAN_GAPS, "check_estimator_sparse_tag": SPARSE,
    "check_estimator_sparse_array": SPARSE, "check_estimator_sparse_matrix": SPARSE,
}
LAGGER = {
    "check_n_features_in_after_fitting": NO_N_FEATURES, "check_n_features_in": NO_N_FEATURES,
    "check_complex_data": FROM_ROWS, "check_dtype_object": FROM_ROWS, "check_estimators_empty_data_messages": FROM_ROWS,
    "check_estimators_nan_inf": "NaN values are windowed like any others",
    "check_estimator_sparse_tag": "sparse input is windowed as the dense table it converts to",
    "check_transformer_data_not_an_array": NO_FIT_TRANSFORM, "check_transformer_general": NO_FIT_TRANSFORM,
    "check_transformer_preserve_dtypes": NO_FIT_TRANSFORM,
    "check_methods_sample_order_invariance": LAG_ROWS, "check_methods_subset_invariance": LAG_ROWS,
    "check_fit1d": ONE_D, "check_fit2d_predict1d": ONE_D,
}
PREDICTIVE_UNCERTAINTY = ("the class has no parameters (specified without a constructor): the bagging_models the "
                          "caller assigns are not carried by clone, so every check's fit meets the clear refusal")

CASES = {
    "CadenceModel": (CadenceModel, {
        **COMMON_FORECASTER,
        "check_no_attributes_set_in_init": INIT_STATE,
        "check_dont_overwrite_parameters": FIT_WRITES,
        "check_estimators_overwrite_params": "fit switches log_transformed off when the data has values below -2",
        "check_estimators_unfitted": NOT_FITTED_MSG,
        "check_do_not_raise_errors_in_init_or_set_params": (
            "construction derives the exogenous settings from the column lists and compares algorithm with "
            "'None': an array there has no single truth value"),
        "check_set_params": "algorithm None stands for the default 'hw'",
        "check_dtype_object": OBJECT, "check_fit2d_1sample": OWN_WORDS,
        "check_fit_score_takes_y": ROWS_IN_TIME, "check_pipeline_consistency": ROWS_IN_TIME,
        "check_methods_sample_order_invariance": ROWS_IN_TIME, "check_methods_subset_invariance": ROWS_IN_TIME,
        "check_fit_idempotent": ROWS_IN_TIME,
        "check_dict_unchanged": "predict keeps the model copies it updated in model_update_predict",
    }),
    "GaussianGraphicalModel": (GaussianGraphicalModel, {
        **COMMON_FORECASTER,
        "check_no_attributes_set_in_init": INIT_STATE,
        "check_dont_overwrite_parameters": FIT_WRITES,
        "check_mixin_order": "its bases are specified in this order",
        "check_parameters_default_constructible": "the default base learner is a SparsePrecisionFit object",
        **{name: "the default sliding window needs more rows than the check gives" for name in [
            "check_estimators_dtypes", "check_dtype_object", "check_pipeline_consistency", "check_estimators_pickle",
            "check_f_contiguous_array_estimator", "check_methods_sample_order_invariance",
            "check_methods_subset_invariance", "check_dict_unchanged", "check_fit_idempotent",
            "check_fit_score_takes_y"]},
        "check_complex_data": OWN_WORDS, "check_estimators_empty_data_messages": OWN_WORDS,
        "check_fit2d_1sample": OWN_WORDS, "check_fit2d_1feature": OWN_WORDS, "check_fit1d": OWN_WORDS,
        "check_fit2d_predict1d": OWN_WORDS,
    }),
    "BandGuardSmoother": (BandGuardSmoother, {
        **COMMON_FORECASTER,
        "check_dtype_object": OBJECT, "check_fit2d_1sample": OWN_WORDS, "check_fit2d_predict1d": OWN_WORDS,
    }),
    "ZARNTimeSeriesEstimator": (zarn, {
        **COMMON_FORECASTER,
        "check_no_attributes_set_in_init": INIT_STATE,
        "check_dont_overwrite_parameters": FIT_WRITES,
        "check_estimators_overwrite_params": "fit adjusts the window steps' column roles to the forecaster's",
        "check_parameters_default_constructible": "construction takes look-ahead columns out of a lookback list",
        "check_do_not_raise_errors_in_init_or_set_params": "construction validates and names the steps",
        "check_set_params": "set_params routes lookback_win to the first step as well",
        "check_estimators_dtypes": "predict_proba gives prediction bounds only with an EnsembleRegressor",
        "check_estimators_pickle": "predict_proba gives prediction bounds only with an EnsembleRegressor",
        "check_dict_unchanged": "predict_proba gives prediction bounds only with an EnsembleRegressor",
        "check_fit_idempotent": "predict_proba gives prediction bounds only with an EnsembleRegressor",
        "check_complex_data": OWN_WORDS, "check_estimators_empty_data_messages": OWN_WORDS,
        "check_fit2d_1sample": OWN_WORDS, "check_fit1d": ONE_D, "check_fit2d_predict1d": ONE_D,
        "check_methods_sample_order_invariance": ROWS_IN_TIME, "check_methods_subset_invariance": ROWS_IN_TIME,
    }),
    "LeanLagger": (lambda: LeanLagger(lookback_window=2), {
        **LAGGER, "check_no_attributes_set_in_init": INIT_STATE}),
    "ExogenousLeanLagger": (lambda: ExogenousLeanLagger(lookback_window=2), {
        **LAGGER,
        "check_no_attributes_set_in_init": INIT_STATE,
        "check_transformers_unfitted_stateless": "lookahead_columns has no default: it must be given",
        **{name: "lookahead_columns has no default: it must be given" for name in [
            "check_estimators_dtypes", "check_estimators_pickle", "check_f_contiguous_array_estimator",
            "check_dict_unchanged", "check_fit_idempotent", "check_methods_sample_order_invariance",
            "check_methods_subset_invariance", "check_dtype_object", "check_fit2d_predict1d"]},
    }),
    "TargetLeanLagger": (lambda: TargetLeanLagger(prediction_horizon=2), dict(LAGGER)),
    "PredictiveUncertaintyEstimator": (PredictiveUncertaintyEstimator, {
        name: PREDICTIVE_UNCERTAINTY for name in [
            "check_fit_score_takes_y", "check_estimators_overwrite_params", "check_dont_overwrite_parameters",
            "check_estimators_fit_returns_self", "check_readonly_memmap_input", "check_estimators_unfitted",
            "check_n_features_in_after_fitting", "check_mixin_order", "check_positive_only_tag_during_fit",
            "check_estimators_dtypes", "check_complex_data", "check_dtype_object",
            "check_estimators_empty_data_messages", "check_pipeline_consistency", "check_estimators_nan_inf",
            "check_estimator_sparse_tag", "check_estimator_sparse_array", "check_estimator_sparse_matrix",
            "check_estimators_pickle", "check_f_contiguous_array_estimator", "check_methods_sample_order_invariance",
            "check_methods_subset_invariance", "check_fit2d_1sample", "check_fit2d_1feature",
            "check_dict_unchanged", "check_fit_idempotent", "check_fit_check_is_fitted", "check_n_features_in",
            "check_fit1d", "check_fit2d_predict1d"]}),
}


@functools.lru_cache(maxsize=None)
def check_results(name):
    make, expected = CASES[name]
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tuple(check_estimator(make(), expected_failed_checks=expected, on_fail=None))


@pytest.mark.parametrize("name", sorted(CASES))
def test_scikit_learn_check_estimator(name):
    results = check_results(name)
    failed = {r["check_name"]: repr(r["exception"])[:300] for r in results if r["status"] == "failed"}
    assert failed == {}
    ran = {r["check_name"] for r in results}
    assert {"check_fit_check_is_fitted", "check_estimators_fit_returns_self"} <= ran


@pytest.mark.exact_peer_output("scikit-learn")
@pytest.mark.parametrize("name", sorted(CASES))
def test_expected_check_failures_still_fail(name):
    # an expected failure that no longer fails is taken off the list (what each check
    # feeds an estimator is scikit-learn's and changes between its versions)
    stale = {r["check_name"] for r in check_results(name) if r["expected_to_fail"] and r["status"] == "passed"}
    assert stale == set()


# ------------------------------------------------------------------ every estimator of the package
# Each estimator class the package exports (estimator_classes, the walk the clone test
# makes too), fitted on an array as a user fits it: check_is_fitted fails before the fit
# and passes after it, and a scikit-learn Pipeline ending in it is fitted and read without
# its "not fitted" FutureWarning (an error from scikit-learn 1.8 on).  A class that needs
# arguments, other data or another call to fit has its recipe below; one that is no
# estimator to fit says why.

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from estimator_classes import estimator_classes  # noqa: E402

LOAD = pd.read_csv(os.path.join(os.path.dirname(HERE), "examples", "data", "hourly_load.csv"))


def load_rows(n=150):
    """The hourly load and temperature with the load a day before: n rows, all positive."""
    load, temp = LOAD["load"].to_numpy(), LOAD["temperature"].to_numpy()
    return np.column_stack([load[24:24 + n], temp[24:24 + n] + 20.0, load[:n]])


def next_load(n=150):
    return LOAD["load"].to_numpy()[25:25 + n]


def fit_X(est, X, y):
    return est.fit(X)


def fit_Xy(est, X, y):
    return est.fit(X, y)


def fit_labels(est, X, y):
    return est.fit(X, (y > np.median(y)).astype(int))


def search_then_fit(est, X, y):
    # the search fits the best pipeline; fit refits it (on a Pipeline: its last step's)
    (est.steps[-1][1] if isinstance(est, Pipeline) else est).execute(X, y, n_jobs=1)
    return est.fit(X, y)


def parents_found(est, X, y):
    return est.fit(None)  # the data set is the constructor's


def imported(path):
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


def build(path, *args, **settings):
    """A maker of `path`(*args, **settings), every argument that is a maker called anew."""
    fresh = lambda v: v() if callable(v) and not isinstance(v, (type, np.ufunc)) and v is not np.cumsum else v
    return lambda: imported(path)(*[fresh(a) for a in args], **{k: fresh(v) for k, v in settings.items()})


BLOCKS = "velmora.deps.marlo_ts.blocks."
PRESETS = "velmora.anomaly_detection.estimators.marlo_ts."
ZARN_AD = "velmora.deps.zarn.time_series.pipeline."
WORKFLOWS = "velmora.deps.marlo_ts.workflows.anomaly_detection."
LAGWISE = "velmora.zarn.estimators.time_series.models.lagwise_models."

t2_block = build(BLOCKS + "anomaly_detection.zarn_mean_shift_stat.HotellingT2")


def steps_of(*pairs):
    return lambda: [(name, make()) for name, make in pairs]


small_forest = steps_of(("flatten", build(BLOCKS + "transformers.Flatten")),
                        ("forest", build("sklearn.ensemble.RandomForestRegressor", n_estimators=5, random_state=0)))
scaled_t2 = steps_of(("scale", build(BLOCKS + "transformers.TSMinMaxScaler")), ("t2", t2_block))
windowed_t2 = steps_of(("flatten", build(BLOCKS + "transformers.Flatten")), ("t2", t2_block))
window_regression = steps_of(
    ("window", build("velmora.zarn.transformers.preprocessing.ts_transformer.Flatten", feature_col_index=[0, 1, 2],
                     target_col_index=[0], lookback_win=4, pred_win=1)),
    ("linear", build("sklearn.linear_model.LinearRegression")))
small_isolation = steps_of(
    ("Flatten", build(BLOCKS + "transformers.Flatten")),
    ("IsolationForest", build(BLOCKS + "anomaly_detection._anomaly_blocks.GeneralizedAnomalyModel",
                              base_learner=build("velmora.deps.zarn.anomaly_detection.algorithms."
                                                 "timeseries_isolation_forest.TSIsolationForest", n_estimators=10,
                                                 n_extra_estimators=10), score_sign=-1)))
zarn = build(LAGWISE + "ZARNTimeSeriesEstimator", window_regression, feature_columns=[0, 1, 2], target_columns=[0],
             lookback_win=4, pred_win=1)


def scripted_tester():
    return types.SimpleNamespace(set_data=len, set_params=dict, measure="scripted",
                                 run_test=lambda x, y, z, tau: 0.001 if (x + y) % 2 else 0.5)


def path_sweeper():
    p = imported("velmora.deps.zarn.pipeline.path_sweeper.PathSweeper")()
    p.set_stages([[("scale", StandardScaler())], [("ridge", Ridge()), ("linear", LinearRegression())]])
    return p


def forward_trial():
    p = imported("velmora.deps.zarn.pipeline.forward_trial.ForwardTrialPipeline")([0, 1, 2], [0], lookback_win=4,
                                                                                  pred_win=1)
    window = "velmora.deps.zarn.preprocessing.ts_transformer.Flatten"
    p.add_stages([[("flatten", imported(window)())], [("linearregression", LinearRegression())]])
    p.add_stages([[("flatten", imported(window)())], [("ridge", Ridge())]])
    return p


def bagging():
    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=3, random_state=0)]
    est.aggr_type = "mean"
    return est


# path: (make, fit); fit(est, X, y) fits as the class is fitted (X, y: load_rows, next_load)
RECIPES = {
    PRESETS + "pred_ad._base.Base": (build(PRESETS + "pred_ad._base.Base", small_forest), fit_X),
    PRESETS + "pred_ad._grove_vote.GroveVote": (build(PRESETS + "pred_ad._grove_vote.GroveVote", small_forest), fit_X),
    PRESETS + "relationship_ad._base.Base": (build(PRESETS + "relationship_ad._base.Base", scaled_t2), fit_X),
    PRESETS + "window_ad._base.Base": (build(PRESETS + "window_ad._base.Base", windowed_t2), fit_X),
    PRESETS + "window_ad._base.ExtendedBase": (build(PRESETS + "window_ad._base.ExtendedBase", windowed_t2), fit_X),
    PRESETS + "window_ad._sliding_window.SlidingEigen":
        (build(PRESETS + "window_ad._sliding_window.SlidingEigen", lookback_win=10), fit_X),
    PRESETS + "window_ad._sliding_window.SlidingNeighbor":
        (build(PRESETS + "window_ad._sliding_window.SlidingNeighbor", lookback_win=5), fit_X),
    PRESETS + "window_ad._solitude_scan.SolitudeScan":
        (build(PRESETS + "window_ad._solitude_scan.SolitudeScan", small_isolation, lookback_win=3), fit_X),
    BLOCKS + "anomaly_detection._anomaly_blocks.GeneralizedAnomalyModel":
        (build(BLOCKS + "anomaly_detection._anomaly_blocks.GeneralizedAnomalyModel", base_learner=t2_block,
               predict_function="predict"), fit_X),
    WORKFLOWS + "zarn_link_watch.RelationshipAD": (build(WORKFLOWS + "zarn_link_watch.RelationshipAD", scaled_t2), fit_X),
    WORKFLOWS + "zarn_neural_watch.DeepAD":
        (build(WORKFLOWS + "zarn_neural_watch.DeepAD", lambda: [t2_block(), t2_block()]), fit_X),
    WORKFLOWS + "zarn_rebuild_watch.ReconstructAD":
        (build(WORKFLOWS + "zarn_rebuild_watch.ReconstructAD", scaled_t2), fit_X),
    "velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery.mmpcBase":
        (build("velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery.mmpcBase", lambda: load_rows(60),
               scripted_tester, K=1), parents_found),
    "velmora.deps.zarn.classification.sampler_based_imbalanced_classifier.ImbalancedClassifier":
        (build("velmora.deps.zarn.classification.sampler_based_imbalanced_classifier.ImbalancedClassifier",
               base_model=lambda: LogisticRegression()), fit_labels),
    "velmora.deps.zarn.feature_engineering.model_based_feature_generator.ModelbasedFeatureGenerator":
        (build("velmora.deps.zarn.feature_engineering.model_based_feature_generator.ModelbasedFeatureGenerator",
               lambda: PCA(n_components=2)), fit_X),
    "velmora.deps.zarn.pipeline.forward_trial.ForwardTrialPipeline": (forward_trial, search_then_fit),
    "velmora.deps.zarn.pipeline.outcome_warp.TransformedTarget":
        (build("velmora.deps.zarn.pipeline.outcome_warp.TransformedTarget", steps_of(("linear", LinearRegression)),
               func=np.log, inverse_func=np.exp), fit_Xy),
    "velmora.deps.zarn.pipeline.path_sweeper.PathSweeper": (path_sweeper, search_then_fit),
    ZARN_AD + "_anomaly_pipelines.DeepAD":
        (build(ZARN_AD + "_anomaly_pipelines.DeepAD", lambda: [build(ZARN_AD + "PredAD", small_forest)()]), fit_X),
    ZARN_AD + "_anomaly_pipelines.PredAD": (build(ZARN_AD + "_anomaly_pipelines.PredAD", small_forest), fit_X),
    ZARN_AD + "_anomaly_pipelines.WindowAD":
        (build(ZARN_AD + "_anomaly_pipelines.WindowAD", windowed_t2, lookback_win=4), fit_X),
    ZARN_AD + "_composite_ad.DeepAD":
        (build(ZARN_AD + "_composite_ad.DeepAD", lambda: [build(
            "velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer.ProximityScorerAnomalyModel",
            n_neighbors=3)()]), fit_X),
    ZARN_AD + "_composite_ad.ReconstructAD": (build(ZARN_AD + "_composite_ad.ReconstructAD", scaled_t2), fit_X),
    ZARN_AD + "_composite_ad.RelationshipAD": (build(ZARN_AD + "_composite_ad.RelationshipAD", scaled_t2), fit_X),
    ZARN_AD + "_forecaster.Forecaster":
        (build(ZARN_AD + "_forecaster.Forecaster", window_regression, feature_columns=[0, 1, 2], target_columns=[0],
               lookback_win=4, pred_win=1), fit_X),
    "velmora.deps.zarn.utils.callable_shim.CallableShim":
        (build("velmora.deps.zarn.utils.callable_shim.CallableShim", np.cumsum, {"axis": 0}), fit_X),
    "velmora.deps.zarn.utils.callable_shim.TransformerPipelineDeployer":
        (build("velmora.deps.zarn.utils.callable_shim.TransformerPipelineDeployer", lambda: StandardScaler()), fit_X),
    "velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit.SparsePrecisionFit":
        (build("velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit.SparsePrecisionFit"), fit_X),
    "velmora.sklearn.lean_laggers.ExogenousLeanLagger":
        (build("velmora.sklearn.lean_laggers.ExogenousLeanLagger", lookahead_columns=[1]), fit_X),
    "velmora.sklearn.lean_laggers.TargetLeanLagger":
        (build("velmora.sklearn.lean_laggers.TargetLeanLagger", prediction_horizon=2), fit_X),
    "velmora.sklearn.ozmo_horizon_chain.OzmoHorizonChain":
        (build("velmora.sklearn.ozmo_horizon_chain.OzmoHorizonChain", steps_of(("linear", LinearRegression))), fit_Xy),
    "velmora.utils.horizon_chain.HorizonChain":
        (build("velmora.utils.horizon_chain.HorizonChain", steps_of(("forecaster", zarn)), feature_columns=[0, 1, 2],
               target_columns=[0], prediction_horizon=2), fit_X),
    "velmora.zarn.estimators.regression.bagged_bounds.PredictiveUncertaintyEstimator": (bagging, fit_Xy),
    **{LAGWISE + name: (build(LAGWISE + name, [0, 1, 2], [0], 4, 1, n_jobs=1, total_execution_time=0.05), fit_X)
       for name in ["DifferenceFlattenAutoEnsembler", "FlattenAutoEnsembler", "LocalizedFlattenAutoEnsembler"]},
    LAGWISE + "ZARNTimeSeriesEstimator": (zarn, fit_X),
}

# path: why the class is not fitted here
NOT_FITTED_HERE = {
    BLOCKS + "sklearn_mixins.SKLearnEstimatorMixin": "the blocks' mixin: it names no model (the blocks are fitted)",
    WORKFLOWS + "base.SKLearnAnomalyDetectorWorkflowMixin": "the workflows' mixin (the workflows are fitted)",
    "velmora.deps.marlo_ts.workflows.sklearn_mixins.SKLearnWorkflowMixin": "the workflows' mixin",
    "velmora.deps.zarn.auto.auto_imbalanced_classification.AutoImbalancedClassification": "it has no fit",
    "velmora.deps.zarn.auto.base_auto.ZARNAutoPipeline": "it has no fit",
    "velmora.deps.zarn.preprocessing.transformer.DualTransformer": "a base without fit (XYScaler is fitted)",
    "velmora.zarn.transformers.feature_engineering.base.TargetTransformer": "a base without fit",
    "velmora.transforms.imputers._BridgedImputer": "kept only so that pickles of earlier releases load; no fit",
    "velmora.deps.zarn.pipeline.breakdown_forecast.BreakdownForecastPipeline":
        "fitted on a frame of sensor readings with asset ids, time stamps and failure records, never on an array",
}

# path: why check_is_fitted takes it as fitted before any fit
NEEDS_NO_FIT = {
    "velmora.sklearn.lean_laggers.TargetLeanLagger": "its window is its prediction_horizon: it transforms as built",
    "velmora.deps.zarn.utils.callable_shim.CallableShim": "it learns nothing and answers as built",
    "velmora.deps.zarn.utils.callable_shim.TransformerPipelineDeployer": "it learns nothing and answers as built",
}

# path: why it does not stand last in a Pipeline, which hands its last step y
NOT_LAST_IN_A_PIPELINE = {
    "velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit.SparsePrecisionFit":
        "fit takes X alone, as specified",
    "velmora.deps.zarn.utils.callable_shim.CallableShim": "fit takes X alone, as specified",
    "velmora.deps.zarn.utils.callable_shim.TransformerPipelineDeployer": "fit takes X alone, as specified",
    "velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery.mmpcBase":
        "its data set is the constructor's: fit takes no rows",
}

# path: why the pipeline fitted with it is not read back (its methods take no rows X)
NOT_READ = {
    BLOCKS + "anomaly_detection.zarn_sparse_precision_fit.SparsePrecisionFit":
        "a base learner: it scores no rows (its precision_ is read)",
    "velmora.deps.zarn.time_series.augmentor._base.BaseAugmentor": "transform is its subclasses'",
    "velmora.deps.zarn.time_series.models.T2RForecaster.T2RForecaster": "predict takes X by keyword only",
}


def estimator_cases(leave_out=()):
    out = []
    for path, cls in estimator_classes():
        if path in NOT_FITTED_HERE or path in leave_out:
            continue
        make, fit = RECIPES.get(path, (cls, fit_Xy))
        out.append(pytest.param(path, make, fit, id=path))
    return out


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


@pytest.mark.parametrize("path, make, fit", estimator_cases())
def test_an_estimator_fitted_on_an_array_is_fitted_for_scikit_learn(path, make, fit):
    X, y = load_rows(), next_load()
    est = quietly(make)
    assert fitted(est) == (path in NEEDS_NO_FIT)
    quietly(lambda: fit(est, X, y))
    assert fitted(est)
    assert np.array_equal(X, load_rows())


def pipeline_read(pipe):
    for name in ("transform", "predict", "decision_function", "score_samples"):
        if hasattr(pipe, name):
            return getattr(pipe, name)
    return None


@pytest.mark.parametrize("path, make, fit", estimator_cases(leave_out=NOT_LAST_IN_A_PIPELINE))
def test_a_pipeline_ending_in_the_estimator_is_fitted_and_read_without_a_warning(path, make, fit):
    X, y = load_rows(), next_load()
    pipe = Pipeline([("last", quietly(make))])
    assert fitted(pipe) == (path in NEEDS_NO_FIT)
    quietly(lambda: fit(pipe, X, y))
    assert fitted(pipe)
    read = None if path in NOT_READ else pipeline_read(pipe)
    if read is not None:
        with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            warnings.simplefilter("error", FutureWarning)
            read(X)


@pytest.mark.parametrize("path, make, fit", estimator_cases())
def test_an_estimator_with_transform_has_a_transformers_tags(path, make, fit):
    est = quietly(make)
    if hasattr(est, "transform"):
        assert get_tags(est).transformer_tags is not None


# path: why its fit takes rows of text (so no refusal is tried)
TAKES_TEXT = {
    **{path: "an augmentor: its fit learns nothing from the values" for path in [
        BLOCKS + "augmentors.zarn_slope_spike.TrendOutlier", "velmora.deps.zarn.time_series.augmentor._base.BaseAugmentor",
        "velmora.deps.zarn.time_series.augmentor._spread_jolt.SpreadJolt",
        "velmora.deps.zarn.time_series.augmentor._trend_outlier.TrendOutlier"]},
    **{path: "a lagger: its fit reads the shape alone (it shifts columns of any kind)" for path in [
        "velmora.sklearn.lean_laggers.LeanLagger", "velmora.sklearn.lean_laggers.ExogenousLeanLagger",
        "velmora.sklearn.lean_laggers.TargetLeanLagger"]},
    **{path: "a gap filler that carries values: text is filled as numbers are" for path in [
        "velmora.transforms.imputers.fill", "velmora.transforms.imputers.next", "velmora.transforms.imputers.previous"]},
    BLOCKS + "transformers._window_flatten.Flatten": "its fit reads the shape alone (its windows are read later)",
    "velmora.tolmar.gap_bridger.GapBridger": "its fit learns nothing (transform refuses text)",
    "velmora.deps.zarn.preprocessing.ts_column_transformer.TSColumnTransformer":
        "without transformers it hands every column on, text too",
    "velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery.mmpcBase": "its data set is the constructor's",
    "velmora.deps.zarn.utils.callable_shim.CallableShim": "it learns nothing",
    "velmora.deps.zarn.utils.callable_shim.TransformerPipelineDeployer": "it learns nothing",
    "velmora.deps.zarn.utils.no_op.NoOp": "it learns nothing",
}


def text_rows(n=150):
    return np.array([["on", "off", "on"]] * n, dtype=object)


def refused(est, fit):
    # a search's fit refits the pipeline its search chose (a failed search keeps its record)
    fit = fit_Xy if fit is search_then_fit else fit
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(), pytest.raises(Exception):
        warnings.simplefilter("ignore")
        fit(est, text_rows(), next_load())


def same_state(est, before):
    """Whether est holds the very attributes `before` kept (a list: the very items), and
    nothing else."""
    now = vars(est)
    same = lambda a, b: a is b or (type(a) is type(b) is list and len(a) == len(b) and all(map(same, a, b)))
    return now.keys() == before.keys() and all(same(now[k], v) for k, v in before.items())


@pytest.mark.parametrize("path, make, fit", estimator_cases(leave_out=TAKES_TEXT))
def test_a_refused_fit_leaves_the_estimator_as_it_was(path, make, fit):
    # a fresh estimator stays unfitted, with no partial state
    est = quietly(make)
    before = dict(vars(est))
    refused(est, fit)
    assert fitted(est) == (path in NEEDS_NO_FIT)
    assert same_state(est, before)
