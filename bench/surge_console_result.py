"""Cost of the anomaly runner's result (velmora.deps.zarn.time_series.surge_console) for a
window-based run (isolation forest, lookback 24, sliding scores, batch mode) on one
column of --rows rows (default 12,500 to 200,000, growing 4x).

Each row prints, best of --repeat:
  run s      the whole call with a result file (model, records and file)
  model s    the runner alone (fit and scores, no records)
  records s  the run minus the runner and the file: the records built from its scores
  file s     the file front writing the finished result (surge_console with the result given)
  old s      the previous writer: json.dump streamed into the file (the pure-Python encoder,
             one write per piece)
  dumps s    json.dumps of the same result and one write
  old/file   old s / file s; file/dumps: file s / dumps s
  peak MB    peak memory of a whole call (tracemalloc, in a call of its own), and the
             windows' size (float64)

    PYTHONPATH=. .venv/bin/python bench/surge_console_result.py
"""
import argparse
import json
import os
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


def frame_of(n):
    rng = np.random.default_rng(0)
    stamps = pd.date_range("2020-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({"Time": stamps, "sensor_1": np.sin(np.arange(n) / 60.0) + 0.1 * rng.normal(size=n)})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, nargs="+", default=[12_500, 50_000, 200_000])
    p.add_argument("--repeat", type=int, default=2)
    a = p.parse_args()
    print(f"{'rows':>7s} {'run s':>7s} {'model s':>7s} {'records s':>9s} {'file s':>7s} {'old s':>7s} "
          f"{'dumps s':>7s} {'old/file':>8s} {'file/dumps':>10s} {'peak MB':>7s} {'windows MB':>10s}")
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
                    return runner(**kw)
                finally:
                    model["s"] = time.perf_counter() - t0

            sc.run_timeseries_windowad = timed_runner
            try:
                t_run, result = best_of(lambda: sc.surge_console(frame, outputdataName=out, **SETTINGS), a.repeat,
                                        collect=True)
                result = None
                tracemalloc.start()  # a run of its own: tracing slows the Python it runs
                sc.surge_console(frame, outputdataName=out, **SETTINGS)
                peak = tracemalloc.get_traced_memory()[1] / 1e6
                tracemalloc.stop()
                # the wrapper's own time: the last call's whole wrapper minus its runner
                t0 = time.perf_counter()
                result = wrapper(frame, **SETTINGS)
                t_wrap = time.perf_counter() - t0
            finally:
                sc.run_timeseries_windowad = runner
            t_model = model["s"]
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
            print(f"{n:7d} {t_run:7.2f} {t_model:7.2f} {t_wrap - t_model:9.2f} {t_file:7.2f} {t_old:7.2f} "
                  f"{t_dumps:7.2f} {t_old / t_file:8.2f} {t_file / t_dumps:10.2f} {peak:7.0f} {windows_mb:10.0f}")


if __name__ == "__main__":
    main()
