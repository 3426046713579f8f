"""The local back-ends of the evolutionary, rbfopt, hyperband, bayesian, serverless, ray and
dummy searches, run end to end through PathSweeper."""
import math
import os
import queue
import sys
import types

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import cross_val_score

from velmora.deps.zarn.pipeline.knob_lattice import KnobLattice
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper

TYPES = "velmora.deps.zarn.pipeline.execution_types."

# execution type, back-end module, synchronous function, result items
BACKENDS = [
    ("evolutionary_search", "evolutionary_model_selection", "evolutionary_search", 4),
    ("rbfopt_search", "rbfopt_model_selection", "rbfopt_search", 4),
    ("hyperband_search", "hyperband_model_selection", "hyperband_search", 4),
    ("bayesian_search", "bayesian_model_selection", "bayesian_search", 4),
    ("serverless_search", "zarn_lithops_search", "zarn_lithops_search", 6),
    ("ray_search", "zarn_ray_search", "zarn_ray_search", 6),
    ("dummy_search", "zarn_dummy_search", "zarn_dummy_search", 6),
]
EXECTYPES = [b[0] for b in BACKENDS]
SIX = {b[0] for b in BACKENDS if b[3] == 6}

# Ridge paths have three settings; two are sampled where the back-end samples.  The
# evolutionary population (10) covers the whole grid.
ALPHAS = [0.01, 1.0, 100.0]


@pytest.fixture
def grid():
    g = KnobLattice()
    g.set_param_grid({"ridge__alpha": ALPHAS})
    return g


def make(stages, workers=1):
    p = PathSweeper()
    p.set_stages(stages)
    # The job count the distributed stand-ins use for their worker processes.
    p.set_environment_config({"TUNING_PARAM": {"n_jobs": workers}})
    return p


def run(p, data, exectype, grid, **kw):
    kw = {"n_jobs": 1, "param_grid": grid, "num_option_per_pipeline": 2, "random_state": 0, **kw}
    return p.execute(*data, exectype=exectype, **kw)


def ridge_alpha(pipeline):
    return pipeline.get_params().get("ridge__alpha")


@pytest.mark.parametrize("exectype", EXECTYPES)
def test_every_backend_runs_end_to_end(exectype, small_dag, regression_data, grid):
    X, y = regression_data
    p = make(small_dag)
    best, score = run(p, regression_data, exectype, grid)
    assert p._is_execution_finished == "completed" and len(p.best_estimators) == len(p.paths) == 6
    # Every path's pipeline carries its own steps, and its score is that pipeline's
    # cross-validation score on all rows.
    for path, est, s in zip(p.paths, p.best_estimators, p.best_scores):
        assert [n for n, _ in est.steps] == [n for n, _ in path]
        assert s == pytest.approx(cross_val_score(clone(est), X, y, cv=3).mean())
    i = int(np.nanargmax(p.best_scores))
    assert score == p.best_scores[i] and [n for n, _ in best.steps] == [n for n, _ in p.paths[i]]
    assert p.predict(X[:3]).shape == (3,)
    sampled = {"hyperband_search": None}.get(exectype, 2 * 2 + 4)
    if sampled is not None:
        assert p.number_of_combinations == sampled
    if exectype in SIX:
        times, acts = p.execution_time_for_best_estimators, p.activations
        assert len(times) == 6 and all(t > 0 for t in times)
        assert [a["activation_id"] for a in acts] == list(range(p.number_of_combinations))
        assert {a["status"] for a in acts} == {"success"}
        for k, path in enumerate(p.paths):
            mine = [a for a in acts if a["path_index"] == k]
            assert {a["pipeline"] for a in mine} == {" -> ".join(n for n, _ in path)}
            assert max(a["score"] for a in mine) == pytest.approx(p.best_scores[k])
            chosen = [a for a in mine if a["params"].get("ridge__alpha") == ridge_alpha(p.best_estimators[k])]
            assert times[k] in [a["duration"] for a in chosen]
    else:
        assert p.execution_time_for_best_estimators is None and p.activations is None


def test_random_mode_samples_with_the_seed(small_dag, regression_data, grid):
    # The path search hands these back-ends "random" whatever its own mode word, so each
    # Ridge path gets two of its three settings, the same two for the same seed.
    seen = []
    for exectype in ("ray_search", "dummy_search", "serverless_search"):
        p = make(small_dag[1:2])
        run(p, regression_data, exectype, grid, random_state=3)
        assert p.number_of_combinations == 2 + 1 + 1
        seen.append(sorted(a["params"]["ridge__alpha"] for a in p.activations if a["path_index"] == 0))
    assert len(seen[0]) == 2 and seen[0] == seen[1] == seen[2]


def test_four_item_run_reports_no_six_item_records(small_dag, regression_data, grid):
    # The records of an earlier six-item run are not this run's.
    p = make(small_dag[1:2])
    run(p, regression_data, "ray_search", grid)
    assert p.activations
    run(p, regression_data, "rbfopt_search", grid)
    assert p.execution_time_for_best_estimators is None and p.activations is None
    assert p.number_of_combinations == 4


@pytest.mark.parametrize("exectype, upload, workers, here", [
    ("dummy_search", None, 2, True),
    ("serverless_search", False, 2, True),
    ("serverless_search", True, 2, False),
    ("ray_search", None, 2, False),
])
def test_where_the_activations_run(exectype, upload, workers, here, small_dag, regression_data, grid):
    p = make(small_dag[1:2], workers=workers)
    kw = {} if upload is None else {"upload_data": upload}
    run(p, regression_data, exectype, grid, **kw)
    pids = {a["worker"] for a in p.activations}
    assert (pids == {os.getpid()}) == here


@pytest.mark.parametrize("exectype", EXECTYPES)
def test_every_backend_keeps_the_time_budget(exectype, small_dag, regression_data, grid):
    p = make(small_dag[1:2])
    with pytest.raises(ValueError, match="time budget of 1e-09 minutes was spent before any parameter setting"):
        run(p, regression_data, exectype, grid, total_execution_time=1e-9, max_eval_time_minute=1e-9)
    assert p.best_scores == [] and p._is_execution_finished == "not started"


@pytest.mark.parametrize("exectype", EXECTYPES)
def test_asynchronous_run_matches_synchronous(exectype, small_dag, regression_data, grid):
    p = make(small_dag[1:2])
    run(p, regression_data, exectype, grid)
    expected = list(p.best_scores)
    assert p.number_of_combinations > 0
    q = make(small_dag[1:2])
    assert q.execute_async(*regression_data, exectype=exectype, n_jobs=1, param_grid=grid,
                           num_option_per_pipeline=2, random_state=0) is None
    sizes = []
    while True:
        r = q.get_result(block=True)
        if len(r) == 2:
            break
        sizes.append(len(r))
    assert set(sizes) <= {6 if exectype in SIX else 4}
    assert q.best_scores == pytest.approx(expected) and r == (q.best_estimator, q.best_score)
    assert q.number_of_combinations == p.number_of_combinations and q.best_scores_std == p.best_scores_std
    # The six-item back-ends' records come back as the synchronous run keeps them (they
    # were left None).
    if exectype in SIX:
        assert [(a["path_index"], a["params"], a["status"]) for a in q.activations] == \
            [(a["path_index"], a["params"], a["status"]) for a in p.activations]
        assert len(q.execution_time_for_best_estimators) == len(p.execution_time_for_best_estimators)
    else:
        assert q.activations is None and q.execution_time_for_best_estimators is None


@pytest.mark.parametrize("exectype, module, function, items", BACKENDS)
def test_caller_with_a_queue_writes_nothing(exectype, module, function, items, small_dag, regression_data, grid):
    X, y = regression_data
    p = make(small_dag[1:2])
    before = dict(vars(p))
    q = queue.Queue()
    args = [X, y, grid, 2, 1, "2*n_jobs", "unused", 2, 0, 10, "low"]
    if exectype == "serverless_search":
        args.append(False)
    assert getattr(p, "_call_" + exectype)(*args, result_queue=q) is None
    assert vars(p).keys() == before.keys() and all(vars(p)[k] is v for k, v in before.items())
    got = []
    while not q.empty():
        got.append(q.get())
    assert got and all(len(item) == items for item in got)
    assert len(got[-1][1]) == 3 and got[-1][0][0].steps[-1][0] == "ridge"


@pytest.mark.parametrize("exectype, module, function, items", BACKENDS)
def test_module_without_its_async_function_fails_every_call(exectype, module, function, items, monkeypatch,
                                                            small_dag, regression_data):
    stand_in = types.ModuleType(TYPES + module)
    setattr(stand_in, function, lambda *a, **kw: ([], [], 0, [], [], [])[:items])
    monkeypatch.setitem(sys.modules, TYPES + module, stand_in)
    p = make(small_dag)
    with pytest.raises(ImportError, match=function + "_async"):
        p.execute(*regression_data, exectype=exectype, n_jobs=1)
    assert p._is_execution_finished == "not started"


@pytest.mark.parametrize("module, function, items", [(b[1], b[2], b[3]) for b in BACKENDS])
def test_backend_functions_called_directly(module, function, items, small_dag, regression_data):
    import importlib
    mod = importlib.import_module(TYPES + module)
    X, y = regression_data
    kw = {"paths": make(small_dag[1:2]).paths, "random_state": 0}
    if items == 6:
        kw["evn_config"] = {"TUNING_PARAM": {"n_jobs": 1}}
    out = getattr(mod, function)(X, y, **kw)
    assert len(out) == items and len(out[0]) == len(out[1]) == 3
    q = queue.Queue()
    assert getattr(mod, function + "_async")(X, y, result_queue=q, **kw) is None
    assert len(q.get_nowait()) == items
    with pytest.raises(ValueError, match="paths must be given"):
        getattr(mod, function)(X, y)


# ---------------------------------------------------------------- the order of the paths

def _many_stages():
    """30 cheap paths, one setting each."""
    from sklearn.linear_model import Ridge
    from sklearn.preprocessing import StandardScaler
    return [[(f"scale{i}", StandardScaler()) for i in range(6)], [(f"ridge{j}", Ridge(alpha=j + 1.0)) for j in range(5)]]


def _many_paths():
    # the activation records list the paths in the order the search visits them
    return make(_many_stages()).paths


def _visit_order(mode, random_state, regression_data):
    from velmora.deps.zarn.pipeline.execution_types import zarn_dummy_search
    out = zarn_dummy_search.zarn_dummy_search(*regression_data, paths=_many_paths(), cv=2, mode=mode,
                                              random_state=random_state)
    records = sorted(out[5], key=lambda a: a["activation_id"])
    return [a["path_index"] for a in records]


def test_a_random_search_visits_the_paths_in_an_order_drawn_from_its_seed(regression_data):
    # A budget that covers part of a graph must sample all of it, not score its first
    # paths: the random mode draws the order of the paths from random_state.
    first = _visit_order("random", 0, regression_data)
    assert sorted(first) == list(range(30)) and first != list(range(30))
    assert _visit_order("random", 0, regression_data) == first
    assert _visit_order("random", 1, regression_data) != first
    assert _visit_order("random", np.random.RandomState(0), regression_data) != list(range(30))
    # the exhaustive mode keeps the catalogue's order
    assert _visit_order("exhaustive", 0, regression_data) == list(range(30))


@pytest.mark.parametrize("exectype", ["hyperband_search", "rbfopt_search"])
def test_sampling_backends_visit_the_paths_in_a_drawn_order(exectype, regression_data, caplog):
    import logging
    import re
    p = make(_many_stages())
    with caplog.at_level(logging.INFO):
        p.execute(*regression_data, exectype=exectype, n_jobs=1, random_state=3, verbosity="medium")
    seen = [int(i) for i in re.findall(r"Path (\d+)/30", caplog.text)]
    assert sorted(seen) == list(range(1, 31)) and seen != sorted(seen)
    # results stay in the catalogue's order, whatever the order of the visits
    assert [[n for n, _ in e.steps] for e in p.best_estimators] == [[n for n, _ in path] for path in p.paths]
    assert np.allclose(p.best_scores, [cross_val_score(clone(e), *regression_data, cv=3).mean()
                                       for e in p.best_estimators])


def test_path_order_for_the_spark_search():
    from velmora.deps.zarn.pipeline.execution_types import zarn_single_node_search as sn
    assert sn._path_order(5, "exhaustive", 0) == [0, 1, 2, 3, 4]
    big = sn._path_order(244_188, "random", 7)
    assert big == sn._path_order(244_188, "random", 7) and sorted(big) == list(range(244_188))
    assert max(big[:100]) > 100_000  # the first visits reach the whole graph
    assert sn._path_order(0, "random", 0) == []


# ---------------------------------------------------------------- what a run reports and takes

ALL_TYPES = ["single_node_complete_search", "single_node_random_search", "single_node_halving_complete_search",
             "single_node_halving_random_search", *EXECTYPES]


@pytest.fixture(scope="module")
def diabetes():
    from sklearn.datasets import load_diabetes
    X, y = load_diabetes(return_X_y=True)
    return X[:72, :4], y[:72]


def knn_search():
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.preprocessing import StandardScaler
    return make([[("scale", StandardScaler())], [("knn", KNeighborsRegressor())]])


@pytest.mark.parametrize("later", ["single_node_complete_search", "bayesian_search", "hyperband_search",
                                   "ray_search", "serverless_search"])
def test_a_run_reports_its_own_records(later, diabetes):
    p = knn_search()
    p.execute(*diabetes, exectype="dummy_search", n_jobs=1, param_grid={"knn__n_neighbors": [3, 5, 7]})
    assert sorted(a["params"]["knn__n_neighbors"] for a in p.activations) == [3, 5, 7]
    p.execute(*diabetes, exectype=later, n_jobs=1, param_grid={"knn__n_neighbors": [20, 40]}, random_state=0)
    if later in SIX:
        assert sorted(a["params"]["knn__n_neighbors"] for a in p.activations) == [20, 40]
        assert len(p.execution_time_for_best_estimators) == 1
    else:
        assert p.activations is None and p.execution_time_for_best_estimators is None
    # A failed run keeps nothing of the run before it.
    with pytest.raises(ValueError, match="time budget"):
        p.execute(*diabetes, exectype=later, n_jobs=1, param_grid={"knn__n_neighbors": [20, 40]},
                  total_execution_time=1e-9, max_eval_time_minute=1e-9)
    assert p.best_scores == [] and p.best_estimators == [] and p.number_of_combinations == 0
    assert p.activations is None and p.execution_time_for_best_estimators is None


@pytest.mark.parametrize("exectype", ["single_node_random_search", "evolutionary_search", "bayesian_search",
                                      "rbfopt_search", "ray_search", "dummy_search", "serverless_search"])
@pytest.mark.parametrize("asked", [2, 5])
def test_every_sampling_type_evaluates_the_settings_asked(exectype, asked, diabetes):
    p = make([[("ridge", __import__("sklearn.linear_model", fromlist=["Ridge"]).Ridge())]])
    p.execute(*diabetes, exectype=exectype, n_jobs=1, num_option_per_pipeline=asked, random_state=0,
              param_grid={"ridge__alpha": list(np.logspace(-3, 3, 12))})
    assert p.number_of_combinations == asked


@pytest.mark.parametrize("exectype", ["ray_search", "serverless_search"])
def test_distributed_stand_ins_take_the_run_s_worker_count(exectype, diabetes):
    p = knn_search()
    p.set_environment_config({})
    grid = {"knn__n_neighbors": [3, 5, 7, 9]}
    p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid)
    assert {a["worker"] for a in p.activations} == {os.getpid()}
    p.execute(*diabetes, exectype=exectype, n_jobs=2, param_grid=grid)
    assert os.getpid() not in {a["worker"] for a in p.activations}


class TaggedPipeline(__import__("sklearn.pipeline", fromlist=["Pipeline"]).Pipeline):
    """A pipeline class of the caller's, with a setting of its own."""

    def __init__(self, steps, *, memory=None, verbose=False, tag=None):
        super().__init__(steps, memory=memory, verbose=verbose)
        self.tag = tag


@pytest.mark.parametrize("exectype", ALL_TYPES)
def test_every_type_takes_the_groups_and_the_pipeline_class(exectype, diabetes):
    from sklearn.model_selection import GroupKFold
    X, y = diabetes
    groups = np.arange(len(y)) % 4
    p = knn_search()
    p.set_cross_validation(GroupKFold(2))
    p.set_groups(groups)
    p.set_pipeline_type_for_path(TaggedPipeline)
    p.set_pipeline_init_param_for_path({"tag": "mine"})
    p.execute(X, y, exectype=exectype, n_jobs=1, param_grid={"knn__n_neighbors": [5, 9]}, random_state=0)
    best = p.best_estimators[0]
    assert isinstance(best, TaggedPipeline) and best.tag == "mine"
    if "halving" not in exectype and exectype != "hyperband_search":
        expected = cross_val_score(clone(best), X, y, cv=GroupKFold(2), groups=groups).mean()
        assert p.best_scores[0] == pytest.approx(expected)


def fold_scores_of_the_caller(estimator, X, y, groups=None, cv=None, scoring=None):
    return np.array([0.25, 0.75]) if estimator.get_params()["knn__n_neighbors"] == 9 else np.array([0.0, 0.0])


@pytest.mark.parametrize("exectype", ALL_TYPES)
def test_the_caller_s_fold_scoring_is_used_or_refused(exectype, diabetes):
    p = knn_search()
    p.set_cross_val_score(fold_scores_of_the_caller)
    grid = {"knn__n_neighbors": [5, 9]}
    if "halving" in exectype or exectype == "hyperband_search":
        with pytest.raises(ValueError, match="cross_val_score"):
            p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid)
        return
    p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid, random_state=0)
    assert p.best_score == 0.5 and p.best_estimator.get_params()["knn__n_neighbors"] == 9


@pytest.mark.parametrize("exectype", ALL_TYPES)
@pytest.mark.parametrize("grid, refused", [
    ({"knn__n_neighbours": [3, 5]}, r"'knn__n_neighbours' names no parameter of the step 'knn'"),
    ({"n_neighbors": [3, 5]}, r"'n_neighbors' names no step"),
    ({"skip__copy": [True]}, r"'skip__copy' names the step 'skip', which passes its rows through"),
])
def test_a_grid_key_reaches_its_step_or_is_refused(exectype, grid, refused, diabetes):
    from sklearn.neighbors import KNeighborsRegressor
    p = make([[("skip", "passthrough")], [("knn", KNeighborsRegressor())]])
    with pytest.raises(ValueError, match=refused):
        p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid)
    assert p._is_execution_finished == "not started"
    # A key of a ready-made grid whose step the graph does not hold is not used (those grids
    # name whole catalogues), with a warning; the others reach their step.
    grid = KnobLattice("regression_fine_grid")
    grid.set_param("knn__n_neighbors", [30])
    with pytest.warns(UserWarning, match=r"keys of the ready-made grid \('.*__.*'.*\) name steps that the "
                                         r"graph does not hold and are not used; the graph's steps are 'knn', 'skip'"):
        p.execute(*diabetes, exectype=exectype, n_jobs=1, random_state=0, param_grid=grid)
    assert p.best_estimator.get_params()["knn__n_neighbors"] == 30


def swapped(kind):
    """A one-step graph whose step holds a sub-estimator, and a grid that swaps a Ridge in
    there and tunes its alpha."""
    from sklearn.compose import TransformedTargetRegressor
    from sklearn.ensemble import BaggingRegressor
    from sklearn.linear_model import LinearRegression, Ridge
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import StandardScaler
    step, at = {
        "TransformedTargetRegressor": (TransformedTargetRegressor(regressor=LinearRegression(), func=np.log,
                                                                  inverse_func=np.exp), "regressor"),
        "BaggingRegressor": (BaggingRegressor(n_estimators=3, random_state=0), "estimator"),
        "Pipeline": (Pipeline([("scale", StandardScaler()), ("model", LinearRegression())]), "model"),
    }[kind]
    return step, {f"s__{at}": [Ridge()], f"s__{at}__alpha": [0.01, 30.0]}, at


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "dummy_search"])
@pytest.mark.parametrize("kind", ["TransformedTargetRegressor", "BaggingRegressor", "Pipeline"])
def test_a_grid_that_swaps_a_sub_estimator_in_and_tunes_it_runs_as_grid_search_does(kind, exectype, diabetes):
    # The key of the swapped object's setting was checked against the default it replaces
    # and refused ("names no parameter of the step").
    from sklearn.model_selection import GridSearchCV
    from sklearn.pipeline import Pipeline
    step, grid, at = swapped(kind)
    p = make([[("s", step)]])
    p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid, random_state=0)
    reference = GridSearchCV(Pipeline([("s", clone(step))]), grid, cv=3).fit(*diabetes)
    assert p.best_score == pytest.approx(reference.best_score_)
    chosen = p.best_estimator.get_params()
    assert type(chosen[f"s__{at}"]).__name__ == "Ridge"
    assert chosen[f"s__{at}__alpha"] == reference.best_params_[f"s__{at}__alpha"]


@pytest.mark.parametrize("kind", ["TransformedTargetRegressor", "BaggingRegressor", "Pipeline"])
@pytest.mark.parametrize("change, refused", [
    (lambda g, at: {**g, f"s__{at}__alpah": [1.0]},
     r"'s__(regressor|estimator|model)__alpah' names no parameter of what the grid sets at "
     r"'s__(regressor|estimator|model)' \(Ridge\): its parameters are 'alpha', "),
    (lambda g, at: {f"s__{at}": [__import__("sklearn.linear_model").linear_model.LinearRegression()],
                    f"s__{at}__alpha": [1.0]},
     r"names no parameter of what the grid sets at 's__(regressor|estimator|model)' \(LinearRegression\)"),
    (lambda g, at: {f"s__{at}": ["passthrough"], f"s__{at}__alpha": [1.0]},
     r"names no parameter of what the grid sets at .*'passthrough' has none"),
])
def test_a_key_that_reaches_no_object_the_grid_sets_is_refused(kind, change, refused, diabetes):
    step, grid, at = swapped(kind)
    p = make([[("s", step)]])
    with pytest.raises(ValueError, match=refused):
        p.execute(*diabetes, n_jobs=1, param_grid=change(grid, at))
    assert p._is_execution_finished == "not started"


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "dummy_search"])
@pytest.mark.parametrize("own", ["dict", "empty lattice filled", "ready-made lattice replaced"])
@pytest.mark.parametrize("key", ["ridge__alpha", "pca__n_components", "kneighborsregressor__n_neighbors"])
def test_a_grid_of_the_callers_own_is_refused_for_a_catalogue_step_name_the_graph_lacks(exectype, own, key,
                                                                                          diabetes):
    # The catalogue's step names are the likeliest wrong ones: a grid the caller gave names
    # steps of the graph, whatever the names; only the library's ready-made grids are warned of.
    from sklearn.linear_model import Ridge
    from sklearn.preprocessing import StandardScaler
    grid = {key: KnobLattice("regression_fine_grid").get_param(key)[:1], "model__alpha": [0.5]}
    if own != "dict":
        grid, given = KnobLattice("classification_fine_grid" if own.startswith("ready") else "empty"), grid
        grid.set_param_grid(given)
    p = make([[("scaler", StandardScaler())], [("model", Ridge())]])
    with pytest.raises(ValueError, match=rf"^The grid key '{key}' names the step '{key.split('__')[0]}', which the "
                                         r"graph does not hold: its steps are 'model', 'scaler'$"):
        p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid=grid)
    assert p._is_execution_finished == "not started"


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "single_node_halving_random_search",
                                      "bayesian_search", "dummy_search"])
@pytest.mark.parametrize("key", ["rigde__alpha", "Ridge__alpha", "ridge_alpha__x"])
def test_a_grid_key_of_the_callers_own_naming_no_step_is_refused(exectype, key, diabetes):
    # A misspelt step name tuned nothing, without a word.
    from sklearn.linear_model import Ridge
    from sklearn.preprocessing import StandardScaler
    p = make([[("scale", StandardScaler())], [("ridge", Ridge())]])
    with pytest.raises(ValueError, match=rf"^The grid key '{key}' names the step '{key.split('__')[0]}', which the "
                                         r"graph does not hold: its steps are 'ridge', 'scale'$"):
        p.execute(*diabetes, exectype=exectype, n_jobs=1, param_grid={key: [1e6], "ridge__alpha": [0.5]})
    assert p._is_execution_finished == "not started"


@pytest.mark.parametrize("stored_before", [False, True])
def test_a_ready_made_grid_over_a_small_graph_warns_once_and_tunes_its_steps(stored_before, diabetes):
    from sklearn.linear_model import Ridge
    from sklearn.preprocessing import StandardScaler
    p = make([[("standardscaler", StandardScaler())], [("ridge", Ridge())]])
    grid = KnobLattice("regression_fine_grid")
    if stored_before:  # a lattice pickled before it kept the keys it started with
        del grid._ready_made_keys
    with pytest.warns(UserWarning) as caught:
        p.execute(*diabetes, n_jobs=1, param_grid=grid)
    told = [str(w.message) for w in caught if "ready-made grid" in str(w.message)]
    unused = len(grid.get_param_grid()) - 1
    assert len(told) == 1 and told[0].startswith(f"{unused} keys of the ready-made grid (")
    assert f"and {unused - 5} more) name steps that the graph does not hold" in told[0]
    assert p.best_estimator.get_params()["ridge__alpha"] in grid.get_param("ridge__alpha")


def test_halving_back_ends_called_directly_refuse_a_key_the_path_lacks(diabetes):
    from sklearn.neighbors import KNeighborsRegressor
    from velmora.deps.zarn.pipeline.execution_types import hyperband_model_selection
    paths = make([[("knn", KNeighborsRegressor())]]).paths
    with pytest.raises(ValueError, match="n_neighbours"):
        hyperband_model_selection.hyperband_search(*diabetes, paths=paths, param_grid={"knn__n_neighbours": [3]})
