"""End-to-end time of the anomaly runner's command line (velmora-surge-console): a new
process that reads the file, checks and prepares the data, fits one anomaly pipeline,
scores every row and writes the JSON result.

Runs, each timed as the whole process (import included), best of --repeat:
  - the bundled sample (examples/data/hourly_load.csv, 504 hourly rows, load and
    temperature) with the window-based family (isolation forest, lookback 24), with
    the lookback chosen automatically, and with the command line's default
    prediction-based family (DEEPAD over the EXT_ML forecasting DAG): with lookback 24,
    with every other setting at the command line's default (lookback auto, a search of
    -te 240 seconds), and bounded (-te 30, lookback 24);
  - a synthetic series of --rows rows (default 100,000; sine, trend and noise in two
    columns, minutely stamps).  The runner refuses more than MAX_DATA_SIZE (50,000)
    rows, so the refusal is timed as it is, then the same command line with the limit
    raised to the row count in the process (the constant is a module global read at
    call time).

BLAS is held to one thread per process (OPENBLAS_NUM_THREADS=1), as a command line
sharing a machine would be run.

With --reading, only the file front is timed, in this process: surge_console reading a
CSV and a gzip-compressed CSV file of MAX_DATA_SIZE (50,000) rows and checking its lines,
the run itself replaced by a stub; best of --repeat.

    PYTHONPATH=. .venv/bin/python bench/surge_console.py
    PYTHONPATH=. .venv/bin/python bench/surge_console.py --reading --repeat 7

With --result-file, the result file alone: the result of an 18,000-row window-based run
(about 2.5 MB of JSON) written by the file front (`surge_console` with the wrapper's
answer given, so that only the file is timed), as a new file and over an earlier
result, best of --repeat; and the time until the command line gives up on an output
where no file can be created (/sys/r.json) with -al DEEPAD -te 20 on the sample.

    PYTHONPATH=. .venv/bin/python bench/surge_console.py --result-file --repeat 20

With --budget, what -te bounds: the command line's default family (DEEPAD over EXT_ML,
lookback 24) on a generated hourly series of --budget-rows rows (default 2,000), with
-te 5, 10 and 20 (--budget-times): each whole run timed, and the forecasting search
inside it (the search stops near -te; the members of the ensemble are then fitted on
every training row and score the rows, which -te does not bound).

    PYTHONPATH=. .venv/bin/python bench/surge_console.py --budget
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "examples", "data", "hourly_load.csv")
LAUNCH = (
    "import sys; from velmora.deps.zarn.time_series import surge_console as sc; "
    "limit = int(sys.argv.pop(1)); "
    "sc.MAX_DATA_SIZE = max(sc.MAX_DATA_SIZE, limit); sc._program()"
)


def command():
    script = os.path.join(os.path.dirname(sys.executable), "velmora-surge-console")
    return [script] if os.path.exists(script) else None


def run(args, limit=0, repeat=1):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = ROOT + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    script = command()
    if limit == 0 and script:
        base = script
    else:
        base = [sys.executable, "-c", LAUNCH, str(limit)]
    best, result = None, None
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "result.json")
        for _ in range(repeat):
            t0 = time.perf_counter()
            done = subprocess.run(base + args + ["-output_df", out], capture_output=True, text=True, env=env)
            elapsed = time.perf_counter() - t0
            # An error result (the refusal of too many rows) exits with status 1 and is
            # written like any result.
            if done.returncode not in (0, 1) or not os.path.exists(out):
                raise SystemExit(done.stdout + done.stderr)
            best = elapsed if best is None else min(best, elapsed)
            with open(out) as f:
                result = json.load(f)
            if (done.returncode == 1) != ("error" in result):
                raise SystemExit(done.stdout + done.stderr)
    return best, result


def describe(result):
    if "error" in result and len(result) == 1:
        return "refused: " + result["error"]
    flagged = sum(1 for r in result["result"] if r["value"]["anomaly_label"][0] == -1)
    return (f"{len(result['result'])} rows scored, {flagged} flagged, lookback {result['lookback_window']}, "
            f"{result['num_pipelines_finished']}/{result['num_pipelines_explored']} pipelines")


def synthetic(rows, path):
    rng = np.random.RandomState(0)
    t = np.arange(rows)
    frame = pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": np.sin(2 * np.pi * t / 1440) + 1e-5 * t + 0.1 * rng.randn(rows),
        "sensor_2": np.cos(2 * np.pi * t / 1440) + 0.1 * rng.randn(rows),
    })
    frame.loc[rows // 2, "sensor_1"] += 6
    frame.to_csv(path, index=False)


def reading(repeat):
    """The file front alone: reading and checking the lines of a file of 50,000 rows."""
    import gzip
    import shutil

    from velmora.deps.zarn.time_series import surge_console as sc

    rows = int(sc.MAX_DATA_SIZE)
    sc.surge_console_wrapper = lambda data, **kw: {"error": f"stub: {len(data)} rows"}
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "big.csv")
        synthetic(rows, plain)
        packed = plain + ".gz"
        with open(plain, "rb") as src, gzip.open(packed, "wb") as dst:
            shutil.copyfileobj(src, dst)
        for label, path in (("CSV", plain), ("gzip CSV", packed)):
            best = None
            for _ in range(repeat):
                t0 = time.perf_counter()
                result = sc.surge_console(path, time_column="Time", feature_columns=["sensor_1"],
                                          target_columns=["sensor_1"])
                elapsed = time.perf_counter() - t0
                best = elapsed if best is None else min(best, elapsed)
            print(f"read and check {rows:,} rows, {label:9s} {best * 1000:8.1f} ms   {result['error']}", flush=True)


def result_file(repeat):
    from velmora.deps.zarn.time_series import surge_console as sc
    from velmora.deps.zarn.time_series.utils.types import (AnomalyAlgorithmType, AnomalyExecutionModeType,
                                                           AnomalyScoringPredictionType)

    rows = 18_000
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "rows.csv")
        synthetic(rows, data)
        frame = pd.read_csv(data)
        result = sc.surge_console_wrapper(
            frame, execution_mode=AnomalyExecutionModeType.BATCH, feature_columns=["sensor_1", "sensor_2"],
            target_columns=["sensor_1"], time_column="Time",
            algorithm_type=AnomalyAlgorithmType.WINDOWAD, prediction_type=AnomalyScoringPredictionType.BATCH,
            lookback_win=24)
        if "error" in result:
            raise SystemExit(result["error"])
        size = len(json.dumps(result))
        wrapper = sc.surge_console_wrapper
        sc.surge_console_wrapper = lambda data, **kw: result
        try:
            out = os.path.join(folder, "result.json")
            for label, keep in (("new file", False), ("over an earlier result", True)):
                best = None
                for _ in range(repeat):
                    if not keep and os.path.exists(out):
                        os.remove(out)
                    t0 = time.perf_counter()
                    sc.surge_console(frame, outputdataName=out)
                    elapsed = time.perf_counter() - t0
                    best = elapsed if best is None else min(best, elapsed)
                print(f"result file of {rows:,} rows ({size / 1e6:.2f} MB), {label:24s} {best * 1e3:8.1f} ms",
                      flush=True)
        finally:
            sc.surge_console_wrapper = wrapper
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = ROOT + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    args = ["-df", SAMPLE, "-fc", "load", "temperature", "-tc", "load", "-tmc", "timestamp", "-em", "BATCH",
            "-pt", "BATCH", "-lb", "24", "-te", "20", "-output_df", "/sys/r.json"]
    t0 = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", LAUNCH, "0"] + args, capture_output=True, text=True, env=env)
    elapsed = time.perf_counter() - t0
    print(f"-output_df /sys/r.json, DEEPAD -te 20: status {done.returncode} after {elapsed:.2f} s "
          f"({(done.stderr.strip().splitlines() or [''])[-1][:140]})", flush=True)


# The command line with the forecasting search timed on its own (the runner looks the
# search up in its module at call time): its seconds end the standard error.
LAUNCH_SEARCH_TIMED = """
import sys, time
from velmora.deps.zarn.time_series import surge_console as sc
search = sc.generate_tsp_models
def timed(*args, **kwargs):
    t0 = time.perf_counter()
    try:
        return search(*args, **kwargs)
    finally:
        print(f"search seconds: {time.perf_counter() - t0:.3f}", file=sys.stderr)
sc.generate_tsp_models = timed
sc._program()
"""


def budget(rows, times):
    """Whole-run seconds of DEEPAD against its search budget -te, and the search's own."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = ROOT + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    with tempfile.TemporaryDirectory() as folder:
        data, out = os.path.join(folder, "hourly.csv"), os.path.join(folder, "result.json")
        rng = np.random.RandomState(1)
        t = np.arange(rows)
        pd.DataFrame({
            "Time": pd.date_range("2024-01-01", periods=rows, freq="h").strftime("%Y-%m-%d %H:%M:%S"),
            "value": 10 + np.sin(2 * np.pi * t / 24) + 0.002 * t + 0.2 * rng.randn(rows),
        }).to_csv(data, index=False)
        args = ["-df", data, "-fc", "value", "-tc", "value", "-lb", "24", "-output_df", out]
        for te in times:
            t0 = time.perf_counter()
            done = subprocess.run([sys.executable, "-c", LAUNCH_SEARCH_TIMED] + args + ["-te", str(te)],
                                  capture_output=True, text=True, env=env)
            seconds = time.perf_counter() - t0
            if done.returncode != 0:
                raise SystemExit(done.stdout + done.stderr)
            search = float(done.stderr.split("search seconds: ")[-1].split()[0])
            with open(out) as f:
                result = json.load(f)
            print(f"{rows:,} hourly rows, DEEPAD, lookback 24, -te {te:<4d} whole run {seconds:7.2f} s "
                  f"({seconds / te:4.1f} x -te), search {search:6.2f} s, after it {seconds - search:6.2f} s   "
                  f"{describe(result)}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-deep", action="store_true", help="leave out the DEEPAD runs")
    parser.add_argument("--sample-deep-only", action="store_true", help="only the DEEPAD runs on the sample")
    parser.add_argument("--reading", action="store_true", help="only the file front, in this process")
    parser.add_argument("--result-file", action="store_true", help="only the result file's writing")
    parser.add_argument("--budget", action="store_true", help="only DEEPAD's whole run against -te")
    parser.add_argument("--budget-rows", type=int, default=2000)
    parser.add_argument("--budget-times", type=int, nargs="+", default=[5, 10, 20])
    a = parser.parse_args()
    if a.budget:
        budget(a.budget_rows, a.budget_times)
        return
    if a.reading:
        reading(a.repeat)
        return
    if a.result_file:
        result_file(a.repeat)
        return

    sample = ["-df", SAMPLE, "-fc", "load", "temperature", "-tc", "load", "-tmc", "timestamp", "-em", "BATCH"]
    window = ["-al", "WINDOWAD", "-ae", "ISOLATION_FOREST", "-pt", "BATCH"]
    cases = [
        ("sample, WINDOWAD, lookback 24", sample + window + ["-lb", "24"], 0, a.repeat),
        ("sample, WINDOWAD, lookback auto", sample + window + ["-lb", "auto"], 0, a.repeat),
    ]
    deep = [("sample, DEEPAD (EXT_ML), lookback 24", sample + ["-pt", "BATCH", "-lb", "24"], 0, 1),
            ("sample, DEEPAD, command-line defaults (lookback auto, -te 240)", sample + ["-pt", "BATCH"], 0, 1),
            ("sample, DEEPAD, -te 30, lookback 24", sample + ["-pt", "BATCH", "-lb", "24", "-te", "30"], 0, 1)]
    if a.sample_deep_only:
        for label, args, limit, repeat in deep:
            seconds, result = run(args, limit, repeat)
            print(f"{label:58s} {seconds:8.2f} s   {describe(result)}", flush=True)
        return
    if not a.skip_deep:
        cases += deep
    with tempfile.TemporaryDirectory() as folder:
        big = os.path.join(folder, "big.csv")
        synthetic(a.rows, big)
        large = ["-df", big, "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1", "-tmc", "Time", "-em", "BATCH"]
        cases += [
            (f"{a.rows:,} rows, as shipped", large + window + ["-lb", "24"], 0, 1),
            (f"{a.rows:,} rows, limit raised, WINDOWAD, lookback 24", large + window + ["-lb", "24"], a.rows, 1),
        ]
        if not a.skip_deep:
            cases.append((f"{a.rows:,} rows, limit raised, DEEPAD (STATS DAG), lookback 24",
                          large + ["-pt", "BATCH", "-lb", "24", "-dt", "STATS"], a.rows, 1))
        for label, args, limit, repeat in cases:
            seconds, result = run(args, limit, repeat)
            print(f"{label:58s} {seconds:8.2f} s   {describe(result)}", flush=True)


if __name__ == "__main__":
    main()
