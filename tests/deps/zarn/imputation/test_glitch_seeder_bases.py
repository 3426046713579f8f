"""The base splitters that choose the places of the synthetic-anomaly and imputation
splitters: how many places, where, and how the seed fixes them."""

import numpy as np
import pytest

from velmora.deps.zarn.imputation.glitch_seeder import ImputationKFold, TsIIDConsecutiveKFold

X = np.arange(300.0).reshape(100, 3)


def runs_of(places):
    """{column: [(first row, last row), ...]} of the places' runs of consecutive rows."""
    out = {}
    for col in sorted({c for _, c in places}):
        rows = sorted(r for r, c in places if c == col)
        runs, first = [], rows[0]
        for a, b in zip(rows, rows[1:] + [None]):
            if b is None or b != a + 1:
                runs.append((first, a))
                first = b
        out[col] = runs
    return out


def test_imputation_kfold_draws_distinct_cells_in_the_allowed_rows_and_columns():
    s = ImputationKFold(n_iteration=3, random_state=0, impute_size=0.2, first_nullable=False,
                        last_nullable=False, return_index=True, columns_to_ignore=[1])
    items = list(s.split(X))
    assert len(items) == 3 == s.get_n_splits()
    for places, mask in items:
        assert len(places) == round(0.2 * 98 * 2) == len(set(places))
        assert all(1 <= r <= 98 and c in (0, 2) for r, c in places)
        assert places == sorted(places)
        assert mask.shape == X.shape and mask.sum() == len(places)
        assert all(mask[r, c] for r, c in places)
    assert items[0][0] != items[1][0]


def test_consecutive_runs_have_the_run_length_and_a_free_row_between_them():
    s = TsIIDConsecutiveKFold(n_iteration=4, random_state=1, impute_size=0.1, n_consecutive=4,
                              return_index=True)
    for places, _ in s.split(X):
        for col, runs in runs_of(places).items():
            assert all(last - first + 1 == 4 for first, last in runs)
        assert len(places) == 4 * round(0.1 * 300 / 4)
    s.n_consecutive = 0.05  # a fraction of the rows: 5 rows
    places, _ = next(s.split(X))
    assert all(last - first + 1 == 5 for runs in runs_of(places).values() for first, last in runs)


@pytest.mark.parametrize("cls", [ImputationKFold, TsIIDConsecutiveKFold])
def test_a_seed_fixes_the_places_whatever_draws_from_numpy_in_between(cls):
    def places(seed):
        out = []
        for item in cls(n_iteration=3, random_state=seed, return_index=True).split(X):
            out.append(item[0])
            np.random.seed(0)  # as the anomaly injectors do between iterations
        return out

    assert places(7) == places(7) == places(np.int64(7))
    assert places(7) != places(8)
    assert places(np.random.RandomState(3)) == places(np.random.RandomState(3))


def test_without_return_index_the_item_is_a_blanked_float_copy():
    Xi = np.arange(40).reshape(20, 2)
    blanked = next(ImputationKFold(random_state=0, impute_size=0.25).split(Xi))
    assert blanked.dtype == np.float64 and np.isnan(blanked).sum() == 10
    keep = ~np.isnan(blanked)
    np.testing.assert_array_equal(blanked[keep], Xi[keep])
    one_column = next(ImputationKFold(random_state=0, missing_value=-1.0).split(np.arange(10.0)))
    assert one_column.shape == (10, 1) and (one_column == -1).sum() == 1


@pytest.mark.parametrize(
    "kw, error, text",
    [
        (dict(impute_size=0), ValueError, "impute_size"),
        (dict(impute_size=1.5), ValueError, "impute_size"),
        (dict(n_iteration=-1), ValueError, "n_iteration"),
        (dict(random_state="x"), ValueError, "random_state"),
        (dict(columns_to_ignore=[3]), IndexError, "columns_to_ignore"),
        (dict(columns_to_ignore=[0, 1, -1]), ValueError, "no column left"),
    ],
)
def test_bad_settings_fail_at_the_first_request(kw, error, text):
    gen = ImputationKFold(**kw).split(X)
    with pytest.raises(error, match=text):
        next(gen)


def test_imputation_kfold_blanks_a_copy_of_a_one_block_frame():
    import pandas as pd

    frame = pd.DataFrame(X.copy(), columns=list("abc"))
    blanked = [b for b in ImputationKFold(n_iteration=2, random_state=0, impute_size=0.2).split(frame)]
    assert all(np.isnan(b).sum() > 0 for b in blanked)
    assert not frame.isna().to_numpy().any()
