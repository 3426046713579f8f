from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit

__all__ = ["SparsePrecisionFit"]
