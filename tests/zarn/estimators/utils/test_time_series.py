"""Estimator utilities: prepare_regressor, check_object_is_estimator and the shared
job-count and lookback rules."""
import multiprocessing

import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression

from velmora.utils.messages.messages import Messages
from velmora.zarn.estimators.utils import time_series as ts
from velmora.zarn.joint_optimizers.utils import fitter_menu

SHARED = {
    "tiny": "tiny_reg_dag",
    "regression_chain_flat": "regression_chain_flat_dag",
    "regression_chain_tiny": "regression_chain_tiny_dag",
    "MIMO_flat": "mimo_flat_dag",
    "MINO_complete_flat": "complete_mino_flat_dag",
    "xgboost": "xgb_dag",
    "lgbm": "lgbm_dag",
}
BUILT_WITH_JOBS = {
    "multioutput_tiny": "get_multi_output_tiny_dag",
    "multioutput_flat": "get_multi_output_flat_dag",
    "optimised_multioutput_flat": "get_optimised_multi_output_flat_dag",
    "multi_xgboost": "get_xgboost_multi_dag",
    "multi_lgbm": "get_lgbm_multi_dag",
}
ENSEMBLE_KEYS = ["n_leaders_for_ensemble", "n_estimators_for_pred_interval", "max_samples_for_pred_interval",
                 "ensemble_type"]


class Recorder:
    """Stands in for a regressor class: keeps the keyword arguments in call order."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs


@pytest.fixture
def recorded(monkeypatch):
    monkeypatch.setattr(ts, "ForecastSweep", type("Sweep", (Recorder,), {}))
    monkeypatch.setattr(ts, "EnsembleRegressor", type("Ensemble", (Recorder,), {}))
    calls = []
    for name in BUILT_WITH_JOBS.values():
        monkeypatch.setattr(fitter_menu, name,
                            lambda n_jobs, _name=name: calls.append((_name, n_jobs)) or object(), raising=False)
    monkeypatch.setattr(fitter_menu, "get_flat_dag", lambda: calls.append(("get_flat_dag",)) or object())
    return calls


def test_auto_ensemble_with_defaults(recorded):
    name, reg = ts.prepare_regressor("default", 4, 2, "AutoEnsemble")
    assert type(name) is str and name == "AutoEnsemble"
    assert type(reg).__name__ == "Ensemble"
    assert list(reg.kwargs) == ["total_execution_time", "execution_time_per_pipeline", "execution_platform",
                                *ENSEMBLE_KEYS]
    assert list(reg.kwargs.values()) == [4, 2, "spark_node_random_search", 1, 5, 1.0, "voting"]


def test_auto_regressor_never_gets_ensemble_options(recorded):
    result = ts.prepare_regressor("tiny", 4, 2, "AutoRegressor", "local", 3, 9, 0.5, "stacked", 2)
    assert isinstance(result, tuple) and result[0] == "AutoRegressor"
    reg = result[1]
    assert type(reg).__name__ == "Sweep"
    assert list(reg.kwargs) == ["stages", "total_execution_time", "execution_time_per_pipeline",
                                "execution_platform"]
    assert reg.kwargs["stages"] is fitter_menu.tiny_reg_dag
    assert reg.kwargs["execution_platform"] == "local"


@pytest.mark.parametrize("granularity,value", SHARED.items())
def test_module_level_dags_are_shared(recorded, granularity, value):
    a = ts.prepare_regressor(granularity, 1, 1, "AutoEnsemble")[1]
    b = ts.prepare_regressor(granularity, 1, 1, "AutoEnsemble")[1]
    assert a.kwargs["stages"] is b.kwargs["stages"] is getattr(ts, value)
    assert list(a.kwargs)[0] == "stages"
    assert recorded == []


@pytest.mark.parametrize("granularity,builder", BUILT_WITH_JOBS.items())
@pytest.mark.parametrize("n_jobs,passed", [(0, 1), (False, 1), (-1, -1), (3, 3)])
def test_builders_get_the_job_count(recorded, granularity, builder, n_jobs, passed):
    ts.prepare_regressor(granularity, 1, 1, "AutoRegressor", n_jobs=n_jobs)
    assert recorded == [(builder, passed)]


def test_flat_builds_a_new_dag_each_time(recorded):
    a = ts.prepare_regressor("flat", 1, 1, "AutoEnsemble", n_jobs=0)[1]
    b = ts.prepare_regressor("flat", 1, 1, "AutoEnsemble", n_jobs=0)[1]
    assert recorded == [("get_flat_dag",), ("get_flat_dag",)]
    assert a.kwargs["stages"] is not b.kwargs["stages"]


def test_flat_with_the_real_dag_module():
    a = ts.prepare_regressor("flat", 1, 1, "AutoEnsemble")[1]
    b = ts.prepare_regressor("flat", 1, 1, "AutoEnsemble")[1]
    assert isinstance(a, ts.EnsembleRegressor)
    assert a.get_params()["stages"] is not b.get_params()["stages"]
    name, sweep = ts.prepare_regressor("tiny", 1, 1, "AutoRegressor")
    assert isinstance(sweep, ts.ForecastSweep) and sweep.get_params()["stages"] is ts.tiny_reg_dag


@pytest.mark.parametrize("r_type", ["autoensemble", "AutoEnsemble ", "Forecast", None, 3])
def test_unknown_regressor_type_is_reported_first(recorded, r_type):
    with pytest.raises(Exception) as info:
        ts.prepare_regressor("no such granularity", 1, 1, r_type)
    assert type(info.value) is Exception
    assert info.value.args == (Messages.get_message(str(r_type), message_id="VELMORA0036E"),)
    assert recorded == []


@pytest.mark.parametrize("granularity", ["Tiny", "FLAT", "mimo_flat", "", None])
def test_unknown_granularity(recorded, granularity):
    with pytest.raises(Exception) as info:
        ts.prepare_regressor(granularity, 1, 1, "AutoEnsemble")
    assert type(info.value) is Exception
    assert info.value.args == (Messages.get_message(message_id="VELMORA0037E"),)
    assert recorded == []


def test_unhashable_regressor_type():
    with pytest.raises(TypeError):
        ts.prepare_regressor("tiny", 1, 1, ["AutoEnsemble"])


def test_check_object_is_estimator(monkeypatch):
    assert ts.check_object_is_estimator(LinearRegression()) is True
    for other in (BaseEstimator, None, object(), LinearRegression):
        assert ts.check_object_is_estimator(other) is False
    assert ts.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR == [BaseEstimator]

    class Plain:
        pass

    monkeypatch.setattr(ts, "MODEL_TYPES_SUPPORTED_AS_ESTIMATOR", list(ts.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR))
    ts.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR.append(Plain)
    assert ts.check_object_is_estimator(Plain()) is True
    ts.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR.append("not a class")
    assert ts.check_object_is_estimator(Plain()) is True  # the first hit answers
    with pytest.raises(TypeError):
        ts.check_object_is_estimator(None)


@pytest.mark.parametrize("spec,expected", [
    (5, 5), ((1, 9), (1, 9)), (None, None), ([], -1), ([3, [1, 7], 2], 8), ([[0, 2], 4], 4), ([2.5, 1], 2.5),
])
def test_get_max_lookback(spec, expected):
    assert ts.get_max_lookback(spec) == expected


@pytest.mark.parametrize("cpus,n_jobs,no_outputs,expected", [
    (8, -1, 100, 7), (8, -1, 3, 3), (1, -1, 5, 1), (8, 0, 5, 1), (8, -4, 5, 1), (8, 6, 4, 4), (8, 2, 4, 2),
])
def test_get_optimized_n_jobs(monkeypatch, cpus, n_jobs, no_outputs, expected):
    monkeypatch.setattr(ts, "cpu_count", lambda: cpus)
    assert ts.get_optimized_n_jobs(n_jobs, no_outputs) == expected


def test_get_optimized_n_jobs_defaults_use_the_processor_count():
    assert ts.get_optimized_n_jobs() == 1
    assert ts.get_optimized_n_jobs(-1, 10 ** 6) == max(1, multiprocessing.cpu_count() - 1)
