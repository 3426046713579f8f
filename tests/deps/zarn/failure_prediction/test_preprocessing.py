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
