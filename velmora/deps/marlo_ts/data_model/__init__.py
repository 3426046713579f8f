from velmora.deps.marlo_ts.data_model.timeseries import AnyTimeSeriesType, MultiTimeSeries  # noqa: F401
