"""The preset anomaly pipelines are importable from the estimators' package as well as
from their own modules."""
import importlib

import pytest

import velmora.anomaly_detection.estimators.marlo_ts as marlo_ts


@pytest.mark.parametrize(
    "name,module",
    [
        ("MarginPane", "window_ad._margin_pane"),
        ("SolitudeScan", "window_ad._solitude_scan"),
        ("GroveVote", "pred_ad._grove_vote"),
        ("TangleWeb", "relationship_ad._tangle_web"),
    ],
)
def test_presets_import_from_the_package(name, module):
    exec(f"from velmora.anomaly_detection.estimators.marlo_ts import {name} as preset", globals())
    own = getattr(importlib.import_module(f"velmora.anomaly_detection.estimators.marlo_ts.{module}"), name)
    assert preset is own  # noqa: F821
    assert name in dir(marlo_ts) and name in marlo_ts.__all__


def test_an_unknown_name_is_an_attribute_error():
    with pytest.raises(AttributeError, match="has no attribute 'Nothing'"):
        marlo_ts.Nothing
    with pytest.raises(ImportError):
        exec("from velmora.anomaly_detection.estimators.marlo_ts import Nothing")
