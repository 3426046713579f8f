"""Cross-validation factories, callable shims, the target-transforming pipeline and the DAG
step classes."""
import re

import numpy as np
import pandas as pd
import pytest
from imblearn.under_sampling import RandomUnderSampler
from sklearn.base import clone
from sklearn.cluster import KMeans
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import PowerTransformer, StandardScaler

from velmora.deps.zarn.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier
from velmora.deps.zarn.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from velmora.deps.zarn.feature_selection.variance_based_feature_selection import LowVarianceFeatureElimination
from velmora.deps.zarn.pipeline.outcome_warp import TransformedTarget
from velmora.deps.zarn.utils.callable_shim import CallableShim, TransformerPipelineDeployer
from velmora.deps.zarn.utils.fold_factory import get_assets_based_CV, get_stratified_KFold_CV, get_time_based_CV
from velmora.deps.zarn.utils.no_op import NoOp


# ------------------------------------------------------------------ fold factories

def as_lists(plan):
    return [(list(a), list(b)) for a, b in plan]


def test_time_based_plan_worked_example_keeps_stamps_together():
    stamps = np.array([3, 1, 2, 2, 5, 4, 6, 6])
    before = stamps.copy()
    plan = get_time_based_CV(None, None, stamps, 2)
    assert isinstance(plan, list)
    assert as_lists(plan) == [([1, 2, 3], [0, 5]), ([0, 1, 2, 3, 5], [4, 6, 7])]
    assert np.array_equal(stamps, before)
    assert len(get_time_based_CV(None, None, np.arange(6) // 1, 5)) == 5
    with pytest.raises(ValueError):
        get_time_based_CV(None, None, np.arange(5), 5)


def hourly(n):
    return pd.date_range("2023-05-01", periods=n, freq="h")


@pytest.mark.parametrize("time_index, message", [
    (np.where(np.arange(12) == 7, np.datetime64("NaT"), hourly(12).to_numpy()), "at position 7"),
    (pd.Series(hourly(10)).where(lambda s: s.index != 0), "at position 0"),
    (pd.DatetimeIndex(list(hourly(9)[:4]) + [pd.NaT] + list(hourly(9)[5:])), "at position 4"),
    (np.array([1.0, 2, 3, 4, 5, 6, np.nan, 8, np.nan]), "2 missing stamps (NaT or NaN), the first at position 6"),
    ([3, 4, None, 5, 6, 7, 8], "at position 2"),
])
def test_time_based_plan_refuses_a_missing_stamp_naming_its_position(time_index, message):
    with pytest.raises(ValueError, match=r"time_index holds .*" + re.escape(message)):
        get_time_based_CV(None, None, time_index, n_splits=3)


def test_time_based_plan_on_complete_date_stamps_still_trains_on_rows():
    stamps = pd.Series(hourly(8)).sample(frac=1.0, random_state=4).reset_index(drop=True)
    plan = get_time_based_CV(None, None, stamps, n_splits=3)
    assert all(len(train) > 0 and stamps[train].max() < stamps[test].min() for train, test in plan)


def test_stratified_and_asset_plans_are_finished_lists():
    X, y = np.zeros((20, 1)), np.repeat([0, 1], 10)
    plan = get_stratified_KFold_CV(X, y)
    assert len(plan) == 5 and plan == plan
    assert all(np.bincount(y[test]).tolist() == [2, 2] for _, test in plan)
    groups = np.repeat(np.arange(4), 5)
    asset_plan = get_assets_based_CV(X, y, groups, n_splits=2)
    for train, test in asset_plan:
        assert not set(groups[train]) & set(groups[test])
    with pytest.raises(ValueError):
        get_assets_based_CV(X, y, groups, n_splits=5)


# ------------------------------------------------------------------ callable shims

def two_rows(X):
    return pd.DataFrame({"p": [1, 2], "q": [3, 4]})


def test_callable_shim_arguments_and_outputs():
    seen = {}

    def f(X, **kw):
        seen.update(kw, X=X)
        return X

    empty = {}
    shim = CallableShim(f, empty)
    assert shim.custom_function_args == {} and shim.custom_function_args is not empty and shim.column_names is None
    args = {"k": 1}
    shim = CallableShim(f, args, ["a", "b"])
    assert shim.custom_function_args is args
    out = shim.predict(np.eye(2))
    assert list(seen["X"].columns) == ["a", "b"] and seen["k"] == 1
    assert out.tolist() == [["a", "b"], [1.0, 0.0], [0.0, 1.0]]  # header row first
    with pytest.raises(Exception, match="Size of column_names must be equal to n_features in the input"):
        CallableShim(f, column_names=["a", "b", "c"]).predict(np.eye(2))
    frame = pd.DataFrame({"x": [1.0]})
    assert CallableShim(lambda X: X.columns.tolist(), column_names=["z", "w"]).predict(frame) == ["x"]
    array = np.ones(3)
    assert CallableShim(lambda X: array).predict([[1, 2]]) is array
    assert CallableShim(two_rows).predict(np.eye(2)).tolist() == [["p", "q"], [1, 3], [2, 4]]
    assert CallableShim(lambda X: pd.DataFrame(columns=["a"])).predict(np.eye(2)).tolist() == [["a"]]
    with pytest.raises(TypeError):
        shim.fit(np.eye(2), None)
    assert shim.fit(np.eye(2)) is shim


def test_deployer_reports_failures_as_a_dictionary_and_refits_its_pipeline():
    pipe = Pipeline([("scale", StandardScaler())])
    dep = TransformerPipelineDeployer(pipe, column_names=["a", "b"])
    X = np.array([[1.0, 2.0], [3.0, 6.0]])
    assert np.array_equal(dep.predict(X), dep.score(X))
    assert np.allclose(pipe.named_steps["scale"].mean_, [2.0, 4.0])
    failure = TransformerPipelineDeployer(pipe, column_names=["a", "b", "c"]).predict(X)
    text = "Size of column_names must be equal to n_features in the input"
    assert failure == {text: repr(Exception(text))}
    pair = TransformerPipelineDeployer(type("P", (), {"fit_transform": lambda self, X: (X, 1)})())
    frame = pd.DataFrame({"a": [1]})
    assert pair.score(frame) is frame
    assert dep.get_params()["sk_pipeline"] is pipe and "sk_pipeline=" in repr(dep)  # read under its own name


# ------------------------------------------------------------------ TransformedTarget

@pytest.fixture
def line():
    X = np.arange(1.0, 21.0).reshape(10, 2)
    return X, X.sum(axis=1) + 1.0


def test_transformed_target_shapes_and_inverse(line):
    X, y = line
    est = TransformedTarget([("lr", LinearRegression())], func=np.sqrt, inverse_func=np.square)
    assert est.fit(X, y) is est
    pred = est.predict(X)
    assert pred.shape == (10,) and np.all(pred > 0)
    assert est._training_dim == 1
    col = TransformedTarget([("lr", LinearRegression())]).fit(X, y.reshape(-1, 1))
    assert col.predict(X).shape == (10, 1) and np.allclose(col.predict(X)[:, 0], y)
    two = TransformedTarget([("lr", LinearRegression())]).fit(X, np.c_[y, -y])
    assert two.predict(X).shape == (10, 2)


def test_transformed_target_transformer_choice(line):
    X, y = line
    scaler = StandardScaler()
    est = TransformedTarget([("lr", LinearRegression())], transformer=scaler).fit(X, y)
    assert not hasattr(scaler, "mean_") and est.transformer_ is not scaler
    assert np.allclose(est.predict(X), y)
    with pytest.raises(ValueError, match="cannot both be set"):
        TransformedTarget([("lr", LinearRegression())], transformer=scaler, inverse_func=np.exp).fit(X, y)
    with pytest.raises(ValueError, match="must also be provided"):
        TransformedTarget([("lr", LinearRegression())], func=np.log).fit(X, y)
    est.set_params(transformer=None, func=np.log, inverse_func=np.exp)
    est.fit(X, y)
    assert est.transformer_.func is np.log
    bad = TransformedTarget([("lr", LinearRegression())])
    with pytest.raises(ValueError):
        bad.fit(X, np.r_[y[:-1], np.nan])
    assert not hasattr(bad, "_training_dim")
    with pytest.raises(NotFittedError):
        TransformedTarget([("lr", LinearRegression())]).predict(X)
    with pytest.raises(TypeError):
        TransformedTarget([("lr", LinearRegression())], StandardScaler())


@pytest.fixture(scope="module")
def food():
    """Engel's household food expenditure against income (statsmodels): a skewed positive target."""
    sm = pytest.importorskip("statsmodels.api")
    data = sm.datasets.engel.load_pandas().data
    return data[["income"]].to_numpy(), data["foodexp"].to_numpy()


@pytest.mark.parametrize(
    "target_args",
    [dict(func=np.log1p, inverse_func=np.expm1), dict(func=np.sqrt, inverse_func=np.square),
     dict(transformer=StandardScaler()), dict(transformer=PowerTransformer(method="box-cox"))],
    ids=["log1p", "sqrt", "scaler", "box-cox"])
def test_transformed_target_scores_back_transformed_predictions(food, target_args):
    from sklearn.compose import TransformedTargetRegressor
    from sklearn.model_selection import KFold, cross_val_score

    X, y = food
    ours = TransformedTarget([("lr", LinearRegression())], **target_args)
    theirs = TransformedTargetRegressor(LinearRegression(), **target_args)
    assert ours.fit(X, y).score(X, y) == pytest.approx(theirs.fit(X, y).score(X, y), rel=1e-12)
    weights = np.linspace(0.5, 2.0, len(y))
    assert ours.score(X, y, sample_weight=weights) == pytest.approx(theirs.score(X, y, sample_weight=weights))
    # scoring=None, as searches and cross-validation use it
    cv = KFold(4, shuffle=True, random_state=0)
    assert np.allclose(cross_val_score(ours, X, y, cv=cv), cross_val_score(theirs, X, y, cv=cv), equal_nan=True)
    # a single-column target is scored in its own shape
    col = TransformedTarget([("lr", LinearRegression())], **target_args).fit(X, y.reshape(-1, 1))
    assert col.score(X, y.reshape(-1, 1)) == pytest.approx(theirs.score(X, y))


def test_path_search_over_transformed_targets_ranks_by_the_targets_own_units(food):
    """scoring=None: the path search ranked such paths by the log-space comparison."""
    from sklearn.compose import TransformedTargetRegressor
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import cross_val_score
    from sklearn.preprocessing import MinMaxScaler

    from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper

    X, y = food
    scalers = [("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler())]
    models = [("ridge", Ridge(alpha=10.0)), ("linearregression", LinearRegression())]
    search = PathSweeper()
    search.set_stages([scalers, models])
    search.set_pipeline_type_for_path(TransformedTarget)
    search.set_pipeline_init_param_for_path({"func": np.log, "inverse_func": np.exp})
    search.execute(X, y, n_jobs=1)
    expected = [cross_val_score(TransformedTargetRegressor(Pipeline([s, m]), func=np.log, inverse_func=np.exp),
                                X, y, cv=3).mean() for s in scalers for m in models]
    assert np.allclose(search.get_best_estimators_and_scores()[1], expected)
    assert search.get_best_score() == pytest.approx(max(expected))


# ------------------------------------------------------------------ step classes

@pytest.fixture
def classes():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(60, 3))
    y = (X[:, 0] > 0.8).astype(int)
    return X, y


def test_noop_and_model_features(classes):
    X, y = classes
    assert NoOp().fit(X).transform(X) is X
    gen = ModelbasedFeatureGenerator(LogisticRegression())
    out = gen.fit(X, y).transform(X)
    assert out.shape == (60, 5) and not hasattr(gen.model, "coef_")  # the given model stays unfitted
    assert ModelbasedFeatureGenerator(KMeans(3, n_init=2, random_state=0)).fit(X).transform(X).shape == (60, 6)
    assert ModelbasedFeatureGenerator(LinearRegression()).fit(X, X[:, 0]).transform(X).shape == (60, 4)
    with pytest.raises(NotFittedError):
        ModelbasedFeatureGenerator(LinearRegression()).transform(X)
    with pytest.raises(ValueError):
        gen.transform(X[:, :2])


def test_low_variance_elimination():
    X = np.c_[np.arange(10.0), np.full(10, 3.0), np.arange(10.0) * 1e-4]
    sel = LowVarianceFeatureElimination().fit(X)
    assert sel.get_support().tolist() == [True, False, False]
    assert sel.transform(X).shape == (10, 1)
    assert LowVarianceFeatureElimination().fit(np.ones((4, 2))).transform(np.ones((4, 2))).shape == (4, 1)
    with pytest.raises(ValueError):
        LowVarianceFeatureElimination(threshold=-1).fit(X)


def test_imbalanced_classifier_fits_copies_of_shared_objects(classes):
    X, y = classes
    sampler, model = RandomUnderSampler(random_state=0), LogisticRegression()
    a = ImbalancedClassifier(base_sampler=sampler, base_model=model).fit(X, y)
    b = ImbalancedClassifier(base_sampler=sampler, base_model=model).fit(X[:40], y[:40])
    assert a.model_ is not b.model_ and not hasattr(model, "coef_")
    assert set(a.predict(X)) <= {0, 1} and a.predict_proba(X).shape == (60, 2)
    assert list(a.classes_) == [0, 1]
    with pytest.raises(NotFittedError):
        ImbalancedClassifier().predict(X)


# The classification catalogue hands these steps the sparse output of its discretizer.
@pytest.fixture(scope="module")
def discretized_wine():
    from sklearn.datasets import load_wine
    from sklearn.preprocessing import KBinsDiscretizer
    X, y = load_wine(return_X_y=True)
    rows = np.random.default_rng(3).choice(len(X), 90, replace=False)
    sparse = KBinsDiscretizer(n_bins=4, encode="onehot", strategy="uniform").fit_transform(X[rows])
    return sparse, y[rows]


@pytest.mark.parametrize("step", [
    ModelbasedFeatureGenerator(LogisticRegression(max_iter=500)),
    ModelbasedFeatureGenerator(__import__("sklearn.naive_bayes", fromlist=["MultinomialNB"]).MultinomialNB()),
    ModelbasedFeatureGenerator(KMeans(3, n_init=2, random_state=0)),
    LowVarianceFeatureElimination(threshold=0.5),
], ids=["logistic", "multinomialnb", "kmeans", "low-variance"])
def test_catalogue_steps_take_sparse_rows(step, discretized_wine):
    import scipy.sparse as sp
    sparse, y = discretized_wine
    dense = sparse.toarray()
    fitted = clone(step).fit(sparse, y)
    out = fitted.transform(sparse)
    # Sparse in, sparse out, with the values of the dense rows: the rows, then the view of
    # the model fitted on them (KMeans starts elsewhere on sparse rows).
    assert sp.issparse(out)
    if isinstance(step, ModelbasedFeatureGenerator):
        model = fitted.model_
        view = model.predict_proba(sparse) if hasattr(model, "predict_proba") else model.transform(sparse)
        expected = np.hstack([dense, view])
    else:
        expected = clone(step).fit(dense, y).transform(dense)
    np.testing.assert_allclose(out.toarray(), expected, rtol=1e-9, atol=1e-12)
    with pytest.raises(ValueError, match="features"):
        clone(step).fit(sparse, y).transform(sparse[:, :5])
    pipe = Pipeline([("features", clone(step)), ("model", LogisticRegression(max_iter=500))]).fit(sparse, y)
    assert pipe.score(sparse, y) > 0.5
