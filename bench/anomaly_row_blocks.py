"""The row-wise anomaly-detector blocks on clean rows and on rows with one spike: the share of
rows each flags, whether it flags a spike among its own training rows, and what fit and
predict cost.

    PYTHONPATH=. .venv/bin/python bench/anomaly_row_blocks.py [--rows N] [--seeds N]

The data: hourly readings of three related sensors (a daily cycle, a weaker weekly one,
autocorrelated noise; the third the sum of the first two plus noise, as a meter's total),
no anomaly put in.  Each block is fitted on the leading 70% of the rows at its defaults and
labels the rest ("clean new": every flagged row is a false alarm), and labels its own
training rows ("clean train").  Then one row of the training rows gets +8 standard
deviations on every sensor, the block is fitted again and labels its training rows:
"spike" says whether that row is labelled -1, "others" the share of the other rows flagged.
The times are the mean over the seeds of one fit and of one predict of the new rows.
Prints one markdown table.
"""
import argparse
import importlib
import time
import warnings

import numpy as np

BLOCKS = [
    ("zarn_covariance_mesh", "GraphPgscps", {}),
    ("zarn_mean_shift_stat", "HotellingT2", {}),
    ("zarn_spectral_split", "Mssa", {}),
    ("zarn_mixture_flag", "GMMOutlier", {"random_state": 0}),
    ("zarn_prior_mixture_flag", "BayesianGMMOutlier", {"random_state": 0}),
    ("zarn_leftover_sample", "OOB", {"random_state": 0}),
    ("zarn_component_stat", "AnomalyPCA_T2", {}),
    ("zarn_sturdy_component", "AnomalyRobustPCA", {"random_state": 0}),
]


def sensors(rows, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    noise = np.zeros((rows, 3))
    e = rng.normal(size=(rows, 3))
    for i in range(1, rows):
        noise[i] = 0.6 * noise[i - 1] + e[i]
    a = 10 + 3 * np.sin(2 * np.pi * t / 24) + np.sin(2 * np.pi * t / 168) + noise[:, 0]
    b = 5 + 2 * np.cos(2 * np.pi * t / 24) + noise[:, 1]
    return np.c_[a, b, a + b + 0.3 * noise[:, 2]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args()
    print(f"{args.rows} rows, 70% training, {args.seeds} seeds\n")
    print("| block | clean new flagged | clean train flagged | spike found | others flagged | fit ms | predict ms |")
    print("|---|---|---|---|---|---|---|")
    for module, name, kw in BLOCKS:
        cls = getattr(importlib.import_module("velmora.deps.marlo_ts.blocks.anomaly_detection." + module), name)
        new_share, train_share, found, others, fit_s, predict_s = [], [], 0, [], [], []
        for seed in range(args.seeds):
            X = sensors(args.rows, seed)
            cut = int(0.7 * len(X))
            train, new = X[:cut], X[cut:]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                t0 = time.perf_counter()
                model = cls(**kw).fit(train)
                t1 = time.perf_counter()
                labels = model.predict(new)
                t2 = time.perf_counter()
                fit_s.append(t1 - t0)
                predict_s.append(t2 - t1)
                new_share.append(np.mean(labels == -1))
                train_share.append(np.mean(model.predict(train) == -1))
                spiked = train.copy()
                at = cut // 2 + seed
                spiked[at] += 8 * train.std(axis=0)
                own = cls(**kw).fit(spiked).predict(spiked)
            found += int(own[at] == -1)
            others.append(np.mean(np.delete(own, at) == -1))
        print(f"| {name} | {100 * np.mean(new_share):.2f}% | {100 * np.mean(train_share):.2f}% | "
              f"{found}/{args.seeds} | {100 * np.mean(others):.2f}% | {1000 * np.mean(fit_s):.1f} | "
              f"{1000 * np.mean(predict_s):.2f} |")


if __name__ == "__main__":
    main()
