import math

import pytest

from velmora.deps.sesko import _get_context
from velmora.deps.sesko.data_structures import context
from velmora.deps.sesko.data_structures.context import get_or_create
from velmora.deps.sesko.data_structures.cross_language.Packages import Packages
from velmora.deps.sesko.data_structures.forecasting.Prediction import Prediction
from velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPattern import ContrastPattern
from velmora.deps.sesko.data_structures.ml.itemset_mining.ContrastPatternFigures import ContrastPatternFigures
from velmora.deps.sesko.data_structures.ml.itemset_mining.DurationStatistics import DurationStatistics
from velmora.deps.sesko.data_structures.ml.itemset_mining.RecurringPattern import RecurringPattern
from velmora.deps.sesko.data_structures.ml.itemset_mining.RecurringPatternFigures import RecurringPatternFigures
from velmora.deps.sesko.data_structures.ml.sequence_mining.PatternChain import PatternChain
from velmora.deps.sesko.functions import _stream_gap_fillers as gaps


@pytest.fixture
def tsc():
    return get_or_create()


@pytest.fixture
def mining(tsc):
    return tsc.packages.time_series.ml.itemset_mining.containers


def test_packages_is_an_abstract_base():
    with pytest.raises(TypeError):
        Packages()

    class OnlyJava(Packages):
        @property
        def java(self):
            return 1

    with pytest.raises(TypeError):
        OnlyJava()

    class Both(Packages):
        @property
        def java(self):
            return Packages.java.fget(self)

        @property
        def time_series(self):
            return Packages.time_series.fget(self)

    b = Both()
    assert b.java is None and b.time_series is None
    assert type(Packages).__name__ == "ABCMeta" and Packages.__bases__ == (object,)
    assert isinstance(get_or_create().packages, Packages)


def test_context_is_shared_and_the_bridge_converts(tsc):
    assert _get_context() is tsc is get_or_create()
    bridge = tsc.java_bridge
    a = bridge.convert_to_java_list([1, 2.5, "x"])
    b = bridge.convert_to_java_list(tsc, [1, 2.5, "x"])
    assert a == b and a.size() == 3 and a.get(1) == 2.5 and list(a) == [1, 2.5, "x"]
    with pytest.raises(IndexError):
        a.get(3)
    assert bridge.is_instance_of_java_class(a, "java.util.List")
    assert not bridge.is_instance_of_java_class([1], "java.util.List")
    assert bridge.cast_to_py_if_necessary(2.0)[0] == 2.0
    assert bridge.cast_to_py_if_necessary(a)[0] is a
    with pytest.raises(TypeError):
        bridge.convert_to_java_list()


def test_contrast_pattern_and_its_figures(mining):
    durations = mining.DurationStatistics([2.0, 4.0, 9.0])
    stats = mining.DiscriminatoryItemSetStatistics(10, 20, 5, 2, durations)
    j_cp = mining.ItemSet(["a", "b", "a"], stats, 7)
    cp = ContrastPattern(j_cp=j_cp)
    assert cp.item_set == ["a", "b", "a"] and cp.item_set is cp.item_set
    assert cp.item_set_id == 7
    figs = cp.statistics
    assert isinstance(figs, ContrastPatternFigures) and figs is cp.statistics
    assert (figs.original_size_left, figs.original_size_right) == (10, 20)
    assert (figs.binary_match_norm_frequency_left, figs.binary_match_norm_frequency_right) == (5, 2)
    assert figs.coverage_left == 0.5 and figs.coverage_right == 0.1 and figs.lift == pytest.approx(5.0)
    d = figs.duration_statistics
    assert isinstance(d, DurationStatistics) and d is figs.duration_statistics
    assert (d.count, d.min, d.max, d.sum, d.average) == (3, 2.0, 9.0, 15.0, 5.0)
    assert str(figs) == str(stats.toString()) == repr(figs)
    assert str(cp) == repr(cp) == "ItemSet(id=7, items=[a, b, a])"
    with pytest.raises(AttributeError):
        cp.item_set_id = 3
    # an empty right set: Java division semantics
    empty = ContrastPatternFigures(mining.DiscriminatoryItemSetStatistics(4, 0, 1, 0, durations))
    assert math.isnan(empty.coverage_right) and math.isnan(empty.lift)


def test_recurring_pattern(mining):
    stats = mining.FrequentItemSetStatistics(8, 2, mining.DurationStatistics([]))
    rp = RecurringPattern(j_rp=mining.ItemSet([], stats, 1))
    assert rp.item_set == [] and isinstance(rp.statistics, RecurringPatternFigures)
    assert rp.statistics.coverage == 0.25 and rp.statistics.original_size == 8
    assert rp.statistics.duration_statistics.count == 0


class Recorded:
    """An engine object counting its getter calls."""

    def __init__(self, **answers):
        self.answers = answers
        self.counts = {}

    def __getattr__(self, name):
        if name not in self.answers:
            raise AttributeError(name)

        def call():
            self.counts[name] = self.counts.get(name, 0) + 1
            return self.answers[name]

        return call


def test_wrappers_convert_once_and_read_live(mining):
    durations = mining.DurationStatistics([1.0])
    stats = Recorded(durationStatistics=durations, lift=2.0, toString="S")
    figs = ContrastPatternFigures(stats)
    figs.duration_statistics, figs.duration_statistics, figs.lift, figs.lift
    assert stats.counts == {"durationStatistics": 1, "lift": 2}
    item = Recorded(itemSet=["x", "y"], statistics=stats, itemSetID=4, toString="T")
    cp = ContrastPattern(item)
    cp.item_set_id, cp.item_set_id, cp.item_set, cp.statistics
    assert item.counts == {"itemSet": 1, "statistics": 1, "itemSetID": 2}
    with pytest.raises(AttributeError):
        ContrastPattern(Recorded(statistics=stats))


def test_pattern_chain(tsc):
    seqs = tsc.packages.time_series.ml.sequence_mining.containers
    j = seqs.ItemSetSequence([["a", "b"], [], ["c", "c"]])
    chain = PatternChain(j)
    assert chain.sequence == [["a", "b"], [], ["c", "c"]] and chain.sequence is chain.sequence
    assert [s for s in chain][0] is chain.sequence[0]
    assert str(chain) == repr(chain) == "[[a, b], [], [c, c]]"
    assert PatternChain(seqs.ItemSetSequence([])).sequence == []
    assert "sequence of item-sets" in PatternChain.__doc__


def test_prediction(tsc):
    make = tsc.packages.time_series.forecasting.containers.Prediction
    p = Prediction(tsc=tsc, j_prediction=make([1.0, 2.0, 3.0], 0.5, 3.5, 0.1))
    v1, v2 = p.value, p.value
    assert v1 == [1.0, 2.0, 3.0] and v1 is not v2 and type(v1) is list
    assert Prediction(tsc, make([], 0, 0, 0)).value == []
    single = Prediction(tsc, make(2.5, 2.0, 3.0, 0.25))
    assert single.value == 2.5 and (single.lower_bound, single.upper_bound, single.error) == (2.0, 3.0, 0.25)
    assert str(single) == single.toString() and "value=2.5" in str(single)
    assert repr(single).startswith("<")


def test_interpolator_factories(monkeypatch):
    lin = gaps.linear()
    assert (lin.getPreCursors(), lin.getPostCursors()) == (1, 1)
    assert (gaps.spline().getPreCursors(), gaps.spline(5).getPostCursors()) == (3, 3)
    assert gaps.linear(post_cursors=4).getPostCursors() == 4
    assert gaps.average(2, 2) is not gaps.average(2, 2)
    model = type("M", (), {"_j_fm": object()})()
    assert gaps.forecast(model).getModel() is model._j_fm
    touched = []
    monkeypatch.setattr(gaps, "_get_context", lambda: touched.append(1) or get_or_create())
    with pytest.raises(TypeError):
        gaps.average(2)
    with pytest.raises(TypeError):
        gaps.forecast()
    assert touched == []
    with pytest.raises(TypeError, match="forecast: model must be an engine forecasting model, got object"):
        gaps.forecast(object())
    assert touched == [1]
    with pytest.raises(ValueError):
        gaps.linear(-1)


def test_date_time_formatter_standin():
    java = get_or_create().packages.java  # the stand-in root: no JVM runs in this process
    f = java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]")
    import datetime as dt

    trs = context.TRS(get_or_create(), dt.timedelta(milliseconds=1500), dt.datetime(2024, 2, 3, 4, 5, 6, 123456))
    assert trs._j_trs.getStartTime().format(f) == "2024-02-03T04:05:06.123456Z"
    assert trs._j_trs.getGranularity().toMillis() == 1500
    with pytest.raises(ValueError):
        java.time.format.DateTimeFormatter.ofPattern("yyyy-QQ")


# ------------------------------------------------------------- plain values and storing
def _series_and_models():
    import datetime

    import numpy as np

    from velmora.deps.sesko.data_structures import TRS, MultiTimeSeries, Observation, TimeSeries
    from velmora.deps.sesko.ml.clustering import wavecluster

    rng = np.random.default_rng(3)
    rows = np.cumsum(rng.normal(size=(4, 40)), axis=1)
    mts = MultiTimeSeries(rows)
    return {
        "TimeSeries": TimeSeries(rows[0], list(range(100, 140))),
        "MultiTimeSeries": mts,
        "Observation": Observation(get_or_create(), 3, 1.5),
        "TRS": TRS(get_or_create(), datetime.timedelta(minutes=5), datetime.datetime(2024, 3, 1)),
        "EngineContext": get_or_create(),
        "WaveClusterModel": wavecluster.fit(mts, 2, 1),
    }


def test_engine_structures_refuse_pickling_and_say_what_to_store():
    import copy
    import pickle

    for name, obj in _series_and_models().items():
        for store in (lambda o: pickle.dumps(o, protocol=0), lambda o: pickle.dumps(o, protocol=4), copy.deepcopy):
            with pytest.raises(TypeError) as err:
                store(obj)
            assert str(err.value).startswith(f"{name} objects do not pickle: "), str(err.value)
            assert "pybind11" not in str(err.value)
        twin = copy.copy(obj)  # a shallow copy still works, sharing what it holds
        assert type(twin) is type(obj) and vars(twin) == vars(obj)


def test_a_series_rebuilt_from_what_its_refusal_names_is_the_same():
    from velmora.deps.sesko.data_structures import TimeSeries

    ts = _series_and_models()["TimeSeries"]
    again = TimeSeries(list(ts.values), list(ts.time_ticks))
    assert list(again.values) == list(ts.values) and list(again.time_ticks) == list(ts.time_ticks)


@pytest.mark.parametrize("call, wrapper", [
    ("ss.stomp(values, 10)", "stomp(TimeSeries(values), ...)"),
    ("ss.stamp(values.tolist(), 10)", "stamp(TimeSeries(values), ...)"),
    ("ss.scrimp_plus_plus(frame, 10)", "scrimp_plus_plus(TimeSeries(values), ...)"),
    ("ss.discords(frame['v'], [1.0] * 31, 5, 2)", "discords(TimeSeries(values), ...)"),
    ("ss.motifs(values, ([1.0] * 31, [0] * 31))", "motifs(TimeSeries(values), ...)"),
    ("wavecluster.fit(values.reshape(4, 10), 2, 1)", "wavecluster.fit(MultiTimeSeries(X), k_clusters, num_runs)"),
    ("wavecluster.fit(frame, 2, 1)", "wavecluster.fit(MultiTimeSeries(X), k_clusters, num_runs)"),
    ("model.score(values)", "model.score(TimeSeries(values))"),
    ("gaps.forecast(values)", "velmora.deps.sesko.forecasters"),
])
def test_plain_values_where_an_engine_object_is_taken_are_refused_with_the_wrapping(call, wrapper):
    import numpy as np
    import pandas as pd

    from velmora.deps.sesko.ml import subsequence_search as ss
    from velmora.deps.sesko.ml.clustering import wavecluster

    values = np.sin(np.arange(40.0) / 3)
    frame = pd.DataFrame({"v": values})
    model = _series_and_models()["WaveClusterModel"]
    with pytest.raises(TypeError) as err:
        eval(call, {"ss": ss, "wavecluster": wavecluster, "gaps": gaps, "model": model, "values": values,
                    "frame": frame})
    assert wrapper in str(err.value) and "_tsc" not in str(err.value) and "_j_" not in str(err.value)


def _engine_values():
    """One instance of every class of the engine's own values."""
    import datetime

    tsc = get_or_create()
    ts = tsc.packages.time_series
    mining = ts.ml.itemset_mining.containers
    durations = mining.DurationStatistics([2.0, 4.0, 9.0])
    trs = context.TRS(tsc, datetime.timedelta(minutes=5), datetime.datetime(2024, 3, 1))._j_trs
    stored = _series_and_models()
    model = stored["WaveClusterModel"]._j_model
    return [
        context.ArrayList([1.5, "a"]), context.Pair(3, "b"), context.EngineSeries([1.0, 2.5]),
        context.EngineObservation(4, 2.0), durations,
        mining.DiscriminatoryItemSetStatistics(10, 20, 5, 2, durations),
        mining.FrequentItemSetStatistics(8, 2, durations),
        mining.ItemSet(["a"], mining.FrequentItemSetStatistics(8, 2, durations), 7),
        ts.ml.sequence_mining.containers.ItemSetSequence([["a"], ["b"]]),
        ts.forecasting.containers.Prediction(1.0, 0.5, 1.5, 0.1), gaps.linear(2, 3), gaps.spline(),
        gaps.average(1, 1), gaps.forecast(type("M", (), {"_j_fm": 1.0})()), trs, trs.getGranularity(),
        trs.getStartTime(), tsc.packages.java.time.format.DateTimeFormatter.ofPattern("yyyy"),
        ts.ml.clustering.wave_cluster.containers.InitializationStrategies.Zero, model,
        stored["MultiTimeSeries"]._j_mts,
    ]


def test_every_engine_value_refuses_pickling_saying_what_to_store():
    import copy
    import pickle

    values = _engine_values()
    classes = {name for name, c in vars(context._engine).items() if isinstance(c, type)}
    assert classes <= {type(v).__name__ for v in values}  # a new value type joins this test
    for value in values:
        name = type(value).__name__
        for store in (lambda o: pickle.dumps(o, protocol=0), lambda o: pickle.dumps(o, protocol=4), copy.deepcopy):
            with pytest.raises(TypeError) as err:
                store(value)
            assert str(err.value).startswith(f"{name} objects do not pickle: store "), str(err.value)


@pytest.mark.parametrize("make", [lambda: gaps.linear(2, 3), lambda: gaps.spline(), lambda: gaps.average(4, 1)])
def test_an_interpolator_without_a_forecasting_model_has_none(make):
    assert make().getModel() is None


# ------------------------------------------------------------- result objects: what they take
def _busy_spell_hours():
    """Durations of a real series: the lengths (hours) of the spells above the median of an
    hourly count series (the training hours of M4's H158)."""
    from pathlib import Path

    import numpy as np

    path = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    values = np.loadtxt(path, delimiter=",", skiprows=1, usecols=1)
    above = np.concatenate([[0], (values > np.median(values)).astype(int), [0]])
    edges = np.flatnonzero(np.diff(above))
    return [float(n) for n in edges[1::2] - edges[::2]]


def test_durations_of_a_real_series_are_taken_and_a_negative_one_is_refused(mining):
    import numpy as np

    spells = _busy_spell_hours()
    d = DurationStatistics(mining.DurationStatistics(spells))
    assert (d.count, d.min, d.max) == (len(spells), min(spells), max(spells))
    assert d.average == pytest.approx(np.mean(spells)) and d.variance == pytest.approx(np.var(spells))
    for at, bad in [(1, -45.0), (len(spells) // 2, -0.5), (0, -1e-9), (len(spells), -3)]:
        with pytest.raises(ValueError, match=rf"durations must not be negative, got {bad!r} \(duration {at},"):
            mining.DurationStatistics(spells[:at] + [bad] + spells[at:])
    assert mining.DurationStatistics([0.0, 2.0]).getMin() == 0.0  # a match of no length is one


@pytest.mark.parametrize("items", ["disk_full", b"disk_full", ""])
def test_a_text_where_a_list_of_items_is_taken_is_refused(mining, items):
    stats = mining.FrequentItemSetStatistics(8, 2, mining.DurationStatistics([1.0]))
    with pytest.raises(TypeError, match=r"^items must be a list of items, got the text .* its characters"):
        mining.ItemSet(items, stats, 1)
    seqs = get_or_create().packages.time_series.ml.sequence_mining.containers
    with pytest.raises(TypeError, match=r"^item set 1 must be a list of items, got the text"):
        seqs.ItemSetSequence([["a"], items])
    with pytest.raises(TypeError, match=r"^itemsets must be a list of items, got the text"):
        seqs.ItemSetSequence(items)
    # a text inside the list is one item, kept whole
    assert RecurringPattern(mining.ItemSet(["disk_full", "fan_fault"], stats, 1)).item_set == ["disk_full", "fan_fault"]


def _statistics(mining, kind):
    durations = mining.DurationStatistics([2.0, 4.0])
    if kind == "discriminatory":
        return mining.DiscriminatoryItemSetStatistics(10, 20, 5, 2, durations)
    return mining.FrequentItemSetStatistics(8, 2, durations)


@pytest.mark.parametrize("cls, kind, given, taken", [
    (RecurringPattern, "discriminatory", "DiscriminatoryItemSetStatistics", "FrequentItemSetStatistics"),
    (ContrastPattern, "frequent", "FrequentItemSetStatistics", "DiscriminatoryItemSetStatistics"),
    (RecurringPatternFigures, "discriminatory", "DiscriminatoryItemSetStatistics", "FrequentItemSetStatistics"),
    (ContrastPatternFigures, "frequent", "FrequentItemSetStatistics", "DiscriminatoryItemSetStatistics"),
])
def test_statistics_of_the_other_kind_are_refused_when_the_pattern_is_built(mining, cls, kind, given, taken):
    stats = _statistics(mining, kind)
    arg = stats if cls.__name__.endswith("Figures") else mining.ItemSet(["a"], stats, 3)
    with pytest.raises(TypeError) as err:
        cls(arg)
    text = str(err.value)
    assert text.startswith(f"{cls.__name__}: the statistics are {given}") and f"takes {taken}" in text
    assert "discriminatory item set" in text and "frequent item set" in text


def test_an_item_set_takes_only_item_set_statistics(mining):
    with pytest.raises(TypeError, match=r"^statistics must be the statistics of an item set "
                                        r"\(DiscriminatoryItemSetStatistics or FrequentItemSetStatistics\), got "
                                        r"DurationStatisticsValue$"):
        mining.ItemSet(["a"], mining.DurationStatistics([1.0]), 1)


def _result_objects():
    """One of each host face of the engine's mined results."""
    tsc = get_or_create()
    mining = tsc.packages.time_series.ml.itemset_mining.containers
    seqs = tsc.packages.time_series.ml.sequence_mining.containers
    contrast = ContrastPattern(mining.ItemSet(["a", "b"], _statistics(mining, "discriminatory"), 7))
    recurring = RecurringPattern(mining.ItemSet(["c"], _statistics(mining, "frequent"), 8))
    return [contrast, recurring, contrast.statistics, recurring.statistics, contrast.statistics.duration_statistics,
            PatternChain(seqs.ItemSetSequence([["a"], ["b", "c"]]))]


@pytest.mark.parametrize("obj", _result_objects(), ids=lambda o: type(o).__name__)
def test_result_objects_refuse_pickling_naming_what_they_offer_in_python(obj):
    import copy
    import pickle
    import re

    name = type(obj).__name__
    for store in (lambda o: pickle.dumps(o, protocol=0), lambda o: pickle.dumps(o, protocol=4), copy.deepcopy):
        with pytest.raises(TypeError) as err:
            store(obj)
        text = str(err.value)
        assert text.startswith(f"{name} objects do not pickle: "), text
        advice = text.split(": ", 1)[1]
        assert "()" not in advice and not re.search(r"[a-z][A-Z]", advice), text  # no Java getters
        named = re.findall(r"\b[a-z]+(?:_[a-z]+)+\b|\b(?:count|min|max|sum|average|variance|lift|coverage|sequence)\b",
                           advice)
        assert named and all(hasattr(obj, n) for n in named), (named, text)
    twin = copy.copy(obj)
    assert type(twin) is type(obj) and vars(twin) == vars(obj)


def test_a_bool_is_no_count_or_id(mining):
    durations = mining.DurationStatistics([1.0])
    with pytest.raises(TypeError, match="must be an integer"):
        mining.FrequentItemSetStatistics(8, True, durations)
    with pytest.raises(TypeError, match="must be an integer"):
        mining.ItemSet(["a"], mining.FrequentItemSetStatistics(8, 2, durations), True)
