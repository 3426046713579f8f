"""The composition library stand-in (pavo.operators, pavo.docstrings)."""
import pickle

import jsonschema
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import pavo.docstrings
import pavo.operators as po
from velmora.pavo.lean_lagger import LeanLagger
from velmora.pavo.shell_fitter import ShellFitter


class _ScaleImpl:
    def __init__(self, factor=1.0, shift=0):
        self.factor, self.shift = factor, shift

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def transform(self, X):
        return np.asarray(X) * self.factor + self.shift


SCHEMAS = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Scales.",
    "tags": {"pre": [], "op": ["transformer"], "post": []},
    "properties": {
        "hyperparams": {
            "allOf": [
                {
                    "type": "object",
                    "additionalProperties": False,
                    "required": ["factor"],
                    "relevantToOptimizer": [],
                    "properties": {
                        "factor": {"description": "Multiplier.", "type": "number", "default": 1.0},
                        "shift": {"type": "integer", "minimum": 0, "default": 0},
                    },
                }
            ]
        }
    },
}


@pytest.fixture
def scale():
    return po.make_operator(_ScaleImpl, SCHEMAS)


@pytest.fixture
def series():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(60, 2))
    y = 2 * X[:, 0] + np.roll(X[:, 1], 1)
    return X, y


def test_make_operator_names_and_describes(scale):
    assert isinstance(scale, po.TrainableIndividualOp)
    assert scale.name() == "Scale"
    assert scale.get_tags()["op"] == ["transformer"]
    assert scale.hyperparam_defaults() == {"factor": 1.0, "shift": 0}


def test_make_operator_refuses_a_schema_that_is_not_draft_04():
    with pytest.raises(jsonschema.SchemaError):
        po.make_operator(_ScaleImpl, {"properties": {"hyperparams": {"type": 5}}})


@pytest.mark.parametrize(
    "hyperparams, ok",
    [
        ({}, True),
        ({"factor": 2}, True),
        ({"factor": np.float64(0.5), "shift": np.int64(3)}, True),
        ({"factor": "2"}, False),
        ({"factor": True}, False),  # a bool is not a number
        ({"shift": -1}, False),
        ({"shift": 1.5}, False),
        ({"scale": 1}, False),  # unknown hyperparameter
    ],
)
def test_hyperparameters_are_validated_with_jsonschema(scale, hyperparams, ok):
    if ok:
        assert scale(**hyperparams).hyperparams() == hyperparams
    else:
        with pytest.raises(ValueError, match="Invalid configuration for Scale"):
            scale(**hyperparams)


def test_hyperparameters_by_keyword_only_and_never_shared(scale):
    with pytest.raises(TypeError):
        scale(2.0)
    given = {"factor": 2.0}
    op = scale(**given)
    given["factor"] = 9.0
    assert op.hyperparams() == {"factor": 2.0}
    assert op(shift=1).hyperparams() == {"factor": 2.0, "shift": 1}
    assert op.hyperparams() == {"factor": 2.0}


def test_fit_trains_the_implementation_and_forwards_calls(scale):
    op = scale(factor=3.0)
    assert op.fit(np.ones((2, 2))) is op
    assert op.impl.fitted_ and op.is_trained()
    np.testing.assert_array_equal(op.transform([[1.0, 2.0]]), [[3.0, 6.0]])
    np.testing.assert_array_equal(op.fit_transform([[1.0]]), [[3.0]])
    assert not hasattr(op, "predict")


def test_set_params_validates_and_remakes_the_implementation(scale):
    op = scale(factor=2.0).fit(np.ones((2, 1)))
    first = op.impl
    with pytest.raises(ValueError):
        op.set_params(shift=-3)
    assert op.get_params() == {"factor": 2.0, "shift": 0} and op.impl is first
    op.set_params(shift=2)
    assert op.impl is not first and not op.is_trained()
    np.testing.assert_array_equal(op.transform([[1.0]]), [[4.0]])


def test_get_params_lists_every_parameter_of_the_class():
    # as scikit-learn's get_params: every constructor parameter with its value, the given
    # ones and the defaults, so that searches and reports see max_depth too
    from sklearn.ensemble import BaggingRegressor, RandomForestClassifier
    op = po.make_operator(RandomForestClassifier)(n_estimators=20, random_state=0)
    assert op.get_params() == RandomForestClassifier(n_estimators=20, random_state=0).get_params()
    assert op.get_params()["max_depth"] is None and op.hyperparams() == {"n_estimators": 20, "random_state": 0}
    # the implementation gets the class's own default, which get_params reports
    op = po.make_operator(_ScaleImpl, {**SCHEMAS, "properties": {"hyperparams": {"allOf": [{
        "type": "object", "properties": {"shift": {"type": "integer", "default": 5}}}]}}})(factor=2.0)
    assert op.get_params() == {"factor": 2.0, "shift": 0} and op.impl.shift == 0
    assert po.make_operator(BaggingRegressor)(n_estimators=2).get_params()["estimator"] is None
    # nested parameters of a default estimator: listed, and set on a copy of it (the
    # default object is shared by every operator of the class)
    default = Ridge()

    class _WrapImpl:
        def __init__(self, model=default):
            self.model = model

    op = po.make_operator(_WrapImpl)()
    assert op.get_params()["model__alpha"] == 1.0
    op.set_params(model__alpha=5.0)
    assert op.get_params()["model__alpha"] == 5.0 and op.impl.model.alpha == 5.0 and default.alpha == 1.0


def test_defaults_survive_set_params_clone_and_grids():
    from sklearn.datasets import load_iris
    from sklearn.ensemble import RandomForestClassifier
    X, y = load_iris(return_X_y=True)
    op = po.make_operator(RandomForestClassifier)(n_estimators=5, random_state=0)
    op.set_params(max_depth=2)
    assert op.get_params()["max_depth"] == 2 and op.impl.max_depth == 2
    copy = clone(op)
    assert copy.get_params() == op.get_params() and copy.hyperparams() == op.hyperparams()
    search = GridSearchCV(op, {"max_depth": [1, 3], "min_samples_leaf": [1, 5]}, cv=3).fit(X, y)
    plain = GridSearchCV(RandomForestClassifier(n_estimators=5, random_state=0, max_depth=2),
                         {"max_depth": [1, 3], "min_samples_leaf": [1, 5]}, cv=3).fit(X, y)
    assert search.best_params_ == plain.best_params_
    np.testing.assert_allclose(search.cv_results_["mean_test_score"], plain.cv_results_["mean_test_score"])


def test_clone_gives_an_untrained_copy(scale):
    op = scale(factor=2.0).fit(np.ones((2, 1)))
    copy = clone(op)
    assert copy is not op and copy.get_params() == op.get_params() and not copy.is_trained()


def test_pipelines_fit_predict_and_export(series):
    X, y = series
    pipe = LeanLagger(lookback_window=3) >> ShellFitter(regressor=Ridge())
    assert isinstance(pipe, po.BasePipeline) and len(pipe.steps_list()) == 2
    predicted = pipe.fit(X, y).predict(X)
    assert predicted.shape == (60,) and np.isnan(predicted[:2]).all() and np.isfinite(predicted[2:]).all()
    exported = pipe.export_to_sklearn_pipeline()
    assert isinstance(exported, Pipeline)
    assert [name for name, _ in exported.steps] == ["leanlagger", "shellfitter"]
    np.testing.assert_array_equal(exported.predict(X), predicted)
    assert np.isfinite(pipe.score(X, y))


def test_operators_as_scikit_learn_pipeline_steps_in_a_grid_search(series):
    X, y = series
    pipe = Pipeline([("lag", LeanLagger(lookback_window=1)), ("fit", ShellFitter(regressor=Ridge()))])
    search = GridSearchCV(pipe, {"lag__lookback_window": [1, 2, 4]}, cv=2).fit(X, y)
    assert search.best_params_ == {"lag__lookback_window": 2}  # y needs the row before
    with pytest.raises(ValueError, match="Invalid configuration"):
        clone(pipe).set_params(lag__lookback_window="two")


def test_trained_operators_and_pipelines_pickle(series):
    X, y = series
    pipe = (LeanLagger(lookback_window=2) >> ShellFitter(regressor=Ridge())).fit(X, y)
    back = pickle.loads(pickle.dumps(pipe))
    np.testing.assert_array_equal(back.predict(X), pipe.predict(X))


def test_pavo_type_operator_admits_estimators_only():
    assert ShellFitter(regressor=Ridge()).hyperparams()["regressor"].__class__ is Ridge
    with pytest.raises(ValueError, match="regressor"):
        ShellFitter(regressor=5)


def test_make_operator_from_a_scikit_learn_class(series):
    X, y = series
    scaler = po.make_operator(StandardScaler)
    assert scaler.name() == "StandardScaler"
    out = scaler(with_mean=False).fit(X).transform(X)
    np.testing.assert_allclose(out, StandardScaler(with_mean=False).fit_transform(X))


def test_set_docstrings_writes_the_hyperparameters(scale):
    assert pavo.docstrings.set_docstrings(scale) is None
    assert "Scales." in scale.__doc__
    assert "factor : number, default 1.0\n    Multiplier." in scale.__doc__
    assert "lookback_window : integer or None, default None" in LeanLagger.__doc__


@pytest.fixture
def wave():
    """A noisy wave and, as target, its value one row before."""
    rng = np.random.default_rng(0)
    X = (np.sin(np.arange(240) / 10) + 0.1 * rng.normal(size=240)).reshape(-1, 1)
    return X, np.roll(X.ravel(), 1)


def test_forwarded_calls_look_like_the_methods_they_forward(scale, series):
    import inspect

    X, y = series
    pipe = LeanLagger(lookback_window=3) >> ShellFitter(regressor=Ridge())
    predict = pipe.predict
    model = pipe.steps_list()[-1].predict
    assert predict.__name__ == "predict" and predict.__doc__ == model.__doc__
    assert inspect.signature(predict) == inspect.signature(model)
    chain = scale(factor=2.0) >> scale(factor=3.0)
    assert chain.transform.__name__ == "transform"
    for made in (chain.fit_transform, scale(factor=2.0).fit_transform, pipe.score):
        assert made.__name__ in ("fit_transform", "score") and made.__doc__
        assert list(inspect.signature(made).parameters)[:1] == ["X"]
    np.testing.assert_allclose(chain.fit_transform(X), 6 * X)


def test_a_pipeline_has_the_estimator_type_and_tags_of_its_last_step(scale):
    from sklearn.base import is_classifier, is_regressor
    from sklearn.linear_model import LogisticRegression
    from sklearn.utils import get_tags

    regressor = LeanLagger(lookback_window=3) >> ShellFitter(regressor=Ridge())
    assert is_regressor(regressor) and not is_classifier(regressor)
    assert get_tags(regressor) == get_tags(regressor.steps_list()[-1])
    classify = po.make_operator(LogisticRegression, {"tags": {"pre": [], "op": ["estimator", "classifier"], "post": []}})
    classifier = scale(factor=1.0) >> classify()
    assert is_classifier(classifier) and not is_regressor(classifier)


@pytest.mark.parametrize("scoring", ["r2", "neg_mean_absolute_error"])
def test_scikit_learn_scorers_by_name_on_a_pipeline(wave, scoring):
    import warnings

    from sklearn.metrics import get_scorer
    from sklearn.model_selection import TimeSeriesSplit, cross_val_score

    X, y = wave
    # The cached last window lets a fold's first rows be predicted from the rows before it.
    pipe = LeanLagger(lookback_window=8, cache_last_window_trainset=True) >> ShellFitter(regressor=Ridge())
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a scorer that fails warns and gives NaN
        scores = cross_val_score(pipe, X, y, cv=TimeSeriesSplit(3), scoring=scoring)
        search = GridSearchCV(pipe, {"leanlagger__lookback_window": [1, 2]}, cv=TimeSeriesSplit(3),
                              scoring=scoring).fit(X, y)
    expected = []
    for train, test in TimeSeriesSplit(3).split(X):
        fitted = clone(pipe).fit(X[train], y[train])
        expected.append(get_scorer(scoring)(fitted, X[test], y[test]))
    np.testing.assert_allclose(scores, expected)
    assert np.isfinite(search.cv_results_["mean_test_score"]).all()
    # The target is the row before: a window of one row does not see it, two rows do.
    assert search.best_params_ == {"leanlagger__lookback_window": 2}


# ---------------------------------------------------------------- estimator kinds and scores


def _wine():
    from sklearn.datasets import load_wine
    return load_wine(return_X_y=True)


def _diabetes():
    from sklearn.datasets import load_diabetes
    return load_diabetes(return_X_y=True)


def test_an_operator_carries_the_kind_and_calls_of_the_class_it_wraps():
    from sklearn.base import is_classifier, is_regressor
    from sklearn.linear_model import LogisticRegression
    from sklearn.svm import SVC
    from sklearn.utils import get_tags

    from velmora.pavo.forecast_sweep import ForecastSweep
    from velmora.zarn.joint_optimizers.auto.forecast_sweep import ForecastSweep as Wrapped

    logistic = po.make_operator(LogisticRegression)()
    assert is_classifier(logistic) and not is_regressor(logistic)
    assert get_tags(logistic).input_tags.allow_nan is False  # the class's own tags
    assert is_regressor(ForecastSweep()) == is_regressor(Wrapped()) is True
    X, y = _wine()
    fitted = po.make_operator(LogisticRegression)(max_iter=5000).fit(X, y)
    np.testing.assert_array_equal(fitted.classes_, [0, 1, 2])
    assert fitted.predict_proba(X).shape == (len(X), 3) and fitted.decision_function(X).shape == (len(X), 3)
    # A call the class makes available by a setting is there only with that setting.
    assert not hasattr(po.make_operator(SVC)(), "predict_proba")
    assert hasattr(po.make_operator(SVC)(probability=True), "predict_proba")
    assert not hasattr(po.make_operator(LogisticRegression)(), "classes_")  # not fitted yet


@pytest.mark.parametrize("kind, scorings", [
    ("classifier", [None, "accuracy", "neg_log_loss", "roc_auc_ovr", "f1_macro", "balanced_accuracy"]),
    ("regressor", [None, "r2", "neg_mean_squared_error", "neg_mean_absolute_error", "explained_variance"]),
])
def test_a_pipeline_of_operators_scores_as_scikit_learns_pipeline(kind, scorings):
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import cross_val_score
    from sklearn.pipeline import make_pipeline

    if kind == "classifier":
        X, y = _wine()
        final, params = LogisticRegression, {"max_iter": 500}
    else:
        X, y = _diabetes()
        final, params = Ridge, {"alpha": 0.5}
    ours = po.make_operator(StandardScaler)() >> po.make_operator(final)(**params)
    theirs = make_pipeline(StandardScaler(), final(**params))
    for scoring in scorings:
        np.testing.assert_allclose(cross_val_score(ours, X, y, cv=5, scoring=scoring),
                                   cross_val_score(theirs, X, y, cv=5, scoring=scoring), err_msg=str(scoring))
    assert ours.fit(X, y).score(X, y) == pytest.approx(theirs.fit(X, y).score(X, y))


def test_a_grid_search_over_operators_ranks_by_log_loss_as_scikit_learn_does():
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline

    X, y = _wine()
    grid = {"logisticregression__C": [0.01, 1.0]}
    ours = GridSearchCV(po.make_operator(StandardScaler)() >> po.make_operator(LogisticRegression)(max_iter=500),
                        grid, scoring="neg_log_loss", cv=3).fit(X, y)
    theirs = GridSearchCV(make_pipeline(StandardScaler(), LogisticRegression(max_iter=500)), grid,
                          scoring="neg_log_loss", cv=3).fit(X, y)
    assert np.isfinite(ours.best_score_) and ours.best_score_ == pytest.approx(theirs.best_score_)
    assert ours.best_params_ == theirs.best_params_
