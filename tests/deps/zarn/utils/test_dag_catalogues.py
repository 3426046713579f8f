"""The estimator DAG catalogues: classification, imbalanced classification, regression and
imputation DAGs, their step names and constructor settings, and the fitting of their paths."""
import itertools
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from imblearn.under_sampling import AllKNN, RandomUnderSampler
from sklearn.base import clone
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from sklearn.pipeline import Pipeline
from sklearn.svm import SVC, NuSVC
from xgboost import XGBClassifier, XGBRegressor

import velmora.deps.zarn.utils.fitter_menu as fm
import velmora.deps.zarn.utils.labeler_menu as lm
from velmora.deps.zarn.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier
from velmora.deps.zarn.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from velmora.deps.zarn.utils.gapfill_menu import get_timeseries_imputers_dag
from velmora.deps.zarn.utils.no_op import NoOp


def names(dag):
    return [[name for name, _ in stage] for stage in dag]


def estimators(dag):
    return [est for stage in dag for _, est in stage]


def check_invariants(dag):
    all_names = [set(stage) for stage in names(dag)]
    for a, b in itertools.combinations(all_names, 2):
        assert not a & b  # names of different stages never meet
    for stage in dag[:-1]:
        for i, (name, est) in enumerate(stage):
            assert isinstance(est, NoOp) == (i == 0) and name.lower().startswith("skip") == (i == 0)
    assert not any(isinstance(est, NoOp) for _, est in dag[-1])
    assert all(type(step) is tuple and len(step) == 2 for stage in dag for step in stage)


# ------------------------------------------------------------------ classification

def test_classification_dag_stages_and_names():
    dag = lm.get_ac_dag()
    assert [len(s) for s in dag] == [6, 7, 18, 19, 17]
    check_invariants(dag)
    n = names(dag)
    assert n[0] == ["skiptransformation", "discretizer", "powertransformer", "onehotencoder", "polynomialfeatures",
                    "normalizer"]
    assert n[1][5:] == ["quantilescalinguniform", "quantilescalingnormal"]
    assert n[3][17:] == ["kmeanclusterfeature", "nusvcfeature"]
    assert [name + "feature" for name in n[4]] == [x for x in n[3][1:] if x != "kmeanclusterfeature"]
    assert [s[0][0] for s in dag] == ["skiptransformation", "skipscaling", "skipfeaturepreprocessing",
                                      "skipmodelfeaturegeneration", "bernoullinb"]
    svc_feature, svc = dict(dag[3])["svcfeature"], dict(dag[4])["svc"]
    # the feature step's SVC gives decisions alone, the classifier step probabilities too
    assert svc_feature.model.get_params() == SVC(random_state=42).get_params()
    assert not hasattr(svc_feature.model, "predict_proba") and hasattr(svc, "predict_proba")
    assert dict(dag[1])["robustscaler"].quantile_range == (25, 75)
    assert dict(dag[0])["onehotencoder"].get_params()["sparse_output"] is False
    assert dict(dag[4])["xgbclassifier"].get_params()["random_state"] is None


class SwitchlessSVC(SVC):
    """SVC as scikit-learn has it once its `probability` switch is gone (1.11)."""

    def __init__(self, *, C=1.0, kernel="rbf", random_state=None):
        super().__init__(C=C, kernel=kernel, random_state=random_state)


class SwitchlessNuSVC(NuSVC):
    def __init__(self, *, nu=0.5, kernel="rbf", random_state=None):
        super().__init__(nu=nu, kernel=kernel, random_state=random_state)


@pytest.mark.parametrize("switchless", [False, True], ids=["installed SVC", "SVC without the switch"])
@pytest.mark.parametrize("name", ["svc", "nusvc"])
def test_support_vector_classifiers_give_probabilities_without_a_deprecated_switch(monkeypatch, name, switchless):
    # scikit-learn 1.9 warns on a fit with probability=True, and 1.11 takes no such argument
    if switchless:
        monkeypatch.setattr(lm, "SVC", SwitchlessSVC)
        monkeypatch.setattr(lm, "NuSVC", SwitchlessNuSVC)
    rng = np.random.default_rng(3)
    X = rng.normal(size=(60, 3))
    y = (X[:, 0] + 0.3 * rng.normal(size=60) > 0).astype(int)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step = dict(lm.get_ac_dag()[4])[name]
        proba = clone(step).fit(X, y).predict_proba(X)
    assert proba.shape == (60, 2) and np.allclose(proba.sum(axis=1), 1.0)
    assert np.mean((proba[:, 1] > 0.5) == y) > 0.8


def test_builders_make_fresh_objects_and_read_random_state_at_call_time(monkeypatch):
    a, b = lm.get_ac_dag(), lm.get_ac_dag()
    assert not set(map(id, estimators(a))) & set(map(id, estimators(b)))
    assert not set(map(id, estimators(a))) & set(map(id, estimators(lm.auto_labeler_menu)))
    models = [g.model for g in estimators(a[3:4]) if isinstance(g, ModelbasedFeatureGenerator)]
    assert not set(map(id, models)) & set(map(id, estimators(a)))
    monkeypatch.setattr(lm, "RANDOM_STATE", 7)
    c = lm.get_ac_dag()
    svc = dict(c[4])["svc"]
    svc = getattr(svc, "estimator", svc)  # inside its calibrated wrapper where SVC has no probability switch
    assert dict(c[2])["pca"].random_state == 7 and svc.random_state == 7
    assert dict(lm.auto_labeler_menu[2])["pca"].random_state == 42
    aic = lm.get_aic_dag()
    assert dict(aic[4])["randomundersampler_xgbclassifier"].base_sampler.random_state == 7


@pytest.mark.parametrize("builder", [lm.get_ac_dag, lm.get_aic_dag, fm.get_tiny_dag, fm.get_flat_dag,
                                     get_timeseries_imputers_dag])
def test_builders_without_parameters_refuse_arguments(builder):
    with pytest.raises(TypeError):
        builder(1)
    with pytest.raises(TypeError):
        builder(x=1)


def test_imbalanced_dag_pairs_share_their_samplers_and_models():
    dag = lm.get_aic_dag()
    assert [len(s) for s in dag] == [6, 7, 18, 19, 37]
    check_invariants(dag)
    assert names(dag)[:4] == names(lm.get_ac_dag())[:4]
    last = dag[4]
    assert [n for n, _ in last[:5]] == ["decisiontreeclassifier", "extratreesclassifier", "randomforestclassifier",
                                        "logisticregression", "xgbclassifier"]
    assert (last[5][0], last[8][0], last[9][0], last[36][0]) == (
        "allknn_decisiontreeclassifier", "allknn_xgbclassifier", "nearmiss_decisiontreeclassifier",
        "randomundersampler_xgbclassifier")
    w6, w7, w10 = last[5][1], last[6][1], last[9][1]
    assert isinstance(w6, ImbalancedClassifier) and w6 is not w7
    assert w6.base_sampler is w7.base_sampler and isinstance(w6.base_sampler, AllKNN)
    assert w6.base_model is w10.base_model and w6.base_model is not last[0][1]
    assert all(n.count("_") == 1 for n, _ in last[5:])
    assert isinstance(dict(last)["randomundersampler_decisiontreeclassifier"].base_sampler, RandomUnderSampler)


@pytest.fixture(scope="module")
def toy_classes():
    rng = np.random.default_rng(0)
    X = np.abs(rng.normal(size=(48, 4))) + 0.1  # positive: the naive-Bayes and chi2 steps need it
    y = (X[:, 0] + X[:, 1] > 2.0).astype(int)
    y[:6] = 1
    return X, y


def light(est):
    """One thread and few trees for the boosted models: multi-threaded boosting on tiny data
    crawls on a busy machine."""
    for inner in (est, getattr(est, "model", None), getattr(est, "base_model", None)):
        if isinstance(inner, XGBClassifier):
            inner.set_params(n_jobs=1, n_estimators=10)
    return est


@pytest.mark.parametrize("builder, stages", [(lm.get_ac_dag, range(5)), (lm.get_aic_dag, [4])])
def test_every_classification_step_works_in_a_pipeline(builder, stages, toy_classes):
    """Every step of a stage, put between the skip steps of the other stages, fits and predicts."""
    X, y = toy_classes
    dag = builder()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for position in stages:
            for step in dag[position]:
                path = [s[0] for s in dag[:-1]] + [("logisticregression", lm.LogisticRegression(max_iter=500))]
                path[position] = step
                pipe = Pipeline([(n, light(clone(e))) for n, e in path]).fit(X, y)
                assert pipe.predict(X[:5]).shape == (5,), step[0]


# ------------------------------------------------------------------ regression

REGRESSION = [("tiny_reg_dag", [2, 3, 2, 7, 4]), ("flat_reg_dag", [2, 5]), ("multi_output_flat_dag", [2, 3]),
              ("multi_output_tiny_dag", [2, 3, 2, 7, 4]), ("regression_chain_flat_dag", [2, 3]),
              ("regression_chain_tiny_dag", [2, 3, 2, 7, 4]), ("mimo_flat_dag", [2, 3]),
              ("complete_mino_flat_dag", [2, 17]), ("xgb_dag", [1]), ("xgboost_multi_dag", [1])]


@pytest.mark.parametrize("name, shape", REGRESSION)
def test_regression_module_dags(name, shape):
    dag = getattr(fm, name)
    assert [len(s) for s in dag] == shape
    if len(dag) > 1:
        assert [n for n, _ in dag[-2 if len(dag) == 2 else 1]][:1] == ["skipscaling"]


def test_five_stage_dags():
    dag = fm.get_tiny_dag()
    check_invariants(dag)
    assert names(dag)[3][0] == "SkipModelFeatureGeneration"
    seeded = [e for e in estimators(dag) + [g.model for g in estimators(dag) if isinstance(g, ModelbasedFeatureGenerator)]
              if "random_state" in e.get_params(deep=False) and e.get_params(deep=False)["random_state"] == 42]
    assert len(seeded) == 9
    chain = fm.get_regression_chain_tiny_dag()[4]
    assert [n for n, _ in chain] == ["molinearregression", "mogradientboostingregressor", "moextratreesregressor",
                                     "moxgbregressor"]
    assert all(isinstance(e, RegressorChain) for _, e in chain)
    assert names(fm.get_multi_output_tiny_dag())[:4] == names(dag)[:4]


def test_flat_dags_settings():
    xgb = fm.get_flat_dag()[1][4][1]
    params = xgb.get_params()
    assert (params["random_state"], params["max_depth"], params["learning_rate"], params["n_jobs"],
            params["objective"]) == (0, 3, 0.1, 1, "reg:squarederror")
    # scikit-learn names the chain's regressor base_estimator before 1.7
    chain = fm.get_regression_chain_flat_dag()[1][2][1].get_params(deep=False)
    chain_xgb = chain["estimator"] if "estimator" in chain else chain["base_estimator"]
    assert chain_xgb.random_state == 42 and chain_xgb.max_depth is None
    complete = fm.get_MIMO_complete_flat_dag()[1]
    assert complete[6][0] == complete[8][0] == "lassolars" and complete[6][1] is not complete[8][1]


@pytest.mark.parametrize("builder", ["get_multi_output_flat_dag", "get_multi_output_tiny_dag", "get_xgboost_multi_dag"])
def test_job_count_goes_to_the_wrappers_only(builder):
    build = getattr(fm, builder)
    for dag, jobs in ((build(), -1), (build(4), 4), (build(n_jobs=4), 4)):
        wrappers = [e for e in estimators(dag) if isinstance(e, MultiOutputRegressor)]
        assert wrappers and all(w.n_jobs == jobs for w in wrappers)
    inner = [w.estimator for w in estimators(fm.get_multi_output_flat_dag(4)) if isinstance(w, MultiOutputRegressor)]
    assert inner[0].n_jobs == 1 and inner[2].n_jobs == 1
    with pytest.raises(TypeError):
        build(1, 2)
    with pytest.raises(TypeError):
        build(jobs=2)


def test_lightgbm_dags_are_none_without_lightgbm():
    code = textwrap.dedent("""
        import sys
        sys.modules["lightgbm"] = None
        import velmora.deps.zarn.utils.fitter_menu as fm
        assert fm.lgbm_dag is None and fm.lgbm_multi_dag is None and fm.xgb_dag is not None
        for call in (fm.get_lgbm_dag, fm.get_lgbm_multi_dag):
            try:
                call()
            except ImportError:
                continue
            raise AssertionError("no ImportError")
        try:
            fm.get_lgbm_multi_dag(1, 2)
        except TypeError:
            print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ok"


def test_forecasters_dags_re_export_the_catalogue_where_they_agree():
    import velmora.zarn.joint_optimizers.utils.fitter_menu as outside
    for builder in ("get_flat_dag", "get_MIMO_complete_flat_dag", "get_xgb_dag", "get_xgboost_multi_dag"):
        assert names(getattr(outside, builder)()) == names(getattr(fm, builder)())
    assert isinstance(outside.get_flat_dag()[0][0][1], NoOp)
    assert names(outside.get_tiny_dag()) == [names(fm.get_tiny_dag())[i] for i in (1, 4)]
    assert outside.flat_reg_dag is not fm.flat_reg_dag  # each module keeps its own shared DAGs


@pytest.fixture(scope="module")
def toy_regression():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(40, 3))
    return X, np.c_[X @ [1.0, 2.0, 0.0], X @ [0.0, 1.0, -1.0]]


def one_thread(dag):
    for est in estimators(dag):
        if isinstance(est, MultiOutputRegressor):
            est.set_params(n_jobs=1)
        for inner in (est, getattr(est, "estimator", None), getattr(est, "base_estimator", None)):
            if isinstance(inner, XGBRegressor):
                inner.set_params(n_jobs=1, n_estimators=10)
    return dag


@pytest.mark.parametrize("builder, two_targets", [
    ("get_flat_dag", False), ("get_multi_output_flat_dag", True), ("get_regression_chain_flat_dag", True),
    ("get_MIMO_flat_dag", True), ("get_xgb_dag", False), ("get_xgboost_multi_dag", True)])
def test_every_path_of_the_small_regression_dags_fits(builder, two_targets, toy_regression):
    X, Y = toy_regression
    y = Y if two_targets else Y[:, 0]
    dag = one_thread(getattr(fm, builder)())
    for path in itertools.product(*dag):
        pipe = Pipeline([(n, clone(e)) for n, e in path]).fit(X, y)
        assert np.all(np.isfinite(pipe.predict(X[:4])))


# ------------------------------------------------------------------ imputation

def test_imputation_dag_fills_gaps_on_every_path():
    a, b = get_timeseries_imputers_dag(), get_timeseries_imputers_dag()
    assert [n for n, _ in a[0]] == ["akimaimputer", "barycentricimputer", "cubicimputer", "quadraticimputer",
                                    "linearimputer", "polynomialimputer", "splineImputer"]
    assert not set(map(id, estimators(a))) & set(map(id, estimators(b)))
    x = np.sin(np.arange(30.0) / 3).reshape(-1, 1)
    x[[5, 11, 12, 20]] = np.nan
    for name, imputer in a[0]:
        filled = np.asarray(imputer.fit_transform(x.copy()))
        assert filled.shape == x.shape and np.all(np.isfinite(filled)), name
