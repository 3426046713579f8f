"""Short yearly and quarterly series: the seasons CadenceModel(algorithm="hw") takes, and the
accuracy of each kind, on generated series shaped like a forecasting competition's.

    PYTHONPATH=. .venv/bin/python bench/short_series.py [--seed 0] [--shapes base|alt] [--count 300]
        [--jobs 3] [--only seasons,kinds,log,logyears,cost,auto]

Series (fixed seed; --shapes alt draws other shapes, for checking on series nobody tuned on):
  yearly     14 to 41 values, 6 forecast: growth with multiplicative noise, straight trends,
             saturating growth, a level with autocorrelated noise, a trend with an irregular
             business cycle of 6 to 10 years (none of them a season)
  quarterly  16 to 140 values, 8 forecast: about two thirds with a season of 4 (additive or
             multiplicative, slowly changing), the rest without, on the trends above
--shapes alt: heavier-tailed noise, level shifts, larger and smaller seasons, lengths drawn
towards the short end, other growth rates.

Tables:
  seasons  CadenceModel hw (defaults, year- and quarter-start stamps in a datetime column):
           the share of yearly series with a season above 1 and of quarterly series with a
           season other than 1 and 4, the seasons taken, and mean sMAPE (percent) of
           CadenceModel hw, engine hws held to season 1 (yearly) or 4 (quarterly, and 1),
           and naive forecasts (seasonal naive for the quarterly ones)
  kinds    mean sMAPE of each engine kind and CadenceModel algorithm on the same series, with
           the start-up settings a short series needs (engine arima's min_training_data,
           bats' training_sample_size, hws' samples_per_season=1 and
           initial_training_seasons=4), and how many series each kind could forecast
  log      a series that grew twenty-fold in 14 yearly values: CadenceModel hw's forecasts
           with and without its log transform (largest forecast over the largest value
           seen), and the mean sMAPE of both on the yearly series that grew more than
           fivefold and on the others
  logyears CadenceModel arima and bats with and without the log transform on the yearly
           series above (6 forecast): on how many the two forecasts agree (within 0.1%),
           where the log helps or hurts (sMAPE lower or higher by more than 1 point) and the
           mean sMAPE of both; and the same on two shapes of 30 series each: steady growth
           38 -> 188 over 12 years, and a rise of 14 to 30 years whose last four values fall
           87 -> 58 (the next six stay at 49-68), with the median last forecast and the
           series whose forecasts stay flat (within 1%) or fall below half the last value
           (growth: below the last)
  cost     seconds per series (fit and forecast, one process) of each kind on the short
           series
  auto     CadenceModel autoforecaster (defaults, year-start stamps) against naive, CadenceModel
           hw and autoforecaster without the log, by mean MASE (lag 1), on the yearly series
           above (6 forecast) and on --count yearly series of 7 to 40 values (4 forecast) of
           four kinds: growing (a wandering growth rate, straight or late-surging growth),
           falling (a wandering fall, a straight one, or a level that falls hard in its last
           2 to 4 values and stays low), turning (a rise that turns to a fall inside the
           values, or the reverse) and noisy (autocorrelated noise around a level, or a
           random walk); a fifth of them with a drop of 15-60% in their second half, lasting
           or not.  Also the series where a method's MASE is more than twice naive's and the
           forecasts above 3 times the largest value seen on series that did not grow
           threefold over their last 6 (4) values; series of 7 values start no automatic model
           (it needs 8) and count for the other methods only
The aims: at most 8% of quarterly series with a season other than 4 or 1, at most 15% of
yearly series with a season, CadenceModel hw's mean sMAPE no worse than before; CadenceModel
autoforecaster's mean MASE no worse than naive's and CadenceModel hw's, and no forecast above
3 times the largest value seen where the series did not grow that fast.
"""
import argparse
import re
import time
import warnings

import numpy as np
import pandas as pd
from joblib import Parallel, delayed

YEARLY_H, QUARTERLY_H, TURNING_H = 6, 8, 4


# ----------------------------------------------------------------------------- series


def _trend_path(rng, n, per_step, alt):
    """A positive path of n values around 1 with one of the competition's trend shapes."""
    t = np.arange(n)
    kind = rng.choice(["growth", "linear", "saturating", "level", "cycle"], p=[0.35, 0.25, 0.15, 0.15, 0.10])
    sd = rng.uniform(0.01, 0.06) * np.sqrt(per_step)
    noise = rng.standard_t(3, n) * sd / 1.7 if alt else rng.normal(0, sd, n)
    if kind == "growth":
        g = rng.uniform(-0.02, 0.12 if alt else 0.09) * per_step
        path = np.exp(np.cumsum(g + noise))
    elif kind == "linear":
        slope = rng.uniform(-0.03, 0.08) * per_step
        path = np.maximum(1 + slope * t, 0.2) * (1 + noise)
    elif kind == "saturating":
        mid, rate = rng.uniform(0.2, 0.8) * n, rng.uniform(0.1, 0.5) * per_step
        path = (0.3 + 1 / (1 + np.exp(-rate * (t - mid)))) * (1 + noise)
    elif kind == "level":
        e = np.zeros(n)
        phi = rng.uniform(0.3, 0.9)
        for i in range(1, n):
            e[i] = phi * e[i - 1] + noise[i] * 2
        path = np.exp(e)
    else:
        period = rng.uniform(6, 10) / per_step
        phase = rng.uniform(0, 2 * np.pi)
        wobble = np.cumsum(rng.normal(0, 0.05, n))  # an irregular cycle, not a season
        path = (1 + rng.uniform(0, 0.05) * per_step * t) * (
            1 + rng.uniform(0.03, 0.08) * np.sin(2 * np.pi * t / period + phase + wobble)) * (1 + noise)
    if alt and rng.random() < 0.25:  # a level shift
        at = rng.integers(n // 4, 3 * n // 4)
        path[at:] *= rng.uniform(0.8, 1.3)
    return path


def yearly(rng, alt=False):
    n = int(rng.integers(14, 42) if not alt else 14 + rng.integers(0, 28) * rng.random() ** 0.5)
    total = n + YEARLY_H
    level = np.exp(rng.uniform(np.log(300), np.log(12000)))
    return level * _trend_path(rng, total, 1.0, alt), n


def quarterly(rng, alt=False):
    n = int(rng.integers(16, 141) if not alt else 16 + 124 * rng.random() ** 1.5)
    total = n + QUARTERLY_H
    level = np.exp(rng.uniform(np.log(300), np.log(12000)))
    y = level * _trend_path(rng, total, 0.25, alt)
    if rng.random() < 0.65:
        amp = rng.uniform(0.01, 0.35) if alt else rng.uniform(0.03, 0.25)
        pattern = rng.normal(0, 1, 4)
        pattern = amp * (pattern - pattern.mean()) / np.abs(pattern - pattern.mean()).max()
        drift = np.cumsum(rng.normal(0, amp * 0.04, (total // 4 + 2, 4)), axis=0)  # a slowly changing season
        s = np.array([pattern[i % 4] + drift[i // 4, i % 4] for i in range(total)])
        y = y * (1 + s) if rng.random() < 0.6 else y + level * s
    return np.maximum(y, 1.0), n


def turning_yearly(rng, alt=False):
    """A yearly series of 7 to 40 values (and TURNING_H more) of one of four kinds; its kind."""
    n = int(rng.integers(7, 41))
    total = n + TURNING_H
    t = np.arange(total, dtype=float)
    kind = str(rng.choice(["growing", "falling", "turning", "noisy"]))
    sd = np.exp(rng.uniform(np.log(0.02), np.log(0.25)))
    e = rng.standard_t(3, total) * sd / 1.7 if alt else rng.normal(0, sd, total)
    if kind == "growing":
        r = rng.random()
        if r < 0.5:  # a growth rate that wanders
            lp = np.cumsum(rng.uniform(0.0, 0.12) + np.cumsum(rng.normal(0, rng.uniform(0, 0.03), total)) + e)
        elif r < 0.75:
            lp = np.log(1 + rng.uniform(0.03, 0.15) * t) + e
        else:  # a late surge
            lp = np.log(1 + rng.uniform(3, 20) * (t / total) ** rng.uniform(2, 5)) + e
    elif kind == "falling":
        r = rng.random()
        if r < 0.4:
            lp = np.cumsum(rng.uniform(-0.15, -0.01) + np.cumsum(rng.normal(0, rng.uniform(0, 0.03), total)) + e)
        elif r < 0.6:
            lp = np.log(np.maximum(1 - rng.uniform(0.01, 0.04) * t, 0.1)) + e
        else:  # a level or a rise that falls hard in its last 2 to 4 values and stays low
            k = int(rng.integers(2, 5))
            lp = np.cumsum(rng.uniform(-0.01, 0.06) + e)
            lp[n - k:n] += np.cumsum(rng.uniform(-0.4, -0.1, k))
            lp[n:] = lp[n - 1] + np.cumsum(rng.uniform(-0.05, 0.05) + e[n:] * 0.5)
    elif kind == "turning":  # the turn shows in the values
        peak = rng.uniform(0.35, 0.85) * n
        up, down = rng.uniform(0.03, 0.15), rng.uniform(0.03, 0.25)
        lp = np.where(t < peak, up * t, up * peak - down * (t - peak)) + np.cumsum(e) * 0.5
        if rng.random() < 0.35:
            lp = -lp
    else:
        if rng.random() < 0.5:
            phi, lp = rng.uniform(0, 0.95), np.zeros(total)
            for i in range(1, total):
                lp[i] = phi * lp[i - 1] + e[i] * 1.5
        else:
            lp = np.cumsum(e + rng.uniform(-0.03, 0.05))
    if rng.random() < 0.2:  # a drop, lasting or not
        at = int(rng.integers(n // 2, n))
        back = int(rng.integers(1, 5)) if rng.random() < 0.5 else total
        lp = lp + np.where((t >= at) & (t < at + back), np.log(rng.uniform(0.4, 0.85)), 0.0)
    level = np.exp(rng.uniform(np.log(300), np.log(20000)))
    return level * np.exp(lp), n, kind


def panel(seed, count, alt):
    rng = np.random.default_rng(seed)
    return [yearly(rng, alt) for _ in range(count)], [quarterly(rng, alt) for _ in range(count)]


def smape(truth, forecast):
    truth, forecast = np.asarray(truth, float), np.asarray(forecast, float)
    return float(np.mean(200 * np.abs(truth - forecast) / (np.abs(truth) + np.abs(forecast))))


# ----------------------------------------------------------------------------- methods


def cadence_hw(y, n, h, freq, **kw):
    from velmora.tolmar.cadence_models import CadenceModel

    frame = pd.DataFrame({"date": pd.date_range("1960-01-01", periods=n, freq=freq), "value": y[:n]})
    model = CadenceModel(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=h, **kw)
    model.fit(frame)
    forecast = np.asarray(model.predict(), float)[:, 0]
    found = re.search(r"season (\d+)", repr(model.model[0]))
    return forecast, int(found.group(1)) if found else 1


def cadence(algorithm, y, n, h, **kw):
    from velmora.tolmar.cadence_models import CadenceModel

    model = CadenceModel(algorithm=algorithm, prediction_horizon=h, **kw)
    return np.asarray(model.fit(y[:n, None]).predict(), float)[:, 0]


def engine(kind, y, n, h, **kw):
    from velmora.deps.sesko import forecasters

    model = getattr(forecasters, kind)(**kw)
    model.update_model(list(range(n)), y[:n].tolist())
    return np.array([model.forecast_ahead(k) for k in range(1, h + 1)])


def naive(y, n, h, m=1):
    return np.array([y[n - m + (k % m)] for k in range(h)])


METHODS = {
    # name: (function of (y, n, h, freq) -> forecasts, yearly?, quarterly?)
    "CadenceModel hw": lambda y, n, h, f: cadence_hw(y, n, h, f)[0],
    "CadenceModel hw, no log": lambda y, n, h, f: cadence_hw(y, n, h, f, log_transformed=False)[0],
    "CadenceModel hw, season 1": lambda y, n, h, f: cadence_hw(y, n, h, f, samples_per_season=1,
                                                               initial_training_seasons=n)[0],
    "CadenceModel hw, season 4": lambda y, n, h, f: cadence_hw(y, n, h, f, samples_per_season=4,
                                                               initial_training_seasons=n // 4,
                                                               compute_seasonality=False)[0],
    "CadenceModel arima": lambda y, n, h, f: cadence("arima", y, n, h),
    "CadenceModel bats": lambda y, n, h, f: cadence("bats", y, n, h),
    "CadenceModel autoforecaster": lambda y, n, h, f: cadence("autoforecaster", y, n, h),
    "hws season 1": lambda y, n, h, f: engine("hws", y, n, h, samples_per_season=1, initial_training_seasons=4),
    "hws season 4": lambda y, n, h, f: engine("hws", y, n, h, samples_per_season=4, initial_training_seasons=2,
                                              compute_seasonality=False),
    "arima (default start)": lambda y, n, h, f: engine("arima", y, n, h),
    "arima min_training_data=12": lambda y, n, h, f: engine("arima", y, n, h, min_training_data=12),
    "arima p_max=q_max=2": lambda y, n, h, f: engine("arima", y, n, h, p_max=2, q_max=2),
    "bats (default start)": lambda y, n, h, f: engine("bats", y, n, h),
    "bats training_sample_size=12": lambda y, n, h, f: engine("bats", y, n, h, training_sample_size=12),
    "auto": lambda y, n, h, f: engine("auto", y, n, h),
    "naive": lambda y, n, h, f: naive(y, n, h, 4 if f == "QS" else 1),
}


def run_chunk(names, items, h, freq, timed=False):
    warnings.simplefilter("ignore")
    import logging

    logging.disable(logging.WARNING)
    out = []
    for y, n in items:
        row = {}
        for name in names:
            t0 = time.perf_counter()
            try:
                if name == "season":
                    row[name] = cadence_hw(y, n, h, freq)[1]
                elif name == "selector":
                    from velmora.deps.sesko import forecasters

                    found = forecasters.season_selector(0.0).get_multi_season_length(2, y[:n].tolist())
                    row[name] = max(found) if found else 1
                else:
                    row[name] = smape(y[n:n + h], METHODS[name](y, n, h, freq))
            except Exception:
                row[name] = np.nan
            if timed:
                row[name + " s"] = time.perf_counter() - t0
        out.append(row)
    return out


def run_all(names, series, h, freq, jobs, timed=False):
    chunks = [series[i::max(1, 4 * jobs)] for i in range(max(1, 4 * jobs))]
    order = [i for c in range(len(chunks)) for i in range(c, len(series), len(chunks))]
    if jobs == 1:
        done = [run_chunk(names, c, h, freq, timed) for c in chunks]
    else:
        done = Parallel(n_jobs=jobs)(delayed(run_chunk)(names, c, h, freq, timed) for c in chunks)
    rows = [r for part in done for r in part]
    back = [None] * len(series)
    for position, row in zip(order, rows):
        back[position] = row
    return pd.DataFrame(back)


# ----------------------------------------------------------------------------- tables


def seasons_table(yearly_series, quarterly_series, jobs, save=None):
    print("== seasons CadenceModel hw takes, and mean sMAPE")
    for label, series, h, freq, plain, extra in [
        ("yearly", yearly_series, YEARLY_H, "YS", {1}, ["hws season 1"]),
        ("quarterly", quarterly_series, QUARTERLY_H, "QS", {1, 4}, ["hws season 4", "hws season 1"]),
    ]:
        names = ["season", "selector", "CadenceModel hw"] + extra + ["naive"]
        table = run_all(names, series, h, freq, jobs)
        if save:
            table.to_csv(f"{save}-{label}.csv", index=False)
        other = ~table["season"].isin(plain)
        counts = table["season"].value_counts().sort_index()
        print(f"{label}: {len(table)} series, {other.sum()} ({100 * other.mean():.1f}%) with a season "
              f"{'above 1' if label == 'yearly' else 'other than 1 and 4'}; seasons taken: "
              + ", ".join(f"{int(s)}: {c}" for s, c in counts.items()))
        chosen = ~table["selector"].isin(plain)
        print(f"  the season selector (get_multi_season_length(2, values)) finds such a season in "
              f"{chosen.sum()} ({100 * chosen.mean():.1f}%)")
        for name in names[2:]:
            where = f", on those with such seasons {table.loc[other, name].mean():.2f}" if other.any() else ""
            print(f"  {name:32s} mean sMAPE {table[name].mean():6.2f}{where}")


def kinds_table(yearly_series, quarterly_series, jobs):
    print("== mean sMAPE by kind (series forecast / series)")
    names = [n for n in METHODS if n not in ("CadenceModel hw, season 4",)]
    for label, series, h, freq in [("yearly", yearly_series, YEARLY_H, "YS"),
                                   ("quarterly", quarterly_series, QUARTERLY_H, "QS")]:
        table = run_all(names, series, h, freq, jobs)
        common = table[names].notna().all(axis=1)
        print(f"{label}: mean sMAPE on the series each forecast (how many), and on the {common.sum()} "
              f"series every one forecast")
        for name in names:
            ok = table[name].notna()
            print(f"  {name:32s} {table[name].mean():6.2f}  ({ok.sum()}/{len(table)})  "
                  f"{table.loc[common, name].mean():6.2f}")


GROWTH_SHAPES = {
    # 14 yearly values that grow twenty-fold
    "steady exponential": lambda rng, t: 100 * np.exp(np.log(20) / 13 * t + rng.normal(0, 0.04, t.size)),
    "late surge": lambda rng, t: 100 * (1 + 19 * (t / 13) ** 4) * np.exp(rng.normal(0, 0.04, t.size)),
    "random walk": lambda rng, t: 100 * np.exp(np.cumsum(np.r_[0, rng.normal(np.log(20) / 13, 0.15, t.size - 1)])),
}


def growth_ratios(algorithm, shape, count=30):
    """Median, least and largest (largest forecast / largest value seen) of CadenceModel
    `algorithm` with and without its log transform, 6 years ahead of 14 values."""
    import logging

    from velmora.tolmar.cadence_models import CadenceModel

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    rng, t = np.random.default_rng(11), np.arange(14)
    ratios = {True: [], False: []}
    for _ in range(count):
        y = GROWTH_SHAPES[shape](rng, t)
        frame = pd.DataFrame({"date": pd.date_range("1960-01-01", periods=14, freq="YS"), "value": y})
        for log in (True, False):
            model = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1],
                                 prediction_horizon=YEARLY_H, log_transformed=log).fit(frame)
            ratios[log].append(float(np.max(model.predict())) / y.max())
    return {log: (np.median(r), np.min(r), np.max(r)) for log, r in ratios.items()}


def log_table(yearly_series, jobs):
    print("== the log transform on short growing series: 14 yearly values that grew twenty-fold, 6 years ahead;")
    print("   largest forecast / largest value seen, median (least-largest) of 30 series")
    tasks = [(a, s) for a in ("hw", "arima", "bats", "autoforecaster") for s in GROWTH_SHAPES]
    done = Parallel(n_jobs=jobs)(delayed(growth_ratios)(a, s) for a, s in tasks)
    for (algorithm, shape), r in zip(tasks, done):
        cells = [f"{'with' if log else 'without'} {r[log][0]:.2f} ({r[log][1]:.2f}-{r[log][2]:.2f})"
                 for log in (True, False)]
        print(f"  {algorithm:15s} {shape:20s} " + ", ".join(cells))
    grew = np.array([y[n - 1] / y[0] > 5 for y, n in yearly_series])
    table = run_all(["CadenceModel hw", "CadenceModel hw, no log"], yearly_series, YEARLY_H, "YS", jobs)
    for label, rows in [("grew more than fivefold", grew), ("grew less", ~grew)]:
        part = table[rows]
        print(f"  CadenceModel hw on the generated yearly series that {label} ({rows.sum()}): mean sMAPE with "
              f"the log {part['CadenceModel hw'].mean():.2f}, without {part['CadenceModel hw, no log'].mean():.2f}")


def log_years_shapes(count=30, seed=17):
    """(shape, values, n) of the two yearly shapes: steady growth 38 -> 188 in 12 years,
    and a rise whose last four values fall 87 -> 58 (its next six at 49-68)."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        t = np.arange(12 + YEARLY_H)
        sd = rng.uniform(0.01, 0.08)
        growth = 38 * (188 / 38) ** (t / 11) * np.exp(rng.normal(0, sd, t.size))
        growth[:12] *= 188 / growth[11]  # ends at 188
        out.append(("steady growth 38-188", growth, 12))
        k = int(rng.integers(10, 27))
        rise = rng.uniform(40, 70) * np.exp(np.cumsum(rng.normal(0.02, sd, k)))
        after = rng.uniform(49, 68, YEARLY_H)
        out.append(("last four falling 87-58", np.r_[rise, [87.0, 78.0, 66.0, 58.0], after], k + 4))
    return out


def log_years_chunk(items):
    import logging

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    rows = []
    for label, y, n in items:
        row = {"shape": label, "last": y[n - 1]}
        for algorithm in ("arima", "bats"):
            for log in (True, False):
                forecast = cadence(algorithm, y, n, YEARLY_H, log_transformed=log)
                row[(algorithm, log)] = forecast
                row[(algorithm, log, "smape")] = smape(y[n:n + YEARLY_H], forecast)
        rows.append(row)
    return rows


def log_years_table(yearly_series, jobs):
    print("== the log transform on yearly series: CadenceModel arima and bats with the log / without, 6 ahead")
    groups = [("generated yearly", [("generated yearly", y, n) for y, n in yearly_series])]
    shapes = log_years_shapes()
    for label in ("steady growth 38-188", "last four falling 87-58"):
        groups.append((label, [item for item in shapes if item[0] == label]))
    for label, items in groups:
        chunks = [items[i::4 * jobs] for i in range(4 * jobs)]
        rows = [r for part in Parallel(n_jobs=jobs)(delayed(log_years_chunk)(c) for c in chunks if c) for r in part]
        print(f"{label} ({len(rows)} series):")
        for algorithm in ("arima", "bats"):
            with_log = np.array([r[(algorithm, True, "smape")] for r in rows])
            without = np.array([r[(algorithm, False, "smape")] for r in rows])
            agree = sum(np.allclose(r[(algorithm, True)], r[(algorithm, False)], rtol=1e-3) for r in rows)
            helps, hurts = int((with_log < without - 1).sum()), int((with_log > without + 1).sum())
            text = (f"  {algorithm:6s} agree on {agree}, the log helps on {helps}, hurts on {hurts}; mean sMAPE "
                    f"{with_log.mean():.2f} / {without.mean():.2f}")
            if label != "generated yearly":
                growth = label.startswith("steady")
                cells = []
                for log in (True, False):
                    last = np.array([r[(algorithm, log)][-1] / r["last"] for r in rows])
                    low = [r[(algorithm, log)].min() / r["last"] for r in rows]
                    fell = int(sum(v < (0.99 if growth else 0.5) for v in (last if growth else low)))
                    flat = int(sum(abs(v - 1) <= 0.01 for v in last))
                    cells.append(f"median last forecast {np.median(last):.2f} x the last value, {flat} flat (within "
                                 f"1%), {fell} {'below it' if growth else 'below half of it'}")
                text += "; with the log " + cells[0] + "; without " + cells[1]
            print(text)


def cost_table(yearly_series, quarterly_series):
    print("== seconds per series, one process (fit and forecast)")
    names = ["CadenceModel hw", "CadenceModel arima", "CadenceModel bats", "CadenceModel autoforecaster",
             "hws season 1", "hws season 4", "arima min_training_data=12", "bats training_sample_size=12", "auto"]
    for label, series, h, freq in [("yearly", yearly_series[:60], YEARLY_H, "YS"),
                                   ("quarterly", quarterly_series[:60], QUARTERLY_H, "QS")]:
        run_chunk(names, series[:3], h, freq)  # warm-up
        table = run_chunk(names, series, h, freq, timed=True)
        table = pd.DataFrame(table)
        print(label + ": " + ", ".join(f"{name} {1000 * table[name + ' s'].mean():.1f} ms" for name in names))


def mase(y, n, h, forecast):
    return float(np.mean(np.abs(y[n:n + h] - forecast)) / np.mean(np.abs(np.diff(y[:n]))))


AUTO_METHODS = {
    "CadenceModel autoforecaster": lambda y, n, h: cadence_frame("autoforecaster", y, n, h),
    "CadenceModel autoforecaster, no log": lambda y, n, h: cadence_frame("autoforecaster", y, n, h,
                                                                         log_transformed=False),
    "CadenceModel hw": lambda y, n, h: cadence_hw(y, n, h, "YS")[0],
    "naive": lambda y, n, h: naive(y, n, h),
}


def cadence_frame(algorithm, y, n, h, **kw):
    from velmora.tolmar.cadence_models import CadenceModel

    frame = pd.DataFrame({"date": pd.date_range("1960-01-01", periods=n, freq="YS"), "value": y[:n]})
    model = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=h, **kw)
    return np.asarray(model.fit(frame).predict(), float)[:, 0]


def auto_chunk(items, h):
    warnings.simplefilter("ignore")
    import logging

    logging.disable(logging.WARNING)
    rows = []
    for y, n, kind in items:
        row = {"kind": kind}
        grew = y[n - 1] >= 3 * y[max(0, n - 1 - h)]
        for name, method in AUTO_METHODS.items():
            try:
                forecast = method(y, n, h)
                row[name] = mase(y, n, h, forecast)
                row[name + " x3"] = bool(np.max(forecast) > 3 * np.max(y[:n]) and not grew)
            except Exception:
                row[name], row[name + " x3"] = np.nan, False
        rows.append(row)
    return rows


def auto_table(yearly_series, seed, count, alt, jobs):
    print("== CadenceModel autoforecaster on short yearly series: mean MASE (lag 1); series more than twice naive's "
          "MASE; forecasts above 3 x the largest value seen (the series did not grow so)")
    rng = np.random.default_rng(seed + 1000)
    kinds = [turning_yearly(rng, alt) for _ in range(count)]
    for label, items, h in [(f"yearly, 14-41 values, {YEARLY_H} ahead", [(y, n, "") for y, n in yearly_series],
                             YEARLY_H),
                            (f"growing/falling/turning/noisy, 7-40 values, {TURNING_H} ahead", kinds, TURNING_H)]:
        chunks = [items[i::4 * jobs] for i in range(4 * jobs)]
        done = Parallel(n_jobs=jobs)(delayed(auto_chunk)(c, h) for c in chunks)
        table = pd.DataFrame([r for part in done for r in part])
        started = table["CadenceModel autoforecaster"].notna()
        print(f"{label}: {started.sum()} of {len(table)} series start the automatic model; means over those")
        part = table[started]
        by_kind = part["kind"].unique() if part["kind"].iloc[0] else []
        for name in AUTO_METHODS:
            worse = (part[name] > 2 * part["naive"]).sum()
            kinds_text = ", ".join(f"{k} {part.loc[part['kind'] == k, name].mean():.3f}" for k in sorted(by_kind))
            print(f"  {name:38s} {part[name].mean():6.3f}  >2x naive {worse:3d}  x3 {int(part[name + ' x3'].sum()):2d}"
                  + (f"  ({kinds_text})" if kinds_text else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--shapes", choices=["base", "alt"], default="base")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="seasons")
    parser.add_argument("--save", default=None, help="prefix of CSV files for the seasons table's rows")
    args = parser.parse_args()
    yearly_series, quarterly_series = panel(args.seed, args.count, args.shapes == "alt")
    print(f"seed {args.seed}, shapes {args.shapes}, {args.count} yearly and {args.count} quarterly series")
    only = args.only.split(",")
    if "seasons" in only:
        seasons_table(yearly_series, quarterly_series, args.jobs, args.save)
    if "kinds" in only:
        kinds_table(yearly_series, quarterly_series, args.jobs)
    if "log" in only:
        log_table(yearly_series, args.jobs)
    if "logyears" in only:
        log_years_table(yearly_series, args.jobs)
    if "cost" in only:
        cost_table(yearly_series, quarterly_series)
    if "auto" in only:
        auto_table(yearly_series, args.seed, args.count, args.shapes == "alt", args.jobs)


if __name__ == "__main__":
    main()
