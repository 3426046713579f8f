"""Many short series: the time per series of forecasting a panel with the engine or
CadenceModel, in one process and spread over worker processes (the recipe of
docs/forecasting.md, "Many short series").

The panel: generated monthly series of --length values (level, trend and a yearly season
that differ per series, noise), each forecast --horizon steps.  Methods:
  engine arima / hws / auto   forecasters.<kind>() (hws with samples_per_season=12), fed
                              the series in one update_model, then forecast_ahead(1..h);
                              auto only with --with-auto (it is ~40x dearer)
  CadenceModel arima / hw     CadenceModel(algorithm=..., prediction_horizon=h) fitted on
                              the series as a one-column array, then predict()
  statsforecast AutoETS       StatsForecast(models=[AutoETS(season_length=12)], freq=1,
                              n_jobs=...) on the same panel, for reference (when installed)
Each method runs on a panel of N series and of 4N series: one process, then joblib worker
processes (--jobs, loky) given the panel in 4 x jobs chunks (the workers started and warm
beforehand: their start is timed once, apart).  The
table gives microseconds per series, the 4N / N ratio of the time per series (1.0: the cost
grows linearly with the panel) and the speed-up of the workers over one process.

    PYTHONPATH=. .venv/bin/python bench/panel.py [--series 250] [--jobs 4] [--with-auto]
"""
import argparse
import time

import numpy as np
from joblib import Parallel, delayed

from velmora.deps.sesko import forecasters
from velmora.tolmar.cadence_models import CadenceModel


def panel(n, length, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    level = rng.uniform(50, 500, (n, 1))
    trend = rng.normal(0, 0.003, (n, 1)) * level  # at most about 15% over the series: all values positive
    season = rng.uniform(0, 0.3, (n, 1)) * level * np.sin(2 * np.pi * (t + rng.integers(0, 12, (n, 1))) / 12)
    return level + trend * t + season + rng.normal(0, 1, (n, length)) * 0.05 * level


def engine(kind):
    def forecast(block, horizon):
        out = np.empty((len(block), horizon))
        times = list(range(block.shape[1]))
        for i, values in enumerate(block):
            model = forecasters.hws(samples_per_season=12) if kind == "hws" else getattr(forecasters, kind)()
            model.update_model(times, values.tolist())
            out[i] = [model.forecast_ahead(k) for k in range(1, horizon + 1)]
        return out

    return forecast


def cadence(algorithm):
    def forecast(block, horizon):
        out = np.empty((len(block), horizon))
        for i, values in enumerate(block):
            model = CadenceModel(algorithm=algorithm, prediction_horizon=horizon).fit(values[:, None])
            out[i] = model.predict()[:, 0]
        return out

    return forecast


def run(method, block, horizon, jobs):
    if jobs == 1:
        return method(block, horizon)
    chunks = np.array_split(block, 4 * jobs)
    return np.vstack(Parallel(n_jobs=jobs)(delayed(method)(chunk, horizon) for chunk in chunks))


def statsforecast_ets(block, horizon, jobs):
    import pandas as pd
    from statsforecast import StatsForecast
    from statsforecast.models import AutoETS

    n, length = block.shape
    frame = pd.DataFrame({"unique_id": np.repeat(np.arange(n), length), "ds": np.tile(np.arange(length), n),
                          "y": block.ravel()})
    sf = StatsForecast(models=[AutoETS(season_length=12)], freq=1, n_jobs=jobs)
    return sf.forecast(df=frame, h=horizon)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--series", type=int, default=250, help="N, the smaller panel (the larger has 4N)")
    parser.add_argument("--length", type=int, default=48)
    parser.add_argument("--horizon", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--with-auto", action="store_true", help="also engine auto (about 0.12 s a series)")
    args = parser.parse_args()
    methods = [("engine arima", engine("arima")), ("engine hws", engine("hws"))]
    if args.with_auto:
        methods.append(("engine auto", engine("auto")))
    methods += [("CadenceModel arima", cadence("arima")), ("CadenceModel hw", cadence("hw"))]
    try:
        import statsforecast  # noqa: F401

        methods.append(("statsforecast AutoETS", None))
    except ImportError:
        pass
    small, large = panel(args.series, args.length), panel(4 * args.series, args.length, seed=1)
    t0 = time.perf_counter()
    warm = panel(4 * args.jobs, args.length, seed=2)
    for _, method in methods:  # the workers start and import velmora before the timings
        if method is not None:
            run(method, warm, args.horizon, args.jobs)
    print(f"the {args.jobs} workers' start (imports, first models): {time.perf_counter() - t0:.1f} s")
    print(f"panel: {args.series} and {4 * args.series} series of {args.length} values, {args.horizon} steps ahead; "
          f"microseconds per series")
    print(f"{'method':<24}{'1 process':>12}{'4N/N':>7}{f'{args.jobs} workers':>12}{'4N/N':>7}{'speed-up':>10}")
    for name, method in methods:
        per = {}
        for jobs in (1, args.jobs):
            for label, block in (("N", small), ("4N", large)):
                t0 = time.perf_counter()
                if method is None:
                    statsforecast_ets(block, args.horizon, jobs)
                else:
                    out = run(method, block, args.horizon, jobs)
                    assert out.shape == (len(block), args.horizon) and np.isfinite(out).all()
                per[jobs, label] = (time.perf_counter() - t0) / len(block) * 1e6
        one, many = per[1, "4N"], per[args.jobs, "4N"]
        print(f"{name:<24}{per[1, 'N']:>12.0f}{one / per[1, 'N']:>7.2f}{per[args.jobs, 'N']:>12.0f}"
              f"{many / per[args.jobs, 'N']:>7.2f}{one / many:>10.1f}")


if __name__ == "__main__":
    main()
