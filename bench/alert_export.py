"""What a run of the alert-window export costs, end to end, in one process.

    PYTHONPATH=. OMP_NUM_THREADS=1 .venv/bin/python bench/alert_export.py [--repeats N] [--alerts N]

Generated data: --alerts alert records (default 100000) of four text fields over about
three days, a third of them within seconds of the alert before (so that many share a step
of the 60 s grid and are left out), with numeric epoch times, and the same file with every
epoch_time written as text.  Each is exported with -t 60 -win 8 -v v2 -s (stdout and stderr
discarded); the bundled sample (README command) too.  Prints the least of --repeats runs in
seconds.  Run it on two builds to compare them.
"""
import argparse
import contextlib
import io
import json
import os
import pathlib
import tempfile

import numpy as np

from _timing import best_of
from velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline import alert_window_export

ROOT = pathlib.Path(__file__).resolve().parents[1]


def alerts(n, rng, as_text):
    gaps = np.where(rng.random(n) < 1 / 3, rng.integers(1, 20, n), rng.integers(30, 300, n))
    times = 1_700_000_000 + np.cumsum(gaps)
    names, centres, services = ["disk full", "cpu high", "oom", "link down"], ["fra02", "dal10", "syd01"], \
        ["web", "db", "queue", "auth", "cache"]
    return [{"id": f"A{i:07d}", "alertName": names[i % 4], "datacenter": centres[i % 3],
             "service": services[i % 5], "severity": ["low", "high"][i % 2],
             "lastReceiveTime": {"epoch_time": str(int(t)) if as_text else int(t)}} for i, t in enumerate(times)]


def export(listed, out):
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        alert_window_export.main(["-i", listed, "-o", out, "-t", "60", "-win", "8", "-v", "v2", "-s"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--alerts", type=int, default=100_000)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    folder = tempfile.mkdtemp()
    inputs = {"bundled sample (60 alerts)": sorted(str(p) for p in (ROOT / "examples/data/alerts").glob("*.json"))}
    for as_text in (False, True):
        path = os.path.join(folder, f"alerts-{as_text}.json")
        with open(path, "w") as f:
            json.dump(alerts(args.alerts, rng, as_text), f)
        inputs[f"{args.alerts} alerts, epoch_time as {'text' if as_text else 'numbers'}"] = [path]
    print("| input | seconds |")
    print("|---|---|")
    for name, files in inputs.items():
        listed = os.path.join(folder, "files.txt")
        with open(listed, "w") as f:
            f.write("".join(p + "\n" for p in files))
        try:
            seconds, _ = best_of(lambda: export(listed, os.path.join(folder, "out.h5")), args.repeats)
            print(f"| {name} | {seconds:.3f} |")
        except (SystemExit, TypeError) as e:  # a build that cannot read the input
            print(f"| {name} | fails: {type(e).__name__} |")


if __name__ == "__main__":
    main()
