from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
from velmora.deps.zarn.anomaly_detection.algorithms._detectors import GraphPgscps, HotellingT2

__all__ = ["SparsePrecisionFit", "GraphPgscps", "HotellingT2"]
