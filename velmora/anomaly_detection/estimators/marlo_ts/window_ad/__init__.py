from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import (  # noqa: F401
    SlidingEigen,
    SlidingNeighbor,
)
