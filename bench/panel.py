"""Many short series: the time per series of forecasting a panel with the engine or
CadenceModel, in one process and spread over worker processes (the recipe of
docs/forecasting.md, "Many short series").

The panel: generated series of --length values (up to --max-length: each series its own
length between the two) with a level, a trend and a season of --season steps (12: monthly)
that differ per series, and noise, each forecast --horizon steps.  Methods:
  engine arima / hws / auto   forecasters.<kind>() (hws with samples_per_season=--season;
                              --season 1, yearly series: no season, initial_training_seasons=4),
                              fed the series in one update_model, then forecast_ahead(1..h);
                              auto only with --with-auto (it is ~40x dearer)
  CadenceModel arima / hw     CadenceModel(algorithm=..., prediction_horizon=h) fitted on
                              the series as a one-column array, then predict();
                              autoforecaster only with --with-auto
  statsforecast AutoETS       StatsForecast(models=[AutoETS(season_length=--season)],
                              freq=1, n_jobs=...) on the same panel, for reference (when
                              installed; equal lengths only)
The series are a list of arrays, cut into chunks by position and guarded one by one as in
the guide's recipe: a series a model cannot forecast is counted as failed (and named), the
others are forecast.  Each method runs on a panel of N series and of 4N series: one
process, then joblib worker processes (--jobs, loky) given the panel in 4 x jobs chunks
(the workers started and warm beforehand: their start is timed once, apart).  The table
gives microseconds per series (in one process also its CPU time, which a machine shared
with other work inflates less), the 4N / N ratio of the time per series (1.0: the cost grows
linearly with the panel) and the speed-up of the workers over one process.  --methods runs
some of them (labels as in the table, comma-separated); --single-panel runs the N panel in
one process only (the cost per series of long series).

    PYTHONPATH=. .venv/bin/python bench/panel.py [--series 250] [--jobs 4] [--with-auto]
    PYTHONPATH=. .venv/bin/python bench/panel.py --series 8 --length 700 --max-length 2600 \
        --season 24 --horizon 48 --with-auto --single-panel
    PYTHONPATH=. .venv/bin/python bench/panel.py --series 100 --length 300 --with-auto --single-panel
    PYTHONPATH=. .venv/bin/python bench/panel.py --series 100 --length 14 --max-length 40 \
        --season 1 --horizon 6 --with-auto --single-panel      # yearly series
"""
import argparse
import time

import numpy as np
from joblib import Parallel, delayed

from velmora.deps.sesko import forecasters
from velmora.tolmar.cadence_models import CadenceModel


def panel(n, length, seed=0, season=12, max_length=None):
    """A list of n series of `length` to `max_length` values."""
    rng = np.random.default_rng(seed)
    longest = max(length, max_length or length)
    t = np.arange(longest)
    level = rng.uniform(50, 500, (n, 1))
    # at most about 15% over the series: all values positive
    trend = rng.normal(0, 0.003 * 48 / longest, (n, 1)) * level
    phase = rng.integers(0, season, (n, 1))
    shape = rng.uniform(0, 0.3, (n, 1)) * level * np.sin(2 * np.pi * (t + phase) / season)
    values = level + trend * t + shape + rng.normal(0, 1, (n, longest)) * 0.05 * level
    lengths = rng.integers(length, longest + 1, n)
    return [row[:size] for row, size in zip(values, lengths)]


def guarded(make_forecast):
    """The recipe's worker: (position, forecasts or None, error or None) per series."""
    def forecast(chunk, horizon):
        out = []
        for position, values in chunk:
            try:
                out.append((position, make_forecast(values, horizon), None))
            except Exception as error:
                out.append((position, None, f"{type(error).__name__}: {error}"))
        return out

    return forecast


def seasonal_hws(season):
    """The recipe's hws for series of a season of `season` steps (1: none, 4: quarters,
    12: months); without a season it trains on 4 values."""
    if season == 1:
        return forecasters.hws(samples_per_season=1, initial_training_seasons=4)
    return forecasters.hws(samples_per_season=season)


def engine(kind, season):
    def one(values, horizon):
        model = seasonal_hws(season) if kind == "hws" else getattr(forecasters, kind)()
        model.update_model(list(range(len(values))), values.tolist())
        return [model.forecast_ahead(k) for k in range(1, horizon + 1)]

    return guarded(one)


def cadence(algorithm):
    def one(values, horizon):
        return CadenceModel(algorithm=algorithm, prediction_horizon=horizon).fit(values[:, None]).predict()[:, 0]

    return guarded(one)


def run(method, series, horizon, jobs):
    """Forecasts (NaN rows for the failed series) and {position: error}."""
    items = list(enumerate(series))
    count = 1 if jobs == 1 else min(len(items), 4 * jobs)
    bounds = np.linspace(0, len(items), count + 1).astype(int)
    chunks = [items[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    if jobs == 1:
        done = [method(chunks[0], horizon)]
    else:
        done = Parallel(n_jobs=jobs)(delayed(method)(chunk, horizon) for chunk in chunks)
    out, failed = np.full((len(series), horizon), np.nan), {}
    for position, values, error in (row for rows in done for row in rows):
        if error is None:
            out[position] = values
        else:
            failed[position] = error
    return out, failed


def statsforecast_ets(series, horizon, jobs, season):
    import pandas as pd
    from statsforecast import StatsForecast
    from statsforecast.models import AutoETS

    block = np.vstack(series)
    n, length = block.shape
    frame = pd.DataFrame({"unique_id": np.repeat(np.arange(n), length), "ds": np.tile(np.arange(length), n),
                          "y": block.ravel()})
    sf = StatsForecast(models=[AutoETS(season_length=season)], freq=1, n_jobs=jobs)
    return sf.forecast(df=frame, h=horizon)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--series", type=int, default=250, help="N, the smaller panel (the larger has 4N)")
    parser.add_argument("--length", type=int, default=48)
    parser.add_argument("--max-length", type=int, default=None, help="series of --length to this many values")
    parser.add_argument("--season", type=int, default=12)
    parser.add_argument("--horizon", type=int, default=12)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--with-auto", action="store_true",
                        help="also engine auto and CadenceModel autoforecaster (about 0.12 s a series of 48)")
    parser.add_argument("--methods", default="", help="comma-separated labels of the methods to run (default all)")
    parser.add_argument("--single-panel", action="store_true", help="the N panel in one process only")
    args = parser.parse_args()
    methods = [("engine arima", engine("arima", args.season)), ("engine hws", engine("hws", args.season))]
    if args.with_auto:
        methods.append(("engine auto", engine("auto", args.season)))
    methods += [("CadenceModel arima", cadence("arima")), ("CadenceModel hw", cadence("hw"))]
    if args.with_auto:
        methods.append(("CadenceModel autoforecaster", cadence("autoforecaster")))
    try:
        import statsforecast  # noqa: F401

        if args.max_length in (None, args.length):  # its frame here holds series of one length
            methods.append(("statsforecast AutoETS", None))
    except ImportError:
        pass
    if args.methods:
        methods = [m for m in methods if m[0] in args.methods.split(",")]
    shape = dict(season=args.season, max_length=args.max_length)
    small, large = panel(args.series, args.length, **shape), panel(4 * args.series, args.length, seed=1, **shape)
    panels = (("N", small),) if args.single_panel else (("N", small), ("4N", large))
    runs = (1,) if args.single_panel else (1, args.jobs)
    if not args.single_panel:
        t0 = time.perf_counter()
        warm = panel(4 * args.jobs, args.length, seed=2, **shape)
        for _, method in methods:  # the workers start and import velmora before the timings
            if method is not None:
                run(method, warm, args.horizon, args.jobs)
        print(f"the {args.jobs} workers' start (imports, first models): {time.perf_counter() - t0:.1f} s")
    sizes = f"{args.length}" if args.max_length in (None, args.length) else f"{args.length} to {args.max_length}"
    counts = f"{args.series}" if args.single_panel else f"{args.series} and {4 * args.series}"
    print(f"panel: {counts} series of {sizes} values (season {args.season}), {args.horizon} steps ahead; "
          f"microseconds per series, series that failed")
    head = f"{'method':<30}{'1 process':>12}{'its CPU':>10}"
    if not args.single_panel:
        head += f"{'4N/N':>7}{f'{args.jobs} workers':>12}{'4N/N':>7}{'speed-up':>10}"
    print(head + f"{'failed':>8}")
    for name, method in methods:
        per, cpu, failures = {}, {}, {}
        for jobs in runs:
            for label, series in panels:
                t0, c0 = time.perf_counter(), time.process_time()
                if method is None:
                    statsforecast_ets(series, args.horizon, jobs, args.season)
                else:
                    out, failed = run(method, series, args.horizon, jobs)
                    kept = [i for i in range(len(series)) if i not in failed]
                    assert out.shape == (len(series), args.horizon) and np.isfinite(out[kept]).all()
                    failures.update({(label, i): error for i, error in failed.items()})
                per[jobs, label] = (time.perf_counter() - t0) / len(series) * 1e6
                cpu[jobs, label] = (time.process_time() - c0) / len(series) * 1e6
        line = f"{name:<30}{per[1, 'N']:>12.0f}{cpu[1, 'N']:>10.0f}"
        if not args.single_panel:
            one, many = per[1, "4N"], per[args.jobs, "4N"]
            line += (f"{one / per[1, 'N']:>7.2f}{per[args.jobs, 'N']:>12.0f}{many / per[args.jobs, 'N']:>7.2f}"
                     f"{one / many:>10.1f}")
        print(line + f"{len(failures):>8}")
        for (label, i), error in sorted(failures.items())[:3]:
            print(f"    series {i} of the {label} panel: {error}")


if __name__ == "__main__":
    main()
