from velmora.deps.marlo_ts.blocks.transformers._window_flatten import Flatten  # noqa: F401
