"""Every public function, class, constructor and method of every built module, called with
hostile values in child processes under a memory cap and a time budget.

A call passes when it returns or raises an ordinary Python exception.  A crash (the child
dies of a signal), a hang (no answer within the per-call budget) or a MemoryError for
these small inputs fails, naming the call.  The targets are found by walking the
installed package, so modules that land later join by themselves; the value combinations
are sampled with a fixed seed and bounded per target.
"""

import importlib
import inspect
import json
import os
import pkgutil
import random
import subprocess
import sys
import time
import zlib

import pytest

import velmora

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile_values  # noqa: E402

SEED = 20261214
CALLS_PER_TARGET = 10  # sampled argument combinations per function, constructor or method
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
    "velmora.deps.marlo_ts.toolkit.spark_session:local_session": "starts a local Spark (a JVM); the conversion tests "
    "run it once",
    "velmora.deps.marlo_ts.data_model.timeseries:MultiTimeSeries.as_spark": "starts a local Spark (a JVM)",
    "velmora.deps.sesko.data_structures.context:start_jvm": "starts a JVM (javac, JPype)",
    "velmora.deps.sesko.data_structures.context:java_classes": "compiles the engine's Java sources with javac",
}

# Known findings not yet mended: "module:qualname" -> reason (the calls still run; a
# failure of these is expected).
XFAIL = {}

SIZE_WORDS = ("num", "n_", "size", "count", "order", "lag", "max", "min", "bins", "window", "len", "degree",
              "depth", "k", "m", "r", "q", "level", "mom", "quantile", "period", "width", "step", "chunk")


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
                out.append((target, "call", params))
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


def sample_calls(target, kind, params, rng):
    """Argument combinations: every parameter in turn gets hostile values while the
    required others hold an ordinary series."""
    plain = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
    if not plain:
        return [{"kind": kind, "args": [], "kwargs": {}}]
    calls = []
    for i in range(CALLS_PER_TARGET):
        p = plain[i % len(plain)]
        sizeish = any(p.name.lower() == w or p.name.lower().startswith(w) for w in SIZE_WORDS)
        pool = hostile_values.SIZES if sizeish and rng.random() < 0.7 else hostile_values.ALL
        value = rng.choice(pool)
        args, kwargs = [], {}
        for q in plain:
            v = value if q is p else ("series" if q.default is q.empty else None)
            if v is None:
                continue
            if q.kind == q.KEYWORD_ONLY:
                kwargs[q.name] = v
            elif q is p and q.default is not q.empty:
                kwargs[q.name] = v
            else:
                args.append(v)
        calls.append({"kind": kind, "args": args, "kwargs": kwargs})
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


def run_plan(plan, tmp_path, budget=CALL_BUDGET):
    """Runs the plan in child processes; returns the failures as (call, what)."""
    plan_path = tmp_path / "plan.json"
    plan_path.write_text(json.dumps(plan))
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    failures = []
    reported = set()
    start = 0
    while start < len(plan):
        results = tmp_path / f"results-{start}.txt"
        results.write_text("")
        child = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "_hostile_worker.py"), str(plan_path), str(results), str(start),
             str(MEMORY_MB)],
            env=env, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        last_seen, last_change, current = 0, time.monotonic(), None
        while True:
            rc = child.poll()
            text = results.read_text()
            if len(text) != last_seen:
                last_seen, last_change = len(text), time.monotonic()
            lines = text.splitlines()
            done = [ln for ln in lines if not ln.startswith("start ")]
            for ln in done:
                status, _, rest = ln.partition(" ")
                i, _, why = rest.partition(" ")
                if status == "memory" and int(i) not in reported:
                    reported.add(int(i))
                    failures.append((plan[int(i)], f"MemoryError {why}"))
            current = int(lines[-1].split()[1]) if lines and lines[-1].startswith("start ") else None
            if rc is not None:
                break
            if current is not None and time.monotonic() - last_change > budget:
                child.kill()
                child.wait()
                rc = "hang"
                break
            time.sleep(0.05)
        err = child.stderr.read().decode(errors="replace")[-2000:]
        child.stderr.close()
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
    failures = run_plan(plan, tmp_path)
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
