import json
from pathlib import Path

import numpy as np
import pytest

from velmora.deps.sesko.data_structures import MultiTimeSeries, TimeSeries
from velmora.deps.sesko.data_structures.context import Pair, get_or_create
from velmora.deps.sesko.data_structures.ml.clustering.CentroidPartition import CentroidPartition
from velmora.deps.sesko.data_structures.ml.clustering.WaveClusterModel import WaveClusterModel
from velmora.deps.sesko.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from velmora.deps.sesko.ml.clustering import wavecluster


def shifted_shapes(per_cluster=8, length=64, seed=0):
    """Three shapes, each repeated at random shifts, scales, offsets and a little noise."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0, 1, length)
    shapes = [np.sin(2 * np.pi * 2 * t), np.sign(np.sin(2 * np.pi * t)), np.exp(-((t - 0.5) ** 2) / 0.005)]
    rows, labels = [], []
    for c, s in enumerate(shapes):
        for _ in range(per_cluster):
            shift = int(rng.integers(-4, 5))
            rows.append(np.roll(s, shift) * rng.uniform(0.5, 3) + rng.uniform(-5, 5) + rng.normal(scale=0.02, size=length))
            labels.append(c)
    return np.array(rows), np.array(labels)


def days_of_real_counts():
    """The 29 whole days of a real hourly count series (the training hours of M4's H158),
    one day a row."""
    path = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    values = np.loadtxt(path, delimiter=",", skiprows=1, usecols=1)[:700]
    return values[: 29 * 24].reshape(29, 24)


def same_partition(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return all(len(set(b[a == c])) == 1 for c in set(a)) and len(set(a)) == len(set(b))


@pytest.mark.parametrize("strategy", ["plusplus", "random", "zero"])
@pytest.mark.parametrize("use_eigen", [True, False])
def test_kshape_separates_shifted_shapes_exactly(strategy, use_eigen):
    X, truth = shifted_shapes()
    model = wavecluster.fit(MultiTimeSeries(X), 3, 5, use_eigen, strategy)
    assert isinstance(model, WaveClusterModel) and isinstance(model, CentroidPartition)
    assert same_partition(model.labels(), truth)
    assert list(model.centroids) == ["0", "1", "2"]
    assert all(isinstance(c, BoundTimeSeries) and len(c) == 64 for c in model.centroids.values())
    # centroids are z-normalised
    for c in model.centroids.values():
        assert abs(c.values.mean()) < 1e-9 and abs(c.values.std() - 1) < 1e-9


@pytest.mark.parametrize("k", [1, 2, 5, 9, 24])
def test_always_exactly_k_non_empty_clusters(k):
    X, _ = shifted_shapes()
    X[5] = 7.0  # a constant series (all zeros once z-normalised)
    labels = wavecluster.fit(MultiTimeSeries(X), k, 2).labels()
    assert sorted(set(labels)) == list(range(k))


def test_identical_series_still_fill_every_cluster():
    X = np.tile(np.sin(np.arange(30) / 3.0), (6, 1))
    labels = wavecluster.fit(MultiTimeSeries(X), 4, 1, init_strategy="random").labels()
    assert sorted(set(labels)) == [0, 1, 2, 3]


def test_model_figures_and_scores():
    X, truth = shifted_shapes()
    model = wavecluster.fit(MultiTimeSeries(X), 3, 3)
    intra = list(model.intra_cluster_distances)
    inter = [list(r) for r in model.inter_cluster_distances]
    sil = list(model.silhouette_coefficients)
    assert len(intra) == 3 and all(0 <= d < 0.1 for d in intra)
    assert all(inter[a][a] == 0 and inter[a][b] == inter[b][a] > 0.2 for a in range(3) for b in range(3) if a != b)
    assert all(0.5 < s <= 1 for s in sil)
    assert 0 < model.sum_squares < 24 * 0.01
    # a new, shifted copy of shape 0 scores in shape 0's cluster
    labels = model.labels()
    probe = TimeSeries(np.roll(X[0], 2) * 4 + 1)
    assert model.score(probe) == labels[0]
    assert model.score(probe, 1) == labels[0]
    k, s = model.score(probe, True)
    assert k == labels[0] and 0.5 < s <= 1
    with pytest.raises(ValueError, match="model's series have 64"):
        model.score(TimeSeries(np.arange(10.0)))


def test_explore_keeps_the_model_of_smallest_sum_of_squares():
    X, _ = shifted_shapes(per_cluster=4)
    mts = MultiTimeSeries(X)
    explored = wavecluster.fit(mts, [2, 4], 2)
    assert len(explored.centroids) == 4  # the largest k has the smallest sum of squares
    assert explored.sum_squares <= wavecluster.fit(mts, 2, 2).sum_squares
    assert len(wavecluster.fit(mts, (4, 2), 2).centroids) == 4


@pytest.mark.parametrize(
    "k,message", [(0, "at least 1"), (25, "exceeds the number of series")]
)
def test_bad_cluster_counts(k, message):
    X, _ = shifted_shapes()
    with pytest.raises(ValueError, match=message):
        wavecluster.fit(MultiTimeSeries(X), k, 1)


def test_unequal_lengths_are_refused():
    with pytest.raises(ValueError, match="one length"):
        wavecluster.fit(MultiTimeSeries({"a": np.arange(10.0), "b": np.arange(12.0)}), 1, 1)


def test_save_writes_the_model(tmp_path):
    X, _ = shifted_shapes(per_cluster=3)
    model = wavecluster.fit(MultiTimeSeries(X), 3, 1)
    path = tmp_path / "model.json"
    model.save(str(path))
    saved = json.loads(path.read_text())
    assert len(saved["centroids"]) == 3 and saved["labels"] == model.labels()
    assert saved["sum_squares"] == pytest.approx(model.sum_squares)


class RecordingMTS:
    def __init__(self):
        self.calls = []
        rec = self

        class WaveCluster:
            @staticmethod
            def run(*a):
                rec.calls.append(("run", a))
                return "model"

            @staticmethod
            def explore(*a):
                rec.calls.append(("explore", a))
                return "model"

        strategies = type("S", (), {"PlusPlus": "PP", "Random": "R", "Zero": "Z"})
        wave = type("W", (), {"WaveCluster": WaveCluster, "containers": type("C", (), {"InitializationStrategies": strategies})})
        ts_root = type("T", (), {"ml": type("M", (), {"clustering": type("CL", (), {"wave_cluster": wave})})})
        self._tsc = type("Ctx", (), {"packages": type("P", (), {"time_series": ts_root})})()
        self._j_mts = object()

    def cache(self):
        self.calls.append(("cache", ()))


@pytest.fixture
def recorded(monkeypatch):
    made = []
    monkeypatch.setattr(wavecluster, "WaveClusterModel", lambda tsc, j: made.append((tsc, j)) or "wrapped")
    return made


@pytest.mark.parametrize(
    "args,expected",
    [
        ((4, 10), ("run", (4, 10, True, "PP"))),
        (([2, 6], 10), ("explore", (10, 6, 2, True, "PP"))),
        (((2, 6, 9), 10), ("explore", (10, 6, 2, True, "PP"))),
        ((4, 10, False, "zero"), ("run", (4, 10, False, "Z"))),
        (([2, 6], 10, False, "random"), ("explore", (10, 6, 2, False, "R"))),
        ((4, 10, True, "plusplus"), ("run", (4, 10, True, "PP"))),
        # any integer type is a cluster count, handed over as given
        ((np.int64(4), 10), ("run", (4, 10, True, "PP"))),
        ((np.int32(4), np.int64(10)), ("run", (4, 10, True, "PP"))),
        ((np.uint8(4), 10, False, "zero"), ("run", (4, 10, False, "Z"))),
        ((np.array(4), 10), ("run", (4, 10, True, "PP"))),
        ((np.array([2, 6]), 10), ("explore", (10, 6, 2, True, "PP"))),
        (((np.int64(2), np.int64(6)), 10), ("explore", (10, 6, 2, True, "PP"))),
    ],
)
def test_engine_call_shapes(recorded, args, expected):
    mts = RecordingMTS()
    assert wavecluster.fit(mts, *args) == "wrapped"
    assert mts.calls[0] == ("cache", ())
    name, a = mts.calls[1]
    assert (name, a[1:]) == expected and a[0] is mts._j_mts
    assert name != "run" or a[1] is args[0]
    assert recorded == [(mts._tsc, "model")]


@pytest.mark.parametrize("strategy", ["randon", "bogus", "", "PlusPlus", "Zero", " random", None, 0])
def test_unknown_start_strategy_is_refused_before_anything_runs(recorded, strategy):
    mts = RecordingMTS()
    with pytest.raises(ValueError) as err:
        wavecluster.fit(mts, 4, 10, True, strategy)
    assert all(f'"{name}"' in str(err.value) for name in ("random", "zero", "plusplus"))
    assert repr(strategy) in str(err.value)
    assert mts.calls == [] and recorded == []


def test_unknown_start_strategy_is_refused_on_real_series():
    X, _ = shifted_shapes(per_cluster=2)
    with pytest.raises(ValueError, match='init_strategy must be one of "random", "zero" or "plusplus"'):
        wavecluster.fit(MultiTimeSeries(X), 2, 1, True, "randon")


@pytest.mark.parametrize("k, error", [([3], IndexError), (np.array([3]), IndexError), (2.0, TypeError),
                                      (None, TypeError)])
def test_a_range_too_short_or_no_range_fails_after_cache_before_the_engine(recorded, k, error):
    mts = RecordingMTS()
    with pytest.raises(error):
        wavecluster.fit(mts, k, 10)
    assert mts.calls == [("cache", ())]


@pytest.mark.parametrize("k", [np.int64(3), np.int32(3), np.uint8(3), np.array(3, dtype=np.int16)],
                         ids=["int64", "int32", "uint8", "0-d int16 array"])
def test_a_cluster_count_of_any_integer_type_makes_one_clustering(k):
    mts = MultiTimeSeries(days_of_real_counts())
    expected = wavecluster.fit(mts, 3, 2)
    model = wavecluster.fit(mts, k, np.int64(2))
    assert list(model.centroids) == ["0", "1", "2"]
    assert model.labels() == expected.labels() and model.sum_squares == expected.sum_squares
    # the count as numpy gives it: one more than the largest label
    again = wavecluster.fit(mts, np.asarray(expected.labels()).max() + 1, 2)
    assert again.labels() == expected.labels()


class FakeModel:
    def __init__(self, centroids):
        self.c = centroids
        self.reads = {}

    def centroids(self):
        self.reads["centroids"] = self.reads.get("centroids", 0) + 1
        return iter(self.c)

    def sumSquares(self):
        self.reads["sumSquares"] = self.reads.get("sumSquares", 0) + 1
        return 1.5

    def score(self, j):
        return ("score", j)

    def scoreWithSilhouette(self, j):
        return Pair(3, 0.25)


class Concrete(CentroidPartition):
    def save(self, path):
        return super().save(path)


def test_centroid_partition_contract():
    tsc = get_or_create()
    series = [TimeSeries(np.arange(5.0) + i)._j_ts for i in range(11)]
    fm = FakeModel(series)
    model = Concrete(tsc=tsc, j_model=fm)
    assert list(model.centroids) == [str(i) for i in range(11)]
    assert model.centroids["0"]._j_ts is series[0] and model.centroids["0"]._tsc is tsc
    with pytest.raises(KeyError):
        model.centroids[0]
    model.centroids["x"] = 1
    assert "x" in model.centroids and fm.reads["centroids"] == 1
    model.sum_squares
    model.sum_squares
    assert fm.reads["sumSquares"] == 2
    obs = type("O", (), {"_j_observations": "J"})()
    assert model.score(obs) == ("score", "J") == model.score(obs, 1)
    assert model.score(obs, with_silhouette=True) == (3, 0.25)
    assert model.save("p") is None
    assert Concrete(tsc, FakeModel([])).centroids == {}
    with pytest.raises(TypeError):
        CentroidPartition(tsc, fm)
    with pytest.raises(AttributeError):
        model.sum_squares = 1
    with pytest.raises(TypeError, match=r"score: observations must be an engine series \(TimeSeries\), got object"):
        model.score(object())


def znorm(x):
    x = np.asarray(x, dtype=float)
    sd = x.std()
    return (x - x.mean()) / sd if sd > 0 else np.zeros_like(x)


def brute_sbd(x, y):
    x, y = znorm(x), znorm(y)
    nx, ny = np.linalg.norm(x), np.linalg.norm(y)
    if nx == 0 or ny == 0:
        return 1.0
    return max(0.0, 1 - np.correlate(x, y, "full").max() / (nx * ny))


_t = np.arange(40.0)
_r = np.random.default_rng(3)


@pytest.mark.parametrize(
    "x,y",
    [
        (_r.normal(size=40), _r.normal(size=40)),  # unrelated
        (np.sin(_t / 3), np.roll(np.sin(_t / 3), 7)),  # shifted copy
        (np.exp(-((_t - 10) ** 2) / 8), np.exp(-((_t - 30) ** 2) / 8)),  # bump far along
        (_t, -_t),  # a negated ramp matches nowhere well
        (np.sin(_t / 3), np.full(40, 2.0)),  # constant: SBD 1
    ],
    ids=["random", "shifted", "far-shift", "negated", "constant"],
)
def test_sbd_equals_brute_force_cross_correlation(x, y):
    # Two series in two clusters: each centroid is its z-normalised series.
    model = wavecluster.fit(MultiTimeSeries(np.array([x, y])), 2, 1)
    d = list(model.inter_cluster_distances[0])[1]
    assert d == pytest.approx(brute_sbd(x, y), abs=1e-9)


@pytest.mark.parametrize("use_eigen", [True, False])
def test_centroid_is_the_leading_eigenvector_of_the_aligned_members(use_eigen):
    # Noisy copies of one bump at one position: every member is aligned at shift 0, so the
    # centroid is computed from the members as they are.
    rng = np.random.default_rng(1)
    L = 50
    bump = np.exp(-((np.arange(L) - 22.0) ** 2) / 20)
    X = np.array([bump * rng.uniform(1, 2) + rng.normal(scale=0.05, size=L) for _ in range(7)])
    model = wavecluster.fit(MultiTimeSeries(X), 1, 1, use_eigen)
    A = np.array([znorm(x) for x in X])
    if use_eigen:
        Q = np.eye(L) - np.ones((L, L)) / L
        w, V = np.linalg.eigh(Q @ A.T @ A @ Q)
        expected = V[:, -1] * np.sign(V[:, -1] @ A.sum(axis=0))  # the sign agreeing with the members
    else:
        expected = A.mean(axis=0)
    got = model.centroids["0"].values
    np.testing.assert_allclose(got, znorm(expected), atol=1e-7)


def test_a_fixed_seed_gives_the_same_model():
    X, _ = shifted_shapes(seed=4)
    mts = MultiTimeSeries(X)
    for strategy in ["plusplus", "random", "zero"]:
        a, b = (wavecluster.fit(mts, 4, 2, True, strategy) for _ in range(2))
        assert a.labels() == b.labels() and a.sum_squares == b.sum_squares
    # the engine takes another seed as an optional last argument
    tsc = mts._tsc
    engine = tsc.packages.time_series.ml.clustering.wave_cluster
    run = engine.WaveCluster.run
    plus = engine.containers.InitializationStrategies.PlusPlus
    models = [WaveClusterModel(tsc, run(mts._j_mts, 4, 1, True, plus, s)) for s in (7, 7, 8)]
    assert models[0].labels() == models[1].labels()
    assert all(sorted(set(m.labels())) == [0, 1, 2, 3] for m in models)
    explored = WaveClusterModel(tsc, engine.WaveCluster.explore(mts._j_mts, 1, 3, 2, True, plus, seed=7))
    assert len(explored.centroids) == 3
    with pytest.raises(ValueError, match="seed must not be negative"):
        run(mts._j_mts, 4, 1, True, plus, -1)
    with pytest.raises(TypeError, match="seed must be an integer"):
        run(mts._j_mts, 4, 1, True, plus, 1.5)


@pytest.mark.parametrize("k", [2.5, "2", "24", True, np.True_, np.float64(2.0), {0: 1, 1: 2}, b"23"],
                         ids=["float", "text", "text of two", "bool", "numpy bool", "numpy float", "dict", "bytes"])
def test_a_cluster_count_that_is_no_integer_is_refused_naming_k_clusters(k):
    mts = MultiTimeSeries(days_of_real_counts())
    with pytest.raises(TypeError) as err:
        wavecluster.fit(mts, k, 1)
    text = str(err.value)
    assert text.startswith("k_clusters must be an integer (the number of clusters) or a sequence whose first two "
                           "elements are integers") and text.endswith(repr(k)), text


@pytest.mark.parametrize("k", [[2.5, 4], (2, "4"), [True, 3], (np.float64(2), 3)])
def test_a_range_of_cluster_counts_that_are_no_integers_is_refused(k):
    mts = MultiTimeSeries(days_of_real_counts())
    with pytest.raises(TypeError, match=r"^k_clusters' bounds must be integers \(cluster counts\), got "):
        wavecluster.fit(mts, k, 1)


@pytest.mark.parametrize("runs", [1.5, "2", True, None, np.float64(2.0)])
def test_a_run_count_that_is_no_integer_is_refused_naming_num_runs(recorded, runs):
    mts = RecordingMTS()
    with pytest.raises(TypeError, match=r"^num_runs must be an integer \(the number of clustering runs\), got "):
        wavecluster.fit(mts, 3, runs)
    assert mts.calls == [] and recorded == []  # refused before anything runs
    with pytest.raises(TypeError, match="^num_runs must be an integer"):
        wavecluster.fit(MultiTimeSeries(days_of_real_counts()), 3, runs)


def test_a_range_too_short_is_refused_naming_k_clusters(recorded):
    with pytest.raises(IndexError, match=r"^k_clusters must hold the two bounds of the range of cluster counts to "
                                         r"explore, got \[3\]$"):
        wavecluster.fit(RecordingMTS(), [3], 10)


@pytest.mark.parametrize("args, name", [((True, 1), "k"), ((2, True), "num_runs"), ((2.0, 1), "k")])
def test_the_engine_takes_no_bool_or_float_for_a_count(args, name):
    mts = MultiTimeSeries(days_of_real_counts())
    wave = mts._tsc.packages.time_series.ml.clustering.wave_cluster
    with pytest.raises(TypeError, match=rf"^{name} must be an integer, got "):
        wave.WaveCluster.run(mts._j_mts, *args, True, wave.containers.InitializationStrategies.PlusPlus)
