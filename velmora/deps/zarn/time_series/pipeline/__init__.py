from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
