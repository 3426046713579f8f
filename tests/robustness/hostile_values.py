"""The hostile values of the robustness suite, by name (names travel to the child process)."""

import numpy as np


def _noncontiguous():
    return np.arange(40.0)[::2]


def _readonly():
    a = np.arange(20.0)
    a.flags.writeable = False
    return a


def _frame():
    import pandas as pd

    return pd.DataFrame({"a": np.arange(10.0), "b": np.arange(10.0)})


def _empty_frame():
    import pandas as pd

    return pd.DataFrame()


VALUES = {
    # the ordinary series the other arguments are tried with
    "series": lambda: np.arange(20.0),
    # arrays
    "empty": lambda: np.array([], dtype=float),
    "one": lambda: np.array([1.5]),
    "nan_only": lambda: np.full(8, np.nan),
    "inf_only": lambda: np.full(8, np.inf),
    "mixed_inf": lambda: np.array([1.0, np.inf, -np.inf, np.nan, 2.0]),
    "matrix": lambda: np.arange(12.0).reshape(3, 4),
    "zero_d": lambda: np.array(3.0),
    "object_arr": lambda: np.array([1, "a", None], dtype=object),
    "complex_arr": lambda: np.arange(6) + 1j,
    "bool_arr": lambda: np.array([True, False, True]),
    "int_arr": lambda: np.arange(10),
    "float32_arr": lambda: np.arange(10, dtype=np.float32),
    "str_arr": lambda: np.array(["1", "2", "x"]),
    "noncontiguous": _noncontiguous,
    "readonly": _readonly,
    "frame": _frame,
    "empty_frame": _empty_frame,
    # sizes, counts and orders
    "zero": lambda: 0,
    "minus_one": lambda: -1,
    "huge": lambda: 10**12,
    "minus_huge": lambda: -(10**12),
    "int64_edge": lambda: 2**63,
    "beyond_int64": lambda: 10**30,
    "inf": lambda: float("inf"),
    "minus_inf": lambda: float("-inf"),
    "nan": lambda: float("nan"),
    "half": lambda: 0.5,
    "np_int": lambda: np.int64(10**12),
    # wrong types
    "none": lambda: None,
    "text": lambda: "abc",
    "bytes": lambda: b"\x00\xff",
    "nested": lambda: [[1, 2], [3]],
    "dict": lambda: {"a": 1},
    "list": lambda: [1.0, 2.0, 3.0],
    "true": lambda: True,
    "obj": lambda: object(),
    # only for the harness's own test: a call that takes long
    "long_wait": lambda: 600.0,
}

# Values tried for any argument; a parameter of a size/count/order name gets the sizes more often.
ALL = [name for name in VALUES if name not in ("series", "long_wait")]
SIZES = ["zero", "minus_one", "huge", "minus_huge", "int64_edge", "beyond_int64", "inf", "nan", "half", "np_int"]


def make(name):
    return VALUES[name]()
