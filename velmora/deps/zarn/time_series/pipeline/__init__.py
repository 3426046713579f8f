from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
from velmora.deps.zarn.time_series.pipeline._anomaly_pipelines import DeepAD, PredAD, WindowAD
