import copy
import logging
import math
import pickle
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import Ridge
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import Pipeline

from velmora.deps.zarn.pipeline import path_sweeper
from velmora.deps.zarn.pipeline.knob_lattice import KnobLattice
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper

SEARCH_TYPES = ["single_node_complete_search", "single_node", "single_node_random_search",
                "single_node_halving_complete_search", "single_node_halving_random_search"]


def reference_scores(paths, X, y, cv=3, scoring=None):
    """The straightforward loop: one cross_val_score per path."""
    return [cross_val_score(Pipeline(list(path)), X, y, cv=cv, scoring=scoring).mean() for path in paths]


def make(stages):
    p = PathSweeper()
    p.set_stages(stages)
    return p


# ---------------------------------------------------------------- object and configuration

def test_new_object_defaults():
    p = PathSweeper()
    assert p.get_best_estimator() is None and p.get_best_score() is None
    assert p.get_best_estimators_and_scores() == (None, None)
    assert p.cv == 3 and p.number_of_combinations == 0 and p.get_best_pipelines() is None
    assert p._is_execution_finished == "not started"
    assert p.get_params() == {"graphtype": 1}
    assert repr(p) == str(p) and str(p).startswith("PathSweeper(Pipeline Id=")
    assert not p.stages and p.zarngraph is p._zarngraph


def test_class_creation_grids_are_shared_per_method():
    import inspect
    e = inspect.signature(PathSweeper.execute).parameters["param_grid"].default
    a = inspect.signature(PathSweeper.execute_async).parameters["param_grid"].default
    assert isinstance(e, KnobLattice) and isinstance(a, KnobLattice) and e is not a
    assert PathSweeper().param_grid is not PathSweeper().param_grid


def test_clone_pickle_and_deepcopy(small_dag, regression_data):
    p = make(small_dag)
    p.execute(*regression_data, n_jobs=1)
    c = clone(p)
    assert not c.stages and c.best_estimator is None
    for q in (pickle.loads(pickle.dumps(p)), copy.deepcopy(p)):
        assert q.best_score == p.best_score and len(q.paths) == 6


def test_setters_store_objects_and_meta_data_resets():
    p = PathSweeper()
    env, grid = {"x": 1}, KnobLattice()
    p.set_environment_config(env)
    p.set_param_grid(grid)
    p.set_cross_validation(None)
    assert p._evn_config is env and p.param_grid is grid and p.cv is None
    p.set_best_estimator("anything")
    assert p.get_best_estimator() == "anything" and p.get_best_score() is None
    p.add_input_meta_data(time_column="t", id_column="i")
    p.add_input_meta_data(label_column="y")
    assert (p.time_column, p.id_column, p.label_column, p.label_prefix) == (None, None, "y", None)


def test_stages_paths_and_deprecated_graph(small_dag):
    p = make(small_dag)
    assert len(p.paths) == 6 and p.paths[0][0][0] == "standardscaler"
    p.set_stages(small_dag[1:])
    assert len(p.paths) == 3
    with pytest.warns(DeprecationWarning, match="create_graph"):
        image = p.create_graph()
    assert "ridge" in image
    with pytest.raises(ValueError, match="pair"):
        p.set_stages([[Ridge()]])


def test_summary_and_result_analysis(small_dag):
    from sklearn.preprocessing import StandardScaler
    stages = [[("a", StandardScaler()), ("b", StandardScaler())],
              [("c", StandardScaler()), ("d", StandardScaler()), ("e", StandardScaler())],
              [("r%d" % i, Ridge()) for i in range(4)]]
    p = make(stages)
    s = p.summary(is_auto=True)
    assert (s["total_stage"], s["total_nodes"], s["total_paths"], s["total_pipelines"]) == (3, 9, 24, 48)
    assert p.summary()["total_pipelines"] == 24 and make([]).summary(is_auto=True)["total_pipelines"] == 1
    g = KnobLattice()
    g.set_param_grid({"r0__alpha": [1, 2], "c__with_mean": [True, False], "zz__q": [1]})
    p.set_param_grid(g)
    # r0 with c: 2 paths of 4 settings; r0 alone: 4 paths of 2; c alone: 6 paths of 2; 12 paths of 1
    assert p.summary(enable_param_grid=True)["total_pipelines_with_parameter_instantaneous"] == 8 + 8 + 12 + 12
    q = make(small_dag[1:])
    q.best_scores = [0.5, float("nan"), 0.2]
    assert q.pipeline_graph_result_analysis(top_k=5) == {"ridge": 0.2, "tree": 0.2}
    assert q.pipeline_graph_result_analysis(top_k=1) == {"ridge": 1.0}
    assert q.pipeline_graph_result_analysis(top_k=0) == []


# ---------------------------------------------------------------- the search against a plain loop

@pytest.mark.parametrize("exectype", SEARCH_TYPES)
def test_every_single_node_type_matches_cross_val_score(exectype, small_dag, regression_data):
    X, y = regression_data
    p = make(small_dag)
    best, score = p.execute(X, y, exectype=exectype, n_jobs=1, random_state=0)
    ref = reference_scores(p.paths, X, y)
    assert np.allclose(p.best_scores, ref)
    i = int(np.nanargmax(ref))
    assert score == pytest.approx(ref[i])
    assert [s[0] for s in best.steps] == [s[0] for s in p.paths[i]]
    assert p._is_execution_finished == "completed" and p.number_of_combinations == 6
    assert np.allclose(p.predict(X[:5]), Pipeline(list(clone(Pipeline(list(p.paths[i]))).steps)).fit(X, y).predict(X[:5]))


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "single_node_random_search"])
def test_asynchronous_run_matches_synchronous(exectype, small_dag, regression_data):
    X, y = regression_data
    import joblib
    joblib.Parallel(n_jobs=2)(joblib.delayed(abs)(i) for i in range(4))  # a live worker pool here
    p = make(small_dag)
    assert p.execute_async(X, y, exectype=exectype, n_jobs=2, random_state=0) is None
    partial = []
    while True:
        r = p.get_result(block=True)
        if len(r) == 2:
            break
        partial.append(len(r[1]))
    assert partial == sorted(partial) and all(n < 6 for n in partial)
    assert np.allclose(p.best_scores, reference_scores(p.paths, X, y))
    assert r == (p.best_estimator, p.best_score)
    assert p._is_execution_finished == "completed"


def test_grid_search_and_scoring(small_dag, regression_data):
    X, y = regression_data
    p = make(small_dag[1:2])
    p.set_scoring("neg_mean_absolute_error")
    g = KnobLattice()
    g.set_param_grid({"ridge__alpha": [0.01, 100.0], "tree__max_depth": [1, 4]})
    p.execute(X, y, param_grid=g, n_jobs=2)
    assert p.number_of_combinations == 5 and p.param_grid is g
    ridge = max(cross_val_score(Ridge(alpha=a), X, y, cv=3, scoring="neg_mean_absolute_error").mean()
                for a in (0.01, 100.0))
    assert p.best_scores[0] == pytest.approx(ridge)
    assert p.score(X, y) == pytest.approx(-np.mean(np.abs(p.best_estimator.predict(X) - y)))


def test_verbose_search_reports_progress(small_dag, regression_data, caplog):
    p = make(small_dag)
    with caplog.at_level(logging.INFO):
        p.execute(*regression_data, n_jobs=1, verbosity="medium")
    text = caplog.text
    assert "Path 6/6 (minmaxscaler -> tree)" in text and "Search finished" in text
    assert "The best estimator for all 6 pipeline paths" in text


def test_time_budget_spent_before_any_evaluation_is_an_error(small_dag, regression_data, caplog):
    # A budget spent at once lets the search start nothing: no result, and the run says why.
    p = make(small_dag)
    with caplog.at_level(logging.WARNING), pytest.raises(ValueError, match="time budget of 1e-09 minutes was spent"):
        p.execute(*regression_data, n_jobs=1, total_execution_time=1e-9, max_eval_time_minute=1e-9)
    assert "time budget" in caplog.text and p._is_execution_finished == "not started"


def test_failing_path_scores_nan(regression_data):
    X, y = regression_data
    from sklearn.preprocessing import StandardScaler

    class Broken(Ridge):
        def fit(self, X, y=None):
            raise RuntimeError("broken")

    p = make([[("s", StandardScaler())], [("broken", Broken()), ("ridge", Ridge())]])
    with pytest.warns(Warning):
        best, score = p.execute(X, y, n_jobs=1)
    assert math.isnan(p.best_scores[0]) and best.steps[-1][0] == "ridge"


# ---------------------------------------------------------------- run state and mended faults

def test_unsupported_exectype_is_value_error_and_state_restored(small_dag, regression_data):
    p = make(small_dag)
    for bad in ["spark_node", "Single_node_complete_search", "single_node_complete_search ", "spark"]:
        with pytest.raises(ValueError, match="^Execution method not supported: exectype " + re.escape(repr(bad)) +
                           "; it takes one of 'single_node_complete_search', 'single_node', .*'dummy_search'"):
            p.execute(*regression_data, exectype=bad)
        assert p._is_execution_finished == "not started"
    p.execute(*regression_data, n_jobs=1)
    assert p._is_execution_finished == "completed"


@pytest.mark.parametrize("total, limit, fails", [(1, 2, True), (-1, 100, False), (2, 2, False), (0.5, None, False)])
def test_time_budget_check(total, limit, fails, small_dag, regression_data):
    p = make(small_dag)
    if fails:
        with pytest.raises(ValueError, match=r"^total_execution_time=1 is less than the max_eval_time_minute=2: "
                                             r"the budget of the whole search may not be smaller"):
            p.execute(*regression_data, total_execution_time=total, max_eval_time_minute=limit)
        assert p._is_execution_finished == "not started" and p.best_estimators == []
    else:
        p.execute(*regression_data, n_jobs=1, total_execution_time=total, max_eval_time_minute=limit)


@pytest.mark.parametrize("bad, shown", [
    ("LogisticRegression", r"'LogisticRegression' \(of type str\)"),
    (Ridge, r"<class '.*Ridge'> \(a class: give an instance, Ridge\(\)\)"),
    (3, r"3 \(of type int\)"),
])
def test_a_step_that_is_not_an_estimator_is_refused_when_the_stages_are_set(bad, shown):
    from sklearn.preprocessing import StandardScaler

    p = PathSweeper()
    with pytest.raises(TypeError, match=r"^step 'bad' of stage 2 is not an estimator: " + shown):
        p.set_stages([[("scale", StandardScaler())], [("ridge", Ridge()), ("bad", bad)]])
    assert not p.stages
    p.set_stages([[("skip", "passthrough"), ("none", None), ("scale", StandardScaler())], [("ridge", Ridge())]])
    assert len(p.paths) == 3


def test_groups_check_and_tuning_n_jobs(small_dag, regression_data, caplog):
    X, y = regression_data
    p = make(small_dag)
    p.set_groups(np.zeros(len(X) - 1))
    with pytest.raises(ValueError, match="Inconsistent number of samples in groups"):
        p.execute(X, y)
    p.set_groups(None)
    p.set_environment_config({"TUNING_PARAM": {"n_jobs": 1}})
    with caplog.at_level(logging.INFO):
        p.execute(X, y, n_jobs=3)
    assert p.single_node_n_jobs == 1 and "We reset n_jobs" in caplog.text


def test_started_object_refuses_a_second_run(small_dag, regression_data):
    p = make(small_dag)
    p._current_execution_state = 0
    with pytest.raises(RuntimeError, match="already started"):
        p.execute(*regression_data)
    with pytest.raises(RuntimeError, match="already started"):
        p.execute_async(*regression_data)


def test_backend_failure_restores_state(small_dag, regression_data):
    p = make(small_dag)
    p.set_pipeline_type_for_path(None.__class__)  # cannot build a pipeline
    with pytest.raises(TypeError):
        p.execute(*regression_data, n_jobs=1)
    assert p._is_execution_finished == "not started"
    p.set_pipeline_type_for_path(Pipeline)
    p.execute(*regression_data, n_jobs=1)
    p.set_pipeline_type_for_path(None.__class__)
    with pytest.raises(TypeError):
        p.execute(*regression_data, n_jobs=1)
    assert p._is_execution_finished == "completed"


def test_child_failure_reaches_get_result(small_dag, regression_data):
    p = make(small_dag)
    p.set_pipeline_type_for_path(None.__class__)
    p.execute_async(*regression_data, n_jobs=1)
    with pytest.raises(RuntimeError, match="The search failed in its process: TypeError"):
        p.get_result(block=True)
    assert p._is_execution_finished == "not started"
    p.set_pipeline_type_for_path(Pipeline)
    p.execute_async(*regression_data, n_jobs=1)
    while len(p.get_result(block=True)) != 2:
        pass


def test_each_object_collects_its_own_run(small_dag, regression_data):
    X, y = regression_data
    a, b = make(small_dag), make(small_dag[1:])
    a.execute_async(X, y, n_jobs=1)
    b.execute_async(X, y, n_jobs=1)
    assert path_sweeper.task is b._task and path_sweeper.result_queue is b._result_queue
    for p, n in ((a, 6), (b, 3)):
        while p._is_execution_finished == "started":
            p.get_result(block=True)
        assert len(p.best_scores) == n


def test_stop_execution_restores_state(small_dag, regression_data):
    p = make(small_dag)
    p.stop_execution()  # nothing to stop
    p.execute_async(*regression_data, n_jobs=1)
    p.stop_execution()
    assert p._is_execution_finished == "not started" and not p._task.is_alive()
    with pytest.raises(RuntimeError, match=r"stopped \(stop_execution\)"):  # no run in progress
        p.get_result()


def test_get_result_before_and_after(caplog, small_dag, regression_data):
    p = make(small_dag)
    with caplog.at_level(logging.WARNING):
        assert p.get_result() is None
        p.execute(*regression_data, n_jobs=1)
        assert p.get_result() == (p.best_estimator, p.best_score)
    assert "has not started" in caplog.text and "has finished" in caplog.text


def test_halving_fallback_runs_the_complete_search(monkeypatch, small_dag, regression_data, caplog):
    import sklearn
    monkeypatch.setattr(sklearn, "__version__", "0.24.0")
    calls = []

    class Recording(PathSweeper):
        def _call_zarn_single_node_search(self, *args, result_queue=None):
            calls.append(args[6])
            return super()._call_zarn_single_node_search(*args, result_queue=result_queue)

    p = Recording()
    p.set_stages(small_dag)
    with caplog.at_level(logging.WARNING):
        p.execute(*regression_data, exectype="single_node_halving_random_search", n_jobs=1)
    assert calls == ["exhaustive"] and p._is_execution_finished == "completed"
    assert "exectype=`single_node_halving_random_search` not supported" in caplog.text


# ---------------------------------------------------------------- dispatch table

class Recorder(PathSweeper):
    """Records which caller ran, with which values."""

    def _record(self, name, args):
        self.calls.append((name, args))
        self.best_estimators, self.best_scores = [], []

    def __getattribute__(self, name):
        if name.startswith("_call_") and name != "_call_custom_search":
            return lambda *args: object.__getattribute__(self, "_record")(name, args)
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("exectype, graphtype, caller, mode", [
    ("single_node", 2, "_call_zarn_single_node_functional_dag", None),
    ("spark_node", 2, "_call_zarn_spark_functional_dag", None),
    ("single_node", 1, "_call_zarn_single_node_search", "exhaustive"),
    ("single_node_random_search", 2, "_call_zarn_single_node_search", "random"),
    ("spark_node_random_search", 1, "_call_spark_node_search", "random"),
    ("spark_node_complete_search", 1, "_call_spark_node_search", "exhaustive"),
    ("evolutionary_search", 1, "_call_evolutionary_search", "evolutionary"),
    ("rbfopt_search", 1, "_call_rbfopt_search", "rbfopt"),
    ("hyperband_search", 1, "_call_hyperband_search", "hyperband"),
    ("bayesian_search", 1, "_call_bayesian_search", "bayesian"),
    ("serverless_search", 1, "_call_serverless_search", "serverless"),
    ("ray_search", 1, "_call_ray_search", "ray"),
    ("dummy_search", 1, "_call_dummy_search", "dummy"),
])
def test_dispatch_rows(exectype, graphtype, caller, mode, small_dag, regression_data):
    X, y = regression_data
    p = Recorder(graphtype=graphtype)
    p.calls = []
    p.set_stages(small_dag)
    grid = KnobLattice()
    result = p.execute(X, y, exectype=exectype, n_jobs=5, param_grid=grid, random_state=7, total_execution_time=9)
    (name, args), = p.calls
    assert name == caller
    if mode is None:
        assert args == (X, grid, 9) and result == ([], []) and p._is_execution_finished == "completed"
    else:
        assert args[:7] == (X, y, grid, 10, 5, "2*n_jobs", mode) and args[7:11] == (2, 7, 9, "low")
        assert len(args) == (12 if exectype == "serverless_search" else 11)
        assert result == (None, None)


# ---------------------------------------------------------------- best results and the data hook

@pytest.mark.parametrize("scores, index", [([0.7, 0.9, 0.9], 1), ([float("nan"), 0.5, float("nan")], 1),
                                           ([-3.0, -1.5], 1), ([float("nan"), float("nan")], None)])
def test_get_best_results(scores, index):
    ests = [Pipeline([("r%d" % i, Ridge())]) for i in range(len(scores))]
    best, score = PathSweeper().get_best_results(ests, scores)
    if index is None:
        assert (best, score) == (None, None)
    else:
        assert best is not ests[index] and best.steps[0][0] == "r%d" % index and score == scores[index]


def test_data_hook():
    X = pd.DataFrame({"t": [1, 2, 3], "id": [0, 0, 1], "a": [1.0, 2.0, 3.0], "label": [0, 1, 0]})
    p = PathSweeper()
    Xt, yt = p._specialdatatransforms(X, None)
    assert Xt is X and yt is None
    p.add_input_meta_data(time_column="t", id_column="id", label_column="label")
    Xt, yt = p._specialdatatransforms(X, None)
    assert list(Xt.columns) == ["a"] and list(yt) == [0, 1, 0] and list(X.columns) == ["t", "id", "a", "label"]
    Xt, yt = p._specialdatatransforms(X, [5, 5, 5])
    assert yt == [5, 5, 5]
    p.add_input_meta_data(label_prefix="lab")
    Xt, yt = p._specialdatatransforms(X, None)
    assert "label" not in Xt.columns and list(yt) == [0, 1, 0]
    with pytest.raises(ValueError, match="^Multiple labels: labels can be indicated by one of {17}label column or label prefix$"):
        p._specialdatatransforms(X, [1, 2, 3])


def test_label_column_search_and_use(regression_data, small_dag, caplog):
    X, y = regression_data
    frame = pd.DataFrame(X, columns=list("abcd")).assign(target=y)
    p = make(small_dag)
    p.add_input_meta_data(label_column="target")
    with caplog.at_level(logging.INFO):
        p.execute(frame, n_jobs=1)
    assert "for target target is:" in caplog.text
    assert np.allclose(p.best_scores, reference_scores(p.paths, frame[list("abcd")], y))
    assert p.predict(frame).shape == (len(y),)
    assert p.fit(frame) is p.best_estimator


# ---------------------------------------------------------------- using the best pipeline

def test_use_before_a_run_and_model_setter(caplog):
    p = PathSweeper()
    with pytest.raises(Exception, match="fit should be a called only if best_estimator is initialized or generated."):
        p.fit([[1]], [1])
    for call in (p.predict, p.predict_proba):
        with pytest.raises(Exception, match="Train the model first by calling execute/fit method"):
            call([[1]])
    with pytest.raises(TypeError, match="^Model type not supported$"):
        p.set_best_model(Ridge())
    pipe = Pipeline([("r", Ridge())])
    with caplog.at_level(logging.WARNING):
        p.set_best_model(pipe)
        assert p.get_best_model() is pipe
    assert "Deprecated: Instead of this use set_best_estimator method." in caplog.text
    with pytest.raises(Exception, match="best_estimators not found"):
        p.run_fit_on_all_paths([[1]], [1])


def test_score_rules(regression_data):
    X, y = regression_data
    p = PathSweeper()
    p.set_best_estimator(Pipeline([("r", Ridge())]).fit(X, y))
    own = p.best_estimator.score(X, y)
    assert p.score(X, y) == pytest.approx(own)
    p.set_scoring(lambda est, X_, y_: 42.0)
    assert p.score(X, y) == 42.0
    p.set_scoring("not_a_scorer")
    with pytest.raises(Exception, match="Scoring option is not supported"):
        p.score(X, y)


def test_run_fit_on_all_paths(regression_data):
    X, y = regression_data
    from sklearn.linear_model import LinearRegression
    p = make([[("ridge", Ridge()), ("linearregression", LinearRegression())]])
    p.execute(X, y, n_jobs=1)
    fitted = p.run_fit_on_all_paths(X, y)
    assert [type(e).__name__ for e in fitted] == ["Ridge", "LinearRegression"]
    p.best_estimators.append(Pipeline([("a", Ridge()), ("b", Ridge())]))
    with pytest.raises(Exception, match="Pipeline with only one layer supported."):
        p.run_fit_on_all_paths(X, y)


# ---------------------------------------------------------------- pass-through steps

PASS_THROUGH_STAGES = [[("none", None), ("passthrough", "passthrough")], [("ridge", Ridge())]]


@pytest.mark.parametrize("exectype", SEARCH_TYPES + ["dummy_search", "hyperband_search"])
def test_a_pass_through_step_runs_as_no_step(exectype, regression_data):
    # None and "passthrough" are steps a scikit-learn Pipeline runs as no step at all; the
    # search builds its pipelines with them as they are (they cannot be cloned).
    X, y = regression_data
    p = make(PASS_THROUGH_STAGES)
    best, score = p.execute(X, y, exectype=exectype, n_jobs=1, random_state=0)
    plain = cross_val_score(Ridge(), X, y, cv=3).mean()
    assert np.allclose(p.best_scores, plain) and score == pytest.approx(plain)
    assert [step for _, step in p.best_estimators[0].steps[:1]] == [None]
    assert p.best_estimators[1].steps[0][1] == "passthrough"
    np.testing.assert_allclose(best.predict(X), Ridge().fit(X, y).predict(X))


def test_a_pass_through_step_in_a_functional_graph_and_the_automatic_pipeline(regression_data):
    from sklearn.preprocessing import StandardScaler

    from velmora.deps.zarn.auto.base_auto import ZARNAutoPipeline
    X, y = regression_data
    p = PathSweeper(graphtype=2)
    p.set_stages([[("none", None), ("scale", StandardScaler())]])
    p.execute(X, y, exectype="single_node", n_jobs=1)
    np.testing.assert_array_equal(p.best_estimators[0].transform(X), X)
    best, score = ZARNAutoPipeline(stages=PASS_THROUGH_STAGES).automate(X, y)
    assert score == pytest.approx(cross_val_score(Ridge(), X, y, cv=3).mean())


# ---------------------------------------------------------------- the other back-end calls

# Every table ends with the run's settings that the back-end would otherwise not see.
RUN_SETTINGS = ["groups", "pipeline_type", "pipeline_init_param", "cross_val_score"]
OTHER_BACKENDS = [
    ("ray_search", "zarn_ray_search", "zarn_ray_search", 6,
     ["total_execution_time", "param_grid", "num_option_per_pipeline", "paths", "cv", "scorer",
      "max_eval_time_minute", "mode", "groups", "cross_val_score", "evn_config", "random_state", "verbosity",
      "n_jobs", "pipeline_type", "pipeline_init_param"]),
    ("dummy_search", "zarn_dummy_search", "zarn_dummy_search", 6,
     ["total_execution_time", "param_grid", "num_option_per_pipeline", "paths", "cv", "scorer",
      "max_eval_time_minute", "mode", "groups", "cross_val_score", "evn_config", "random_state", "verbosity",
      "n_jobs", "pipeline_type", "pipeline_init_param"]),
    ("serverless_search", "zarn_lithops_search", "zarn_lithops_search", 6,
     ["param_grid", "num_option_per_pipeline", "paths", "cv", "scorer", "max_eval_time_minute", "mode", "groups",
      "cross_val_score", "evn_config", "upload_data", "random_state", "verbosity", "pipeline_type",
      "pipeline_init_param", "total_execution_time", "n_jobs"]),
    ("rbfopt_search", "rbfopt_model_selection", "rbfopt_search", 4,
     ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "num_option_per_pipeline", "random_state",
      "verbosity", "total_execution_time", *RUN_SETTINGS, "max_eval_time_minute"]),
    ("hyperband_search", "hyperband_model_selection", "hyperband_search", 4,
     ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "num_option_per_pipeline", "random_state",
      "verbosity", "total_execution_time", *RUN_SETTINGS, "max_eval_time_minute"]),
    ("evolutionary_search", "evolutionary_model_selection", "evolutionary_search", 4,
     ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "max_eval_time_minute", "random_state",
      "verbosity", "total_execution_time", "num_option_per_pipeline", *RUN_SETTINGS]),
    ("bayesian_search", "bayesian_model_selection", "bayesian_search", 4,
     ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs", "num_option_per_pipeline",
      "max_eval_time_minute", "random_state", "verbosity", "total_execution_time", *RUN_SETTINGS]),
]


@pytest.mark.parametrize("exectype, module, function, items, keywords", OTHER_BACKENDS)
def test_other_backend_calls(exectype, module, function, items, keywords, monkeypatch, small_dag, regression_data):
    import sys
    import types
    X, y = regression_data
    calls = []
    fake = types.ModuleType(module)

    def sync(*args, **kw):
        calls.append(("sync", args, kw))
        return ([Pipeline([("r", Ridge())])], [0.5], 1, [0.0], "times", "activations")[:items]

    def asynchronous(*args, **kw):
        calls.append(("async", args, kw))

    setattr(fake, function, sync)
    setattr(fake, function + "_async", asynchronous)
    monkeypatch.setitem(sys.modules, "velmora.deps.zarn.pipeline.execution_types." + module, fake)
    p = make(small_dag)
    p.execute(X, y, exectype=exectype, n_jobs=3, random_state=4)
    (kind, args, kw), = calls
    assert kind == "sync" and args == (X, y) and list(kw) == keywords
    assert kw.get("mode", "random") == "random" and p.best_score == 0.5
    assert (p.activations == "activations") == (items == 6)
    calls.clear()
    method = getattr(p, "_call_" + exectype) if exectype != "serverless_search" else None
    if method is not None:
        queue = object()
        assert method(X, y, None, 10, 1, "2*n_jobs", "x", 2, None, 10, "low", queue) is None
        (kind, args, kw), = calls
        assert kind == "async" and kw["result_queue"] is queue and list(kw)[:-1] == keywords


def test_child_that_dies_without_a_result(small_dag, regression_data):
    p = make(small_dag)
    p.execute_async(*regression_data, n_jobs=1)
    p._task.kill()  # before it could deliver anything: it starts from the fork server
    p._task.join()
    with pytest.raises(RuntimeError, match="ended .* without delivering a result"):
        p.get_result(block=True)
    assert p._is_execution_finished == "not started"


# ---------------------------------------------------------------- runs that end without a result

def _fails_in_its_process(p, X, y):
    p.set_pipeline_type_for_path(None.__class__)  # cannot build a pipeline: fails in the child
    p.execute_async(X, y, n_jobs=1)
    return "The search failed in its process: TypeError"


def _killed(p, X, y):
    p.execute_async(X, y, n_jobs=1)
    p._task.kill()  # as the OOM killer would
    p._task.join()
    return r"ended \(exit code -9\) without delivering a result"


def _stopped(p, X, y):
    p.execute_async(X, y, n_jobs=1)
    p.stop_execution()
    return r"stopped \(stop_execution\)"


def _failed_synchronously_after_a_result(p, X, y):
    p.execute(X, y, n_jobs=1)
    p.set_pipeline_type_for_path(None.__class__)
    with pytest.raises(TypeError):
        p.execute(X, y, n_jobs=1)
    return "The last run failed: TypeError"


@pytest.mark.parametrize("end", [_fails_in_its_process, _killed, _stopped, _failed_synchronously_after_a_result])
def test_a_run_that_ended_without_a_result_stays_reported(end, small_dag, regression_data):
    # The guide's loop waits for the pair: it must end on the failure, not spin on None
    # (or stop on a pair left from an earlier run).
    p = make(small_dag)
    message = end(p, *regression_data)
    for block in (True, False, True):
        with pytest.raises(RuntimeError, match=message):
            p.get_result(block=block)
    assert p._is_execution_finished in ("not started", "completed")
    p.set_pipeline_type_for_path(Pipeline)
    p.execute_async(*regression_data, n_jobs=1)  # a new run starts afresh
    result = p.get_result(block=True)
    while not (isinstance(result, tuple) and len(result) == 2):
        result = p.get_result(block=True)
    assert result == (p.best_estimator, p.best_score) and result[0] is not None


@pytest.mark.parametrize("end", [_killed, _failed_synchronously_after_a_result])
@pytest.mark.parametrize("copied", [lambda p: pickle.loads(pickle.dumps(p)), copy.deepcopy], ids=["pickle", "deepcopy"])
def test_a_copy_of_an_object_whose_run_failed_reports_the_failure(end, copied, small_dag, regression_data):
    # The failed run emptied the results: a copy must not hand them out as a finished run
    # (None, None), nor answer None for ever.
    p = make(small_dag)
    message = end(p, *regression_data)
    with pytest.raises(RuntimeError, match=message):
        p.get_result(block=True)
    q = copied(p)
    for block in (False, True):
        with pytest.raises(RuntimeError, match=message):
            q.get_result(block=block)
    q.set_pipeline_type_for_path(Pipeline)
    best, score = q.execute(*regression_data, n_jobs=1)  # a new run starts afresh
    assert q.get_result() == (best, score) and best is not None


def test_the_end_of_a_run_is_told_once(small_dag, regression_data, caplog):
    p = make(small_dag)
    for run in ("execute_async", "execute"):
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            getattr(p, run)(*regression_data, n_jobs=1)
            while p._is_execution_finished == "started":
                p.get_result(block=True)
            for _ in range(3):
                assert p.get_result() == (p.best_estimator, p.best_score)
        assert caplog.text.count("The pipeline execution has finished.") == 1, run


# ---------------------------------------------------------------- paths a budget did not reach

BUDGET_TYPES = ["single_node_complete_search", "single_node_random_search", "single_node_halving_complete_search",
                "single_node_halving_random_search", "evolutionary_search", "rbfopt_search", "hyperband_search",
                "bayesian_search", "serverless_search", "ray_search", "dummy_search"]


@pytest.mark.parametrize("exectype", BUDGET_TYPES)
def test_unreached_and_failed_paths_can_be_told_apart(exectype, marked_steps_module, budget_paths, regression_data,
                                                       tmp_path, caplog):
    import logging
    marks = tmp_path / "marks"
    marks.mkdir()
    mode = "random" if "random" in exectype or "single_node" not in exectype else "exhaustive"
    p = make(budget_paths.stages(marked_steps_module, marks, mode, slow=0.6))
    # Two workers, which joblib hands tasks ahead; started (and their imports made) by a
    # search before the run, so that their start does not spend the budget.
    make([[("ridge", Ridge())]]).execute(*regression_data, n_jobs=2)
    p.set_environment_config({"TUNING_PARAM": {"n_jobs": 2}})
    with caplog.at_level(logging.WARNING):
        best, score = p.execute(*regression_data, exectype=exectype, n_jobs=2, random_state=0,
                                total_execution_time=0.02, max_eval_time_minute=0.02)
    evaluated = budget_paths.check(p, marks)
    assert any(name.startswith("bad") for name in evaluated) and best.steps[0][0].startswith("slow")
    # Every type says that the budget was spent, and counts the settings it evaluated (one
    # per path here; a halving search cannot count those of a path that failed whole).
    assert re.search(r"The time budget of 0\.02 minutes was spent", caplog.text)
    failed = sum(name.startswith("bad") for name in evaluated)
    assert len(evaluated) - failed <= p.number_of_combinations <= len(evaluated)


def test_a_functional_graph_gives_no_pipeline_for_paths_it_did_not_reach(marked_steps_module, budget_paths,
                                                                         tmp_path):
    marks = tmp_path / "marks"
    marks.mkdir()
    X = np.random.default_rng(1).normal(size=(40, 5))
    p = PathSweeper(graphtype=2)
    p.set_stages(budget_paths.stages(marked_steps_module, marks, "exhaustive", kind="MarkedTransformer", slow=0.5))
    p.execute_async(X, exectype="single_node", total_execution_time=0.005, max_eval_time_minute=0.005)
    result = p.get_result(block=True)
    while not (isinstance(result, tuple) and len(result) == 2):  # an item for every path at the end
        result = p.get_result(block=True)
    budget_paths.check(p, marks, scored=False)


# ---------------------------------------------------------------- runs that cannot succeed

def _nan_in_x(p, X, y):
    X = X.copy()
    X[5, 1] = np.nan
    return X, y


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "single_node_random_search",
                                      "single_node_halving_complete_search", "dummy_search"])
@pytest.mark.parametrize("spoil, message", [
    (_nan_in_x, "Input X contains NaN"),
    (lambda p, X, y: (X, y[:-3]), "inconsistent numbers of samples"),
])
def test_a_search_without_any_score_raises_the_first_failure(small_dag, regression_data, exectype, spoil, message):
    p = make([small_dag[0], small_dag[1][:2]])  # linear models only: trees take NaN
    X, y = spoil(p, *regression_data)
    with pytest.raises(ValueError, match=r"(?s)(All the \d+ evaluations of the search failed|failed).*" + message):
        p.execute(X, y, exectype=exectype, n_jobs=1)
    assert p._is_execution_finished == "not started" and p.get_best_estimator() is None


def _set(method, value):
    return lambda p: getattr(p, method)(value)


@pytest.mark.parametrize("configure, run_args, message", [
    (_set("set_scoring", "accurcy"), {}, r"Unknown scoring 'accurcy'.*\bneg_mean_absolute_error\b.*\br2\b"),
    (_set("set_scoring", 3), {}, r"Unknown scoring 3: set_scoring takes None"),
    (_set("set_cross_validation", "five"), {}, r"Unknown cross-validation 'five'.*fold count of at least 2"),
    (_set("set_cross_validation", 1), {}, r"Unknown cross-validation 1:"),
    (_set("set_stages", []), {}, r"The stage graph has no paths"),
    (lambda p: None, {"verbosity": "loud"}, r"verbosity must be one of 'low', 'medium', 'high', got 'loud'"),
    (lambda p: None, {"n_jobs": "2"}, r"n_jobs must be a non-zero integer .* or None, got '2'"),
    (lambda p: None, {"n_jobs": 0}, r"n_jobs must be a non-zero integer"),
    (lambda p: None, {"exectype": "single_node_complet_search"},
     r"Execution method not supported: exectype 'single_node_complet_search'; it takes one of "
     r"'single_node_complete_search'"),
    (lambda p: None, {"total_execution_time": "5"},
     r"total_execution_time must be the time budget .* a number above 0, or -1 for no budget, got '5'"),
    (lambda p: None, {"total_execution_time": -5}, r"total_execution_time must be .* got -5$"),
    (lambda p: None, {"total_execution_time": 0}, r"total_execution_time must be .* got 0$"),
    (lambda p: None, {"total_execution_time": True}, r"total_execution_time must be .* got True$"),
    (lambda p: None, {"max_eval_time_minute": "1"}, r"max_eval_time_minute must be .* or None, got '1'$"),
    (lambda p: None, {"max_eval_time_minute": -1}, r"max_eval_time_minute must be .* got -1$"),
])
@pytest.mark.parametrize("run", ["execute", "execute_async"])
def test_settings_that_cannot_work_are_refused_before_any_work(small_dag, regression_data, configure, run_args,
                                                               message, run):
    p = make(small_dag)
    configure(p)  # the setters keep what they are given
    with pytest.raises(ValueError, match=message):
        getattr(p, run)(*regression_data, **run_args)
    assert p._is_execution_finished == "not started" and p.best_scores is None and p._task is None


@pytest.mark.parametrize("cv", [None, 2, np.int64(4), [(np.arange(60), np.arange(60, 90))]])
def test_accepted_cross_validation_values(small_dag, regression_data, cv):
    from sklearn.model_selection import KFold

    p = make(small_dag[1:])
    p.set_cross_validation(cv)
    p.set_scoring(lambda est, X, y: -abs(est.predict(X) - y).mean())
    assert p.execute(*regression_data, n_jobs=1, verbosity="medium")[1] < 0
    p.set_cross_validation(KFold(3))
    p.set_scoring("neg_mean_absolute_error")
    assert p.execute(*regression_data, n_jobs=None)[1] < 0


def test_asynchronous_search_without_any_score_reports_the_first_failure(small_dag, regression_data):
    p = make([small_dag[0], small_dag[1][:2]])
    p.execute_async(*_nan_in_x(p, *regression_data), n_jobs=1)
    with pytest.raises(RuntimeError, match=r"(?s)ValueError: All the 4 evaluations of the search failed.*NaN"):
        p.get_result(block=True)
    assert p._is_execution_finished == "not started"


def test_a_path_failing_among_scoring_ones_is_passed_over(regression_data, caplog):
    # One failing path is not a failed search: the others are compared as before.
    X, y = regression_data

    class NoNaN(Ridge):
        def fit(self, X, y=None):
            if np.isnan(X).any():
                raise ValueError("no NaN here")
            return super().fit(X, y)

    from sklearn.impute import SimpleImputer
    from sklearn.preprocessing import FunctionTransformer

    X = X.copy()
    X[3, 0] = np.nan
    p = make([[("impute", SimpleImputer()), ("keep", FunctionTransformer())], [("ridge", NoNaN())]])
    with caplog.at_level(logging.WARNING):
        best, score = p.execute(X, y, n_jobs=2)
    assert best.steps[0][0] == "impute" and math.isnan(p.best_scores[1]) and np.isfinite(score)
    # The workers' warnings stay in the workers: the search itself tells of the failures.
    assert "1 of 2 evaluated parameter settings failed (scored NaN); the first failure: path keep -> ridge" in caplog.text


# ---------------------------------------------------------------- the time budget

def test_budget_of_seconds_on_a_huge_graph():
    """A budget of six seconds over the classification catalogue's DAG (hundreds of
    thousands of paths) ends the search soon after it is spent: no setting is started
    after it, the paths are not planned up front, and paths the search did not reach get
    no pipeline."""
    import json
    import subprocess
    import sys
    import textwrap

    script = textwrap.dedent("""
        import json, resource, time
        import numpy as np
        from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper
        from velmora.deps.zarn.utils.labeler_menu import get_ac_dag

        rng = np.random.default_rng(0)
        X = rng.normal(size=(60, 4))
        y = (X[:, 0] > 0).astype(int)
        p = PathSweeper()
        p.set_stages(get_ac_dag())
        n = len(p.paths)
        start = time.monotonic()
        result = {"paths": n}
        try:
            best, score = p.execute(X, y, n_jobs=2, total_execution_time=0.1, max_eval_time_minute=0.1)
            result.update(reached=sum(e is not None for e in p.best_estimators), entries=len(p.best_scores),
                          best=best is not None)
        except ValueError as error:  # a loaded machine may start no worker within the budget
            result["error"] = str(error)
        result["took"] = time.monotonic() - start
        result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(json.dumps(result))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    r = json.loads(out.stdout.strip().splitlines()[-1])
    assert r["paths"] > 200_000 and r["peak_mb"] < 1_000, r
    # One evaluation per worker may run over the budget, and a loaded two-core machine is
    # slow to start the workers: the bound leaves room for that and still catches a search
    # that goes on dispatching after the budget (minutes on this graph).
    assert r["took"] < 6 + 120, r
    if "error" in r:
        assert "time budget of 0.1 minutes was spent before any parameter setting" in r["error"], r
    else:
        assert r["entries"] == r["paths"] and r["best"] and 0 < r["reached"] < 1_000, r
