"""The cost of the engine's automatic model against its candidates fitted alone.

    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/auto_cost.py
        [--count 24] [--seed 0] [--repeat 3] [--only ratio,series] [--forecasts FILE]

Every model is given the series in one batch and asked for 12 forecasts (6 on the yearly
series), back to back on one core; times are CPU seconds of this process (the machine
may be shared: the ratios compare work measured side by side, series by series, and
each figure is the least of --repeat runs).

Tables:
  ratio   --count generated monthly series of 100 to 400 values (lengths evenly spread;
          steady or growing swings of 12, strong or weak, or none, as
          bench/monthly_series.py draws them): the seconds of `auto` with its defaults, of its
          candidates alone (the copies `candidates()` gives, taken back to no observations
          and given the same batch) and of the engine's hws (season 12), arima and bats
          with their defaults; "auto cost / candidates alone" is the first over the
          second, summed over the series (the accepted ceiling is 5)
  series  milliseconds per series of `auto`, its candidates alone and
          CadenceModel(algorithm="autoforecaster") on 60 short yearly series (14 to 41
          values, as bench/short_series.py draws them) and on 60 monthly ones (48 to 300
          values, as bench/monthly_series.py draws them)

--forecasts FILE writes every forecast of `auto` made here (17 significant digits), to
compare two builds digit for digit: a change meant to make the model cheaper must leave
the file as it was.
"""
import argparse
import logging
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import monthly_series  # noqa: E402
import short_series  # noqa: E402

from velmora.deps.sesko import forecasters  # noqa: E402


def monthly_panel(count, seed):
    """count monthly series of bench/monthly_series.py's five groups in turn, their lengths
    spread evenly over 100 to 400 values."""
    rng = np.random.default_rng(seed)
    out = []
    for i in range(count):
        n = 100 + (300 * i) // max(1, count - 1)
        y, _ = monthly_series.monthly(rng, monthly_series.GROUPS[i % len(monthly_series.GROUPS)], lengths=(n, n))
        out.append(y[:n])
    return out


def timed(make, y, h):
    """CPU seconds of make() given y in one batch and asked for h forecasts, with them."""
    start = time.process_time()
    model = make()
    model.update_model(list(range(len(y))), list(map(float, y)))
    forecasts = [model.forecast_ahead(k) for k in range(1, h + 1)]
    return time.process_time() - start, forecasts, model


def candidates_alone(model, y, h):
    """CPU seconds of the candidates of an auto model, each taken back to no observations and
    given y alone."""
    total = 0.0
    for copy, _ in model.candidates():
        copy.reset_model()
        total += timed(lambda c=copy: c, y, h)[0]
    return total


def engine_kinds(y, h):
    makes = (lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=2), forecasters.arima,
             forecasters.bats)
    return sum(timed(make, y, h)[0] for make in makes)


def least(repeat, f):
    return min(f() for _ in range(repeat))


def ratio_table(count, seed, repeat, sink):
    print(f"== {count} generated monthly series of 100-400 values, one batch then 12 forecasts: CPU seconds "
          f"(least of {repeat})")
    print(f"{'n':>6}{'auto':>9}{'candidates alone':>18}{'ratio':>7}{'hws+arima+bats':>16}{'ratio':>7}")
    totals = np.zeros(3)
    for i, y in enumerate(monthly_panel(count, seed)):
        seconds, forecasts, model = timed(forecasters.auto, y, 12)
        for _ in range(repeat - 1):
            seconds = min(seconds, timed(forecasters.auto, y, 12)[0])
        sink(f"monthly {i}", forecasts)
        alone = least(repeat, lambda: candidates_alone(model, y, 12))
        kinds = least(repeat, lambda: engine_kinds(y, 12))
        totals += (seconds, alone, kinds)
        print(f"{len(y):>6}{seconds:>9.3f}{alone:>18.3f}{seconds / alone:>7.2f}{kinds:>16.3f}{seconds / kinds:>7.2f}")
    print(f"{'all':>6}{totals[0]:>9.3f}{totals[1]:>18.3f}{totals[0] / totals[1]:>7.2f}{totals[2]:>16.3f}"
          f"{totals[0] / totals[2]:>7.2f}")
    print(f"auto cost / candidates alone: {totals[0] / totals[1]:.2f} (hws+arima+bats alone: "
          f"{totals[0] / totals[2]:.2f})")


def series_table(seed, sink):
    from velmora.tolmar.cadence_models import CadenceModel

    rng = np.random.default_rng(seed)
    yearly = [short_series.yearly(rng) for _ in range(60)]
    rng = np.random.default_rng(seed)
    monthly = [monthly_series.monthly(rng, monthly_series.GROUPS[i % 5]) for i in range(60)]
    print("\n== milliseconds per series (CPU), one batch then the forecasts")
    print(f"{'series':30s}{'auto':>9}{'candidates alone':>18}{'CadenceModel autoforecaster':>29}")
    for label, items, h in (("yearly, 14-41 values, 6 ahead", yearly, 6),
                            ("monthly, 48-300 values, 12 ahead", monthly, 12)):
        auto = alone = cadence = 0.0
        for i, (y, n) in enumerate(items):
            seconds, forecasts, model = timed(forecasters.auto, y[:n], h)
            sink(f"{label.split(',')[0]} {i}", forecasts)
            auto += seconds
            alone += candidates_alone(model, y[:n], h)
            start = time.process_time()
            predicted = CadenceModel(algorithm="autoforecaster", prediction_horizon=h).fit(y[:n, None]).predict()
            cadence += time.process_time() - start
            sink(f"{label.split(',')[0]} cadence {i}", np.asarray(predicted, float)[:, 0])
        k = 1000 / len(items)
        print(f"{label:30s}{auto * k:>9.1f}{alone * k:>18.1f}{cadence * k:>29.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=24)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="ratio,series")
    parser.add_argument("--forecasts", default=None, help="file for every forecast of auto made here")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    out = open(args.forecasts, "w") if args.forecasts else None

    def sink(tag, forecasts):
        if out:
            out.write(tag + " " + " ".join(f"{float(v):.17g}" for v in forecasts) + "\n")

    only = args.only.split(",")
    if "ratio" in only:
        ratio_table(args.count, args.seed, args.repeat, sink)
    if "series" in only:
        series_table(args.seed, sink)
    if out:
        out.close()


if __name__ == "__main__":
    main()
