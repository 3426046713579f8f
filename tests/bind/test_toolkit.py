"""The binding toolkit must give C++-defined classes and functions the behaviour of
classes and functions written in Python."""
import abc
import enum
import inspect
import pickle
import re
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.utils.estimator_checks import check_estimator

import _toolkit_probe as probe


def test_init_signature_and_default_identity():
    sig = inspect.signature(probe.ProbeScaler)
    assert str(sig) == "(factor=1.0, items=('a', 'b'), inner=None, *, label='probe')"
    assert sig.parameters["items"].default is probe.DEFAULT_ITEMS
    assert probe.ProbeScaler().items is probe.DEFAULT_ITEMS


def test_function_signature_and_argument_forwarding():
    sig = inspect.signature(probe.probe_function)
    assert str(sig) == "(a, b=2, *rest, scale=1.5, **options)"
    assert probe.probe_function(1) == (1, 2, (), 1.5, {})
    assert probe.probe_function(1, 5, 6, 7, scale=0, z=9) == (1, 5, (6, 7), 0, {"z": 9})
    assert probe.probe_function.__doc__ == "Returns its arguments as received."
    with pytest.raises(TypeError, match="probe_function"):
        probe.probe_function()
    with pytest.raises(TypeError):
        probe.probe_function(1, b=2, a=3)


def test_names_for_pickling():
    assert probe.ProbeScaler.__module__ == "_toolkit_probe"
    assert probe.ProbeScaler.__qualname__ == "ProbeScaler"
    assert probe.ProbeScaler.fit.__qualname__ == "ProbeScaler.fit"
    assert probe.probe_function.__module__ == "_toolkit_probe"
    assert pickle.loads(pickle.dumps(probe.probe_function)) is probe.probe_function


def test_scikit_learn_protocol():
    est = probe.ProbeScaler(factor=2.0, inner=probe.ProbeScaler(factor=3.0))
    assert isinstance(est, BaseEstimator) and isinstance(est, TransformerMixin)
    assert est.get_params()["inner__factor"] == 3.0
    est.set_params(inner__factor=4.0, label="x")
    assert est.inner.factor == 4.0 and est.label == "x"
    assert repr(probe.ProbeScaler(factor=2.0)) == "ProbeScaler(factor=2.0)"
    twin = clone(est)
    assert twin is not est and twin.get_params(deep=False).keys() == est.get_params(deep=False).keys()
    X = np.arange(12.0).reshape(6, 2)
    out = Pipeline([("scale", probe.ProbeScaler(factor=2.0))]).fit_transform(X)
    np.testing.assert_allclose(out, (X - X.mean(0)) / (X.std(0) * 2.0))


def test_check_estimator_passes():
    check_estimator(probe.ProbeScaler())


def test_grid_search_with_process_workers():
    from sklearn.linear_model import LinearRegression

    X = np.random.default_rng(0).normal(size=(40, 3))
    y = X @ np.array([1.0, 2.0, 3.0])
    pipe = Pipeline([("scale", probe.ProbeScaler()), ("lr", LinearRegression())])
    search = GridSearchCV(pipe, {"scale__factor": [1.0, 2.0]}, cv=2, n_jobs=2)
    search.fit(X, y)
    assert search.best_params_["scale__factor"] in (1.0, 2.0)


def test_methods_of_every_kind():
    est = probe.ProbeScaler.named("z")
    assert isinstance(est, probe.ProbeScaler) and est.label == "z"
    assert probe.ProbeScaler.twice(4) == 8 and est.twice(2) == 4
    assert probe.ProbeScaler(factor=1.5).doubled_factor == 3.0
    with pytest.raises(AttributeError):
        est.doubled_factor = 1


def test_python_subclass():
    class Child(probe.ProbeScaler):
        def __init__(self, factor=1.0, items=("a", "b"), inner=None, *, label="probe", extra=5):
            super().__init__(factor=factor, items=items, inner=inner, label=label)
            self.extra = extra

    child = Child(extra=7)
    assert child.get_params()["extra"] == 7
    assert clone(child).extra == 7
    assert isinstance(child.fit(np.ones((3, 2))), Child)


def test_abc_and_enum_bases():
    from collections.abc import Sized

    assert isinstance(probe.ProbeSized(), Sized) and len(probe.ProbeSized(4)) == 4
    assert isinstance(probe.ProbeSized, abc.ABCMeta)
    assert issubclass(probe.ProbeColour, enum.Enum)
    assert [c.name for c in probe.ProbeColour] == ["RED", "BLUE"]
    assert probe.ProbeColour(2) is probe.ProbeColour.BLUE
    assert pickle.loads(pickle.dumps(probe.ProbeColour.RED)) is probe.ProbeColour.RED


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip_every_protocol(protocol):
    est = probe.ProbeScaler(factor=3.0).fit(np.arange(6.0).reshape(3, 2))
    back = pickle.loads(pickle.dumps(est, protocol=protocol))
    assert back.get_params() == est.get_params()
    np.testing.assert_array_equal(back.mean_, est.mean_)


def test_old_pickle_gets_defaults_for_missing_attributes():
    est = probe.ProbeScaler()
    state = dict(est.__dict__)
    del state["label"]
    fresh = probe.ProbeScaler.__new__(probe.ProbeScaler)
    fresh.__setstate__(state)
    assert fresh.label == "probe" and fresh.added_later_ == 7
    est.added_later_ = 1
    assert pickle.loads(pickle.dumps(est)).added_later_ == 1


def test_pickle_loads_in_fresh_process(tmp_path):
    est = probe.ProbeScaler(factor=2.5).fit(np.arange(6.0).reshape(3, 2))
    path = tmp_path / "est.pkl"
    path.write_bytes(pickle.dumps(est))
    code = textwrap.dedent(
        f"""
        import pickle, sys
        sys.path.insert(0, {str(probe.__file__.rsplit('/', 1)[0])!r})
        est = pickle.loads(open({str(path)!r}, 'rb').read())
        print(type(est).__name__, est.factor, est.mean_.tolist())
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["ProbeScaler", "2.5", "[2.0,", "3.0]"]


@pytest.mark.parametrize(
    "kind, exc, text",
    [("value", ValueError, "bad value"), ("exception", Exception, "plain exception")],
)
def test_exact_exception_types(kind, exc, text):
    with pytest.raises(exc) as info:
        probe.probe_raise(kind)
    assert type(info.value) is exc and str(info.value) == text


@pytest.mark.parametrize(
    "value, ok, got",
    [("text", True, None), (None, True, None), (3, False, "int"), (np.str_("x"), False, "numpy.str_")],
)
def test_exact_type_check(value, ok, got):
    if ok:
        assert probe.probe_check_str(value)
    else:
        with pytest.raises(TypeError) as info:
            probe.probe_check_str(value)
        assert str(info.value) == f"Argument 'learning_type' has incorrect type (expected str, got {got})"


def test_message_lookup_reads_module_global(monkeypatch):
    class Fake:
        @classmethod
        def get_message(cls, *args, message_id):
            return (message_id, args)

    assert probe.probe_message("NOPE") is None
    monkeypatch.setattr(probe, "Messages", Fake)
    assert probe.probe_message("X1", 1, 2) == ("X1", (1, 2))


def test_fast_calls_number_conversion_and_errors():
    assert probe.probe_sum([1, 2.5]) == 3.5 and type(probe.probe_sum([1])) is np.float64
    # numpy's own error for values it cannot convert, not an internal pybind11 error
    with pytest.raises(ValueError, match="could not convert string to float"):
        probe.probe_sum("abc")
    with pytest.raises(TypeError):
        probe.probe_sum([object()])
    with pytest.raises(ValueError, match="refused by C\\+\\+"):
        probe.probe_fail(True)
    assert probe.probe_fail(0) is None


def test_generator_method_is_lazy_and_named():
    counter = probe.ProbeCounter()
    assert inspect.isgeneratorfunction(probe.ProbeCounter.count)
    gen = counter.count(3)
    assert inspect.isgenerator(gen) and gen.__qualname__ == "ProbeCounter.count"
    assert not hasattr(counter, "started")
    assert list(gen) == [0, 1, 2] and counter.started
    with pytest.raises(TypeError):
        next(counter.count("x"))


def test_warning_points_at_the_calling_line():
    for fn in (probe.probe_warn, probe.probe_warn_nested):
        with pytest.warns(UserWarning, match="look here") as record:
            line = inspect.currentframe().f_lineno + 1
            fn("look here")
        assert [(w.filename, w.lineno) for w in record] == [(__file__, line)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="as an error"):
            probe.probe_warn("as an error")


def test_wrappers_carry_the_extension_file_name():
    assert probe.probe_function.__code__.co_filename == probe.__file__
    assert probe.ProbeCounter.count.__code__.co_filename == probe.__file__
    with pytest.raises(ValueError) as info:
        probe.probe_raise("value")
    files = [entry.path for entry in info.traceback]
    assert str(files[-1]) == probe.__file__ and "<string>" not in map(str, files)


def _warns_at_caller(message):
    warnings.warn(message, UserWarning, stacklevel=2)
    return sys._getframe(1)


@pytest.mark.parametrize("call", [
    lambda msg: probe.probe_call(_warns_at_caller, msg),
    lambda msg: probe.probe_call_typed(lambda i: _warns_at_caller(msg), 1),
    lambda msg: list(probe.ProbeCounter().each(lambda i: _warns_at_caller(msg), 1))[0],
], ids=["fast call", "dispatched call", "generator"])
def test_library_warning_inside_a_wrapper_points_at_the_calling_line(call):
    # A library function warning for its caller (stacklevel=2) is called from C++: its
    # caller is the line that called the wrapper (here in the lambda), not the wrapper.
    with pytest.warns(UserWarning, match="from a library") as record:
        frame = call("from a library")
    assert [(w.filename, w.lineno) for w in record] == [(__file__, call.__code__.co_firstlineno)]
    assert frame.f_code.co_filename == __file__


def test_numpy_warning_inside_a_wrapper_points_at_the_calling_line():
    with np.errstate(divide="warn"), pytest.warns(RuntimeWarning, match="divide by zero") as record:
        line = inspect.currentframe().f_lineno + 1
        probe.probe_numpy_warning(np.float64(0.0))
    assert [(w.filename, w.lineno) for w in record] == [(__file__, line)]


def test_once_per_calling_line_and_errors_keep_the_wrapper_in_the_traceback():
    # "default" shows a warning once per location: two calling lines, two warnings
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("default")
        for _ in range(2):
            probe.probe_call(_warns_at_caller, "twice")
        probe.probe_call(_warns_at_caller, "twice")
    assert len(record) == 2 and record[0].lineno != record[1].lineno
    with pytest.raises(ZeroDivisionError) as info:
        probe.probe_call(lambda v: 1 / v, 0)
    files = [str(entry.path) for entry in info.traceback]
    assert probe.__file__ in files and files.index(probe.__file__) < len(files) - 1


def test_import_attr_reads_rebound_attributes_at_each_call(monkeypatch):
    # Tests and notebooks redirect sys.stderr and replace library functions after the
    # first use; the toolkit must not hand back what it saw the first time.
    first = probe.probe_import_attr("sys", "stderr")
    assert first is sys.stderr
    for _ in range(2):
        replacement = object()
        monkeypatch.setattr(sys, "stderr", replacement)
        assert probe.probe_import_attr("sys", "stderr") is replacement
    monkeypatch.setattr(np, "log", lambda x: "replaced")
    assert probe.probe_numpy_warning(1.0) == "replaced"


def _one_column_frame():
    import pandas as pd

    return pd.DataFrame({"y": [np.nan, 1.0, np.nan, 3.0]})


def _two_d_frame():
    import pandas as pd

    return pd.DataFrame(np.arange(12.0).reshape(4, 3), columns=list("abc"))


def _series():
    import pandas as pd

    return pd.Series(np.arange(5.0), copy=False)


@pytest.mark.parametrize("make", [
    _one_column_frame, _two_d_frame, _series,
    lambda: np.arange(6.0).reshape(2, 3), lambda: np.asfortranarray(np.arange(6.0).reshape(2, 3)),
    lambda: np.arange(10.0)[::2], lambda: np.arange(5), lambda: [1.0, 2.0, 3.0],
], ids=["one-column frame", "frame from 2-D array", "series", "array", "fortran array", "strided view", "int array",
        "list"])
@pytest.mark.parametrize("as_float", [True, False])
def test_owned_arrays_never_write_into_the_callers_values(make, as_float):
    import copy

    given = make()
    before = copy.deepcopy(given)
    out = probe.probe_owned(given, as_float)
    assert isinstance(out, np.ndarray) and (out == -1).all() and out.shape == np.asarray(before).shape
    if hasattr(given, "equals"):
        assert given.equals(before)
    else:
        np.testing.assert_array_equal(np.asarray(given), np.asarray(before))
    if as_float:
        assert out.dtype == np.float64 and out.flags.c_contiguous
    else:
        assert out.dtype == np.asarray(before).dtype


# ----------------------------------------------------------------- stops
# A signal handler raises in whatever Python code runs when the signal comes: here that
# code raises KeyboardInterrupt itself, at the places C++ answers failures on its own.
class Leaving:
    def __init__(self, error):
        self.error = error

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        raise self.error


class Index:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class Attribute:
    def __init__(self, error):
        self.error = error

    @property
    def value(self):
        raise self.error


def fail(error):
    def body():
        raise error
    return body


def nothing():
    return None


@pytest.mark.parametrize("call, answer", [
    (lambda: probe.probe_within(Leaving(KeyboardInterrupt()), nothing), KeyboardInterrupt),
    (lambda: probe.probe_within(Leaving(SystemExit(3)), nothing), SystemExit),
    (lambda: probe.probe_within(Leaving(RuntimeError("exit")), nothing), "went on"),
    (lambda: probe.probe_within(Leaving(KeyboardInterrupt()), fail(LookupError("body"))), KeyboardInterrupt),
    (lambda: probe.probe_within(Leaving(RuntimeError("exit")), fail(LookupError("body"))), LookupError),
    (lambda: probe.probe_try_real(Index(KeyboardInterrupt())), KeyboardInterrupt),
    (lambda: probe.probe_try_real(Index(TypeError("no"))), False),
    (lambda: probe.probe_raise_from(fail(KeyboardInterrupt())), KeyboardInterrupt),
    (lambda: probe.probe_raise_from(fail(LookupError("cause"))), ValueError),
    (lambda: probe.probe_hasattr(Attribute(KeyboardInterrupt()), "value"), KeyboardInterrupt),
    (lambda: probe.probe_hasattr(Attribute(RuntimeError("no")), "value"), RuntimeError),  # as Python
    (lambda: probe.probe_hasattr(Attribute(None), "other"), False),
], ids=["leaving", "exit request", "leaving fails", "leaving while failing", "both fail", "index",
        "index fails", "cause", "failure as cause", "property", "property fails", "no attribute"])
def test_stops_go_through_code_that_answers_failures(call, answer, request):
    if isinstance(answer, type):
        with pytest.raises(answer) as caught:
            call()
        if answer is KeyboardInterrupt:  # the failure it cut short, if any, is its context
            assert caught.value.__context__ is None or isinstance(caught.value.__context__, LookupError)
            assert ("while failing" in request.node.name) == isinstance(caught.value.__context__, LookupError)
    else:
        assert call() == answer


class _Fitted:
    pass


@pytest.mark.parametrize(
    "given, expected",
    [
        (["c", "b", "a"], "Feature names must be in the same order as they were in fit.\n"),
        (["a", "b", "z"], "Feature names unseen at fit time:\n- z\nFeature names seen at fit time, yet now missing:\n- c\n"),
        (["a", "b"], "Feature names seen at fit time, yet now missing:\n- c\n"),
        (["a", "b", "c", "d"], "Feature names unseen at fit time:\n- d\n"),
    ],
)
def test_feature_names_refuse_another_layout(given, expected):
    import pandas as pd

    est = _Fitted()
    probe.probe_record_names(est, pd.DataFrame(np.zeros((2, 3)), columns=["a", "b", "c"]))
    assert est.feature_names_in_.dtype == object and list(est.feature_names_in_) == ["a", "b", "c"]
    frame = pd.DataFrame(np.zeros((2, len(given))), columns=given)
    with pytest.raises(ValueError) as info:
        probe.probe_check_names(est, frame)
    text = str(info.value)
    assert text.startswith("The feature names should match those that were passed during fit.\n" + expected)
    assert "_Fitted was fitted on the columns 'a', 'b', 'c'; X has " in text
    probe.probe_check_names(est, pd.DataFrame(np.zeros((2, 3)), columns=["a", "b", "c"]))
    probe.probe_check_names(est, np.zeros((2, 3)))  # arrays read by position
    probe.probe_check_names(est, pd.DataFrame(np.zeros((2, 3))))  # labels that are positions


@pytest.mark.parametrize(
    "fitted, given, hint",
    [
        (["a", "b", "c"], ["c", "a", "b"], "Give the fitted columns in their order (X[model.feature_names_in_])."),
        # selecting a repeated name by name takes all its columns: the hint names positions
        (["cpu", "cpu", "latency"], ["latency", "cpu", "cpu"], "(X.iloc[:, [1, 2, 0]]: a name that repeats"),
        (["a", "b", "a"], ["b", "a", "z", "a"], "(X.iloc[:, [1, 0, 3]]: a name that repeats"),
        (["a", "b"], ["b", "a", "a"], "Names repeat: 'a' comes once in the fit and twice in X."),
        (["cpu", "cpu", "latency"], ["latency", "cpu"], "Names repeat: 'cpu' comes twice in the fit and once in X."),
    ],
)
def test_feature_names_refusal_gives_a_selection_that_works(fitted, given, hint):
    import pandas as pd

    est = _Fitted()
    probe.probe_record_names(est, pd.DataFrame(np.zeros((2, len(fitted))), columns=fitted))
    X = pd.DataFrame(np.zeros((1, len(given))), columns=given)
    with pytest.raises(ValueError) as info:
        probe.probe_check_names(est, X)
    text = str(info.value)
    assert hint in text, text
    if "X.iloc" in hint or "X[" in hint:
        selection = re.search(r"\((X\.iloc\[:, \[[\d, ]+\]\]|X\[model\.feature_names_in_\])", text).group(1)
        taken = eval(selection, {"X": X, "model": est})
        assert list(taken.columns) == fitted


def test_feature_names_forgotten_by_a_fit_without_names():
    import pandas as pd

    est = _Fitted()
    probe.probe_record_names(est, pd.DataFrame(np.zeros((2, 2)), columns=["a", "b"]))
    probe.probe_record_names(est, np.zeros((2, 2)))
    assert not hasattr(est, "feature_names_in_")
    probe.probe_check_names(est, pd.DataFrame(np.zeros((2, 2)), columns=["b", "a"]))
    probe.probe_record_names(est, pd.DataFrame(np.zeros((2, 2)), columns=["a", 1]))  # mixed labels: none kept
    assert not hasattr(est, "feature_names_in_")


@pytest.mark.parametrize(
    "value, with_frame, expected",
    [
        (["Current", "Voltage"], True,
         "Probe: feature_columns takes column positions, not names: got 'Current', 'Voltage'. "
         "X has them at positions 2, 0: feature_columns=[2, 0]."),
        ("Current", True,
         "Probe: feature_columns takes column positions, not names: got 'Current'. "
         "X has it at position 2: feature_columns=2."),
        (["Current"], True,
         "Probe: feature_columns takes column positions, not names: got 'Current'. "
         "X has it at position 2: feature_columns=[2]."),
        (("Current", "Flow"), True,
         "Probe: feature_columns takes column positions, not names: got 'Current', 'Flow'. X has no column 'Flow'."),
        (np.array(["Voltage"]), False,
         "Probe: feature_columns takes column positions, not names: got 'Voltage'."),
        (["Current", np.int64(0)], True,
         "Probe: feature_columns takes column positions, not names: got 'Current', np.int64(0). "
         "X has them at positions 2, 0: feature_columns=[2, 0]."),
    ],
)
def test_column_names_refused_where_positions_are_taken(value, with_frame, expected):
    import pandas as pd

    frame = pd.DataFrame(np.zeros((2, 3)), columns=["Voltage", "Pressure", "Current"])
    with pytest.raises(ValueError) as info:
        probe.probe_refuse_names(value, frame if with_frame else None)
    assert str(info.value) == expected


@pytest.mark.parametrize("value", [None, 0, [0, 2], (1,), np.array([0, 1]), np.int64(2), 1.5])
def test_positions_pass_the_column_name_check(value):
    probe.probe_refuse_names(value, np.zeros((2, 3)))


class _Index:
    def __init__(self, answer):
        self.answer = answer

    def __index__(self):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


@pytest.mark.parametrize("value, integer", [
    (3, True), (-(10**30), True), (np.int64(4), True), (np.int32(-2), True), (np.uint8(255), True),
    (np.uint64(2**64 - 1), True), (np.array(3), True), (_Index(7), True),
    (True, False), (np.True_, False), (4.0, False), (np.float64(4.0), False), ("4", False), (None, False),
    (np.array([3]), False), (np.array(3.0), False), (np.array(True), False), (_Index(TypeError("no")), False),
])
def test_the_integer_rule_takes_every_integer_type_and_no_bool(value, integer):
    assert probe.probe_is_integer(value) is integer
    plain = probe.probe_plain_integer(value)
    if integer:
        assert type(plain) is int and plain == value.__index__()
    else:
        assert plain is value


@pytest.mark.parametrize("value, real, index, truth_value", [
    (np.float32(2.5), 2.5, None, False), (np.float16(-0.5), -0.5, None, False),
    (np.longdouble(3.25), 3.25, None, False), (np.float32("nan"), "nan", None, False),
    (np.float64(1.5), 1.5, None, False), (np.int16(-3), -3.0, -3, False), (np.uint8(200), 200.0, 200, False),
    (True, 1.0, 1, True), (np.True_, 1.0, 1, True), (np.False_, 0.0, 0, True),
    (np.complex64(1), None, None, False), (np.datetime64("2024-01-01"), None, None, False),
    ("2.5", None, None, False), (None, None, None, False), (np.array([1.0]), None, None, False),
])
def test_numbers_of_every_numpy_width_read_without_numpy_s_deprecations(value, real, index, truth_value):
    # float32 and float16 were no numbers to try_real (an object column of them read as
    # datetimes, zeros); a numpy bool was read through numpy's deprecated __index__.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got_real, got_index, got_bool = probe.probe_read_numbers(value)
    if real == "nan":
        assert np.isnan(got_real)
    else:
        assert got_real == real
    assert got_index == index and got_bool is truth_value


@pytest.mark.parametrize("given, read", [
    (iter([0, 2]), [0, 2]), ((c for c in [1]), [1]), (map(int, ["3"]), [3]),
])
def test_positions_given_as_an_iterator_are_read_once_into_a_list(given, read):
    assert probe.probe_positions_read_once(given) == read
    assert list(given) == []  # read once, here


@pytest.mark.parametrize("given", [[0, 2], (1,), np.array([0, 1]), 3, None, range(2)])
def test_positions_of_any_other_kind_are_handed_back_as_they_are(given):
    assert probe.probe_positions_read_once(given) is given


def test_the_integer_rule_lets_a_stop_through():
    with pytest.raises(KeyboardInterrupt):
        probe.probe_is_integer(_Index(KeyboardInterrupt()))
