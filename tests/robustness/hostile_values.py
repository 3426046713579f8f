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


def _float_matrix():
    # a small table of smooth columns with some noise: what an estimator is fitted on
    t = np.arange(60.0)
    noise = np.random.default_rng(7).normal(scale=0.1, size=(60, 3))
    return np.column_stack([np.sin(t / 3.0), 0.1 * t, np.cos(t / 5.0)]) + noise


def _time_frame():
    import pandas as pd

    values = _float_matrix()
    return pd.DataFrame({"timestamp": pd.date_range("2024-01-01", periods=60, freq="D"), "a": values[:, 0],
                         "b": values[:, 1]})


def _float_frame():
    # one float block: numpy.array() of such a frame may be a view of it
    import pandas as pd

    return pd.DataFrame(_float_matrix(), columns=["a", "b", "c"])


def _gap_frame():
    # one float block (made from a 2-D array, so numpy.asarray of it is a C-ordered view of
    # the caller's memory) with runs of NaN inside and at both ends: what gap fillers
    # write into
    import pandas as pd

    values = _float_matrix()
    values[5:9, 0] = np.nan
    values[:3, 1] = np.nan
    values[30:34, 1] = np.nan
    values[-4:, 2] = np.nan
    return pd.DataFrame(values, columns=["a", "b", "c"])


def _empty_frame():
    import pandas as pd

    return pd.DataFrame()


VALUES = {
    # the ordinary series the other arguments are tried with
    "series": lambda: np.arange(20.0),
    # ordinary data of 60 rows, so that estimators get past their first check, and the
    # column arguments that go with the frame
    "float_matrix": _float_matrix,
    "time_frame": _time_frame,
    "float_frame": _float_frame,
    "gap_frame": _gap_frame,
    "long_series": lambda: _float_matrix()[:, 0].copy(),
    "time_name": lambda: "timestamp",
    "feature_names": lambda: ["a"],
    "target_names": lambda: ["b"],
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
    # texts and lists where a choice, a window or a ratio is expected
    "member_text": lambda: "Stream",  # the value of an enumeration member instead of the member
    "number_text": lambda: "10",
    "ratio_text": lambda: "0.8",
    "one_list": lambda: [3],
    # only for the harness's own test: a call that takes long
    "long_wait": lambda: 600.0,
}

# Values tried for any argument; a parameter of a size/count/order name gets the sizes more often.
ORDINARY = ("series", "float_matrix", "time_frame", "float_frame", "gap_frame", "long_series", "time_name",
            "feature_names", "target_names")
ALL = [name for name in VALUES if name not in ORDINARY + ("long_wait",)]
SIZES = ["zero", "minus_one", "huge", "minus_huge", "int64_edge", "beyond_int64", "inf", "nan", "half", "np_int",
         "number_text", "ratio_text", "one_list"]
# Counts that a library may legitimately spend that long on (trees, iterations): an
# estimator made with one is not fitted.
HUGE = ["huge", "int64_edge", "beyond_int64", "np_int"]
# Values for a parameter whose default is an enumeration member.
CHOICES = ["member_text", "text", "none", "minus_one", "list"]


def make(name):
    return VALUES[name]()
