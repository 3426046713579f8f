import math
from pathlib import Path

import numpy as np
import pytest

from velmora.deps.sesko.data_structures import Observation, TimeSeries
from velmora.deps.sesko.data_structures.context import get_or_create
from velmora.deps.sesko.ml import subsequence_search as ss


def brute_profile(x, m):
    """z-normalised profile with the engine's conventions (docs/matrix-profile-kshape.md)."""
    x = np.asarray(x, float)
    l = len(x) - m + 1
    excl = math.ceil(m / 4)
    W = np.lib.stride_tricks.sliding_window_view(x, m)
    valid = np.isfinite(W).all(axis=1)
    Wv = np.where(valid[:, None], W, 0.0)
    const = valid & (np.ptp(Wv, axis=1) == 0)
    sd = Wv.std(axis=1)
    Z = np.where(const[:, None], 0.0, (Wv - Wv.mean(axis=1)[:, None]) / np.where(sd > 0, sd, 1)[:, None])
    D = np.sqrt(np.maximum(0.0, 2 * m * (1 - Z @ Z.T / m)))
    D[np.ix_(const, const)] = 0.0
    D[np.ix_(const, ~const)] = math.sqrt(m)
    D[np.ix_(~const, const)] = math.sqrt(m)
    D[~valid, :] = np.inf
    D[:, ~valid] = np.inf
    idx = np.arange(l)
    D[np.abs(idx[:, None] - idx[None, :]) <= excl] = np.inf
    P = D.min(axis=1)
    I = np.where(np.isfinite(P), D.argmin(axis=1), -1)
    return P, I


@pytest.fixture(params=["stomp", "stamp", "scrimp"])
def profile(request):
    if request.param == "stomp":
        return lambda ts, m: ss.stomp(ts, m)
    if request.param == "stamp":
        return lambda ts, m: ss.stamp(ts, m, sampling=1.0, num_threads=2)
    return lambda ts, m: ss.scrimp_plus_plus(ts, m)


@pytest.mark.parametrize("n,m,seed", [(80, 8, 0), (300, 20, 1), (40, 5, 2), (1200, 9, 3)])
def test_profile_equals_brute_force(profile, n, m, seed):
    x = np.random.default_rng(seed).normal(size=n).cumsum()
    P, I = profile(TimeSeries(x), m)
    bp, _ = brute_profile(x, m)
    assert len(P) == len(I) == n - m + 1
    np.testing.assert_allclose(P, bp, rtol=1e-6, atol=1e-6)
    # each index is a match at the reported distance
    for i in range(0, len(P), 7):
        a, b = x[i : i + m], x[I[i] : I[i] + m]
        d = np.linalg.norm((a - a.mean()) / a.std() - (b - b.mean()) / b.std())
        assert abs(d - P[i]) < 1e-6 and abs(I[i] - i) > math.ceil(m / 4)


def test_constant_and_nan_windows_follow_the_conventions(profile):
    x = np.sin(np.arange(60) / 3.0)
    x[10:22] = 2.0  # two constant windows of length 6 and more
    x[40] = np.nan
    m = 6
    P, I = profile(TimeSeries(x), m)
    bp, _ = brute_profile(x, m)
    np.testing.assert_allclose(P, bp, rtol=1e-6, atol=1e-6)
    assert P[10] == 0.0 and I[10] >= 10 + 2  # another constant window, outside the zone
    assert all(P[i] == math.inf and I[i] == -1 for i in range(40 - m + 1, 41))


def test_sampled_stamp_and_timed_scrimp_never_undercut_the_exact_profile():
    x = np.random.default_rng(5).normal(size=400)
    ts = TimeSeries(x)
    exact = np.array(ss.stomp(ts, 16)[0])
    for P in (ss.stamp(ts, 16)[0], ss.scrimp_plus_plus(ts, 16, 0.25, 0)[0]):
        assert np.all(np.array(P) >= exact - 1e-9)


def test_discord_is_the_planted_one():
    t = np.arange(1000)
    x = np.sin(2 * np.pi * t / 50) + np.random.default_rng(7).normal(scale=0.02, size=1000)
    x[700:720] = 0.0  # one flattened stretch
    ts = TimeSeries(x, time_ticks=t * 10)
    pair = ss.stomp(ts, 50)
    found = ss.discords(ts, pair[0], 13, 2)
    assert len(found) == 2 and all(isinstance(o, Observation) for o in found)
    assert 650 <= found[0].time_tick / 10 <= 720
    assert found[0].value == pytest.approx(max(v for v in pair[0] if math.isfinite(v)))
    assert abs(found[1].time_tick - found[0].time_tick) / 10 > 13


def test_motif_is_the_planted_pair():
    rng = np.random.default_rng(7)
    x = rng.normal(size=1000).cumsum()
    shape = np.sin(np.linspace(0, 3 * np.pi, 40)) * 8
    x[100:140] = x[100] + shape
    x[600:640] = x[600] + shape
    ts = TimeSeries(x)
    pair = ss.stomp(ts, 40)
    groups, dists = ss.motifs(ts, pair)
    assert any(abs(g - 100) <= 2 for g in groups[0]) and any(abs(g - 600) <= 2 for g in groups[0])
    assert dists[0] == pytest.approx(min(pair[0]))
    # neighbours are capped and never overlap
    groups, _ = ss.motifs(ts, pair, max_motifs=5, radius=100.0, n_neighbors=3)
    assert len(groups) == 5
    for g in groups:
        assert 1 <= len(g) <= 3
        assert all(abs(a - b) > 10 for a in g for b in g if a != b)


def test_discords_blank_their_exclusion_zone_and_stop_when_none_is_left():
    P = [1.0, 9.0, 8.0, 7.0, 2.0, math.inf, 3.0]
    ts = TimeSeries(np.arange(10, dtype=float) ** 2)  # 10 values, profile of 7: m = 4
    assert [o.time_tick for o in ss.discords(ts, P, 1, 10)] == [1, 3, 6]
    assert ss.discords(ts, P, 1, 0) == []


def test_fluss_finds_a_regime_change():
    rng = np.random.default_rng(3)
    t = np.arange(1500)
    x = np.where(t < 750, np.sin(t / 5.0), np.sign(np.sin(t / 11.0))) + rng.normal(scale=0.05, size=1500)
    _, I = ss.stomp(TimeSeries(x), 30)
    cac = ss.fluss(I, 30)
    assert len(cac) == len(I)
    assert all(v == 1.0 for v in cac[:150] + cac[-150:])
    assert abs(int(np.argmin(cac)) - 750) < 60
    assert max(cac) <= 1.0 and min(cac) >= 0.0
    raw = ss.fluss(I)  # m = -1: no edge correction
    assert raw[1] != 1.0 or raw[-2] != 1.0


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda ts: ss.stomp(ts, 1), "at least 2"),
        (lambda ts: ss.stomp(ts, 30), "smaller than the series length"),
        (lambda ts: ss.stamp(ts, 4, 0.0), "sampling"),
        (lambda ts: ss.discords(ts, [1.0] * 40, 1, 1), "does not fit"),
        (lambda ts: ss.motifs(ts, ([1.0] * 27, [1] * 26)), "differ in length"),
    ],
)
def test_bad_arguments_raise_value_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call(TimeSeries(np.arange(30, dtype=float)))


class Recorder:
    """Stands in for the engine: records the Java calls and answers with engine values."""

    def __init__(self):
        self.calls = []
        real = get_or_create()
        self.java_bridge = real.java_bridge
        rec = self

        def fn(name, result):
            def f(*args):
                rec.calls.append((name, args))
                return result

            return f

        pair = real.packages.time_series  # only used for the Pair class below
        del pair
        from velmora.deps.sesko.data_structures import context

        Pair = context.Pair
        ArrayList = context.ArrayList
        mp = type("NS", (), {})()
        mp.SubsequenceSearch = type("S", (), {})()
        mp.SubsequenceSearch.stamp = fn("stamp", Pair(ArrayList([1.0, 2.0]), ArrayList([1, 0])))
        mp.SubsequenceSearch.stomp = fn("stomp", Pair(ArrayList([]), ArrayList([])))
        mp.SubsequenceSearch.scrimpPlusPlus = fn("scrimp", Pair(ArrayList([3.0]), ArrayList([0])))
        mp.PythonConnector = type("C", (), {})()
        mp.PythonConnector.discords = fn("discords", ArrayList([]))
        mp.PythonConnector.motifs = fn("motifs", Pair(ArrayList([ArrayList([]), ArrayList([4, 9])]), ArrayList([0.5, 0.7])))
        mp.PythonConnector.fluss = fn("fluss", ArrayList([1.0, 0.5]))
        ml = type("ML", (), {"matrix_profile": mp})()
        self.packages = type("P", (), {"time_series": type("T", (), {"ml": ml})()})()


class FakeSeries:
    def __init__(self, tsc):
        self._tsc = tsc
        self._j_ts = object()


def test_call_shapes_reach_the_engine_as_specified():
    rec = Recorder()
    ts = FakeSeries(rec)
    assert ss.stamp(ts, 5) == ([1.0, 2.0], [1, 0])
    ss.stamp(ts, 5, num_threads=None)
    ss.stamp(ts, 5, num_threads=0)
    assert ss.stomp(ts, 5) == ([], [])
    ss.scrimp_plus_plus(ts, 5)
    assert ss.discords(ts, [1.0], 2, 3) == []
    groups, dists = ss.motifs(ts, ([1.0], [0], "ignored"))
    assert groups == [[], [4, 9]] and dists == [0.5, 0.7]
    names = [(n, a[1:]) for n, a in rec.calls]
    assert names[0] == ("stamp", (5, 0.2)) and type(names[0][1][1]) is float
    assert names[1] == ("stamp", (5, 0.2))
    assert names[2] == ("stamp", (5, None, 0.2, 0))
    assert names[4][1] == (5, 0.25, -1) and type(names[4][1][2]) is int
    assert names[6][1][2:] == (3, 2.0, -1, -1.0) and [type(v) for v in names[6][1][2:]] == [int, float, int, float]
    assert all(a[0] is ts._j_ts for _, a in rec.calls)
    with pytest.raises(IndexError):
        ss.motifs(ts, ([1.0],))
    assert len(rec.calls) == 7


def test_profile_pair_chains_into_the_consumers():
    x = np.random.default_rng(11).normal(size=200)
    ts = TimeSeries(x)
    pair = ss.stamp(ts, 10)
    assert isinstance(pair, tuple) and all(isinstance(p, list) for p in pair)
    ss.motifs(ts, pair)
    ss.discords(ts, pair[0], 3, 2)
    assert len(ss.fluss(pair[1])) == len(pair[1])


def real_counts():
    """The 700 training hours of a real hourly count series (M4's H158)."""
    path = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=1)[:700]


@pytest.mark.parametrize("integer", [np.int64, np.int32, np.uint16, lambda v: np.array(v, dtype=np.int16)],
                         ids=["int64", "int32", "uint16", "0-d int16 array"])
def test_integer_arguments_of_any_integer_type_act_as_ints(integer):
    ts = TimeSeries(real_counts())
    pair = ss.stomp(ts, 24)
    assert ss.stomp(ts, integer(24)) == pair
    assert ss.stamp(ts, integer(24), 1.0, integer(2)) == ss.stamp(ts, 24, 1.0, 2)
    assert ss.scrimp_plus_plus(ts, integer(24), 0.25) == ss.scrimp_plus_plus(ts, 24, 0.25)
    ticks = lambda found: [(o.time_tick, o.value) for o in found]  # noqa: E731
    assert ticks(ss.discords(ts, pair[0], integer(6), integer(3))) == ticks(ss.discords(ts, pair[0], 6, 3))
    assert ss.motifs(ts, pair, integer(2), 2.0, integer(4), integer(6)) == ss.motifs(ts, pair, 2, 2.0, 4, 6)
    assert ss.fluss(pair[1], integer(24)) == ss.fluss(pair[1], 24)
    assert ss.fluss(np.asarray(pair[1], dtype=np.int64), 24) == ss.fluss(pair[1], 24)


@pytest.fixture(scope="module")
def counts_profile():
    ts = TimeSeries(real_counts())
    return ts, ss.stomp(ts, 24)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda ts, pair: ss.discords(ts, pair[0], -3, 5), r"exclusion_zone .*-1 for the default.*got -3"),
        (lambda ts, pair: ss.motifs(ts, pair, exclusion_zone=-7.0), r"exclusion_zone .*got -7\.0"),
        (lambda ts, pair: ss.motifs(ts, pair, exclusion_zone=-0.5), r"exclusion_zone .*got -0\.5"),
        (lambda ts, pair: ss.motifs(ts, pair, n_neighbors=0), r"n_neighbors .*own window included.*got 0"),
        (lambda ts, pair: ss.motifs(ts, pair, n_neighbors=-2), r"n_neighbors .*got -2"),
        (lambda ts, pair: ss.fluss(pair[1][:-1] + [10**6], 24), r"does not fit.*entry 676 is 1000000"),
        (lambda ts, pair: ss.fluss(pair[1][:3] + [len(pair[1])] + pair[1][4:]), r"entry 3 is 677,.*0 to 676"),
        (lambda ts, pair: ss.fluss([-2] + pair[1][1:], 24), r"entry 0 is -2"),
        (lambda ts, pair: ss.motifs(ts, (pair[0], pair[1][:-1] + [10**6])), r"does not fit.*entry 676"),
        (lambda ts, pair: ss.fluss(pair[1], 0), r"window length .*-1 for no edge correction; got 0"),
        (lambda ts, pair: ss.fluss(pair[1], -5), r"window length .*got -5"),
    ],
)
def test_settings_that_mean_nothing_are_refused_naming_them(counts_profile, call, message):
    ts, pair = counts_profile
    kept = (list(pair[0]), list(pair[1]))
    with pytest.raises(ValueError, match=message):
        call(ts, pair)
    assert pair == kept


def test_the_meaningful_ends_of_the_settings_keep_their_meaning(counts_profile):
    ts, pair = counts_profile
    P = np.asarray(pair[0])
    ticks = lambda found: [o.time_tick for o in found]  # noqa: E731
    # -1 is ceil(m / 4) = 6 positions; 0 blanks the found window alone
    assert ticks(ss.discords(ts, pair[0], -1, 5)) == ticks(ss.discords(ts, pair[0], 6, 5))
    assert ticks(ss.discords(ts, pair[0], 0, 3)) == sorted(range(len(P)), key=lambda i: -P[i])[:3]
    assert ss.motifs(ts, pair, exclusion_zone=-1) == ss.motifs(ts, pair, exclusion_zone=6)
    # one member: the motif's own window, the smallest profile value
    groups, dists = ss.motifs(ts, pair, max_motifs=1, n_neighbors=1)
    assert groups == [[int(np.argmin(P))]] and dists == [P.min()]
    assert len(ss.fluss(pair[1], 2)) == len(ss.fluss(pair[1])) == len(P)
