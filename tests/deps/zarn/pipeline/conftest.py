import math
import os
import types

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor


@pytest.fixture
def regression_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(90, 4))
    y = X @ np.array([1.5, -2.0, 0.5, 0.0]) + 0.3 * rng.normal(size=90)
    return X, y


@pytest.fixture
def small_dag():
    """Two scalers times three regressors: six paths."""
    return [
        [("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler())],
        [("ridge", Ridge()), ("linearregression", LinearRegression()),
         ("tree", DecisionTreeRegressor(max_depth=3, random_state=0))],
    ]


@pytest.fixture(scope="session")
def spark_context(spark_session):
    """The run's one local Spark (tests/conftest.py); the path search's Spark callers find
    it with get-or-create."""
    return spark_session.sparkContext


MARKED_STEPS = '''
"""Steps that leave a mark (a file named after the step in `marks`) whenever they are
fitted, so that a test knows which paths a search evaluated, whatever process fitted them;
they fail or take their time as told (`seconds` at every fit, `hold` more at the first
fit of the step's name: once per path, whatever the number of folds)."""
import os
import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin, TransformerMixin


class Marked(BaseEstimator):
    def __init__(self, name="", marks="", fails=False, seconds=0.0, hold=0.0):
        self.name = name
        self.marks = marks
        self.fails = fails
        self.seconds = seconds
        self.hold = hold

    def _mark(self):
        mark = os.path.join(self.marks, self.name)
        first = not os.path.exists(mark)
        with open(mark, "a") as f:
            f.write("x")
        if self.fails:
            raise ValueError("this step always fails")
        time.sleep(self.seconds + (self.hold if first else 0.0))


class MarkedRegressor(Marked, RegressorMixin):
    def fit(self, X, y=None):
        self._mark()
        self.mean_ = float(np.mean(y))
        # What the process that fitted it was given by Spark (spark.executorEnv.*).
        self.env_mark_ = os.environ.get("VELMORA_SWEEP_MARK")
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class MarkedTransformer(Marked, TransformerMixin):
    def fit(self, X, y=None):
        self._mark()
        return self

    def transform(self, X):
        return np.asarray(X)
'''


@pytest.fixture(scope="session")
def marked_steps_module(tmp_path_factory):
    """The module `sweep_marks` of marked steps, importable here, in the children of
    asynchronous runs (they take this process's sys.path) and, once shipped with
    `addPyFile`, in Spark's workers."""
    import importlib
    import sys

    where = tmp_path_factory.mktemp("sweep_marks")
    (where / "sweep_marks.py").write_text(MARKED_STEPS)
    sys.path.insert(0, str(where))
    # joblib's worker pool takes this process's path when it starts its workers: one that
    # runs already is shut down, so that the next one finds the module.
    from joblib.externals.loky import get_reusable_executor

    get_reusable_executor().shutdown(wait=True)
    try:
        yield importlib.import_module("sweep_marks")
    finally:
        sys.path.remove(str(where))
        sys.modules.pop("sweep_marks", None)


def budget_stages(module, marks, mode, kind="MarkedRegressor", slow=0.25, n=6, hold=0.0):
    """One stage of n marked steps, placed so that the search visits two failing steps, then
    two slow ones that keep two workers busy past the budget (`slow` seconds at every fit,
    `hold` more at the first), then the others (which it should not reach, though two
    workers may have been handed their tasks ahead)."""
    from velmora.deps.zarn.pipeline.execution_types import zarn_single_node_search

    order = list(zarn_single_node_search._path_order(n, mode, 0))
    roles = {}
    for rank, index in enumerate(order):
        roles[index] = "bad" if rank < 2 else "slow" if rank < 4 else "good"
    step = getattr(module, kind)
    return [[(f"{roles[i]}{i}", step(name=f"{roles[i]}{i}", marks=str(marks), fails=roles[i] == "bad",
                                     seconds=slow if roles[i] == "slow" else 0.0,
                                     hold=hold if roles[i] == "slow" else 0.0)) for i in range(n)]]


def check_unreached_and_failed(p, marks, scored=True):
    """A path none of whose settings was evaluated (no mark) has no pipeline and a NaN
    score; an evaluated path that failed keeps its unfitted pipeline and NaN; an evaluated
    path that scored has its pipeline and its score."""
    evaluated = set(os.listdir(marks))
    assert len(p.best_estimators) == len(p.best_scores) == len(p.paths)
    unreached = 0
    for path, est, score in zip(p.paths, p.best_estimators, p.best_scores):
        name, step = path[0]
        if name not in evaluated:
            assert est is None and math.isnan(score), (name, est, score)
            unreached += 1
        elif step.fails or not scored:
            assert est is not None and est.steps[0][0] == name and math.isnan(score), (name, est, score)
        else:
            assert est is not None and np.isfinite(score), (name, est, score)
    assert unreached > 0, "the budget stopped nothing"
    return evaluated


@pytest.fixture
def budget_paths():
    """A stage of marked steps that a budget stops in the middle, and the check of what
    the search gives for the paths it evaluated and for those it did not reach."""
    return types.SimpleNamespace(stages=budget_stages, check=check_unreached_and_failed)
