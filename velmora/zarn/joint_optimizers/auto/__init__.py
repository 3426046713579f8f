from velmora.zarn.joint_optimizers.auto.forecast_sweep import ForecastSweep
