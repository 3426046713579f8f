"""k-Shape of velmora's engine (velmora.deps.sesko.ml.clustering.wavecluster) against
tslearn's `KShape` on the UCR "Trace" data set that tslearn ships (train and test joined,
200 series of 275 values, 4 classes), scored by the adjusted Rand index (ARI) against the
class labels.

A single clustering says little: on Trace, k-Shape ends in one of a few local optima
whose ARI lies between about 0.3 and 0.68, depending on the initialisation.  So both
sides are run with several seeds and the script reports the mean, standard deviation,
minimum and maximum ARI and the mean time of one fit, for each number of runs in --runs
(tslearn's n_init; tslearn defaults to 1, `fit` has no default).  Both keep, of their
runs, the one with the smallest sum of squared distances and iterate at most 100 times.

velmora is run with `init_strategy` "plusplus" (its default) and "random" (k random
series as the first centroids, tslearn's initialisation), each with seeds 0 ..
--seeds-velmora - 1 through the engine's `WaveCluster.run`, whose optional last argument
is the seed; `fit` itself always uses the engine's fixed seed, and that result is shown
too.  tslearn gets random_state 0 .. --seeds - 1 on data scaled by
TimeSeriesScalerMeanVariance (velmora z-normalises the series itself).  The speed ratio
is tslearn's mean time over velmora's ("plusplus").

    pip install -r bench/requirements.txt
    PYTHONPATH=. taskset -c 0,1 .venv/bin/python bench/kshape.py [--runs 1 5] [--seeds 10] [--seeds-velmora 50]
"""
import argparse
import time

import numpy as np


def summary(name, aris, times):
    a = np.asarray(aris)
    return (
        f"{name:28s} {np.mean(times):8.3f} s   ARI mean {a.mean():.3f}  sd {a.std():.3f}"
        f"  min {a.min():.3f}  max {a.max():.3f}  ({len(a)} seeds)"
    )


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, nargs="+", default=[1, 5])
    ap.add_argument("--seeds", type=int, default=10, help="tslearn seeds")
    ap.add_argument("--seeds-velmora", type=int, default=50)
    args = ap.parse_args()

    from sklearn.metrics import adjusted_rand_score
    from tslearn.clustering import KShape
    from tslearn.datasets import CachedDatasets
    from tslearn.preprocessing import TimeSeriesScalerMeanVariance

    from velmora.deps.sesko.data_structures import MultiTimeSeries
    from velmora.deps.sesko.data_structures.ml.clustering.WaveClusterModel import WaveClusterModel
    from velmora.deps.sesko.ml.clustering import wavecluster

    X_train, y_train, X_test, y_test = CachedDatasets().load_dataset("Trace")
    X = np.concatenate([X_train, X_test])[:, :, 0]
    y = np.concatenate([y_train, y_test])
    k = len(set(y))
    mts = MultiTimeSeries(X)
    tsc = mts._tsc
    engine = tsc.packages.time_series.ml.clustering.wave_cluster
    strategies = engine.containers.InitializationStrategies
    Xs = TimeSeriesScalerMeanVariance().fit_transform(X[:, :, None])

    # tslearn compiles its kernels on first use: a small fit first keeps that out of the times.
    KShape(n_clusters=2, random_state=0).fit(Xs[:10])

    print(f"Trace: {X.shape[0]} series of {X.shape[1]} values, k={k}")
    for runs in args.runs:
        print(f"-- runs = {runs}")
        t0 = time.perf_counter()
        model = wavecluster.fit(mts, k, runs)
        t_fit = time.perf_counter() - t0
        print(f"{'velmora fit (engine seed)':28s} {t_fit:8.3f} s   ARI {adjusted_rand_score(y, model.labels()):.3f}")
        t_velmora = None
        for init, strategy in (("plusplus", strategies.PlusPlus), ("random", strategies.Random)):
            aris, times = [], []
            for seed in range(args.seeds_velmora):
                t0 = time.perf_counter()
                j_model = engine.WaveCluster.run(mts._j_mts, k, runs, True, strategy, seed)
                times.append(time.perf_counter() - t0)
                aris.append(adjusted_rand_score(y, WaveClusterModel(tsc, j_model).labels()))
            t_velmora = t_velmora or np.mean(times)
            print(summary(f"velmora {init}", aris, times), flush=True)
        aris, times = [], []
        for seed in range(args.seeds):
            t0 = time.perf_counter()
            labels = KShape(n_clusters=k, n_init=runs, random_state=seed).fit_predict(Xs)
            times.append(time.perf_counter() - t0)
            aris.append(adjusted_rand_score(y, labels))
        print(summary("tslearn KShape", aris, times))
        print(f"ratio tslearn/velmora {np.mean(times) / t_velmora:6.1f}", flush=True)


if __name__ == "__main__":
    main()
