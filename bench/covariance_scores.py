"""Speed of the covariance detectors' scores and HotellingT2's fit against the previous
path (a three-operand einsum, which runs without BLAS) and scikit-learn's
`EmpiricalCovariance().fit(X).mahalanobis(X)`, at --rows growing 4x (default 25,000 to
400,000) of --columns (default 50) normal values.

Each row prints the best of --repeat runs:
  einsum s     the squared distances by np.einsum("ij,jk,ik->i", d, P, d) (the old path)
  score s      HotellingT2().anomaly_score(X) on the fitted model (the new path)
  old/new      einsum s / score s
  fit s        HotellingT2().fit(X) (which scores the training rows for its threshold)
  sklearn s    EmpiricalCovariance().fit(X).mahalanobis(X)
  fit/sk       fit s / sklearn s
  max rel      the largest relative difference between the einsum and the new scores

    PYTHONPATH=. .venv/bin/python bench/covariance_scores.py
"""
import argparse

import numpy as np
from sklearn.covariance import EmpiricalCovariance

from _timing import best_of
from velmora.deps.zarn.anomaly_detection.algorithms._detectors import HotellingT2


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, nargs="+", default=[25_000, 100_000, 400_000])
    p.add_argument("--columns", type=int, default=50)
    p.add_argument("--repeat", type=int, default=3)
    a = p.parse_args()
    rng = np.random.default_rng(0)
    print(f"{a.columns} columns")
    print(f"{'rows':>9s} {'einsum s':>9s} {'score s':>9s} {'old/new':>8s} {'fit s':>8s} "
          f"{'sklearn s':>9s} {'fit/sk':>7s} {'max rel':>9s}")
    for n in a.rows:
        X = rng.normal(size=(n, a.columns)) @ rng.normal(size=(a.columns, a.columns))
        t_fit, model = best_of(lambda: HotellingT2().fit(X), a.repeat, collect=True)
        mu, P = model.location_, model.precision_
        t_old, old = best_of(lambda: np.einsum("ij,jk,ik->i", X - mu, P, X - mu), a.repeat, collect=True)
        t_new, new = best_of(lambda: model.anomaly_score(X), a.repeat, collect=True)
        t_sk, _ = best_of(lambda: EmpiricalCovariance().fit(X).mahalanobis(X), a.repeat, collect=True)
        rel = float(np.max(np.abs(new - old) / np.maximum(np.abs(old), 1e-300)))
        print(f"{n:9d} {t_old:9.3f} {t_new:9.3f} {t_old / t_new:8.2f} {t_fit:8.3f} "
              f"{t_sk:9.3f} {t_fit / t_sk:7.2f} {rel:9.1e}")


if __name__ == "__main__":
    main()
