"""Anomaly-detection estimators over windows, predictions and relationships.

The four preset pipelines are importable from here; each lives in its own module and
is loaded on first use (they pull in the anomaly blocks and scikit-learn models):

- `MarginPane` (`window_ad._margin_pane`): a one-class support-vector model on flattened windows;
- `SolitudeScan` (`window_ad._solitude_scan`): an isolation forest on flattened windows;
- `GroveVote` (`pred_ad._grove_vote`): bagged random forests on standardised, flattened windows;
- `TangleWeb` (`relationship_ad._tangle_web`): a Gaussian graphical model over a sparse
  precision estimate on min-max-scaled data.
"""
import importlib

_PRESETS = {
    "MarginPane": "window_ad._margin_pane",
    "SolitudeScan": "window_ad._solitude_scan",
    "GroveVote": "pred_ad._grove_vote",
    "TangleWeb": "relationship_ad._tangle_web",
}

__all__ = sorted(_PRESETS)


def __getattr__(name):
    module = _PRESETS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_PRESETS))
