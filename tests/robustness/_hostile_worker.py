"""Child process of the robustness suite: runs hostile calls one after another.

Usage: python _hostile_worker.py PLAN RESULTS START MEM_MB

PLAN is a JSON list of calls ``[target, spec]``; the worker runs them from index START
on and writes one line per call to RESULTS before it starts it ("start <i>") and when it
is done ("ok <i>", "memory <i> <text>"), flushing each line, so that the parent knows
which call was running when the process died or stopped answering.
"""

import importlib
import json
import os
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


def run_call(target, spec):
    kind, _, _ = spec["kind"].partition("|")
    owner, fn = resolve(target)
    args = [hostile_values.make(v) for v in spec["args"]]
    kwargs = {k: hostile_values.make(v) for k, v in spec["kwargs"].items()}
    if kind == "method":
        instance = owner()
        fn = getattr(instance, target.rsplit(".", 1)[1])
    return fn(*args, **kwargs)


def main():
    plan_path, results_path, start, mem_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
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
                run_call(target, spec)
                status = "ok"
            except MemoryError as e:
                status = "memory " + repr(e)[:200].replace("\n", " ")
            except (Exception, SystemExit):  # an ordinary exception (or a CLI's exit) is a pass
                status = "ok"
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os.dup2(saved[0], 1)
                os.dup2(saved[1], 2)
                os.close(saved[0])
                os.close(saved[1])
            out.write(f"{status.split(' ')[0]} {i} {status.partition(' ')[2]}\n")
            out.flush()


if __name__ == "__main__":
    main()
