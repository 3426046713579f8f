"""Per-call cost of the integer rule on hot argument paths: an int against numpy's integers.

Three paths that read an integer argument on every call:
- the error utility's `type_check(code, int, n=value)` (what ItemFlow.shuffle and augment
  check their sizes with);
- `ItemFlow.shuffle(buffer_size, seed=0)`, which makes a stream (no pass runs);
- `FrameAide.get_cols_idx` over 1,000 column positions of a 1,000-column frame.

Each is timed with a Python int and with np.int64 (and np.uint8 for the type check); a value
that a build refuses is reported as refused.  Prints microseconds per call, the best of
several rounds.

    PYTHONPATH=. .venv/bin/python bench/integer_arguments.py
"""
import numpy as np
import pandas as pd

from _timing import best_of
from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow
from velmora.deps.marlo_core.toolkit.errors import error_handler
from velmora.utils import constants
from velmora.utils.frame_aide import FrameAide

CALLS = 20_000
ROUNDS = 7


def per_call(fn, calls=CALLS):
    def loop():
        for _ in range(calls):
            fn()

    try:
        fn()
    except Exception:  # a value this build refuses
        return None
    best, _ = best_of(loop, ROUNDS)
    return best / calls * 1e6


def show(name, kinds):
    cells = "  ".join(f"{k}: {'refused' if v is None else f'{v:7.2f} us'}" for k, v in kinds.items())
    print(f"{name:<34} {cells}")


def main():
    check = error_handler.get(None)
    show("type_check(int)", {kind: per_call(lambda v=v: check.type_check("X", int, n=v))
                             for kind, v in (("int", 4), ("int64", np.int64(4)), ("uint8", np.uint8(4)))})
    stream = ItemFlow.from_iterable(range(100))
    show("ItemFlow.shuffle(buffer_size)", {kind: per_call(lambda v=v: stream.shuffle(v, seed=0))
                                           for kind, v in (("int", 4), ("int64", np.int64(4)))})
    aide = FrameAide()
    frame = pd.DataFrame(np.zeros((2, 1000)))
    ints = list(range(1000))
    numpy_ints = [np.int64(i) for i in ints]

    def columns(refs):
        got = aide.get_cols_idx(frame, refs, constants.COLUMN_ROLE_TARGET,
                                constants.LEARNING_TYPE_TIMESERIES_FORECASTING)
        if len(got) != len(refs):
            raise TypeError("not every position resolves")
        return got

    show("get_cols_idx(1,000 positions)", {kind: per_call(lambda r=r: columns(r), calls=50)
                                           for kind, r in (("int", ints), ("int64", numpy_ints))})


if __name__ == "__main__":
    main()
