"""The Spark execution types on a real local Spark (one context for the whole run)."""
import logging
import math

import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from velmora.deps.zarn.pipeline import path_sweeper
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper


def test_spark_search_matches_cross_val_score(spark_context, small_dag, regression_data, capsys, caplog):
    X, y = regression_data
    p = PathSweeper()
    p.set_stages(small_dag)
    p.set_environment_config({"SparkConf": {"master": "local[2]", "spark.authenticate.secret": "hush-hush"}})
    with caplog.at_level(logging.DEBUG, logger=path_sweeper.LOGGER.name):
        best, score = p.execute(X, y, exectype="spark_node_complete_search", verbosity="high")
    ref = [cross_val_score(Pipeline(list(path)), X, y, cv=3).mean() for path in p.paths]
    assert np.allclose(p.best_scores, ref)
    assert score == pytest.approx(max(ref)) and p._is_execution_finished == "completed"
    assert len(p.best_fit_time) == len(p.best_score_time) == 6 and p.number_of_combinations == 6
    assert np.allclose(best.predict(X[:4]), p.best_estimators[int(np.argmax(ref))].predict(X[:4]))
    # The configuration may hold credentials: never printed, logged at debug level masked.
    assert "hush-hush" not in capsys.readouterr().out and "hush-hush" not in caplog.text
    assert "'spark.authenticate.secret', '****'" in caplog.text
    assert "zarn_spark_search being invoked" in caplog.text


@pytest.mark.parametrize("exectype", ["spark_node_complete_search", "spark_node_random_search"])
def test_spark_search_keeps_the_time_budget(spark_context, small_dag, regression_data, exectype, caplog):
    p = PathSweeper()
    p.set_stages(small_dag)
    alphas = {"ridge__alpha": [0.01 * k for k in range(1, 41)]}  # 2 x (40 + 1 + 1) settings
    group = "budget-" + exectype
    spark_context.setJobGroup(group, "a search whose budget is spent at once")
    try:
        with caplog.at_level(logging.WARNING), pytest.raises(
                ValueError, match="time budget of 1e-09 minutes was spent before any parameter setting was evaluated"):
            p.execute(*regression_data, exectype=exectype, total_execution_time=1e-9, max_eval_time_minute=1e-9,
                      param_grid=alphas, num_option_per_pipeline=50)
    finally:
        spark_context.setLocalProperty("spark.jobGroup.id", None)
    assert "0 of 84 parameter settings were evaluated" in caplog.text
    assert p._is_execution_finished == "not started"
    # Only the first wave of tasks (two per executor slot) was sent to Spark, with the
    # one-task check of Spark's Python workers when the session had not run one yet.
    tracker = spark_context.statusTracker()
    sent = sum(tracker.getStageInfo(stage).numTasks for job in tracker.getJobIdsForGroup(group)
               for stage in tracker.getJobInfo(job).stageIds)
    assert 2 * spark_context.defaultParallelism <= sent <= 2 * spark_context.defaultParallelism + 1 < 84


def test_spark_functional_graph_keeps_the_time_budget(spark_context, caplog):
    X = np.random.default_rng(1).normal(size=(40, 5))
    p = PathSweeper(graphtype=2)
    p.set_stages([[("standardscaler", StandardScaler())], [("pca2", PCA(2)), ("pca3", PCA(3))]])
    with caplog.at_level(logging.WARNING):
        ests, scores = p.execute(X, exectype="spark_node", total_execution_time=1e-9, max_eval_time_minute=1e-9)
    assert "0 of 2 paths were fitted" in caplog.text
    assert ests == [None, None]  # not reached: no pipeline, as on every back-end


def test_spark_functional_graph(spark_context):
    X = np.random.default_rng(1).normal(size=(40, 5))
    p = PathSweeper(graphtype=2)
    p.set_stages([[("standardscaler", StandardScaler())], [("pca2", PCA(2)), ("pca3", PCA(3))]])
    ests, scores = p.execute(X, exectype="spark_node")
    assert [e.transform(X).shape[1] for e in ests] == [2, 3]
    assert all(math.isnan(s) for s in scores) and p._is_execution_finished == "completed"


def test_spark_search_without_any_score_raises_the_first_failure(spark_context, small_dag, regression_data):
    X, y = regression_data
    X = X.copy()
    X[4, 2] = np.nan
    p = PathSweeper()
    p.set_stages([small_dag[0], small_dag[1][:2]])  # linear models only: trees take NaN
    with pytest.raises(ValueError, match=r"(?s)All the 4 evaluations of the search failed.*Input X contains NaN"):
        p.execute(X, y, exectype="spark_node_complete_search")
    assert p.get_best_estimator() is None and p._is_execution_finished == "not started"


def test_spark_search_tells_the_driver_of_failed_paths(spark_context, small_dag, regression_data, caplog):
    X, y = regression_data
    X = X.copy()
    X[4, 2] = np.nan
    p = PathSweeper()
    p.set_stages(small_dag)  # the trees take NaN, the linear models fail
    with caplog.at_level(logging.WARNING):
        best, score = p.execute(X, y, exectype="spark_node_complete_search")
    assert best.steps[-1][0] == "tree" and np.isfinite(score)
    assert "4 of 6 evaluated parameter settings failed (scored NaN)" in caplog.text and "NaN" in caplog.text


# A program that makes a Spark session the ordinary way and runs a search on it, printing
# "REFUSED" and the error when the search refuses the session.
SEARCH_ON_AN_ORDINARY_SESSION = (
    "import numpy as np\n"
    "from pyspark.sql import SparkSession\n"
    "from sklearn.linear_model import Ridge\n"
    "from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper\n"
    "if __name__ == '__main__':\n"
    "    spark = SparkSession.builder.master('local[1]').getOrCreate()\n"
    "    p = PathSweeper()\n"
    "    p.set_stages([[('ridge', Ridge())]])\n"
    "    X = np.random.default_rng(0).normal(size=(30, 2))\n"
    "    try:\n"
    "        p.execute(X, X[:, 0], exectype='spark_node_complete_search')\n"
    "    except RuntimeError as error:\n"
    "        print('REFUSED', error)\n"
    "    spark.stop()\n")


def run_search_program(tmp_path, prelude, env):
    import subprocess
    import sys

    script = tmp_path / "run.py"
    script.write_text(prelude + SEARCH_ON_AN_ORDINARY_SESSION)
    out = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True, timeout=300,
                         cwd=tmp_path)
    assert "REFUSED" in out.stdout, out.stderr[-3000:]
    return out.stdout


def test_spark_workers_that_cannot_import_the_package_are_named(tmp_path):
    """A session made the ordinary way before PYSPARK_PYTHON named this environment's
    Python runs its workers on another interpreter: the search says so before it starts."""
    import os
    import shutil
    import subprocess

    other = shutil.which("python3", path="/usr/bin:/bin")
    if other is None or subprocess.run([other, "-c", "import numpy"], capture_output=True).returncode == 0:
        pytest.skip("needs a system Python without numpy")
    env = dict(os.environ, PYSPARK_PYTHON=other)
    env.pop("PYSPARK_DRIVER_PYTHON", None)
    out = run_search_program(tmp_path, "", env)
    assert "Py4JJavaError" not in out and "PYSPARK_PYTHON" in out and other in out
    assert "Error" in out.split("worker Python:")[1]


def test_spark_workers_of_this_python_without_the_package_on_their_path_are_told_so(tmp_path):
    """A program that finds velmora through a path it added to sys.path itself: the workers
    run the same Python but do not inherit that path, and the search says how to give it."""
    import os
    import sys

    import velmora

    root = os.path.dirname(os.path.dirname(os.path.abspath(velmora.__file__)))
    env = dict(os.environ, PYSPARK_PYTHON=sys.executable)
    for name in ("PYSPARK_DRIVER_PYTHON", "PYTHONPATH"):
        env.pop(name, None)
    import subprocess

    plain = subprocess.run([sys.executable, "-c", "import velmora"], env=env, cwd=tmp_path, capture_output=True)
    if plain.returncode == 0:
        pytest.skip("velmora is installed for this Python, so its workers import it without the added path")
    out = run_search_program(tmp_path, f"import sys\nsys.path.insert(0, {root!r})\n", env)
    assert "they run this program's Python" in out and f"set PYTHONPATH to {root}" in out


# ---------------------------------------------------------------- paths a budget did not reach

@pytest.fixture
def shipped_marked_steps(marked_steps_module, spark_context):
    """The marked steps, shipped to Spark's workers as a program ships its own steps."""
    if "sweep_marks.py" not in {f.rsplit("/", 1)[-1] for f in spark_context.listFiles}:
        spark_context.addPyFile(marked_steps_module.__file__)
    return marked_steps_module


@pytest.mark.parametrize("graphtype, exectype, kind", [
    (1, "spark_node_complete_search", "MarkedRegressor"),
    (2, "spark_node", "MarkedTransformer"),
])
def test_spark_runs_tell_unreached_paths_from_failed_ones(spark_context, shipped_marked_steps, budget_paths,
                                                          regression_data, tmp_path, graphtype, exectype, kind):
    marks = tmp_path / "marks"
    marks.mkdir()
    p = PathSweeper(graphtype=graphtype)
    # Two slow steps fill the two executor slots past the budget: the tasks of the steps
    # after them start too late (the functional run) or are never sent (the search's second wave).
    # The budget leaves a busy machine seconds to start Spark's Python workers, and a slow
    # step, which starts after the search does, holds its slot longer than the budget at
    # its first fit, so that it ends after the deadline however late it started.
    budget = 0.08  # minutes
    p.set_stages(budget_paths.stages(shipped_marked_steps, marks, "exhaustive", kind=kind, slow=0.0,
                                     hold=budget * 60 + 0.5))
    X, y = regression_data
    run = {"X": X} if graphtype == 2 else {"X": X, "y": y}
    p.execute(**run, exectype=exectype, total_execution_time=budget, max_eval_time_minute=budget)
    budget_paths.check(p, marks, scored=graphtype != 2)


# ---------------------------------------------------------------- clean-up after a failure

@pytest.mark.parametrize("graphtype, exectype", [(1, "spark_node_complete_search"), (2, "spark_node")])
def test_a_failing_clean_up_does_not_hide_the_error(spark_context, regression_data, monkeypatch, caplog, graphtype,
                                                    exectype):
    # Spark stopped in the middle of a run: the job fails, and releasing the broadcast data
    # fails too (a NullPointerException once the context is gone); the job's error is raised.
    from pyspark import SparkContext
    from pyspark.broadcast import Broadcast

    def cancelled(*args, **kwargs):
        raise RuntimeError("Job 1 cancelled because SparkContext was shut down")

    def gone(*args, **kwargs):
        raise RuntimeError("calling o50.unpersist: java.lang.NullPointerException")

    monkeypatch.setattr(path_sweeper, "_spark_workers_checked", {spark_context.applicationId})
    monkeypatch.setattr(SparkContext, "parallelize", cancelled)
    monkeypatch.setattr(Broadcast, "unpersist", gone)
    p = PathSweeper(graphtype=graphtype)
    p.set_stages([[("standardscaler", StandardScaler())], [("pca2", PCA(2))]])
    with caplog.at_level(logging.WARNING), pytest.raises(RuntimeError, match="SparkContext was shut down") as caught:
        p.execute(*regression_data, exectype=exectype)
    assert "NullPointerException" in "".join(getattr(caught.value, "__notes__", []))
    assert "NullPointerException" in caplog.text and "releasing the broadcast data" in caplog.text


@pytest.mark.parametrize("failure, workers_blamed", [
    ("Job 0 cancelled because SparkContext was shut down", False),  # spark.stop() from another thread
    ("Cannot call methods on a stopped SparkContext.", False),
    ("Cannot run program \"/no/such/python\": error=2, No such file or directory", True),
])
def test_a_context_stopped_under_the_worker_check_is_not_blamed_on_the_workers(
        spark_context, regression_data, monkeypatch, failure, workers_blamed):
    # The check of Spark's Python workers fails when its job fails; a job cancelled because
    # the context was stopped says nothing of what the workers can import.
    from pyspark import SparkContext

    def failing(*args, **kwargs):
        raise RuntimeError(failure)

    monkeypatch.setattr(path_sweeper, "_spark_workers_checked", set())
    monkeypatch.setattr(SparkContext, "parallelize", failing)
    p = PathSweeper()
    p.set_stages([[("standardscaler", StandardScaler())], [("pca2", PCA(2))]])
    with pytest.raises(RuntimeError) as caught:
        p.execute(*regression_data, exectype="spark_node_complete_search")
    assert failure in str(caught.value)
    assert ("cannot import velmora" in str(caught.value)) == workers_blamed, str(caught.value)


# ---------------------------------------------------------------- which master a search runs on

def test_a_search_says_when_the_entry_names_a_master_it_does_not_use(spark_context, small_dag, regression_data,
                                                                      caplog):
    p = PathSweeper()
    p.set_stages([small_dag[0], small_dag[1][:1]])
    p.set_environment_config({"SparkConf": {"master": "spark://cluster.invalid:7077"}})
    with caplog.at_level(logging.WARNING, logger=path_sweeper.LOGGER.name):
        p.execute(*regression_data, exectype="spark_node_complete_search")
    assert "spark://cluster.invalid:7077" in caplog.text and spark_context.master in caplog.text


def test_the_child_takes_the_settings_of_the_callers_context_but_not_its_application():
    settings = [("spark.master", "spark://10.1.2.3:7077"), ("spark.app.id", "app-20260101-0001"),
                ("spark.app.name", "mine"), ("spark.driver.port", "40123"), ("spark.executor.id", "driver"),
                ("spark.app.startTime", "1767225600000"), ("spark.executor.memory", "2g"),
                ("spark.driver.host", "10.1.2.4")]
    assert path_sweeper._child_spark_settings(settings) == [
        ("spark.master", "spark://10.1.2.3:7077"), ("spark.app.name", "mine"), ("spark.executor.memory", "2g"),
        ("spark.driver.host", "10.1.2.4")]


# A program whose session carries a setting of its own (an environment variable for the
# executors) runs an asynchronous Spark search: the child's Spark must carry it too.
ASYNC_ON_THE_CALLERS_SESSION = """
import json, os, sys
os.environ["PYSPARK_PYTHON"] = sys.executable
import numpy as np
from pyspark.sql import SparkSession
from sweep_marks import MarkedRegressor
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper

if __name__ == "__main__":
    spark = (SparkSession.builder.master("local[1]").appName("caller")
             .config("spark.ui.enabled", "false").config("spark.driver.host", "127.0.0.1")
             .config("spark.driver.bindAddress", "127.0.0.1")
             .config("spark.executorEnv.VELMORA_SWEEP_MARK", "from-the-caller").getOrCreate())
    X = np.random.default_rng(0).normal(size=(30, 2))
    p = PathSweeper()
    p.set_stages([[("marked", MarkedRegressor(name="marked", marks=sys.argv[1]))]])
    p.execute_async(X, X[:, 0], exectype="spark_node_complete_search")
    result = p.get_result(block=True)
    while not (isinstance(result, tuple) and len(result) == 2):
        result = p.get_result(block=True)
    print(json.dumps({"mark": result[0].steps[-1][1].env_mark_}))
    spark.stop()
"""


def test_an_asynchronous_spark_search_runs_on_the_callers_session_settings(marked_steps_module, tmp_path):
    import json
    import os
    import subprocess
    import sys

    script = tmp_path / "run.py"
    script.write_text(ASYNC_ON_THE_CALLERS_SESSION)
    where = os.path.dirname(marked_steps_module.__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([where, os.environ.get("PYTHONPATH", "")]))
    env.pop("PYSPARK_DRIVER_PYTHON", None)
    out = subprocess.run([sys.executable, str(script), str(tmp_path)], env=env, capture_output=True, text=True,
                         timeout=300, cwd=tmp_path)
    assert out.returncode == 0, out.stderr[-3000:]
    assert json.loads(out.stdout.strip().splitlines()[-1]) == {"mark": "from-the-caller"}, out.stderr[-3000:]


# ---------------------------------------------------------------- files added with addPyFile

SHIPPED_STEPS = '''
import os

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


class ShippedMean(BaseEstimator, RegressorMixin):
    """The mean of y, shifted by the numbers read from what addFile added: shift.txt of a
    folder, or a file itself (`folder`: one name or a tuple of names)."""
    def __init__(self, folder=None):
        self.folder = folder

    def fit(self, X, y):
        shift = 0.0
        if self.folder:
            from pyspark import SparkFiles

            for name in (self.folder,) if isinstance(self.folder, str) else self.folder:
                path = SparkFiles.get(name)
                if os.path.isdir(path):
                    path = os.path.join(path, "shift.txt")
                with open(path) as f:
                    shift += float(f.read())
        self.mean_ = float(np.mean(y)) + shift
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)
'''


@pytest.fixture
def shipped_module(spark_context, tmp_path):
    """A module of custom steps that only addPyFile brings to Spark's workers: it is on no
    path of this process's environment (the workers' PYTHONPATH)."""
    import importlib
    import sys

    where = tmp_path / "shipped"
    where.mkdir()
    (where / "shipped_mean_steps.py").write_text(SHIPPED_STEPS)
    spark_context.addPyFile(str(where / "shipped_mean_steps.py"))
    # This process finds it as the program would (on a cluster, in the driver's copy among
    # its Spark files); so does the child of the asynchronous run, which takes this sys.path.
    sys.path.insert(0, str(where))
    try:
        yield importlib.import_module("shipped_mean_steps")
    finally:
        sys.path.remove(str(where))
        sys.modules.pop("shipped_mean_steps", None)


def asynchronous_search_of(step, X, y):
    """The (best path, score) of an asynchronous Spark search over the one step."""
    p = PathSweeper()
    p.set_stages([[("shipped", step)]])
    p.execute_async(X, y, exectype="spark_node_complete_search")
    result = p.get_result(block=True)
    while not (isinstance(result, tuple) and len(result) == 2):
        result = p.get_result(block=True)
    return result


def test_an_asynchronous_spark_search_ships_the_files_added_with_addpyfile(shipped_module, spark_context,
                                                                           regression_data, tmp_path):
    # with a folder of data added with addFile(recursive=True), which the step reads
    tables = tmp_path / "shipped_tables"
    tables.mkdir()
    (tables / "shift.txt").write_text("2.5")
    spark_context.addFile(str(tables), recursive=True)
    X, y = regression_data
    best, score = asynchronous_search_of(shipped_module.ShippedMean(folder="shipped_tables"), X, y)
    assert type(best.steps[-1][1]).__name__ == "ShippedMean" and np.isfinite(score)
    assert best.steps[-1][1].mean_ == pytest.approx(float(np.mean(y)) + 2.5)


def test_the_child_takes_the_files_the_callers_context_added(tmp_path):
    # On a cluster, files added from the driver's disk are served by the driver (spark://);
    # the driver keeps a copy of each among its own files, but an archive only unpacked.
    root = tmp_path / "userFiles"
    root.mkdir()
    for name in ("my_steps.py", "deps.zip", "table.csv"):
        (root / name).write_text("x")
    served = "spark://10.1.2.4:40123/files/"
    files = [served + "my_steps.py", served + "deps.zip", served + "table.csv", served + "gone.py",
             "file:/home/me/extra.py", "hdfs://nn:8020/libs/more.zip", "local:/opt/shared/lib.py"]
    archives = [served + "env.tar.gz#env", "hdfs://nn:8020/envs/other.tgz#other"]
    added, unreachable = path_sweeper._child_spark_files(files, archives, ["deps.zip", "more.zip"], str(root))
    assert added == [("pyfile", str(root / "my_steps.py"), True), ("pyfile", str(root / "deps.zip"), True),
                     ("file", str(root / "table.csv"), True), ("pyfile", "file:/home/me/extra.py", False),
                     ("pyfile", "hdfs://nn:8020/libs/more.zip", False), ("pyfile", "local:/opt/shared/lib.py", False),
                     ("archive", "hdfs://nn:8020/envs/other.tgz#other", False)]
    assert unreachable == [served + "gone.py", served + "env.tar.gz#env"]


# case: (the name a file or folder has on disk, as Spark lists it when its driver serves it)
SERVED_NAMES = {
    "a space": ("my shift.txt", "my%20shift.txt"),
    "an accent, escaped": ("données.csv", "donn%C3%A9es.csv"),
    "an accent, as it is": ("données.csv", "données.csv"),
    "a percent sign": ("100%.txt", "100%25.txt"),
    "a hash": ("take#2.txt", "take%232.txt"),
}


@pytest.mark.parametrize("case", sorted(SERVED_NAMES))
def test_the_child_takes_a_served_file_whose_name_spark_escapes(tmp_path, case):
    """Spark lists a file its driver serves under its URI, escaped ("my%20shift.txt"); the
    driver keeps its copy under the name itself ("my shift.txt")."""
    name, listed = SERVED_NAMES[case]
    root = tmp_path / "userFiles"
    root.mkdir()
    (root / name).write_text("2.5")
    (root / "plain.txt").write_text("1")
    served = "spark://10.1.2.4:40123/files/"
    added, unreachable = path_sweeper._child_spark_files([served + listed, served + "plain.txt"], [], [], str(root))
    assert (added, unreachable) == ([("file", str(root / name), True), ("file", str(root / "plain.txt"), True)], [])


def test_an_asynchronous_spark_search_takes_every_file_and_folder_the_driver_added(shipped_module, spark_context,
                                                                                  regression_data, tmp_path):
    """Spark lists a folder with a trailing slash (file:/.../lookups/) and escapes a space
    (my%20tables): after other folders were added, the search's application still adds
    each folder as a folder again and each file as any other, and its step reads them all."""
    shifts = {"lookups": 2.0, "my tables": -1.5, "my shift.txt": 0.25}
    for name, shift in shifts.items():
        if name.endswith(".txt"):
            (tmp_path / name).write_text(str(shift))
            spark_context.addFile(str(tmp_path / name))
        else:
            (tmp_path / name).mkdir()
            (tmp_path / name / "shift.txt").write_text(str(shift))
            spark_context.addFile(str(tmp_path / name), recursive=True)
    X, y = regression_data
    best, score = asynchronous_search_of(shipped_module.ShippedMean(folder=tuple(shifts)), X, y)
    assert np.isfinite(score)
    assert best.steps[-1][1].mean_ == pytest.approx(float(np.mean(y)) + sum(shifts.values()))


def test_an_asynchronous_spark_search_refuses_what_its_application_cannot_take(spark_context, small_dag,
                                                                                 regression_data, monkeypatch):
    from pyspark import SparkContext

    archive = "spark://127.0.0.1:40123/files/env.tar.gz#env"
    monkeypatch.setattr(SparkContext, "listArchives", property(lambda sc: [archive]))
    p = PathSweeper()
    p.set_stages([small_dag[0], small_dag[1][:1]])
    with pytest.raises(ValueError, match="spark.archives") as refused:
        p.execute_async(*regression_data, exectype="spark_node_complete_search")
    assert archive in str(refused.value)
    with pytest.raises(RuntimeError, match="failed to start"):
        p.get_result()
