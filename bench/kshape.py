"""k-Shape of velmora's engine (velmora.deps.sesko.ml.clustering.wavecluster.fit) against
tslearn's `KShape` on the UCR "Trace" data set that tslearn ships (train and test joined,
200 series of 275 values, 4 classes).

Both run k = 4 with the same number of runs (--runs, tslearn's n_init); tslearn is given
random seeds 0 .. --seeds-1 and the script reports its mean and best adjusted Rand index
(against the class labels) and its mean time, velmora's ARI and time (its runs are seeded
by the engine), and the ratio tslearn / velmora of the times.

    pip install -r bench/requirements.txt
    PYTHONPATH=. .venv/bin/python bench/kshape.py [--runs 5] [--seeds 3]
"""
import argparse

import time

import numpy as np


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seeds", type=int, default=3)
    args = ap.parse_args()

    from sklearn.metrics import adjusted_rand_score
    from tslearn.clustering import KShape
    from tslearn.datasets import CachedDatasets
    from tslearn.preprocessing import TimeSeriesScalerMeanVariance

    from velmora.deps.sesko.data_structures import MultiTimeSeries
    from velmora.deps.sesko.ml.clustering import wavecluster

    X_train, y_train, X_test, y_test = CachedDatasets().load_dataset("Trace")
    X = np.concatenate([X_train, X_test])[:, :, 0]
    y = np.concatenate([y_train, y_test])
    k = len(set(y))

    t0 = time.perf_counter()
    model = wavecluster.fit(MultiTimeSeries(X), k, args.runs)
    t_v = time.perf_counter() - t0
    ari_v = adjusted_rand_score(y, model.labels())

    Xs = TimeSeriesScalerMeanVariance().fit_transform(X[:, :, None])
    t_s, ari_s = [], []
    for seed in range(args.seeds):
        t0 = time.perf_counter()
        labels = KShape(n_clusters=k, n_init=args.runs, random_state=seed).fit_predict(Xs)
        t_s.append(time.perf_counter() - t0)
        ari_s.append(adjusted_rand_score(y, labels))
    print(f"Trace: {X.shape[0]} series of {X.shape[1]} values, k={k}, runs={args.runs}")
    print(f"velmora wavecluster  {t_v:8.3f} s   ARI {ari_v:.3f}")
    print(f"tslearn KShape       {np.mean(t_s):8.3f} s   ARI mean {np.mean(ari_s):.3f}  best {np.max(ari_s):.3f}")
    print(f"ratio tslearn/velmora {np.mean(t_s) / t_v:6.1f}")


if __name__ == "__main__":
    main()
