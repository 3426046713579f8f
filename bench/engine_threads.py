"""Long forecasts and other threads: the cost of one engine forecast far ahead, and
how often a Python thread gets to run while the engine works.

Part 1 (horizon): each kind started on 1,000 values of a seasonal random walk, then one
`forecast_ahead(steps)` for steps = 1k, 4k, 16k, 64k (each the best of --repeat calls on
a fitted model, so the time is the forecast's own); the growth per 4x steps is the ratio
of successive times (4 means linear, 16 quadratic).

Part 2 (ticks): a Python thread that sleeps 1 ms and counts, run beside
  - arima: one forecast_ahead(64k) and one forecast_ahead(2M),
  - auto fed one value at a time: 3,000 values, each update_model(t, v), then a forecast,
  - auto fed one batch: the same values in one update_model(times, values), then a forecast,
  - hws: first forecast of a model fed 100,000 hourly values (its fit is made then).
Each row gives the work's seconds and the ticks counted meanwhile, and ticks per second:
a thread shut out by the engine counts about none, one let run counts near 1,000 a
second (less on a busy machine).

    PYTHONPATH=. .venv/bin/python bench/engine_threads.py
"""
import argparse
import threading
import time

import numpy as np

from velmora.deps.sesko import forecasters


def series(n, seed=0, season=24):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50 + np.cumsum(rng.normal(scale=0.3, size=n)) + 5 * np.sin(2 * np.pi * t / season) + rng.normal(size=n)


def fitted(kind, y):
    m = getattr(forecasters, kind)(**({"samples_per_season": 24} if kind == "hws" else {}))
    m.update_model(list(range(len(y))), y.tolist())
    m.forecast_ahead(1)  # the lazy fit, out of the timing
    return m


def horizon_report(steps, repeat):
    y = series(1000)
    print("== one forecast_ahead(steps) after 1,000 values: seconds, and growth per 4x steps")
    header = "".join(f"{s:>12,d}" for s in steps)
    print(f"{'kind':8s}{header}   " + "  ".join(f"x{b // a}" for a, b in zip(steps, steps[1:])))
    for kind in ("arima", "bats", "hws", "auto"):
        m = fitted(kind, y)
        times = []
        for s in steps:
            best = float("inf")
            for _ in range(repeat):
                start = time.perf_counter()
                m.forecast_ahead(s)
                best = min(best, time.perf_counter() - start)
            times.append(best)
        growth = "  ".join(f"{b / a:5.1f}" for a, b in zip(times, times[1:]))
        print(f"{kind:8s}" + "".join(f"{t:12.5f}" for t in times) + "   " + growth)


class Ticker:
    def __init__(self):
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            time.sleep(0.001)
            self.count += 1

    def __enter__(self):
        self._thread.start()
        time.sleep(0.01)
        self.count = 0
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def with_ticker(work):
    with Ticker() as ticker:
        start = time.perf_counter()
        work()
        seconds = time.perf_counter() - start
        ticks = ticker.count
    return seconds, ticks


def tick_report(no_far=False):
    print("\n== a thread ticking every millisecond beside the engine's work")
    y = series(3000)
    arima = fitted("arima", series(1000))

    def auto_one_by_one():
        m = forecasters.auto()
        for t, v in enumerate(y.tolist()):
            m.update_model(t, v)
        m.forecast_ahead(24)

    def auto_batch():
        m = forecasters.auto()
        m.update_model(list(range(len(y))), y.tolist())
        m.forecast_ahead(24)

    long = series(100_000)
    hws = forecasters.hws(samples_per_season=24)
    hws.update_model(list(range(len(long))), long.tolist())

    rows = [
        ("arima forecast_ahead(64k)", lambda: arima.forecast_ahead(64_000)),
        ("arima forecast_ahead(2M)", lambda: arima.forecast_ahead(2_000_000)),
        ("auto, 3,000 values one at a time", auto_one_by_one),
        ("auto, 3,000 values in one batch", auto_batch),
        ("hws first forecast after 100,000", lambda: hws.forecast_ahead(24)),
    ]
    if no_far:
        rows = [r for r in rows if "2M" not in r[0]]
    print(f"{'work':36s}{'seconds':>10s}{'ticks':>8s}{'ticks/s':>9s}")
    for label, work in rows:
        seconds, ticks = with_ticker(work)
        print(f"{label:36s}{seconds:10.3f}{ticks:8d}{ticks / seconds:9.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--steps", default="1000,4000,16000,64000")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--skip", default="", help="comma-separated parts to leave out: horizon, ticks")
    parser.add_argument("--no-far", action="store_true",
                        help="leave out forecast_ahead(2M) (hours where the forecast grows as steps squared)")
    args = parser.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    if "horizon" not in skip:
        horizon_report([int(s) for s in args.steps.split(",")], args.repeat)
    if "ticks" not in skip:
        tick_report(args.no_far)


if __name__ == "__main__":
    main()
