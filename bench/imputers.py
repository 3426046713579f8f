"""Speed of the linear and spline gap-filling presets (velmora.transforms.imputers)
against pandas' `interpolate` on the same gaps.

A smooth series of --rows rows (default 1,000,000) with --gaps (default 5%) of its values
removed at random; each method fills the gaps between observations (the ends are left as
they are: `enable_fillna=False`, as pandas leaves the leading gap). Prints the best time of
--repeat runs, the ratio pandas time / velmora time, and the largest difference between
the two results on the filled values.

Further rows: linear on the same values as a pandas Series with a DatetimeIndex (what
comes back keeps the index), `previous` against pandas' ffill, the windowed `pca`
preset (against pandas' linear interpolation, for the time only) on the first
--window-rows rows (default 20,000), and `barycentric` on --bary-columns (default 500)
short stretches of 40 rows with three inner gaps each, where it serves (every fill is
checked for a trustworthy value: one more pass over the points per gap).

    PYTHONPATH=. .venv/bin/python bench/imputers.py
"""
import argparse

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.transforms.imputers import barycentric, linear, pca, previous, spline


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--gaps", type=float, default=0.05)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--window-rows", type=int, default=20_000)
    p.add_argument("--bary-columns", type=int, default=500)
    a = p.parse_args()
    rng = np.random.default_rng(0)
    t = np.arange(a.rows, dtype=float)
    y = np.sin(t / 500.0) + 0.1 * np.cos(t / 37.0)
    y[rng.random(a.rows) < a.gaps] = np.nan
    X = y.reshape(-1, 1)
    s = pd.Series(y)
    stamped = pd.Series(y, index=pd.date_range("2020-01-01", periods=a.rows, freq="min"), name="y")
    gap = np.isnan(y)
    w = a.window_rows
    head = X[:w]
    flat = lambda r: np.asarray(r, dtype=float).reshape(-1)  # noqa: E731
    tb = np.arange(40.0)
    stretches = 2.0 + np.sin(tb[:, None] / 6.0 + rng.uniform(0, 6, a.bary_columns)[None, :])
    stretches[[12, 20, 27], :] = np.nan
    bary_frame = pd.DataFrame(stretches)
    cases = [
        ("linear", lambda: linear(enable_fillna=False).fit_transform(X)[:, 0],
         lambda: s.interpolate(method="linear", limit_area="inside").to_numpy()),
        ("spline (order 3)", lambda: spline(enable_fillna=False).fit_transform(X)[:, 0],
         lambda: s.interpolate(method="spline", order=3, s=0, limit_area="inside").to_numpy()),
        ("linear (Series)", lambda: flat(linear(enable_fillna=False).fit_transform(stamped)),
         lambda: stamped.interpolate(method="linear", limit_area="inside").to_numpy()),
        ("previous", lambda: flat(previous(default_value=None).fit_transform(X)),
         lambda: s.ffill().to_numpy()),
        (f"pca ({w} rows)", lambda: np.r_[flat(pca(enable_fillna=False).fit_transform(head)), y[w:]],
         lambda: np.r_[s[:w].interpolate(method="linear", limit_area="inside").to_numpy(), y[w:]]),
        ("barycentric", lambda: barycentric(enable_fillna=False).fit_transform(stretches),
         lambda: bary_frame.interpolate(method="barycentric", limit_area="inside").to_numpy()),
    ]
    print(f"{a.rows} rows, {gap.sum()} gaps")
    print(f"{'method':18s} {'velmora s':>10s} {'pandas s':>10s} {'ratio':>7s} {'max diff':>10s}")
    for name, ours, peer in cases:
        t_ours, r_ours = best_of(ours, a.repeat)
        t_peer, r_peer = best_of(peer, a.repeat)
        holes = np.isnan(stretches) if r_ours.shape == stretches.shape else gap
        both = holes & ~np.isnan(r_ours) & ~np.isnan(r_peer)
        diff = float(np.max(np.abs(r_ours[both] - r_peer[both]))) if both.any() else float("nan")
        print(f"{name:18s} {t_ours:10.4f} {t_peer:10.4f} {t_peer / t_ours:7.2f} {diff:10.2e}")


if __name__ == "__main__":
    main()
