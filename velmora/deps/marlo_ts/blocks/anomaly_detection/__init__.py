from velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks import (  # noqa: F401
    AnomalyPCA,
    GeneralizedAnomalyModel,
    ProximityScorerAnomalyModel,
)
