"""Cost of the anomaly runner's result (velmora.deps.zarn.time_series.surge_console) for a
window-based run (isolation forest, lookback 24, sliding scores, batch mode) on one
column of --rows rows (default 12,500 to 200,000, growing 4x).

Each row prints, best of --repeat:
  run s      the whole call with a result file (model, records and file)
  model s    the runner alone (fit and scores, no records)
  records s  the records built from the runner's scores: the wrapper with the runner's
             answer given, less the same with an answer of one row
  file s     the file front writing the finished result (surge_console with the result given)
  old s      the previous writer: json.dump streamed into the file (the pure-Python encoder,
             one write per piece)
  dumps s    json.dumps of the same result and one write
  old/file   old s / file s; file/dumps: file s / dumps s
  peak MB    peak memory of a whole call (tracemalloc, in a call of its own), and the
             windows' size (float64)

With --before PATH (a built copy of an earlier tree, such as /work/ref), the same rows are
measured in a child process importing velmora from PATH first, and a last table gives
earlier / this tree for the run, the records, the file and the peak memory.

    PYTHONPATH=. .venv/bin/python bench/surge_console_result.py
    PYTHONPATH=. .venv/bin/python bench/surge_console_result.py --before /work/ref
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import tracemalloc

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.deps.zarn.time_series import surge_console as sc
from velmora.deps.zarn.time_series.utils.types import (AnomalyAlgorithmType, AnomalyExecutionModeType,
                                                       AnomalyScoringPredictionType)

SETTINGS = dict(feature_columns=["sensor_1"], target_columns=["sensor_1"], time_column="Time",
                algorithm_type=AnomalyAlgorithmType.WINDOWAD, lookback_win=24,
                prediction_type=AnomalyScoringPredictionType.SLIDING,
                execution_mode=AnomalyExecutionModeType.BATCH)


COLUMNS = ("anomaly_score", "anomaly_threshold", "predictions", "timestamps")


def frame_of(n):
    rng = np.random.default_rng(0)
    stamps = pd.date_range("2020-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({"Time": stamps, "sensor_1": np.sin(np.arange(n) / 60.0) + 0.1 * rng.normal(size=n)})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, nargs="+", default=[12_500, 50_000, 200_000])
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--before", default=None)
    p.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.before:
        env = dict(os.environ, PYTHONPATH=a.before)
        args = [sys.executable, __file__, "--child", "--repeat", str(a.repeat), "--rows"] + [str(n) for n in a.rows]
        earlier = json.loads(subprocess.run(args, env=env, check=True, capture_output=True, text=True)
                             .stdout.strip().splitlines()[-1])
        print(f"earlier tree ({a.before}):")
        show(earlier)
        print("this tree:")
        now = measure(a)
        show(now)
        print(f"{'rows':>7s} {'run x':>7s} {'records x':>9s} {'file x':>7s} {'peak x':>7s}   (earlier / this tree)")
        for b, c in zip(earlier, now):
            print(f"{c['n']:7d} {b['run'] / c['run']:7.2f} {b['records'] / c['records']:9.2f} "
                  f"{b['file'] / c['file']:7.2f} {b['peak'] / c['peak']:7.2f}")
        return
    rows = measure(a)
    if a.child:
        print(json.dumps(rows))
    else:
        show(rows)


def show(rows):
    print(f"{'rows':>7s} {'run s':>7s} {'model s':>7s} {'records s':>9s} {'file s':>7s} {'old s':>7s} "
          f"{'dumps s':>7s} {'old/file':>8s} {'file/dumps':>10s} {'peak MB':>7s} {'windows MB':>10s}")
    for r in rows:
        print(f"{r['n']:7d} {r['run']:7.2f} {r['model']:7.2f} {r['records']:9.2f} {r['file']:7.2f} {r['old']:7.2f} "
              f"{r['dumps']:7.2f} {r['old'] / r['file']:8.2f} {r['file'] / r['dumps']:10.2f} {r['peak']:7.0f} "
              f"{r['windows']:10.0f}")


def measure(a):
    rows = []
    wrapper, runner = sc.surge_console_wrapper, sc.run_timeseries_windowad
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "result.json")
        for n in a.rows:
            sc.MAX_DATA_SIZE = max(int(sc.MAX_DATA_SIZE), n)
            frame = frame_of(n)
            model = {}

            def timed_runner(**kw):
                t0 = time.perf_counter()
                try:
                    model["out"] = runner(**kw)
                    return model["out"]
                finally:
                    model["s"] = time.perf_counter() - t0

            sc.run_timeseries_windowad = timed_runner
            try:
                t_run, result = best_of(lambda: sc.surge_console(frame, outputdataName=out, **SETTINGS), a.repeat,
                                        collect=True)
                t_model = model["s"]
                result = None
                tracemalloc.start()  # a run of its own: tracing slows the Python it runs
                sc.surge_console(frame, outputdataName=out, **SETTINGS)
                peak = tracemalloc.get_traced_memory()[1] / 1e6
                tracemalloc.stop()
                # the wrapper with the runner's answer given: the data's checks and the records
                sc.run_timeseries_windowad = lambda **kw: model["out"]
                t_wrap, result = best_of(lambda: wrapper(frame, **SETTINGS), a.repeat, collect=True)
                # less the same with one record: the data's checks and preparation
                one = {k: v[-1:] if k in COLUMNS else v for k, v in model["out"].items()}
                sc.run_timeseries_windowad = lambda **kw: one
                t_checks, _ = best_of(lambda: wrapper(frame, **SETTINGS), a.repeat)
                t_wrap = max(t_wrap - t_checks, 1e-9)
            finally:
                sc.run_timeseries_windowad = runner
            sc.surge_console_wrapper = lambda data, **kw: result
            try:
                t_file, _ = best_of(lambda: sc.surge_console(frame, outputdataName=out, **SETTINGS), a.repeat)
            finally:
                sc.surge_console_wrapper = wrapper
            written = open(out).read()

            def old_write():
                with open(out, "w") as f:
                    json.dump(result, f, default=sc._json_default)

            def dumps_write():
                with open(out, "w") as f:
                    f.write(json.dumps(result, default=sc._json_default))

            t_old, _ = best_of(old_write, a.repeat)
            t_dumps, _ = best_of(dumps_write, a.repeat)
            assert written == open(out).read(), "the file differs from json.dumps of the result"
            windows_mb = (n - 23) * 24 * 8 / 1e6
            rows.append(dict(n=n, run=t_run, model=t_model, records=t_wrap, file=t_file, old=t_old, dumps=t_dumps,
                             peak=peak, windows=windows_mb))
    return rows


if __name__ == "__main__":
    main()
