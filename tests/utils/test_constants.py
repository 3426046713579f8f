"""The constants module holds the learning types, size classes, roles and limits that the
input-data checks read."""
import enum
from fractions import Fraction

import pytest

from velmora.utils import constants as C

SIZES = ["S", "M", "L", "XL"]


def test_learning_types_and_size_classes():
    assert C.LEARNING_TYPE_TIMESERIES_FORECASTING == "forecasting"
    assert C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION == "timeseries_anomaly_prediction"
    sizes = [C.TSHIRT_SIZE_SMALL, C.TSHIRT_SIZE_MEDIUM, C.TSHIRT_SIZE_LARGE, C.TSHIRT_SIZE_EXTRA_LARGE]
    assert sizes == SIZES


def test_keys_are_distinct_from_each_other_and_from_size_classes():
    keys = [C.ROW, C.COLUMN, C.MIN, C.MAX, C.THRESHOLD, C.HOLDOUT_MAX_RATIO, C.HOLDOUT_MIN, C.HOLDOUT_MAX]
    assert len(set(keys)) == len(keys)
    assert not set(keys) & set(SIZES)


def test_roles_are_distinct_strings():
    roles = [C.COLUMN_ROLE_TARGET, C.COLUMN_ROLE_FEATURE, C.COLUMN_ROLE_SUPPORTING_FEATURE,
             C.COLUMN_ROLE_TIMESTAMP, C.COLUMN_ROLE_ANOMALY_LABEL]
    assert all(type(r) is str for r in roles)
    assert len(set(roles)) == len(roles)


def test_data_type_is_an_enum_of_three_words():
    assert issubclass(C.DataType, enum.Enum)
    assert [m.name for m in C.DataType] == ["TRAINING", "HOLDOUT", "INPUT"]
    assert all(type(m.value) is str for m in C.DataType)


def test_forecasting_holdout_ratio_is_exactly_one_third():
    ratio = C.INPUT_DATA_LIMITATION[C.LEARNING_TYPE_TIMESERIES_FORECASTING][C.ROW][C.HOLDOUT_MAX_RATIO]
    assert type(ratio) is Fraction and ratio == Fraction(1, 3)


@pytest.mark.parametrize("learning_type", ["forecasting", "timeseries_anomaly_prediction"])
def test_every_entry_the_checks_need_is_present(learning_type):
    limits = C.INPUT_DATA_LIMITATION[learning_type]
    row = limits[C.ROW]
    assert type(row[C.MIN]) is int
    assert 0 < float(row[C.HOLDOUT_MAX_RATIO]) < 1
    if learning_type == "forecasting":
        assert type(row[C.THRESHOLD]) is int and row[C.THRESHOLD] > row[C.MIN]
    else:
        assert 0 < row[C.HOLDOUT_MIN] < row[C.HOLDOUT_MAX]
    rows = [limits[s][C.ROW][C.MAX] for s in SIZES]
    columns = [limits[s][C.COLUMN][C.MAX] for s in SIZES]
    assert rows == sorted(rows) and columns == sorted(columns)
    assert rows[0] > row[C.MIN]


def test_global_default_seed_is_an_int():
    assert type(C.GLOBAL_DEFAULT_SEED) is int
