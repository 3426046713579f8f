from velmora.deps.zarn.time_series.augmentor._trend_outlier import TrendOutlier  # noqa: F401
