"""Child process of the robustness suite: runs hostile calls one after another.

Usage: python _hostile_worker.py PLAN RESULTS START MEM_MB
   or: python _hostile_worker.py --serve

PLAN is a JSON list of calls ``[target, spec]``; the worker runs them from index START
on and writes one line per call to RESULTS before it starts it ("start <i>") and when it
is done ("ok <i>", or a failure: "memory <i> <text>", "binding <i> <text>", "changed <i>
<text>"), flushing each line, so that the parent knows which call was running when the
process died or stopped answering.

With --serve the process is a fork server: it imports the libraries that nearly every
run needs (numpy, pandas, scipy, scikit-learn) once, then reads one request a line from
its standard input (a JSON object: the four arguments above, the working folder, a file
for the run's standard error and a file for its process id and exit status) and forks a
fresh worker process for each, so that a run starts in milliseconds instead of paying the
interpreter's start and those imports again.  Each worker is still a process of its own
(its memory cap, its crash or hang, its changes to global state end with it); the server
writes "pid <pid>" to the status file when the worker runs and "exit <code>" (negative:
the signal that ended it, as subprocess reports it) when it has ended.

Besides dying, a call fails when it raises an exception whose text is the binding layer's
rather than a message for the user, and when it changes an array, frame, series, list or
dict it was given (each is compared with a deep copy taken before the call, whether the
call returned or raised).
"""

import copy
import importlib
import json
import os
import re
import resource
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_values  # noqa: E402


def resolve(target):
    module_name, _, qual = target.partition(":")
    obj = importlib.import_module(module_name)
    owner = None
    for part in qual.split("."):
        owner = obj
        obj = getattr(obj, part)
    return owner, obj


# Texts of the binding layer: an exception that carries one reports an internal fault (a
# null or unconvertible object handed to a Python call), never a clear error for the user.
BINDING_TEXTS = ("Unable to convert call argument", "PYBIND11_DETAILED_ERROR_MESSAGES", "error_already_set",
                 "Internal error")


# An AttributeError for one of our private attributes (a leading underscore) read off a
# value the caller gave (an array, a list, a frame, a number, a text, None) says how the
# code failed, not what the caller should pass: a plain array handed where an engine
# series is expected, say, must be refused with a TypeError saying what to pass.
PLAIN_TYPES = ("numpy.ndarray", "list", "tuple", "dict", "DataFrame", "Series", "int", "float", "str", "bytes",
               "NoneType", "bool", "numpy.float64", "numpy.int64", "object", "complex", "set", "range")
PRIVATE_ATTRIBUTE = re.compile(r"^'(%s)' object has no attribute '_[A-Za-z]\w*'$" % "|".join(
    re.escape(t) for t in PLAIN_TYPES))


def binding_text(exc):
    text = str(exc)
    if isinstance(exc, AttributeError) and PRIVATE_ATTRIBUTE.match(text):
        return text
    return next((t for t in BINDING_TEXTS if t in text), None)


def returned_text(result):
    """A binding-layer text that a call hands back as its message (a text, or a text value
    of a result dictionary such as {"error": ...}), or None."""
    texts = [result] if isinstance(result, str) else [v for v in result.values() if isinstance(v, str)] \
        if isinstance(result, dict) else []
    return next((t for t in texts if any(b in t for b in BINDING_TEXTS)), None)


def watched(args, kwargs, of=""):
    """(label, value, deep copy) of every argument whose contents a call could change."""
    import pandas as pd

    kinds = (np.ndarray, list, dict, pd.DataFrame, pd.Series)
    labelled = [(f"argument {i}{of}", v) for i, v in enumerate(args)] + [(f"argument {k!r}{of}", v)
                                                                            for k, v in kwargs.items()]
    return [(label, v, copy.deepcopy(v)) for label, v in labelled if isinstance(v, kinds)]


def same(a, b):
    """Whether a value still equals the copy taken before the call (NaN equals NaN)."""
    import pandas as pd

    if type(a) is not type(b):
        return False
    if isinstance(a, pd.DataFrame):
        return (a.columns.equals(b.columns) and a.index.equals(b.index) and list(a.dtypes) == list(b.dtypes)
                and a.equals(b))
    if isinstance(a, pd.Series):
        return same(a.name, b.name) and a.index.equals(b.index) and a.dtype == b.dtype and a.equals(b)
    if isinstance(a, np.ndarray):
        if a.shape != b.shape or a.dtype != b.dtype:
            return False
        if a.dtype == object:
            return all(same(x, y) for x, y in zip(a.ravel(), b.ravel()))
        try:
            return bool(np.array_equal(a, b, equal_nan=True))
        except TypeError:  # no NaN in this dtype
            return bool(np.array_equal(a, b))
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and a != a:
        return b != b
    if type(a) is object:  # a fresh object() (its copy is another object)
        return True
    try:
        return bool(a == b)
    except Exception:
        return repr(a) == repr(b)


def run_call(target, spec):
    """Runs one call; returns its failures as "binding <text>" and/or "changed <text>", or None.

    A "method|fit" call first fits the fresh instance on an ordinary table, a "call|fit"
    call (a class) fits the instance it made; such a fit may fail like any call, but it too
    must neither raise a binding-layer text nor change the table."""
    failures, kept = [], []

    def check(exc):
        if binding_text(exc):
            failures.append("binding " + f"{type(exc).__name__}: {exc}"[:300])

    def fit(instance):
        table = [hostile_values.make("float_matrix"), hostile_values.make("long_series")]
        kept.extend(watched(table, {}, " of fit"))
        instance.fit(*table)

    try:
        kind, _, then = spec["kind"].partition("|")
        owner, fn = resolve(target)
        args = [hostile_values.make(v) for v in spec["args"]]
        kwargs = {k: hostile_values.make(v) for k, v in spec["kwargs"].items()}
        if kind == "method":
            instance = owner()
            if then == "fit" and hasattr(instance, "fit"):
                try:
                    fit(instance)
                except MemoryError:
                    raise
                except (Exception, SystemExit) as e:  # the method still runs, on the unfitted instance
                    check(e)
            fn = getattr(instance, target.rsplit(".", 1)[1])
        kept.extend(watched(args, kwargs))
        result = fn(*args, **kwargs)
        returned = returned_text(result)
        if returned:
            failures.append("binding returned " + returned[:300])
        if kind == "call" and then == "fit":
            fit(result)
    except MemoryError:
        raise
    except (Exception, SystemExit) as e:  # an ordinary exception (or a CLI's exit) is a pass
        check(e)
    changed = [label for label, value, before in kept if not same(value, before)]
    if changed:
        failures.append("changed " + ", ".join(changed))
    return "; ".join(failures) or None


def run(plan_path, results_path, start, mem_mb):
    # AddressSanitizer reserves terabytes of shadow address space, so under it (tools/sanitize)
    # the cap is ASan's own max_allocation_size_mb / hard_rss_limit_mb instead.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (mem_mb << 20, mem_mb << 20))
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    with open(plan_path) as f:
        plan = json.load(f)
    devnull = os.open(os.devnull, os.O_WRONLY)
    with open(results_path, "a", buffering=1) as out:
        for i in range(start, len(plan)):
            target, spec = plan[i]
            out.write(f"start {i}\n")
            out.flush()
            # the calls' own printing and logging stay out of the report
            saved = os.dup(1), os.dup(2)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            try:
                status = run_call(target, spec) or "ok"
            except MemoryError as e:
                status = "memory " + repr(e)[:200]
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os.dup2(saved[0], 1)
                os.dup2(saved[1], 2)
                os.close(saved[0])
                os.close(saved[1])
            status = status.replace("\n", " ")
            out.write(f"{status.split(' ')[0]} {i} {status.partition(' ')[2]}\n")
            out.flush()


# What nearly every run imports (the values are numpy and pandas objects, and most modules
# reach scipy and scikit-learn): imported once by the fork server.  No thread is running
# when it forks (the parent sets OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and MKL_NUM_THREADS).
PRELOAD = ("pandas", "scipy.linalg", "scipy.stats", "scipy.optimize", "scipy.sparse", "joblib", "sklearn.base",
           "sklearn.utils.validation", "sklearn.linear_model", "sklearn.ensemble", "sklearn.pipeline",
           "sklearn.preprocessing", "sklearn.model_selection")


def write_status(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def serve():
    for name in PRELOAD:
        importlib.import_module(name)
    null = os.open(os.devnull, os.O_RDWR)
    for line in sys.stdin:
        request = json.loads(line)
        args = [request["plan"], request["results"], str(request["start"]), str(request["mem_mb"])]
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            code = 0
            try:
                os.dup2(null, 0)
                os.dup2(null, 1)
                err = os.open(request["stderr"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(err, 2)
                os.close(err)
                os.chdir(request["cwd"])
                os.environ.clear()
                os.environ.update(request["env"])
                sys.argv = [os.path.abspath(__file__), *args]
                run(request["plan"], request["results"], int(request["start"]), int(request["mem_mb"]))
            except SystemExit as e:
                code = 0 if e.code is None else e.code if isinstance(e.code, int) else 1
            except BaseException:
                import traceback

                traceback.print_exc()
                code = 1
            finally:
                try:
                    sys.stdout.flush()
                    sys.stderr.flush()
                finally:
                    os._exit(code)
        write_status(request["status"], f"pid {pid}\n")
        _, status = os.waitpid(pid, 0)
        write_status(request["status"], f"pid {pid}\nexit {os.waitstatus_to_exitcode(status)}\n")


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
        return
    plan_path, results_path, start, mem_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    run(plan_path, results_path, start, mem_mb)


if __name__ == "__main__":
    main()
