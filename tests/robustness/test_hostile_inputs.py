"""Every public function, class, constructor and method of every built module, called with
hostile values in child processes under a memory cap and a time budget.

A call passes when it returns or raises an ordinary Python exception.  A crash (the child
dies of a signal), a hang (no answer within the per-call budget) or a MemoryError for
these small inputs fails, naming the call; so does an exception whose text is the binding
layer's ("Unable to convert call argument" ...: an internal fault, never a clear error for
the user) or a result that hands such a text back as its message, and a call that changes an array, frame, series, list or dict it was given
(unless it is on MUTATES, with the reason).  Besides the hostile values, every callable is
also given ordinary data (a small float table, a frame with a time column, a frame of
floats, a frame of floats with runs of gaps; a method of an estimator after fitting it), so
that the checks reach past the first argument check (and gap fillers fill).  The
targets are found by walking the installed package, so modules that land later join by
themselves; the value combinations are sampled with a fixed seed and bounded per target.
"""

import atexit
import enum
import importlib
import inspect
import json
import os
import pkgutil
import random
import signal
import subprocess
import sys
import tempfile
import time
import zlib

import pytest

import velmora

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile_values  # noqa: E402

SEED = 20261214
CALLS_PER_TARGET = 10  # sampled argument combinations per function, constructor or method: at least
MAX_CALLS_PER_TARGET = 30  # ... and two per parameter up to this
CALL_BUDGET = 20.0  # seconds a single call may take before it counts as a hang
MEMORY_MB = 6144  # address-space cap of a child process (the imports alone take ~2 GB)

# Whole modules whose callables legitimately do long or outside work.
SKIP_MODULES = {
    "velmora.deps.zarn.pipeline.execution_types.zarn_spark_search": "starts a local Spark (a JVM) without a context",
    "velmora.deps.zarn.pipeline.execution_types.exploration.zarn_spark_transform":
        "starts a local Spark (a JVM) without a context",
    "velmora.deps.sesko.data_structures.cross_language.HostBatchProvider":
        "loading it starts a JVM; tests/deps/sesko/test_host_batch_provider.py runs it on a real one",
}

# Callables (module:qualname, or a prefix ending in ".") that legitimately do long work or
# touch the outside world; each with the reason.
SKIP = {
    "velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.alert_window_export:main":
        "the export program: parses a command line, reads alert files and writes the feature files",
    "velmora._console:surge_console": "the anomaly runner's command line: parses the process's arguments and runs",
    "velmora._console:alert_window_export": "the export program's command line: parses the process's arguments and "
    "writes the feature files",
    "velmora.deps.marlo_ts.toolkit.spark_session:local_session": "starts a local Spark (a JVM); the conversion tests "
    "run it once",
    "velmora.deps.marlo_ts.data_model.timeseries:MultiTimeSeries.as_spark": "starts a local Spark (a JVM)",
    "velmora.deps.sesko.data_structures.context:start_jvm": "starts a JVM (javac, JPype)",
    "velmora.deps.sesko.data_structures.context:java_classes": "compiles the engine's Java sources with javac",
}

# Known findings not yet mended: "module:qualname" -> reason (the calls still run; a
# failure of these is expected).
XFAIL = {}

# Callables that change an argument by design: "module:qualname" -> what they change.  The
# argument check is not applied to them (the other checks are).
MUTATES = {
    "velmora.utils.frame_aide:FrameAide.process_data":
        "prepares the caller's frame in place (timestamps parsed, rows without one dropped) and appends its warnings "
        "to the caller's list",
    "velmora.utils.frame_aide:FrameAide.process_data_by_time_col":
        "parses the timestamps of the caller's frames in place and appends its warnings to the caller's list",
    "velmora.utils.frame_aide:FrameAide.parse_time_col":
        "parses the timestamp column of the caller's frame in place and drops the rows without one",
    "velmora.utils.frame_aide:FrameAide.str2float": "converts the caller's text columns of numbers in place",
    "velmora.utils.reserve_cut:make_holdout_split":
        "runs the data preparation, which parses the timestamps of the caller's frame in place",
    "velmora.tolmar.cadence_kit:CadenceKit.get_bats_init_samples": "sorts the caller's season lengths in place",
}

SIZE_WORDS = ("num", "n_", "size", "count", "order", "lag", "max", "min", "bins", "window", "len", "degree",
              "depth", "k", "m", "r", "q", "level", "mom", "quantile", "period", "width", "step", "chunk")
# ... and the words that make a size-like name anywhere in it
SIZE_PARTS = ("lookback", "window", "_win", "ratio", "size", "count")
BESIDE_DATA_CALLS = 10  # at most, per target: hostile values beside ordinary data
REALISTIC_CALLS = 5  # at most, per target: each kind of ordinary data, then all data arguments a table


def public(name):
    return not name.startswith("_")


def discover_modules():
    names = []
    for info in pkgutil.walk_packages(velmora.__path__, prefix="velmora."):
        if any(part.startswith("_") and not part.startswith("__") for part in info.name.split(".")[1:-1]):
            continue
        names.append(info.name)
    return sorted(names)


def skipped(target):
    for key, reason in SKIP.items():
        if target == key or (key.endswith(".") and target.startswith(key)) or target.startswith(key + "."):
            return reason
    return None


def parameters(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    return [p for p in sig.parameters.values() if p.name not in ("self", "cls")]


def targets_of(module_name):
    """(target, kind, params) of every public callable defined in the module."""
    try:
        mod = importlib.import_module(module_name)
    except Exception:  # a module that cannot be imported is the import tests' business
        return []
    out = []
    for name, obj in sorted(vars(mod).items()):
        if not public(name) or getattr(obj, "__module__", None) != module_name:
            continue
        target = f"{module_name}:{name}"
        if inspect.isclass(obj):
            params = parameters(obj)
            if params is not None:
                # an estimator is also fitted, so that its settings are used
                out.append((target, "call|fit" if callable(getattr(obj, "fit", None)) else "call", params))
            for mname, member in sorted(vars(obj).items()):
                if not public(mname):
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    params = parameters(getattr(obj, mname))
                    kind = "call"
                elif callable(member) and not inspect.isclass(member):
                    params = parameters(member)
                    kind = "method"
                else:
                    continue
                if params is not None:
                    out.append((f"{target}.{mname}", kind, params))
        elif callable(obj):
            params = parameters(obj)
            if params is not None:
                out.append((target, "call", params))
    return out


def arguments(plain, values, kind):
    """A call giving `values` (parameter name -> value name) to the named parameters:
    positionally when the parameter is required, by keyword otherwise."""
    args, kwargs = [], {}
    for q in plain:
        if q.name not in values:
            continue
        if q.kind == q.KEYWORD_ONLY or q.default is not q.empty:
            kwargs[q.name] = values[q.name]
        else:
            args.append(values[q.name])
    return {"kind": kind, "args": args, "kwargs": kwargs}


def pool_of(p, rng):
    name = p.name.lower()
    if isinstance(p.default, enum.Enum) and rng.random() < 0.7:
        return hostile_values.CHOICES
    sizeish = any(name == w or name.startswith(w) for w in SIZE_WORDS) or any(w in name for w in SIZE_PARTS)
    return hostile_values.SIZES if sizeish and rng.random() < 0.7 else hostile_values.ALL


def first_values(p):
    """The hostile values a parameter gets first, whatever the draws: text instead of an
    enumeration member, text or a list for a window, text for a ratio."""
    name = p.name.lower()
    if isinstance(p.default, enum.Enum):
        return ["member_text"]
    if "lookback" in name or "_win" in name or name.startswith("win"):
        return ["number_text", "one_list"]
    if "ratio" in name or "fraction" in name:
        return ["ratio_text"]
    return []


# Column arguments that go with the frame of the ordinary data: name fragment -> value.
COLUMN_ARGUMENTS = (("time_col", "time_name"), ("timestamp_col", "time_name"), ("feature_col", "feature_names"),
                    ("target_col", "target_names"))


def frame_columns(plain):
    out = {}
    for q in plain:
        value = next((v for w, v in COLUMN_ARGUMENTS if w in q.name.lower()), None)
        if value:
            out[q.name] = value
    return out


def sample_calls(target, kind, params, rng):
    """Argument combinations: every parameter in turn gets hostile values while the
    required others hold an ordinary series; then the data arguments (the required ones, or
    else the first) get ordinary data; where the callable takes column names, the
    parameters with a first value get it once more beside the frame and its columns."""
    plain = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
    if not plain:
        return [{"kind": kind, "args": [], "kwargs": {}}]
    required = {q.name: "series" for q in plain if q.default is q.empty}
    calls = []
    firsts = {p.name: first_values(p) for p in plain}
    for i in range(max(CALLS_PER_TARGET, min(2 * len(plain), MAX_CALLS_PER_TARGET))):
        p = plain[i % len(plain)]
        value = firsts[p.name].pop(0) if firsts[p.name] else rng.choice(pool_of(p, rng))
        fitted = kind if value not in hostile_values.HUGE else kind.partition("|")[0]
        calls.append(arguments(plain, required | {p.name: value}, fitted))

    columns = frame_columns(plain)
    data = [q.name for q in plain if q.name in required and q.name not in columns] or [plain[0].name]
    ordinary = "method|fit" if kind == "method" and not target.endswith(".fit") else kind
    base = {name: "long_series" for name in required}
    realistic = [base | {data[0]: "float_matrix"}, base | columns | {data[0]: "time_frame"},
                 base | {data[0]: "float_frame"}, base | {data[0]: "gap_frame"}]
    if len(data) > 1:
        realistic.append(base | {name: "float_matrix" for name in data})
    calls += [arguments(plain, values, ordinary) for values in realistic[:REALISTIC_CALLS]]
    # the other parameters, hostile in turn beside ordinary data (no count beyond any use:
    # with data that passes, such a count is real work)
    framed = base | columns | {name: "time_frame" for name in data} if columns else base | {data[0]: "float_matrix"}
    others = [p for p in plain if p.name not in framed]
    firsts = {p.name: first_values(p) for p in others}
    for i in range(min(len(others), BESIDE_DATA_CALLS) if required else 0):
        p = others[i % len(others)]
        value = firsts[p.name].pop(0) if firsts[p.name] else rng.choice(pool_of(p, rng))
        if value not in hostile_values.HUGE:
            calls.append(arguments(plain, framed | {p.name: value}, ordinary))
    if columns:
        calls += [arguments(plain, framed | {p.name: value}, kind) for p in others for value in firsts[p.name]]
    return calls


def plan_for(module_name):
    rng = random.Random(SEED ^ zlib.crc32(module_name.encode()))
    plan = []
    for target, kind, params in targets_of(module_name):
        if skipped(target):
            continue
        for spec in sample_calls(target, kind, params, rng):
            plan.append([target, spec])
    return plan


def describe(call):
    target, spec = call
    args = ", ".join(spec["args"] + [f"{k}={v}" for k, v in spec["kwargs"].items()])
    return f"{target}({args})"


# The worker's failure lines, as the report names them.
WHAT = {"memory": "MemoryError", "binding": "binding-layer error:", "changed": "changed its"}


class WorkerServer:
    """The fork server of the worker processes (``_hostile_worker.py --serve``): started at
    the first run of this test process, it imports the common libraries once and forks a
    fresh worker process for each run, so that a run starts in milliseconds."""

    def __init__(self):
        self.process = None
        self.log = None

    def request(self, **request):
        if self.process is None or self.process.poll() is not None:
            if self.log is None:
                self.log = tempfile.TemporaryFile()
                atexit.register(self.close)
            self.process = subprocess.Popen(
                [sys.executable, WORKER, "--serve"], env=worker_environment(), cwd=HERE, stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=self.log, text=True)
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def check(self):
        """Fails when the server has ended (it only ends when its input is closed)."""
        rc = self.process.poll()
        if rc is not None:
            self.log.seek(0)
            raise RuntimeError(f"the worker processes' fork server ended (exit {rc}): "
                               f"{self.log.read().decode(errors='replace')[-2000:]}")

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


WORKER = os.path.join(HERE, "_hostile_worker.py")
SERVER = WorkerServer()


def worker_environment():
    return dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")


def worker_status(path):
    """(pid, exit code) of a worker from its status file (None for what is not known yet)."""
    try:
        words = dict(line.split(" ", 1) for line in path.read_text().splitlines())
    except FileNotFoundError:
        return None, None
    return (int(words["pid"]) if "pid" in words else None), (int(words["exit"]) if "exit" in words else None)


def run_plan(plan, tmp_path, budget=CALL_BUDGET):
    """Runs the plan in worker processes; returns the failures as (call, what)."""
    plan_path = tmp_path / "plan.json"
    plan_path.write_text(json.dumps(plan))
    failures = []
    reported = set()
    start = 0
    while start < len(plan):
        results = tmp_path / f"results-{start}.txt"
        results.write_text("")
        status, stderr = tmp_path / f"status-{start}.txt", tmp_path / f"stderr-{start}.txt"
        SERVER.request(plan=str(plan_path), results=str(results), start=start, mem_mb=MEMORY_MB, cwd=str(tmp_path),
                       stderr=str(stderr), status=str(status), env=worker_environment())
        last_seen, last_change, current = 0, time.monotonic(), None
        while True:
            pid, rc = worker_status(status)
            text = results.read_text()
            if len(text) != last_seen:
                last_seen, last_change = len(text), time.monotonic()
            lines = text.splitlines()
            done = [ln for ln in lines if not ln.startswith("start ")]
            for ln in done:
                what, _, rest = ln.partition(" ")
                i, _, why = rest.partition(" ")
                if what in WHAT and int(i) not in reported:
                    reported.add(int(i))
                    failures.append((plan[int(i)], f"{WHAT[what]} {why}"))
            current = int(lines[-1].split()[1]) if lines and lines[-1].startswith("start ") else None
            if rc is not None:
                break
            if pid is not None and current is not None and time.monotonic() - last_change > budget:
                os.kill(pid, signal.SIGKILL)
                while worker_status(status)[1] is None:  # the server reaps it
                    SERVER.check()
                    time.sleep(0.01)
                rc = "hang"
                break
            SERVER.check()
            time.sleep(0.02)
        err = stderr.read_text(errors="replace")[-2000:] if stderr.exists() else ""
        if current is None:
            if rc not in (0, "hang"):
                failures.append((["<worker>", {"args": [], "kwargs": {}}], f"worker failed rc={rc}: {err}"))
            break
        what = f"hang (> {budget:.0f} s)" if rc == "hang" else f"crash (exit {rc}) {err[-400:]}"
        failures.append((plan[current], what))
        start = current + 1
    return failures


MODULES = discover_modules()


@pytest.mark.parametrize("module_name", MODULES)
def test_hostile_calls(module_name, tmp_path):
    if module_name in SKIP_MODULES:
        pytest.skip(SKIP_MODULES[module_name])
    plan = plan_for(module_name)
    if not plan:
        pytest.skip("no public callables")
    failures = [(c, w) for c, w in run_plan(plan, tmp_path) if not (c[0] in MUTATES and w.startswith("changed"))]
    unexpected = [(c, w) for c, w in failures if c[0] not in XFAIL]
    report = "\n".join(f"{describe(c)}: {w}" for c, w in unexpected)
    assert not unexpected, f"{len(unexpected)} hostile call(s) failed:\n{report}"
    if failures:
        pytest.xfail("; ".join(f"{describe(c)}: {XFAIL[c[0]]}" for c, _ in failures))


def test_the_harness_names_crashes_hangs_and_memory_errors(tmp_path):
    def call(target, *args):
        return [target, {"kind": "call", "args": list(args), "kwargs": {}}]

    plan = [call("os:getpid"), call("os:abort"), call("time:sleep", "long_wait"), call("bytearray", "huge"),
            call("math:sqrt", "minus_one")]
    plan[3][0] = "builtins:bytearray"
    failures = run_plan(plan, tmp_path, budget=3.0)
    found = {c[0]: w for c, w in failures}
    assert set(found) == {"os:abort", "time:sleep", "builtins:bytearray"}
    assert found["os:abort"].startswith("crash")
    assert found["time:sleep"].startswith("hang")
    assert found["builtins:bytearray"].startswith("MemoryError")


def test_the_harness_names_binding_errors_and_changed_arguments(tmp_path):
    def call(name, *args):
        return ["_harness_probes:" + name, {"kind": "call", "args": list(args), "kwargs": {}}]

    plan = [call("binding_error", "series"), call("error_result", "series"), call("clear_error", "series"),
            call("appends", "list"),
            call("writes", "float_matrix"), call("writes", "readonly"), call("drops_rows", "time_frame"),
            call("reads", "float_matrix", "time_frame"), call("reads", "nan_only", "dict"),
            call("fills_gaps", "gap_frame"), call("fills_gaps", "float_frame")]
    failures = run_plan(plan, tmp_path)
    found = {describe(c): w for c, w in failures}
    assert set(found) == {"_harness_probes:binding_error(series)", "_harness_probes:error_result(series)",
                          "_harness_probes:appends(list)",
                          "_harness_probes:writes(float_matrix)", "_harness_probes:drops_rows(time_frame)",
                          "_harness_probes:fills_gaps(gap_frame)"}
    assert found["_harness_probes:binding_error(series)"].startswith("binding-layer error: RuntimeError: Unable")
    assert found["_harness_probes:error_result(series)"].startswith(
        "binding-layer error: returned Error during training: Unable to convert")
    assert found["_harness_probes:appends(list)"] == "changed its argument 0"
    assert found["_harness_probes:drops_rows(time_frame)"] == "changed its argument 0"
    assert found["_harness_probes:fills_gaps(gap_frame)"] == "changed its argument 0"


def test_the_harness_fits_estimators_before_and_after(tmp_path):
    def call(target, kind, **kwargs):
        return ["_harness_probes:" + target, {"kind": kind, "args": [], "kwargs": kwargs}]

    plan = [call("CentresInPlace", "call|fit"), call("CentresInPlace.predict", "method|fit", X="float_matrix"),
            call("CentresInPlace", "call"), call("CentresInPlace.predict", "method", X="float_matrix"),
            call("RefusesItsSetting", "call|fit", scale="text"), call("RefusesItsSetting", "call|fit", scale="half")]
    found = {describe(c) + " " + c[1]["kind"]: w for c, w in run_plan(plan, tmp_path)}
    assert found == {"_harness_probes:CentresInPlace() call|fit": "changed its argument 0 of fit",
                     "_harness_probes:CentresInPlace.predict(X=float_matrix) method|fit": "changed its argument 0 of fit",
                     "_harness_probes:RefusesItsSetting(scale=text) call|fit":
                         found["_harness_probes:RefusesItsSetting(scale=text) call|fit"]}
    assert found["_harness_probes:RefusesItsSetting(scale=text) call|fit"].startswith("binding-layer error")
