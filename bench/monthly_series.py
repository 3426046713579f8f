"""Monthly series: which kind forecasts them best, how often CadenceModel(algorithm="hw") takes
a season of 12 and what holding it to 12 costs, and when the log transform helps; measured
on generated series shaped like a forecasting competition's monthly ones.

    PYTHONPATH=. .venv/bin/python bench/monthly_series.py [--seed 0] [--count 40] [--jobs 3]
        [--only kinds,seasons,short,log,yearly] [--no-auto]

Series (fixed seed; another --seed draws series nobody tuned on): monthly, 48 to 300 values
(half of them 48 to 126) before the 18 held out, month-start dates in a datetime column (as a user's frame has them),
on a trend that grows, falls, saturates or wanders, with noise; --count series of each of
five groups:
  steady strong   a season of 12 whose swings keep their size in value (additive)
  growing strong  a season of 12 whose swings grow with the level (multiplicative), on a
                  level that grows two- to tenfold over the series
  steady weak     an additive season of 12 about as large as the noise
  growing weak    the same, multiplicative
  no season       the trend and noise only
Accuracy is MASE (the mean absolute error of the 18 forecasts over the in-sample mean
absolute error of the seasonal naive forecast, season 12); a kind that raises or gives a
non-finite forecast on a series counts as failed there (the table says on how many).

Tables:
  kinds    mean MASE of each kind per group and over all series: CadenceModel hw (defaults),
           hw held to 12 (samples_per_season=12, compute_seasonality=False), hw without the
           log, arima, bats, autoforecaster, engine hws (season 12), arima, bats, auto and
           the seasonal naive forecast
  seasons  the share of series on which CadenceModel hw took a season of 12 (and another
           season), per group and length (48-71, 72-126, 127-300 values), and the MASE of hw
           against hw held to 12 on the series where it did not take 12
  short    the same kinds on --count series of each group of 24 to 47 values (drawn apart
           from the others): where CadenceModel hw's season search, up to a quarter of the
           rows, cannot reach 12; mean MASE of hw, hw held to 12, arima, bats,
           autoforecaster and seasonal naive, and how often hw took a season of 12
  log      CadenceModel hw, arima, bats and autoforecaster with and without the log
           transform (log_transformed), per group
  yearly   the log transform on short yearly series that fall (in percent: a steady
           exponential decline; in value: a straight one) or turn (14 to 40 values, 6
           ahead): mean MASE (scale: the naive forecast) of hw, arima, bats and
           autoforecaster with and without it, and how often the forecast with the log
           flew off (its largest forecast over twice the largest value seen)
"""
import argparse
import logging
import re
import warnings

import numpy as np
import pandas as pd
from joblib import Parallel, delayed

H, SEASON = 18, 12
SHORT = (24, 47)  # the lengths of the short table
GROUPS = ["steady strong", "growing strong", "steady weak", "growing weak", "no season"]
BANDS = [(48, 71), (72, 126), (127, 300)]


# ----------------------------------------------------------------------------- series


def trend(rng, total, growing):
    """A positive path around 1: growth of two- to tenfold for the growing groups, else one
    of a gentle trend, a fall, saturation or a random walk."""
    t = np.arange(total)
    if growing:
        rate = np.log(rng.uniform(2, 10)) / total
        return np.exp(rate * t + np.cumsum(rng.normal(0, 0.01, total)))
    kind = rng.choice(["linear", "falling", "saturating", "walk"])
    if kind == "linear":
        return 1 + rng.uniform(-0.2, 0.8) * t / total
    if kind == "falling":
        return np.exp(-rng.uniform(0.3, 1.2) * t / total)
    if kind == "saturating":
        return 0.5 + 1 / (1 + np.exp(-rng.uniform(4, 10) * (t / total - rng.uniform(0.2, 0.8))))
    return np.exp(np.cumsum(rng.normal(0, 0.02, total)))


def monthly(rng, group, lengths=None):
    # half of them short (48 to 126 values: where a season of 12 is hardest to tell), or
    # lengths drawn from `lengths` (low, high)
    if lengths is None:
        n = int(rng.integers(48, 127) if rng.random() < 0.5 else rng.integers(127, 301))
    else:
        n = int(rng.integers(lengths[0], lengths[1] + 1))
    total = n + H
    t = np.arange(total)
    level = np.exp(rng.uniform(np.log(200), np.log(20000)))
    growing = group.startswith("growing")
    path = trend(rng, total, growing)
    noise_sd = rng.uniform(0.01, 0.04)
    if group == "no season":
        amp = 0.0
    elif group.endswith("weak"):
        amp = noise_sd * rng.uniform(0.7, 1.5)
    else:
        amp = rng.uniform(0.06, 0.3)
    pattern = rng.normal(0, 1, SEASON)
    pattern = (pattern - pattern.mean()) / np.abs(pattern - pattern.mean()).max()
    drift = np.cumsum(rng.normal(0, 0.03, (total // SEASON + 2, SEASON)), axis=0)  # a slowly changing shape
    shape = amp * np.array([pattern[i % SEASON] + drift[i // SEASON, i % SEASON] * (amp > 0) for i in t])
    if growing:  # the swings grow with the level
        y = level * path * (1 + shape) * (1 + rng.normal(0, noise_sd, total))
    else:  # the swings keep their size in value
        y = level * (path + shape * path.mean()) + level * path.mean() * rng.normal(0, noise_sd, total)
    return np.maximum(y, 1.0), n


def yearly(rng, kind):
    n = int(rng.integers(14, 41))
    total = n + 6
    t = np.arange(total) / total
    level = np.exp(rng.uniform(np.log(300), np.log(12000)))
    if kind == "falling in percent":
        path = np.exp(-rng.uniform(0.5, 2.5) * t)
    elif kind == "falling in value":  # a straight fall to 15-60% of the start
        path = 1 - rng.uniform(0.4, 0.85) * t
    else:  # growth that turns into a fall (or a fall that turns up) within the series
        turn = rng.uniform(0.4, 0.8)
        sign = rng.choice([1, -1])
        path = np.exp(sign * rng.uniform(1, 3) * (turn * t - t * t / 2))
    y = level * path * np.exp(np.cumsum(rng.normal(0, 0.03, total)))
    return y, n


def mase(y, n, forecast, m):
    scale = np.mean(np.abs(y[m:n] - y[:n - m]))
    return float(np.mean(np.abs(y[n:n + len(forecast)] - forecast)) / scale)


# ----------------------------------------------------------------------------- methods


def cadence(algorithm, y, n, h, freq="MS", **kw):
    """CadenceModel's forecasts from a frame of dates and values, and the season its first
    model took (1 when none)."""
    from velmora.tolmar.cadence_models import CadenceModel

    frame = pd.DataFrame({"date": pd.date_range("1990-01-01", periods=n, freq=freq), "value": y[:n]})
    model = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=h, **kw)
    forecast = np.asarray(model.fit(frame).predict(), float)[:, 0]
    found = re.search(r"season (\d+)", repr(model.model[0]))
    return forecast, int(found.group(1)) if found else 1


def engine(kind, y, n, h, **kw):
    from velmora.deps.sesko import forecasters

    model = getattr(forecasters, kind)(**kw)
    model.update_model(list(range(n)), y[:n].tolist())
    return np.array([model.forecast_ahead(k) for k in range(1, h + 1)])


def seasonal_naive(y, n, h, m):
    return np.array([y[n - m + (k % m)] for k in range(h)])


HELD = dict(samples_per_season=SEASON, compute_seasonality=False)
KINDS = {
    # name: forecasts of (y, n, h); CadenceModel on month-start dates
    "CadenceModel hw": lambda y, n, h: cadence("hw", y, n, h)[0],
    "CadenceModel hw held to 12": lambda y, n, h: cadence("hw", y, n, h, **HELD)[0],
    "CadenceModel hw, no log": lambda y, n, h: cadence("hw", y, n, h, log_transformed=False)[0],
    "CadenceModel arima": lambda y, n, h: cadence("arima", y, n, h)[0],
    "CadenceModel bats": lambda y, n, h: cadence("bats", y, n, h)[0],
    "CadenceModel autoforecaster": lambda y, n, h: cadence("autoforecaster", y, n, h)[0],
    "engine hws(samples_per_season=12)": lambda y, n, h: engine("hws", y, n, h, samples_per_season=SEASON),
    "engine arima()": lambda y, n, h: engine("arima", y, n, h),
    "engine bats()": lambda y, n, h: engine("bats", y, n, h),
    "engine auto()": lambda y, n, h: engine("auto", y, n, h),
    "seasonal naive": lambda y, n, h: seasonal_naive(y, n, h, SEASON),
}
LOGGED = {
    # name: (algorithm, settings) of CadenceModel, each run with the log and without
    "hw": ("hw", {}),
    "hw held to 12": ("hw", HELD),
    "arima": ("arima", {}),
    "bats": ("bats", {}),
    "autoforecaster": ("autoforecaster", {}),
}
AUTO = ("CadenceModel autoforecaster", "engine auto()", "autoforecaster")


def quiet():
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)


def score_kinds(items, names):
    """One row per series: group, length, MASE of each kind (NaN where it failed), hw's season."""
    quiet()
    rows = []
    for group, y, n in items:
        row = {"group": group, "n": n}
        for name in names:
            try:
                if name == "season":
                    row[name] = cadence("hw", y, n, H)[1]
                    continue
                forecast = KINDS[name](y, n, H)
                row[name] = mase(y, n, forecast, SEASON) if np.isfinite(forecast).all() else np.nan
            except Exception:
                row[name] = np.nan
        rows.append(row)
    return rows


def score_logged(items, names, m, freq, h):
    quiet()
    rows = []
    for group, y, n in items:
        row = {"group": group, "n": n}
        for name in names:
            algorithm, kw = LOGGED[name]
            for log in (True, False):
                label = f"{name}, {'log' if log else 'no log'}"
                try:
                    forecast = cadence(algorithm, y, n, h, freq=freq, log_transformed=log, **kw)[0]
                    row[label] = mase(y, n, forecast, m) if np.isfinite(forecast).all() else np.nan
                    row[label + " flew"] = float(np.max(forecast) > 2 * np.max(y[:n]))
                except Exception:
                    row[label] = np.nan
        rows.append(row)
    return rows


def parallel(fn, items, jobs, *args):
    chunks = [items[i::4 * jobs] for i in range(4 * jobs)]
    done = Parallel(n_jobs=jobs)(delayed(fn)(c, *args) for c in chunks if c)
    return pd.DataFrame([r for part in done for r in part])


# ----------------------------------------------------------------------------- tables


def by_group(table, names, fmt="{:6.3f}"):
    head = f"  {'':36s}" + "".join(f"{g:>16s}" for g in GROUPS) + f"{'all':>10s}{'failed':>8s}"
    print(head)
    for name in names:
        cells = [fmt.format(table.loc[table.group == g, name].mean()) for g in GROUPS]
        print(f"  {name:36s}" + "".join(f"{c:>16s}" for c in cells)
              + f"{fmt.format(table[name].mean()):>10s}{int(table[name].isna().sum()):>8d}")


def kinds_table(series, jobs, auto):
    names = [k for k in KINDS if auto or k not in AUTO]
    table = parallel(score_kinds, series, jobs, names + ["season"])
    print(f"== mean MASE by kind and group ({len(table)} monthly series of 48 to 300 values, {H} ahead)")
    by_group(table, names)
    return table


def seasons_table(table):
    print("== the season CadenceModel hw took: share of series with 12 (with another season), per length")
    for low, high in BANDS:
        part = table[(table.n >= low) & (table.n <= high)]
        cells = []
        for g in GROUPS:
            p = part[part.group == g]
            cells.append(f"{100 * (p.season == SEASON).mean():.0f}% ({100 * ((p.season != SEASON) & (p.season > 1)).mean():.0f}%)"
                         if len(p) else "-")
        print(f"  {low}-{high} values ({len(part)}): " + ", ".join(f"{g} {c}" for g, c in zip(GROUPS, cells)))
    missed = table.season != SEASON
    print(f"  where hw took no season of 12 ({missed.sum()} series): mean MASE hw "
          f"{table.loc[missed, 'CadenceModel hw'].mean():.3f}, held to 12 "
          f"{table.loc[missed, 'CadenceModel hw held to 12'].mean():.3f}; per group:")
    for g in GROUPS:
        p = table[missed & (table.group == g)]
        if len(p):
            print(f"    {g:16s} ({len(p)}): hw {p['CadenceModel hw'].mean():.3f}, held to 12 "
                  f"{p['CadenceModel hw held to 12'].mean():.3f}")


def short_table(seed, count, jobs, auto):
    rng = np.random.default_rng(seed + 2)
    series = [(g, *monthly(rng, g, SHORT)) for g in GROUPS for _ in range(count)]
    names = [k for k in ("CadenceModel hw", "CadenceModel hw held to 12", "CadenceModel arima", "CadenceModel bats",
                         "CadenceModel autoforecaster", "seasonal naive") if auto or k not in AUTO]
    table = parallel(score_kinds, series, jobs, names + ["season"])
    print(f"== monthly series of {SHORT[0]} to {SHORT[1]} values ({len(table)}, {H} ahead): mean MASE by kind and group")
    by_group(table, names)
    took = [f"{g} {100 * (table.loc[table.group == g, 'season'] == SEASON).mean():.0f}%" for g in GROUPS]
    print("  CadenceModel hw (defaults) took a season of 12 on: " + ", ".join(took))


def log_table(series, jobs, auto):
    names = [k for k in LOGGED if auto or k not in AUTO]
    table = parallel(score_logged, series, jobs, names, SEASON, "MS", H)
    print("== the log transform on monthly series: mean MASE with the log / without")
    labels = [f"{n}, {v}" for n in names for v in ("log", "no log")]
    by_group(table, labels)


def yearly_table(seed, count, jobs, auto):
    rng = np.random.default_rng(seed + 1)
    kinds = ("falling in percent", "falling in value", "turning")
    series = [(kind, *yearly(rng, kind)) for kind in kinds for _ in range(count)]
    names = [k for k in LOGGED if k != "hw held to 12" and (auto or k not in AUTO)]
    table = parallel(score_logged, series, jobs, names, 1, "YS", 6)
    print(f"== the log transform on short yearly series that fall or turn ({count} of each, 14 to 40 values, "
          "6 ahead):")
    print("   mean MASE with the log / without (share whose largest forecast was over twice the largest value seen)")
    for kind in kinds:
        part = table[table.group == kind]
        cells = [f"{n} {part[n + ', log'].mean():.3f} ({100 * part[n + ', log flew'].mean():.0f}%) / "
                 f"{part[n + ', no log'].mean():.3f} ({100 * part[n + ', no log flew'].mean():.0f}%)" for n in names]
        print(f"  {kind:18s} " + "; ".join(cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--count", type=int, default=40, help="series of each group")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="kinds,seasons,log,yearly")
    parser.add_argument("--no-auto", action="store_true", help="leave out the automatic kinds (the dearest)")
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    series = [(g, *monthly(rng, g)) for g in GROUPS for _ in range(args.count)]
    print(f"seed {args.seed}, {args.count} series of each group")
    only, auto = args.only.split(","), not args.no_auto
    if "kinds" in only or "seasons" in only:
        table = kinds_table(series, args.jobs, auto)
        if "seasons" in only:
            seasons_table(table)
    if "short" in only:
        short_table(args.seed, args.count, args.jobs, auto)
    if "log" in only:
        log_table(series, args.jobs, auto)
    if "yearly" in only:
        yearly_table(args.seed, args.count, args.jobs, auto)


if __name__ == "__main__":
    main()
