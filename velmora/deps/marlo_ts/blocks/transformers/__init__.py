from velmora.deps.marlo_ts.blocks.transformers._window_flatten import Flatten  # noqa: F401
from velmora.deps.marlo_ts.blocks.transformers.zarn_range_rescale import TSMinMaxScaler  # noqa: F401
from velmora.deps.marlo_ts.blocks.transformers._ts_scalers import TSStandardScaler  # noqa: F401
