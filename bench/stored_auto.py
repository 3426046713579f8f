"""Automatic models stored by an earlier version, loaded by this one: how far their forecasts
move.  An automatic model works out which candidate forecasts from the candidates and their
errors when it forecasts (the choice is not in its bytes), so a model loaded by code with
another rule of choice forecasts by that rule.

    # with a build of the earlier version on PYTHONPATH:
    PYTHONPATH=<earlier checkout> .venv/bin/python bench/stored_auto.py store /tmp/stored_auto.pkl
    # with this one:
    PYTHONPATH=. .venv/bin/python bench/stored_auto.py load /tmp/stored_auto.pkl

Series (fixed seeds): 12 of 30 days of hourly load (a daily shape, a weekend step, a
wandering level), 24 monthly series of 100 to 400 values with a season of 12 and a trend,
and 40 yearly series of 14 to 40 values fed as CadenceModel feeds them (ln(v + 2), the
model told so).  `store` fits engine auto() on each and keeps its pickle with its forecasts
(24 steps; 6 for the yearly ones); `load` loads each pickle and reports how many forecast
otherwise and by how much (the mean absolute change over the steps, over the mean absolute
forecast), and whether the stored forecasts are those of the candidate of least error
after loading (the candidates themselves unchanged: only the choice moved).
"""
import logging
import pickle
import sys

import numpy as np

STEPS = {"hourly load": 24, "monthly": 24, "yearly, logged": 6}


def series():
    out = []
    for seed in range(12):
        rng = np.random.default_rng(seed)
        t = np.arange(720)
        y = (100 + 25 * np.sin(2 * np.pi * (t % 24) / 24 - 1.2) + 8 * np.sin(4 * np.pi * (t % 24) / 24)
             + 5 * (t // 24 % 7 >= 5) + np.cumsum(rng.normal(0, 0.6, 720)) + rng.normal(0, 2.5, 720))
        out.append(("hourly load", y, None))
    for seed in range(24):
        rng = np.random.default_rng(100 + seed)
        n = int(rng.integers(100, 401))
        t = np.arange(n)
        y = (500 * np.exp(rng.uniform(-0.002, 0.006) * t + np.cumsum(rng.normal(0, 0.01, n)))
             * (1 + rng.uniform(0, 0.2) * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6))))
        out.append(("monthly", y, None))
    for seed in range(40):
        rng = np.random.default_rng(200 + seed)
        n = int(rng.integers(14, 41))
        y = 1000 * np.exp(np.cumsum(rng.normal(rng.uniform(-0.03, 0.08), rng.uniform(0.02, 0.12), n)))
        out.append(("yearly, logged", y, 2.0))
    return out


def forecasts(model, steps, offset):
    f = np.array([model.forecast_ahead(k) for k in range(1, steps + 1)])
    return f if offset is None else np.exp(f) - offset


def store(path):
    from velmora.deps.sesko import forecasters

    kept = []
    for kind, y, offset in series():
        model = forecasters.auto() if offset is None else forecasters.auto(log_offset=offset)
        values = y if offset is None else np.log(y + offset)
        model.update_model(list(range(len(y))), values.tolist())
        kept.append((kind, pickle.dumps(model), forecasts(model, STEPS[kind], offset).tolist(), offset))
    with open(path, "wb") as f:
        pickle.dump(kept, f)


def load(path):
    with open(path, "rb") as f:
        kept = pickle.load(f)
    moves, least_was_stored = {}, 0
    for kind, data, before, offset in kept:
        model = pickle.loads(data)
        after = forecasts(model, STEPS[kind], offset)
        before = np.array(before)
        moves.setdefault(kind, []).append(float(np.mean(np.abs(after - before)) / np.mean(np.abs(before))))
        least = min(model.candidates(), key=lambda pair: pair[1] if pair[0].is_initialized() else np.inf)[0]
        least_was_stored += np.allclose(forecasts(least, STEPS[kind], offset), before, rtol=1e-9)
    print(f"stored forecasts that are those of the candidate of least error after loading: {least_was_stored} of "
          f"{len(kept)}")
    for kind, moved in moves.items():
        moved = np.array(moved)
        changed = moved > 1e-12
        text = f"{kind}: {len(moved)} stored models, {changed.sum()} forecast otherwise after loading"
        if changed.any():
            text += (f"; mean absolute change over {STEPS[kind]} steps: median {100 * np.median(moved[changed]):.2f}%, "
                     f"largest {100 * moved.max():.2f}%")
        print(text)


if __name__ == "__main__":
    logging.disable(logging.WARNING)
    {"store": store, "load": load}[sys.argv[1]](sys.argv[2])
