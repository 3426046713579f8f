"""The regression DAGs that the windowed forecasters' regressor preparation imports."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from xgboost import XGBRegressor

import velmora.zarn.joint_optimizers.utils.fitter_menu as fm
from velmora.zarn.estimators.regression import EnsembleRegressor

# What the regressor preparation imports: seven values at import, six builders at call time.
VALUES = ["tiny_reg_dag", "regression_chain_flat_dag", "regression_chain_tiny_dag", "mimo_flat_dag",
          "complete_mino_flat_dag", "xgb_dag", "lgbm_dag"]
BUILDERS_WITH_JOBS = ["get_multi_output_tiny_dag", "get_multi_output_flat_dag",
                      "get_optimised_multi_output_flat_dag", "get_xgboost_multi_dag"]


def steps(dag):
    return [step for stage in dag for step in stage]


def estimators(dag):
    return [est for _, est in steps(dag)]


def test_the_names_the_regressor_preparation_imports():
    for name in VALUES:
        assert hasattr(fm, name)
    from velmora.zarn.joint_optimizers.utils.fitter_menu import (  # noqa: F401
        get_flat_dag, get_lgbm_multi_dag, get_multi_output_flat_dag, get_multi_output_tiny_dag,
        get_optimised_multi_output_flat_dag, get_xgboost_multi_dag)


@pytest.mark.parametrize("name", [v for v in VALUES if v != "lgbm_dag"] + ["flat_reg_dag", "multi_output_flat_dag",
                                                                          "multi_output_tiny_dag", "xgboost_multi_dag"])
def test_module_dags_are_stages_of_named_estimators(name):
    dag = getattr(fm, name)
    assert isinstance(dag, list) and dag
    for stage in dag:
        assert isinstance(stage, list) and stage
        for step in stage:
            assert isinstance(step, tuple) and len(step) == 2
            label, est = step
            assert label == label.lower() and isinstance(est, BaseEstimator)
            if label.startswith("skip"):
                assert np.array_equal(est.fit_transform(np.eye(2)), np.eye(2))  # passes the data through


@pytest.mark.parametrize(
    "builder, shape, first_regressor",
    [("get_flat_dag", [2, 5], "linearregression"), ("get_tiny_dag", [3, 4], "linearregression"),
     ("get_MIMO_flat_dag", [2, 3], "linearregression"), ("get_MIMO_complete_flat_dag", [2, 17], "linearregression"),
     ("get_regression_chain_flat_dag", [2, 3], "rclinearregression"), ("get_xgb_dag", [1], "xgbregressor")],
)
def test_builders_without_arguments(builder, shape, first_regressor):
    build = getattr(fm, builder)
    a, b = build(), build()
    assert [len(stage) for stage in a] == shape
    assert a[-1][0][0] == first_regressor
    assert not set(map(id, estimators(a))) & set(map(id, estimators(b)))  # new objects on every call
    with pytest.raises(TypeError):
        build(1)


@pytest.mark.parametrize("builder", BUILDERS_WITH_JOBS)
def test_builders_hand_the_job_count_to_the_wrappers(builder):
    build = getattr(fm, builder)
    for dag, jobs in ((build(), -1), (build(4), 4), (build(n_jobs=2), 2)):
        wrappers = [e for e in estimators(dag) if isinstance(e, MultiOutputRegressor)]
        assert wrappers and all(w.n_jobs == jobs for w in wrappers)
    with pytest.raises(TypeError):
        build(1, 2)


def test_flat_xgboost_settings_and_the_regression_chain():
    xgb = fm.get_flat_dag()[1][4][1]
    assert isinstance(xgb, XGBRegressor)
    params = xgb.get_params()
    assert (params["random_state"], params["max_depth"], params["learning_rate"], params["n_jobs"]) == (0, 3, 0.1, 1)
    chain = fm.get_regression_chain_tiny_dag()[1]
    assert [name for name, _ in chain] == ["molinearregression", "mogradientboostingregressor",
                                           "moextratreesregressor", "moxgbregressor"]
    assert all(isinstance(est, RegressorChain) for _, est in chain)


def test_module_dags_are_shared_and_builders_are_not():
    assert fm.tiny_reg_dag is fm.tiny_reg_dag
    assert fm.get_tiny_dag() is not fm.tiny_reg_dag


def test_lightgbm_dags_are_none_without_lightgbm():
    code = textwrap.dedent("""
        import sys
        sys.modules["lightgbm"] = None  # not importable
        import velmora.zarn.joint_optimizers.utils.fitter_menu as fm
        assert fm.lgbm_dag is None and fm.lgbm_multi_dag is None
        for builder in (fm.get_lgbm_dag, lambda: fm.get_lgbm_multi_dag(1)):
            try:
                builder()
            except ImportError:
                pass
            else:
                raise AssertionError("no ImportError")
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ok"


def test_lightgbm_dags_with_lightgbm():
    lightgbm = pytest.importorskip("lightgbm")
    (name, est), = fm.get_lgbm_dag()[0]
    assert name == "lgbmregressor" and isinstance(est, lightgbm.LGBMRegressor) and est.random_state == 42
    (name, est), = fm.get_lgbm_multi_dag(3)[0]
    assert name == "molgbmregressor" and est.n_jobs == 3


def one_thread(dag):
    """A copy of the DAG whose XGBoost regressors use one thread each: a busy test
    machine makes multi-threaded boosting on tiny data crawl."""
    dag = clone(dag, safe=False)
    for est in estimators(dag):
        for inner in (est, getattr(est, "estimator", None)):
            if isinstance(inner, XGBRegressor):
                inner.set_params(n_jobs=1)
    return dag


@pytest.mark.parametrize("name", ["mimo_flat_dag", "regression_chain_flat_dag", "xgb_dag"])
def test_an_ensemble_searches_the_module_dags(name):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(60, 3))
    Y = np.c_[X @ [1.0, 2.0, 0.0], X @ [0.0, 1.0, -1.0]]
    est = EnsembleRegressor(stages=one_thread(getattr(fm, name)), n_leaders_for_ensemble=2,
                            n_estimators_for_pred_interval=2).fit(X, Y)
    assert est.predict(X[:3]).shape == (3, 2)
    assert np.all(np.isfinite(est.predict_proba(X[:3])))
