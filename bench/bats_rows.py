"""BATS at millions of rows: CadenceModel against the engine's own bats on the same values.

For each size n (and 4n, so that the growth per 4x shows in one run):
- CadenceModel(algorithm="bats", prediction_horizon=24, log_transformed=False).fit(y).predict()
  on a one-column array of n hourly values (a daily season, a slow wave and noise);
- the engine's bats fed the same values in one batch, then 24 forecasts;
- the size of the engine model's pickle after that.
Each measurement runs in a process of its own (after a small warm-up fit, so that imports
are not timed), so that its peak resident memory is its own.

    PYTHONPATH=. .venv/bin/python bench/bats_rows.py [n ...]     (default 250000 1000000)
"""
import os
import pickle
import resource
import subprocess
import sys
import time

import numpy as np

HORIZON = 24


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 100 + 10 * np.sin(2 * np.pi * t / 24) + 5 * np.sin(2 * np.pi * t / 5000) + rng.normal(size=n)


def run_cadence(n):
    from velmora.tolmar.cadence_models import CadenceModel

    CadenceModel(algorithm="bats", prediction_horizon=HORIZON, log_transformed=False).fit(series(200).reshape(-1, 1))
    y = series(n).reshape(-1, 1)
    start = time.perf_counter()
    forecast = CadenceModel(algorithm="bats", prediction_horizon=HORIZON, log_transformed=False).fit(y).predict()
    seconds = time.perf_counter() - start
    return seconds, float(np.ravel(forecast)[-1]), 0


def run_engine(n):
    from velmora.deps.sesko import forecasters

    forecasters.bats().update_model(list(range(200)), series(200).tolist())
    y = series(n).tolist()
    start = time.perf_counter()
    model = forecasters.bats()
    model.update_model(list(range(n)), y)
    last = [model.forecast_ahead(k) for k in range(1, HORIZON + 1)][-1]
    seconds = time.perf_counter() - start
    return seconds, last, len(pickle.dumps(model))


def child(what, n):
    seconds, last, size = {"cadence": run_cadence, "engine": run_engine}[what](n)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{seconds} {peak_mb} {size} {last}")


def measure(what, n):
    env = dict(os.environ)
    out = subprocess.run([sys.executable, __file__, "--child", what, str(n)], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise RuntimeError(out.stderr[-2000:])
    seconds, peak, size, last = out.stdout.split()[-4:]
    return float(seconds), float(peak), int(size), float(last)


def main(sizes):
    rows = {}
    print(f"{'n':>12}{'CadenceModel s':>16}{'peak MB':>10}{'engine bats s':>15}{'peak MB':>10}"
          f"{'Cadence/engine':>16}{'engine pickle MB':>18}")
    for n in sizes:
        c = measure("cadence", n)
        e = measure("engine", n)
        rows[n] = (c, e)
        print(f"{n:>12,d}{c[0]:>16.2f}{c[1]:>10.0f}{e[0]:>15.2f}{e[1]:>10.0f}{c[0] / e[0]:>16.2f}{e[2] / 1e6:>18.2f}")
    for a, b in zip(sizes, sizes[1:]):
        (ca, ea), (cb, eb) = rows[a], rows[b]
        print(f"growth {a:,} -> {b:,} ({b / a:g}x): CadenceModel {cb[0] / ca[0]:.2f}x time, {cb[1] / ca[1]:.2f}x peak; "
              f"engine {eb[0] / ea[0]:.2f}x time; pickle {eb[2] / ea[2]:.2f}x")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
    else:
        main([int(v) for v in sys.argv[1:]] or [250_000, 1_000_000])
