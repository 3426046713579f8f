"""Failure-prediction keys and targets from sensor and failure tables."""
import pandas as pd

from velmora.deps.zarn.failure_prediction.preprocessing import generate_failure_targets, generate_key_col


def test_times_logged_in_several_zones_are_keyed_by_their_utc_instants():
    # Two sites log the same hours, one in Berlin, one in New York.
    hours = pd.date_range("2024-10-26 20:00", periods=12, freq="h", tz="UTC")
    sensors = pd.DataFrame({
        "asset": ["a"] * 12 + ["b"] * 12,
        "when": pd.Series([t.tz_convert("Europe/Berlin") for t in hours]
                          + [t.tz_convert("America/New_York") for t in hours], dtype=object),
        "reading": range(24),
    })
    keys = generate_key_col(sensors, "when", "asset", "2h")
    assert keys["asset_id"].tolist() == ["a"] * 6 + ["b"] * 6
    assert keys["datetime"].tolist() == list(hours[::2]) * 2

    failures = pd.DataFrame({"asset": ["b"], "at": pd.Series([hours[5].tz_convert("Asia/Tokyo")], dtype=object),
                             "kind": ["belt"]})
    targets = generate_failure_targets(failures, keys, "4h", "asset", "at", "kind")
    # The failure at 01:00 UTC lies within 4 hours after the keys of 22:00 and 00:00 UTC.
    assert targets["target_label"].tolist() == ["none"] * 7 + ["belt", "belt"] + ["none"] * 3


import datetime

import numpy as np
import pytest


def engine_tables():
    """Three engines read once a day, each failing at its last reading."""
    lives = {7: 6, 8: 9, 9: 5}
    sensors = pd.DataFrame(
        [(unit, f"2011-03-{day:02d} 06:00:00", float(day)) for unit, life in lives.items()
         for day in range(1, life + 1)],
        columns=["unit", "at", "t24"])
    failures = pd.DataFrame({"unit": list(lives), "at": [f"2011-03-{life:02d} 06:00:00" for life in lives.values()],
                             "mode": ["HPC", "fan", "HPC"]})
    return sensors, failures


@pytest.mark.parametrize("span", [3, 3.0, np.int64(3), True, "-3D", "0D", "thirty", "1M", None,
                                  datetime.timedelta(0), pd.NaT, ["3D"]])
def test_a_window_or_interval_that_is_no_positive_time_span_is_refused_by_name(span):
    sensors, failures = engine_tables()
    keys = generate_key_col(sensors, "at", "unit", "1D")
    with pytest.raises(ValueError, match=r"^window must be a positive time span such as \"3D\""):
        generate_failure_targets(failures, keys, span, "unit", "at", "mode")
    with pytest.raises(ValueError, match=r"^interval must be a positive time span such as \"3D\""):
        generate_key_col(sensors, "at", "unit", span)


@pytest.mark.parametrize("column, role", [("mode", "failure type"), ("at", "failure time"), ("unit", "asset")])
def test_a_failure_row_with_a_missing_key_value_is_refused_not_dropped(column, role):
    sensors, failures = engine_tables()
    keys = generate_key_col(sensors, "at", "unit", "1D")
    failures = failures.set_axis(["f1", "f2", "f3"])
    failures[column] = failures[column].astype(object)
    failures.loc["f2", column] = np.nan
    with pytest.raises(ValueError, match=rf"^the failure table's row 'f2' has no {role} \(column '{column}'"):
        generate_failure_targets(failures, keys, "3D", "unit", "at", "mode")


def test_text_stamps_are_read_as_iso_8601_or_in_the_given_format():
    sensors, failures = engine_tables()
    day_first = sensors.assign(at=pd.to_datetime(sensors["at"]).dt.strftime("%d/%m/%Y"))
    # "05/03/2011" is the fifth of March here; pandas' guess reads it as the third of May
    with pytest.raises(ValueError, match=r"^the sensor table's time column 'at' cannot be read as ISO 8601 .*"
                                         r"give its format as datetime_format"):
        generate_key_col(day_first, "at", "unit", "1D")
    keys = generate_key_col(day_first, "at", "unit", "1D", datetime_format="%d/%m/%Y")
    assert keys.datetime.min() == pd.Timestamp("2011-03-01") and keys.datetime.max() == pd.Timestamp("2011-03-09")
    stamped = failures.assign(at=pd.to_datetime(failures["at"]).dt.strftime("%d/%m/%Y"))
    with pytest.raises(ValueError, match=r"^the failure table's time column 'at' cannot be read as ISO 8601"):
        generate_failure_targets(stamped, keys, "3D", "unit", "at", "mode")
    labels = generate_failure_targets(stamped, keys, "3D", "unit", "at", "mode", datetime_format="%d/%m/%Y")
    assert (labels.target_label != "none").sum() == 9
    cycles = sensors.assign(at=sensors.groupby("unit").cumcount() + 1)
    with pytest.raises(ValueError, match=r"^the sensor table's time column 'at' holds numbers \(int64\), not time "
                                         r"stamps"):
        generate_key_col(cycles, "at", "unit", "1D")


def test_asset_identifiers_of_different_kinds_and_a_missing_type_column_are_named():
    sensors, failures = engine_tables()
    keys = generate_key_col(sensors, "at", "unit", "1D")
    with pytest.raises(ValueError, match=r"^the asset column 'unit' holds text in the failure table but the key "
                                         r"table's \"asset_id\" holds numbers"):
        generate_failure_targets(failures.assign(unit=failures.unit.astype(str)), keys, "3D", "unit", "at", "mode")
    with pytest.raises(ValueError, match=r"^the failure table has no column 'mode'; it has \['unit', 'at'\]"):
        generate_failure_targets(failures.drop(columns="mode"), keys, "3D", "unit", "at", "mode")
