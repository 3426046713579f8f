"""Cost of CadenceModel(algorithm="hw") with its defaults: fit, then the first predict()
(where the engine model is estimated), on hourly rows with a daily and a weekly season.

    PYTHONPATH=. .venv/bin/python bench/hw_first_forecast.py [--sizes 25000,100000,400000,1000000]

For every size n it prints the seconds of fit, of the first predict and of both, and the
ratio of both at n to both at the size before it (the sizes grow 4x by default: linear
work gives about 4).  The aim: no more than 6x for 4x the rows, and under 10 s at 10^6
rows.  A size whose fit and first forecast took over --budget seconds ends the table.
The engine's own hws(samples_per_season=24) fed the same values is timed beside it.
"""
import argparse
import time
import warnings

import numpy as np

from velmora.deps.sesko import forecasters
from velmora.tolmar.cadence_models import CadenceModel


def hourly(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 100 + 10 * np.sin(2 * np.pi * t / 24) + 5 * np.sin(2 * np.pi * t / 168) + rng.normal(size=n)


def cadence_hw(y):
    model = CadenceModel(algorithm="hw", prediction_horizon=24, log_transformed=False)
    t0 = time.perf_counter()
    model.fit(y.reshape(-1, 1))
    t1 = time.perf_counter()
    forecast = np.asarray(model.predict(), float)
    t2 = time.perf_counter()
    assert forecast.size == 24 and np.all(np.isfinite(forecast))
    return t1 - t0, t2 - t1, str(model.model[0])


def engine_hws(y):
    model = forecasters.hws(samples_per_season=24)
    t0 = time.perf_counter()
    model.update_model(list(range(len(y))), y.tolist())
    model.forecast_ahead(24)
    return time.perf_counter() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="25000,100000,400000,1000000")
    parser.add_argument("--budget", type=float, default=120.0)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    cadence_hw(hourly(2000))  # warm-up
    print(f"{'rows':>9} {'fit s':>8} {'predict s':>10} {'both s':>8} {'x prev':>7} {'hws(24) s':>10}  model")
    previous = None
    for n in (int(s) for s in args.sizes.split(",")):
        y = hourly(n)
        fit, predict, model = cadence_hw(y)
        both = fit + predict
        ratio = f"{both / previous:7.2f}" if previous else f"{'-':>7}"
        print(f"{n:>9} {fit:8.3f} {predict:10.3f} {both:8.3f} {ratio} {engine_hws(y):10.3f}  {model}", flush=True)
        previous = both
        if both > args.budget:
            print(f"   (over the budget of {args.budget:.0f} s: longer series left out)")
            break


if __name__ == "__main__":
    main()
