from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
from velmora.deps.zarn.anomaly_detection.algorithms._detectors import GraphPgscps, HotellingT2
from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel
from velmora.deps.zarn.anomaly_detection.algorithms.density_ratio_scorer import DensityRatioScorerAnomalyModel

__all__ = ["SparsePrecisionFit", "GraphPgscps", "HotellingT2", "ProximityScorerAnomalyModel",
           "DensityRatioScorerAnomalyModel"]
