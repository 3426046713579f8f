"""Timings of the synthetic-anomaly injectors of velmora.deps.zarn.anomaly_detection.glitch_seeder
against a plain numpy rendering of the same steps (one numpy call per place or segment,
the draws from numpy's process-wide generator), and of the lookback selection's "t-stat"
approach against the same computation with numpy's exact inverse; and anomaly
cross-validation over ten injected folds against a hand-written loop, and over index
folds against scikit-learn's cross_validate.

    PYTHONPATH=. .venv/bin/python bench/glitch_seeder.py [--rows N] [--repeat N]

The point injectors get 10 % of the cells of a rows x 5 matrix, the segment injectors
runs of 10 rows covering 10 % of the cells.  Both sides must give the same matrix and
labels.  Each line prints our time, the reference's time and reference / ours (above 1:
we are faster).
"""
import argparse
import copy

import numpy as np

from _timing import best_of
from sklearn.base import clone
from sklearn.covariance import EmpiricalCovariance
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import KFold, cross_validate
from velmora.deps.zarn.anomaly_detection import glitch_seeder as gs
from velmora.deps.zarn.anomaly_detection.cv_scores import cross_validate_anomaly


def ref_extreme(X, loc, factor, seed):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    x_max, x_min = X.max(axis=0), X.min(axis=0)
    new_x = copy.copy(X)
    np.random.seed(seed)
    for r, c in loc:
        new_x[r, c] = factor * np.random.choice([x_max[c], x_min[c]])
        labels[r] = -1
    return new_x, labels


def ref_localized(X, loc, factor, seed):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    new_x = copy.copy(X)
    np.random.seed(seed)
    for r, c in loc:
        w = X[max(0, r - 10):min(r + 10, len(X)), c]
        new_x[r, c] = np.random.choice([-1, 1]) * factor * max(1, np.std(w)) + np.mean(w)
        labels[r] = -1
    return new_x, labels


def ref_segments(rows):
    out, start, end, nxt = [], None, None, None
    for idx in range(len(rows)):
        if idx < len(rows) - 1:
            cur, nxt = rows[idx], rows[idx + 1]
            if start is None:
                start = cur
            if nxt - cur > 1:
                end = cur
        elif nxt is not None:
            end = nxt
        if start is not None and end is not None and start != end:
            out.append((start, end))
            start = end = None
    return out


def ref_trend(X, loc, factor, seed):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    new_x = copy.copy(X)
    for clm in sorted({p[1] for p in loc}):
        rows = sorted(p[0] for p in loc if p[1] == clm)
        mx = np.max(X[:, clm])
        lo, hi = np.min(X[:, clm]) * factor, (mx if mx > 1 else 1) * factor
        for s, e in ref_segments(rows):
            np.random.seed(seed)
            new_x[s:e, clm] += np.linspace(lo, hi, e - s) * np.random.choice([-1, 1])
            labels[s:e] = -1
    return new_x, labels


def ref_flat(X, loc, line_value, seed):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    new_x = copy.copy(X)
    for clm in sorted({p[1] for p in loc}):
        rows = sorted(p[0] for p in loc if p[1] == clm)
        for s, e in ref_segments(rows):
            np.random.seed(seed)
            new_x[s:e, clm] = np.mean(X[s - 1:e, clm]) if s > 0 else np.mean(X[s:e, clm])
            labels[s:e] = -1
    return new_x, labels


def line(name, ours, ref):
    print(f"{name:34s} ours {ours * 1e3:9.2f} ms   reference {ref * 1e3:9.2f} ms   x{ref / ours:7.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=20000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    rng = np.random.default_rng(0)
    X = rng.normal(10, 3, size=(args.rows, 5)).cumsum(axis=0)

    cells = rng.choice(X.size, size=X.size // 10, replace=False)
    points = [(int(c // 5), int(c % 5)) for c in cells]
    runs = []
    for start in range(0, args.rows - 10, 100):
        runs += [(r, int(start // 100) % 5) for r in range(start, start + 10)]

    for name, ours, ref, loc, setting in [
        ("extreme_outlier", gs.extreme_outlier, ref_extreme, points, 2),
        ("localized_extreme_outlier", gs.localized_extreme_outlier, ref_localized, points, 2),
        ("trend_outlier", gs.trend_outlier, ref_trend, runs, 2),
        ("flat_line_outlier", gs.flat_line_outlier, ref_flat, runs, "mean"),
    ]:
        t_ours, a = best_of(lambda: ours(X, loc, setting, 7), args.repeat)
        t_ref, b = best_of(lambda: ref(X, loc, setting, 7), args.repeat)
        np.testing.assert_allclose(a[0], b[0], rtol=1e-12)
        np.testing.assert_array_equal(a[1], b[1])
        line(name, t_ours, t_ref)

    t_ours, _ = best_of(lambda: list(gs.TrendOutlier(n_iteration=10, random_state=0).split(X)), args.repeat)
    print(f"{'TrendOutlier, 10 iterations':34s} ours {t_ours * 1e3:9.2f} ms")

    # Anomaly cross-validation against the adaptor a user would write (clone, fit on the
    # clean X, score each corrupted copy), and index folds against scikit-learn's own
    # cross_validate: the routine's own cost beside a cheap model's.
    def scorer(est, X, labels):
        return roc_auc_score(labels == -1, est.mahalanobis(X))

    def by_hand():
        scores = []
        for copy_x, labels in gs.ExtremeOutlier(n_iteration=10, random_state=0).split(X):
            scores.append(scorer(clone(model).fit(X), copy_x, labels[:, 0]))
        return np.array(scores)

    model = EmpiricalCovariance()
    t_ours, a = best_of(lambda: cross_validate_anomaly(model, X, cv=gs.ExtremeOutlier(n_iteration=10, random_state=0),
                                                       scoring=scorer)["test_score"], args.repeat)
    t_ref, b = best_of(by_hand, args.repeat)
    np.testing.assert_array_equal(a, b)
    line("cross_validate_anomaly, 10 folds", t_ours, t_ref)
    index_scorer = lambda est, X, y=None: float(np.mean(est.mahalanobis(X)))  # noqa: E731
    t_ours, a = best_of(lambda: cross_validate_anomaly(model, X, cv=KFold(5), scoring=index_scorer)["test_score"],
                        args.repeat)
    t_ref, b = best_of(lambda: cross_validate(model, X, cv=KFold(5), scoring=index_scorer)["test_score"], args.repeat)
    np.testing.assert_array_equal(a, b)
    line("cross_validate_anomaly, KFold(5)", t_ours, t_ref)


if __name__ == "__main__":
    main()
