"""Timings of the anomaly scorers against a scikit-learn/numpy composition of the same
steps written here.

    PYTHONPATH=. .venv/bin/python bench/anomaly.py [--rows N] [--columns N] [--window N]
        [--graphical-rows N] [--only windows|neighbours|grove] [--grove-rows N ...] [--grove-jobs N]

- Sliding-window distance scores (GaussianGraphicalModel.attribute_wise_anomaly_score,
  metric "KL_Divergence", window 50) on rows x columns of data: for every window, its
  complete rows, a copy of the base learner fitted on the standardised rows, the window's
  sample covariance and the conditional KL divergence of every attribute, against the
  same steps in numpy and scikit-learn.  The base learner is scikit-learn's
  EmpiricalCovariance, so that the timing shows the window machinery rather than the
  solver; a second line times the default sparse-precision learner on fewer rows
  (--graphical-rows).
- Nearest-neighbour scorer (ProximityScorerAnomalyModel, 10 neighbours): fit on the
  training rows (leave-self-out training scores, their mean and spread), then the scores
  and, separately, the labels of as many new rows, against NearestNeighbors + numpy.  The
  neighbour queries are scikit-learn's on both sides.

Both sides must agree (checked); each line prints our time, the reference's time and
reference / ours (above 1: we are faster).

- GroveVote fit (--only grove): the preset with its default steps fitted on 2,500, 10,000
  and 40,000 rows (--grove-rows) of a two-column daily sine with noise, with one core and
  with the cores given through joblib.parallel_config(n_jobs=--grove-jobs), which
  scikit-learn's forests and bagging follow when they are given no n_jobs of their own.
  Each line prints the fit time, the time per 1,000 rows and the ratio to the previous
  size (4x the rows); no reference side (IsolationForest on the same windows is printed
  for scale).
"""
import argparse
import copy
import time

import numpy as np
from sklearn import preprocessing
from sklearn.covariance import EmpiricalCovariance
from sklearn.neighbors import NearestNeighbors

from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel
from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel


# ---------------------------------------------------------------- reference rendering

def ref_conditional_kl(Pa, Pb, expect):
    """Per attribute i: KL of x_i | rest under precision Pa to that under Pb, rest ~ N(0, E)."""
    da, db = np.diag(Pa), np.diag(Pb)
    W = -Pa / da[:, None] + Pb / db[:, None]  # row i: difference of the regression vectors
    np.fill_diagonal(W, 0.0)
    spread = np.einsum("ik,kl,il->i", W, expect, W)
    var_a, var_b = 1.0 / da, 1.0 / db
    return 0.5 * np.log(var_b / var_a) + (var_a + spread) / (2.0 * var_b) - 0.5


def ref_window_scores(model_train, learner, data, window, cutoff):
    n, d = data.shape
    out = np.full((n, d), np.nan)
    train_cov, train_prec = model_train.covariance_, model_train.precision_
    for w in range(n - window + 1):
        x = data[w:w + window]
        x = x[~np.isnan(x).any(axis=1)]
        if len(x) < cutoff:
            continue
        model = copy.deepcopy(learner).fit(preprocessing.scale(x))
        np.cov(x.T)
        out[w + window - 1] = ref_conditional_kl(train_prec, model.precision_, train_cov)
    return out


def ref_fit(train, k):
    nn = NearestNeighbors(n_neighbors=k).fit(train)
    train_scores = np.log(nn.kneighbors(train, n_neighbors=k + 1)[0][:, 1:].mean(axis=1))
    return nn, train_scores.mean(), train_scores.std()


def ref_scores(nn, test):
    return np.log(nn.kneighbors(test)[0].mean(axis=1))


def ref_labels(nn, mean, std, test):
    return np.where(np.abs((ref_scores(nn, test) - mean) / std) >= 2.0, -1.0, 1.0)


# ---------------------------------------------------------------- timing

def timed(f):
    t = time.perf_counter()
    out = f()
    return out, time.perf_counter() - t


def line(name, ours, ref):
    print(f"{name:58s} ours {ours:8.3f} s   reference {ref:8.3f} s   ratio {ref / ours:5.2f}")


def data_of(rows, columns, seed):
    rng = np.random.default_rng(seed)
    mix = rng.normal(size=(columns, columns)) / np.sqrt(columns) + np.eye(columns)
    return rng.normal(size=(rows, columns)) @ mix


def bench_windows(rows, columns, window, learner, label):
    train, test = data_of(5000, columns, 1), data_of(rows, columns, 2)
    test[rows // 3:rows // 3 + window, 0] = np.nan  # some incomplete windows
    model = GaussianGraphicalModel(base_learner=learner, sliding_window_size=window).fit(train)
    ours, t_ours = timed(lambda: model.attribute_wise_anomaly_score(test))
    ref, t_ref = timed(lambda: ref_window_scores(model.model_train, learner, test, window, 15))
    np.testing.assert_allclose(ours, ref, rtol=1e-7, atol=1e-10)
    line(f"sliding-window KL scores, {label}, {rows} x {columns}", t_ours, t_ref)


def bench_neighbours(rows, columns):
    train, test = data_of(rows, columns, 3), data_of(rows, columns, 4)
    model, t_ours = timed(lambda: ProximityScorerAnomalyModel().fit(train))
    (nn, mean, std), t_ref = timed(lambda: ref_fit(train, 10))
    assert np.isclose(model.train_mean_, mean) and np.isclose(model.train_std_, std)
    line(f"nearest-neighbour scorer fit, {rows} x {columns}", t_ours, t_ref)
    s, t_ours = timed(lambda: model.anomaly_score(test))
    rs, t_ref = timed(lambda: ref_scores(nn, test))
    np.testing.assert_allclose(s, rs)
    line(f"nearest-neighbour scores, {rows} x {columns}", t_ours, t_ref)
    lab, t_ours = timed(lambda: model.predict(test))
    rlab, t_ref = timed(lambda: ref_labels(nn, mean, std, test))
    assert (lab == rlab).mean() > 0.999
    line(f"nearest-neighbour labels, {rows} x {columns}", t_ours, t_ref)


def grove_data(rows):
    rng = np.random.default_rng(11)
    hours = np.arange(rows)
    return np.c_[np.sin(2 * np.pi * hours / 24), np.cos(2 * np.pi * hours / 168)] + 0.1 * rng.normal(size=(rows, 2))


def bench_grove(sizes, jobs):
    import joblib
    from sklearn.ensemble import IsolationForest

    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.deps.marlo_ts.blocks.transformers import Flatten

    for n_jobs in sorted({1, jobs}):
        previous = None
        for rows in sizes:
            X = grove_data(rows)
            with joblib.parallel_config(n_jobs=n_jobs):
                _, t = timed(lambda: GroveVote().fit(X))
            ratio = f"   x{t / previous:5.2f} for 4x rows" if previous else ""
            print(f"GroveVote().fit, {rows:6d} rows x 2, n_jobs {n_jobs}: {t:8.1f} s"
                  f"   {1000 * t / rows:6.2f} s per 1,000 rows{ratio}", flush=True)
            previous = t
    for rows in sizes:
        W = Flatten(lookback_win=10).fit_transform(grove_data(rows))
        _, t = timed(lambda: IsolationForest(random_state=0).fit(W))
        print(f"IsolationForest().fit on the same windows, {rows:6d} rows: {t:8.2f} s", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=100_000)
    p.add_argument("--columns", type=int, default=10)
    p.add_argument("--window", type=int, default=50)
    p.add_argument("--graphical-rows", type=int, default=3_000)
    p.add_argument("--only", choices=["windows", "neighbours", "grove"])
    p.add_argument("--grove-rows", type=int, nargs="+", default=[2_500, 10_000, 40_000])
    p.add_argument("--grove-jobs", type=int, default=3)
    a = p.parse_args()
    if a.only == "grove":
        bench_grove(a.grove_rows, a.grove_jobs)
        return
    if a.only != "neighbours":
        bench_windows(a.rows, a.columns, a.window, EmpiricalCovariance(), "empirical learner")
        bench_windows(a.graphical_rows, a.columns, a.window, SparsePrecisionFit(alpha=0.5), "sparse precision")
    if a.only != "windows":
        bench_neighbours(a.rows, a.columns)


if __name__ == "__main__":
    main()
