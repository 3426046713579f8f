"""scikit-learn's estimator protocol where users meet it: check_is_fitted tells fitted
objects from unfitted ones, bad parameters are refused in clear words when fitting, and
scikit-learn's own check_estimator runs through the public estimators, every check it
still fails being listed below with the reason the design has for it."""
import contextlib
import functools
import io
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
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
