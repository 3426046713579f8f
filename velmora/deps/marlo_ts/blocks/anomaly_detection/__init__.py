from velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks import (  # noqa: F401
    AnomalyPCA,
    GeneralizedAnomalyModel,
    ProximityScorerAnomalyModel,
)
from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_covariance_mesh import GraphPgscps  # noqa: F401
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel  # noqa: F401
