"""The anomaly injectors: modified cells and labels on small matrices, against plain numpy
references that draw from numpy's process-wide generator one place or segment at a time."""

import copy

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.anomaly_detection import glitch_seeder as gs


@pytest.fixture
def X():
    rng = np.random.default_rng(11)
    return rng.normal(10.0, 3.0, size=(40, 3))


# ---------------------------------------------------------------- references


def ref_point(X, loc, factor, random_state, kind):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    new_x = copy.copy(X)
    if random_state is not None:
        np.random.seed(random_state)
    for r, c in loc:
        if kind == "extreme":
            new_x[r, c] = factor * np.random.choice([X.max(axis=0)[c], X.min(axis=0)[c]])
        elif kind == "std":
            new_x[r, c] = new_x[r, c] + X.std(axis=0)[c] * factor * np.random.choice([-1, 1])
        else:
            w = X[max(0, r - 10) : min(r + 10, len(X)), c]
            new_x[r, c] = np.random.choice([-1, 1]) * factor * max(1, np.std(w)) + np.mean(w)
        labels[r] = -1
    return new_x, labels


def ref_segments(rows):
    """The run walk, as a list of (start, end)."""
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


def ref_segment_injector(X, loc, setting, random_state, kind):
    labels = np.full((X.shape[0], 1), 1, dtype=int)
    new_x = copy.copy(X)
    for clm in sorted({p[1] for p in loc}):
        rows = sorted(p[0] for p in loc if p[1] == clm)
        for s, e in ref_segments(rows):
            if random_state is not None:
                np.random.seed(random_state)
            col = X[:, clm]
            if kind == "trend":
                mx = np.max(col)
                ramp = np.linspace(np.min(col) * setting, (mx if mx > 1 else 1) * setting, e - s)
                new_x[s:e, clm] += ramp * np.random.choice([-1, 1])
            elif kind == "jitter":
                r_factor = np.random.choice(setting) * abs(np.max(col) - np.min(col)) / 2
                d = np.diff(X[s - 1 : e, clm]) if s > 0 else np.insert(np.diff(X[s:e, clm]), 0, 0)
                new_x[s:e, clm] += r_factor * d
                # only the rows whose value moved are anomalous
                labels[s:e][new_x[s:e, clm] != X[s:e, clm]] = -1
                continue
            else:
                value = 0
                if setting == "mean":
                    value = np.mean(X[s - 1 : e, clm]) if s > 0 else np.mean(X[s:e, clm])
                new_x[s:e, clm] = value
            labels[s:e] = -1
    return new_x, labels


LOC = [(3, 0), (3, 2), (17, 1), (0, 0), (39, 2), (21, 1)]
SEGMENT_LOC = [(r, 0) for r in (2, 3, 4, 5)] + [(r, 1) for r in (0, 1, 2, 9, 14, 15, 16, 30)] + [(7, 2)]


@pytest.mark.parametrize(
    "fn, kind", [(gs.extreme_outlier, "extreme"), (gs.std_based_outlier, "std"), (gs.localized_extreme_outlier, "loc")]
)
@pytest.mark.parametrize("seed", [0, 5])
def test_point_injectors_match_the_reference(X, fn, kind, seed):
    got_x, got_l = fn(X, LOC, 2.5, seed)
    after = np.random.random()
    ref_x, ref_l = ref_point(X, LOC, 2.5, seed, kind)
    assert np.random.random() == after  # both leave the generator after the same draws
    np.testing.assert_allclose(got_x, ref_x, rtol=1e-12)
    assert got_l.dtype == np.int64 and got_l.shape == (40, 1)
    np.testing.assert_array_equal(got_l, ref_l)


@pytest.mark.parametrize(
    "fn, kind, setting",
    [
        (gs.trend_outlier, "trend", 2),
        (gs.jitter_outlier, "jitter", [2, 3]),
        (gs.flat_line_outlier, "flat", "mean"),
        (gs.flat_line_outlier, "flat", "zero"),
    ],
)
def test_segment_injectors_match_the_reference(X, fn, kind, setting):
    got_x, got_l = fn(X, SEGMENT_LOC, setting, 3)
    ref_x, ref_l = ref_segment_injector(X, SEGMENT_LOC, setting, 3, kind)
    np.testing.assert_allclose(got_x, ref_x, rtol=1e-12)
    np.testing.assert_array_equal(got_l, ref_l)


@pytest.mark.parametrize(
    "fn, setting",
    [
        (gs.extreme_outlier, 2),
        (gs.std_based_outlier, 2),
        (gs.localized_extreme_outlier, 2),
        (gs.trend_outlier, 2),
        (gs.jitter_outlier, [2, 3]),
        (gs.level_shift_outlier, 2),
    ],
)
def test_draws_take_numpy_stream_as_one_draw_per_place_or_segment(X, fn, setting):
    """Without a seed the draws continue the process-wide stream: a call leaves the
    generator exactly where one draw per place (or segment) leaves it."""
    np.random.seed(9)
    got = fn(X, SEGMENT_LOC, setting, None)
    left = np.random.random()
    np.random.seed(9)
    again = fn(X, SEGMENT_LOC, setting, None)
    assert np.random.random() == left
    np.testing.assert_array_equal(got[0], again[0])


def test_unseeded_segment_draws_follow_the_reference(X):
    np.random.seed(4)
    got_x, _ = gs.trend_outlier(X, SEGMENT_LOC, 2, None)
    np.random.seed(4)
    ref_x, _ = ref_segment_injector(X, SEGMENT_LOC, 2, None, "trend")
    np.testing.assert_allclose(got_x, ref_x, rtol=1e-12)


@pytest.mark.parametrize(
    "fn, setting",
    [
        (gs.extreme_outlier, 3),
        (gs.std_based_outlier, 3),
        (gs.localized_extreme_outlier, 3),
        (gs.trend_outlier, 3),
        (gs.jitter_outlier, [2, 3]),
        (gs.flat_line_outlier, "mean"),
        (gs.level_shift_outlier, 3),
    ],
)
def test_seeds_give_identical_output_and_the_input_is_never_written(X, fn, setting):
    before = X.copy()
    a = fn(X, SEGMENT_LOC, setting, 21)
    np.random.random()  # other users of the generator in between
    b = fn(X, SEGMENT_LOC, setting, 21)
    np.testing.assert_array_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])
    np.testing.assert_array_equal(X, before)
    assert a[0] is not X and a[0].dtype == X.dtype


@pytest.mark.parametrize(
    "fn, setting",
    [
        (gs.extreme_outlier, 2),
        (gs.std_based_outlier, 2),
        (gs.localized_extreme_outlier, 2),
        (gs.trend_outlier, 2),
        (gs.jitter_outlier, [2]),
        (gs.flat_line_outlier, "mean"),
    ],
)
def test_empty_places_give_a_copy_and_all_normal_labels(X, fn, setting):
    new_x, labels = fn(X, [], setting, 1)
    np.testing.assert_array_equal(new_x, X)
    assert (labels == 1).all() and labels.shape == (40, 1)


def test_point_injectors_seed_even_without_places(X):
    gs.std_based_outlier(X, [], 2, 13)
    value = np.random.random()
    np.random.seed(13)
    assert np.random.random() == value


def test_flat_line_without_segments_leaves_the_generator_alone(X):
    np.random.seed(2)
    gs.flat_line_outlier(X, [(4, 0)], "mean", 99)  # a single place writes nothing
    value = np.random.random()
    np.random.seed(2)
    assert np.random.random() == value


# ---------------------------------------------------------------- point details


def test_extreme_constant_column_and_duplicates():
    X = np.column_stack([np.full(12, 4.0), np.arange(12.0)])
    new_x, labels = gs.extreme_outlier(X, [(2, 0), (5, 1), (5, 1)], 3, 0)
    assert new_x[2, 0] == 12.0 and new_x[5, 1] in (33.0, 0.0)
    assert (labels[[2, 5], 0] == -1).all() and (labels == -1).sum() == 2


def test_std_based_constant_column_keeps_the_value_but_labels_the_row():
    X = np.column_stack([np.full(12, 4.0), np.arange(12.0)])
    new_x, labels = gs.std_based_outlier(X, [(2, 0)], 3, 0)
    assert new_x[2, 0] == 4.0 and labels[2, 0] == -1


def test_std_based_duplicates_add_up_and_integer_copies_truncate():
    X = np.arange(30, dtype=np.int64).reshape(10, 3)
    got, _ = gs.std_based_outlier(X, [(4, 1), (4, 1)], 1.5, 3)
    ref, _ = ref_point(X, [(4, 1), (4, 1)], 1.5, 3, "std")
    assert got.dtype == np.int64
    np.testing.assert_array_equal(got, ref)


def test_nan_column_makes_nan_values_but_still_labels():
    X = np.arange(30.0).reshape(10, 3)
    X[0, 1] = np.nan
    new_x, labels = gs.extreme_outlier(X, [(5, 1)], 2, 0)
    assert np.isnan(new_x[5, 1]) and labels[5, 0] == -1
    new_x, labels = gs.localized_extreme_outlier(X, [(3, 1)], 2, 0)
    assert np.isnan(new_x[3, 1]) and labels[3, 0] == -1


def test_localized_constant_window_moves_by_the_factor():
    X = np.full((30, 2), 5.0)
    new_x, _ = gs.localized_extreme_outlier(X, [(15, 1)], 2, 0)
    assert new_x[15, 1] in (3.0, 7.0)


@pytest.mark.parametrize(
    "rows, anchor, start",
    [(200, 50, 154), (200, 150, 150), (200, 0, 140), (100, 29, 77)],
)
def test_level_shift_start_rows(rows, anchor, start):
    X = np.zeros((rows, 2))
    loc = [(anchor // 2, 0), (anchor, 1)] if anchor else [(0, 1)]  # only the last row's place counts
    new_x, labels = gs.level_shift_outlier(X, loc, 2, 0)
    moved = np.flatnonzero(new_x[:, 1])
    assert moved[0] == start and moved[-1] == rows - 1
    assert (np.abs(new_x[start:, 1]) == 3).all()  # values near 0: the shift is 3
    assert (new_x[:, 0] == 0).all()
    assert (labels[start:] == -1).all() and (labels[:start] == 1).all()


def test_level_shift_magnitude_and_anchor_ties():
    X = np.column_stack([np.full(50, 20.0), np.full(50, 1.0)])
    new_x, _ = gs.level_shift_outlier(X, [(45, 1), (45, 0)], 2, 1)  # the last of equal rows anchors
    assert (np.abs(new_x[45:, 0] - 20.0) == 40.0).all()
    assert (new_x[:, 1] == 1.0).all()
    with pytest.raises(IndexError, match="at least one place"):
        gs.level_shift_outlier(X, [], 2, 1)


# ---------------------------------------------------------------- segment details


def test_trend_labels_every_row_it_modifies():
    X = np.arange(60.0).reshape(20, 3)
    new_x, labels = gs.trend_outlier(X, [(r, 1) for r in (10, 11, 12, 13)], 2, 3)
    changed = np.flatnonzero((new_x != X).any(axis=1))
    assert list(changed) == [10, 11, 12]
    assert list(np.flatnonzero(labels[:, 0] == -1)) == [10, 11, 12]
    # two places make one modified, labelled row
    new_x, labels = gs.trend_outlier(X, [(10, 1), (11, 1)], 2, 3)
    assert list(np.flatnonzero(labels[:, 0] == -1)) == [10] and new_x[10, 1] != X[10, 1]


@pytest.mark.parametrize(
    "rows, segment",
    [
        ((5, 10, 11, 12), (5, 12)),  # a lone place keeps the start across the gap
        ((10, 11, 12, 20), (10, 12)),  # a lone last place after a segment gives nothing
        ((7,), None),
        ((10, 10, 11, 12), (10, 12)),  # a repeated row continues the run
    ],
)
def test_run_walk(rows, segment):
    X = np.arange(90.0).reshape(30, 3) + 2
    loc = [(r, 0) for r in reversed(rows)]  # any order
    _, labels = gs.flat_line_outlier(X, loc, "zero", None)
    flagged = list(np.flatnonzero(labels[:, 0] == -1))
    assert flagged == ([] if segment is None else list(range(*segment)))


def test_trend_one_sign_for_every_segment_of_a_seeded_call():
    X = np.arange(90.0).reshape(30, 3) + 2
    loc = [(r, 0) for r in (1, 2, 3, 10, 11, 12, 20, 21, 22)]
    new_x, _ = gs.trend_outlier(X, loc, 1, 8)
    d = (new_x - X)[:, 0]
    signs = {np.sign(d[r]) for r in (1, 10, 20)}
    assert len(signs) == 1


def test_jitter_labels_only_the_rows_it_changes():
    X = np.column_stack([np.arange(20.0) ** 2, np.full(20, 3.0)])
    # row 0 has no step and the constant column no range: neither changes, neither is labelled
    new_x, labels = gs.jitter_outlier(X, [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1), (2, 1)], [2], 0)
    assert new_x[0, 0] == X[0, 0] and new_x[1, 0] != X[1, 0]
    assert (new_x[:, 1] == 3.0).all()
    assert list(np.flatnonzero(labels[:, 0] == -1)) == [1]


def test_jitter_multiplier_zero_changes_nothing_and_labels_nothing():
    X = np.sin(np.arange(600.0) / 7)[:, None] * 10 + 50
    loc = [(r, 0) for r in range(500, 520)]
    np.random.seed(0)
    zero_drawn = np.random.choice(2) == 0
    assert zero_drawn  # the integer factor 2 means the multipliers 0 and 1
    new_x, labels = gs.jitter_outlier(X, loc, 2, 0)
    np.testing.assert_array_equal(new_x, X)
    assert (labels == 1).all()
    # a multiplier that moves values labels exactly the moved rows
    new_x, labels = gs.jitter_outlier(X, loc, [3], 0)
    moved = np.flatnonzero(new_x[:, 0] != X[:, 0])
    assert len(moved) == 19 and list(np.flatnonzero(labels[:, 0] == -1)) == list(moved)


@pytest.mark.parametrize("factor", [0.5, 0, -2, [], [[2, 3]], ["a", "b"], None])
def test_jitter_refuses_a_factor_that_gives_no_multipliers(X, factor):
    np.random.seed(5)
    with pytest.raises(ValueError, match="factor must be a non-empty sequence of multipliers"):
        gs.jitter_outlier(X, SEGMENT_LOC, factor, None)
    assert np.random.random() == np.random.RandomState(5).random_sample()  # nothing drawn


def test_flat_line_mean_and_integer_truncation():
    X = np.array([[1], [2], [4], [8], [16], [32]], dtype=np.int64)
    new_x, labels = gs.flat_line_outlier(X, [(2, 0), (3, 0), (4, 0)], "mean", None)
    # rows 2, 3 take the mean of rows 1..3 (2, 4, 8) = 4.67, held as 4
    assert new_x[:, 0].tolist() == [1, 2, 4, 4, 16, 32] and new_x.dtype == np.int64
    assert list(np.flatnonzero(labels[:, 0] == -1)) == [2, 3]
    new_x, _ = gs.flat_line_outlier(X.astype(float), [(0, 0), (1, 0), (2, 0)], None, None)
    assert new_x[:, 0].tolist() == [0, 0, 4, 8, 16, 32]


# ---------------------------------------------------------------- variance bursts


def test_spread_jolt_replaces_runs_but_their_last_row():
    X = np.arange(150.0).reshape(50, 3)
    new_x, labels = gs.spread_jolt(X, [(r, 2) for r in range(40, 50)], None, None, 0)
    changed = np.flatnonzero((new_x != X).any(axis=1))
    assert list(changed) == list(range(40, 49))
    assert list(np.flatnonzero(labels[:, 0] == -1)) == list(range(40, 49))
    # places 5, 9, 10, 11: one burst over rows 5 to 10
    _, labels = gs.spread_jolt(X, [(5, 0), (9, 0), (10, 0), (11, 0)], None, None, 0)
    assert list(np.flatnonzero(labels[:, 0] == -1)) == list(range(5, 11))


def test_spread_jolt_draws_every_burst_of_a_seeded_call_from_one_generator():
    X = np.arange(150.0).reshape(50, 3)
    loc = [(r, 1) for r in range(10, 20)] + [(r, 1) for r in range(30, 40)]
    a, la = gs.spread_jolt(X, loc, None, 0.2, 7)
    np.random.normal(size=5)  # the process-wide generator moves in between
    b, lb = gs.spread_jolt(X, loc, None, 0.2, 7)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(la, lb)
    rs = np.random.RandomState(7)
    first = rs.normal(loc=np.mean(X[10:19, 1]), scale=1.0, size=9)  # sigma 0.2 is raised to 1
    second = rs.normal(loc=np.mean(X[30:39, 1]), scale=1.0, size=9)
    np.testing.assert_array_equal(a[10:19, 1], first)
    np.testing.assert_array_equal(a[30:39, 1], second)
    # a generator passed in is the one used
    c, _ = gs.spread_jolt(X, loc, None, 0.2, np.random.RandomState(7))
    np.testing.assert_array_equal(a, c)
    g = gs.spread_jolt(X, loc, 100.0, 2.0, np.random.default_rng(3))[0]
    assert abs(g[10:19, 1].mean() - 100.0) < 5 and (g[:10] == X[:10]).all()


def test_spread_jolt_scale_and_centre():
    X = np.column_stack([np.full(30, 5.0), np.arange(30.0)])
    a, _ = gs.spread_jolt(X, [(r, 0) for r in range(5, 10)], None, None, 1)
    ref = np.random.RandomState(1).normal(loc=5.0, scale=1.0, size=4)  # constant column: spread 1
    np.testing.assert_array_equal(a[5:9, 0], ref)
    b, _ = gs.spread_jolt(X, [(r, 1) for r in range(5, 10)], -3.0, None, 1)
    ref = np.random.RandomState(1).normal(loc=-3.0, scale=1.5 * np.nanstd(X[:, 1]), size=4)
    np.testing.assert_array_equal(b[5:9, 1], ref)
    with pytest.raises(ValueError, match="random_state must be"):
        gs.spread_jolt(X, [(r, 1) for r in range(5, 10)], None, None, "seed")


def test_spread_jolt_without_seed_uses_the_process_wide_generator():
    X = np.arange(60.0).reshape(20, 3)
    np.random.seed(3)
    a, _ = gs.spread_jolt(X, [(2, 0), (3, 0), (4, 0)], 0.0, 1.0, None)
    np.random.seed(3)
    np.testing.assert_array_equal(a[2:4, 0], np.random.normal(loc=0.0, scale=1.0, size=2))


# ---------------------------------------------------------------- input handling


@pytest.mark.parametrize(
    "fn, setting",
    [
        (gs.extreme_outlier, 2),
        (gs.trend_outlier, 2),
        (gs.flat_line_outlier, "mean"),
        (gs.level_shift_outlier, 2),
    ],
)
def test_places_outside_the_data_are_refused(X, fn, setting):
    for place in [(40, 0), (0, 3), (-1, 0)]:
        with pytest.raises(IndexError, match="outside the data"):
            fn(X, [(1, 0), (2, 0), place], setting, 0)


def test_places_as_an_array_tuple_or_list_of_lists(X):
    loc = [(3, 0), (4, 0), (5, 0)]
    a = gs.trend_outlier(X, loc, 2, 1)[0]
    for other in (np.array(loc), tuple(loc), [list(p) for p in loc]):
        np.testing.assert_array_equal(gs.trend_outlier(X, other, 2, 1)[0], a)


def test_other_dtypes_keep_their_dtype():
    X32 = np.arange(30, dtype=np.float32).reshape(10, 3)
    new_x, _ = gs.std_based_outlier(X32, [(2, 1)], 0.5, 0)
    assert new_x.dtype == np.float32
    ref, _ = ref_point(X32, [(2, 1)], 0.5, 0, "std")
    np.testing.assert_array_equal(new_x, ref)
    F = np.asfortranarray(np.arange(30.0).reshape(10, 3))
    new_x, labels = gs.flat_line_outlier(F, [(2, 1), (3, 1), (4, 1)], "zero", None)
    assert new_x[2, 1] == 0 and new_x[3, 1] == 0 and new_x[4, 1] == F[4, 1] and F[2, 1] == 7.0


def test_one_dimensional_data_is_refused():
    with pytest.raises(ValueError, match="two-dimensional"):
        gs.extreme_outlier(np.arange(5.0), [(1, 0)], 2, 0)


INJECTORS = [
    (gs.extreme_outlier, (2,)),
    (gs.std_based_outlier, (2,)),
    (gs.localized_extreme_outlier, (2,)),
    (gs.trend_outlier, (2,)),
    (gs.jitter_outlier, ([2, 3],)),
    (gs.flat_line_outlier, ("mean",)),
    (gs.level_shift_outlier, (2,)),
    (gs.spread_jolt, (None, None)),
]


@pytest.mark.parametrize("fn, settings", INJECTORS)
@pytest.mark.parametrize("wrap", ["frame", "list"])
def test_a_frame_or_list_given_stays_clean_and_gets_the_array_result(X, fn, settings, wrap):
    pd = pytest.importorskip("pandas")
    data = pd.DataFrame(X.copy()) if wrap == "frame" else X.tolist()
    clean = pd.DataFrame(X.copy()) if wrap == "frame" else X.tolist()
    got_x, got_l = fn(data, SEGMENT_LOC, *settings, 17)
    ref_x, ref_l = fn(X, SEGMENT_LOC, *settings, 17)  # the same seed draws the same anomalies
    np.testing.assert_array_equal(got_x, ref_x)
    np.testing.assert_array_equal(got_l, ref_l)
    assert (got_x != X).any()
    if wrap == "frame":
        pd.testing.assert_frame_equal(data, clean)
    else:
        assert data == clean


def test_extreme_outlier_on_a_frame_keeps_the_frame_and_its_seeded_value():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"load": np.arange(10.0) * 10 + 0.1, "other": np.ones(10)})
    df.loc[5, "load"] = 60.1
    new_x, labels = gs.extreme_outlier(df, [(5, 0)], 2, 0)
    assert df.loc[5, "load"] == 60.1
    np.random.seed(0)
    expected = 2 * np.random.choice([df["load"].max(), df["load"].min()])
    assert new_x[5, 0] == expected and labels[5, 0] == -1


# ---------------------------------------------------------------- nullable frames

INJECTORS = [
    (gs.extreme_outlier, 3),
    (gs.std_based_outlier, 2),
    (gs.localized_extreme_outlier, 2),
    (gs.level_shift_outlier, 2),
    (gs.trend_outlier, 2),
    (gs.jitter_outlier, [2, 3]),
    (gs.flat_line_outlier, "mean"),
    (gs.spread_jolt, None),
]


def inject(fn, X, loc, setting, seed):
    if fn is gs.spread_jolt:
        return fn(X, loc, None, None, seed)
    return fn(X, loc, setting, seed)


@pytest.mark.parametrize("fn, setting", INJECTORS, ids=[f.__name__ for f, _ in INJECTORS])
@pytest.mark.parametrize("dtype", ["Int64", "Int16", "int32[pyarrow]"])
def test_a_nullable_integer_frame_takes_the_anomalies_of_its_int64_array(fn, setting, dtype):
    values = np.random.default_rng(17).integers(-60, 60, size=(50, 3)).cumsum(axis=0)
    frame = pd.DataFrame({c: pd.array(values[:, j], dtype=dtype) for j, c in enumerate("xyz")})
    before = frame.copy()
    as_array = values.astype(np.result_type(*[t.numpy_dtype for t in frame.dtypes]))
    got, got_labels = inject(fn, frame, SEGMENT_LOC, setting, 4)
    want, want_labels = inject(fn, as_array, SEGMENT_LOC, setting, 4)
    np.testing.assert_array_equal(got, want)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got_labels, want_labels)
    pd.testing.assert_frame_equal(frame, before)
    one_column = pd.DataFrame({"v": pd.array(values[:, 1], dtype=dtype)})
    got, _ = inject(fn, one_column, [(r, 0) for r in (5, 6, 7, 8)], setting, 9)
    np.testing.assert_array_equal(got, inject(fn, as_array[:, [1]], [(r, 0) for r in (5, 6, 7, 8)], setting, 9)[0])


@pytest.mark.parametrize("fn, setting", INJECTORS, ids=[f.__name__ for f, _ in INJECTORS])
def test_a_missing_value_in_a_nullable_frame_is_the_nan_of_a_float_array(fn, setting):
    values = np.random.default_rng(23).normal(20, 4, size=(45, 2)).round()
    values[[6, 30], [1, 0]] = np.nan
    frame = pd.DataFrame({"p": pd.array(values[:, 0]).astype("Int64"), "q": pd.array(values[:, 1]).astype("Int64")})
    got, got_labels = inject(fn, frame, SEGMENT_LOC[:8], setting, 2)
    want, want_labels = inject(fn, values, SEGMENT_LOC[:8], setting, 2)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(got_labels, want_labels)


# ---------------------------------------------------------------- random_state


def _counts():
    path = __import__("pathlib").Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv"
    return pd.read_csv(path)["value"].to_numpy(dtype=float)[:600].reshape(300, 2)


SEEDED = [
    (gs.extreme_outlier, 2),
    (gs.std_based_outlier, 3),
    (gs.localized_extreme_outlier, 2),
    (gs.level_shift_outlier, 2),
    (gs.trend_outlier, 2),
    (gs.jitter_outlier, [2, 3]),
    (gs.flat_line_outlier, "mean"),
]
RUNS = [(r, 0) for r in range(40, 52)] + [(r, 1) for r in range(200, 215)] + [(7, 1), (260, 0)]


@pytest.mark.parametrize("fn, setting", SEEDED, ids=[f.__name__ for f, _ in SEEDED])
@pytest.mark.parametrize("make, draw", [
    (np.random.default_rng, lambda g: g.integers(0, 2**32)),
    (np.random.RandomState, lambda g: g.randint(0, 2**32, dtype=np.int64)),
], ids=["Generator", "RandomState"])
def test_a_numpy_generator_gives_the_integer_seed_of_the_call(fn, setting, make, draw):
    X = _counts()
    got, got_labels = fn(X, RUNS, setting, make(29))
    want, want_labels = fn(X, RUNS, setting, int(draw(make(29))))
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(got_labels, want_labels)
    assert (got_labels == -1).any()
    # the generator is drawn from once per call: a second call takes its next seed
    g = make(29)
    fn(X, RUNS, setting, g)
    again, _ = fn(X, RUNS, setting, g)
    second = make(29)
    draw(second)
    np.testing.assert_array_equal(again, fn(X, RUNS, setting, int(draw(second)))[0])


@pytest.mark.parametrize("fn, setting", SEEDED, ids=[f.__name__ for f, _ in SEEDED])
@pytest.mark.parametrize("seed", ["7", 1.5, -1, 2**32, object(), [1.5], __import__("random").Random(3)],
                         ids=["text", "float", "negative", "2**32", "object", "float list", "random.Random"])
def test_a_seed_that_is_neither_an_integer_nor_a_generator_is_refused_by_name(fn, setting, seed):
    with pytest.raises(ValueError, match=r"random_state must be None, an integer seed in \[0, 2\*\*32 - 1\] or a "
                                         r"numpy random generator .*, got "):
        fn(_counts(), RUNS, setting, seed)
