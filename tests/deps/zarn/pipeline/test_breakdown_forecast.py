"""The failure-prediction path search: tables, stages, cross-validation plans, the search
with its builder kinds, fitting and prediction."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import balanced_accuracy_score
from sklearn.model_selection import GroupKFold, cross_val_score
from sklearn.pipeline import FeatureUnion
from sklearn.tree import DecisionTreeClassifier

from velmora.deps.zarn.auto.auto_imbalanced_classification import AutoImbalancedClassification
from velmora.deps.zarn.pipeline.breakdown_forecast import BreakdownForecastPipeline

SENSORS = ["s1", "s2", "s3"]


def sensor_and_failure_tables(n_assets=12, days=60, seed=0, readings_per_day=6):
    """Readings of every asset every 4 hours; before each failure sensor s1 drifts upward
    over the last four days (wear), s2 and s3 are noise."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2024-01-01")
    times = start + pd.to_timedelta(np.arange(days * readings_per_day) * (24 // readings_per_day), unit="h")
    sensor_rows, failure_rows = [], []
    for a in range(n_assets):
        asset = f"A{a:02d}"
        failures = np.sort(rng.choice(np.arange(8, days - 1), size=rng.integers(2, 5), replace=False))
        fail_times = start + pd.to_timedelta(failures, unit="D") + pd.Timedelta(hours=12)
        wear = np.zeros(len(times))
        for ft in fail_times:
            before = (ft - times) / pd.Timedelta(days=1)
            inside = (before > 0) & (before <= 4)
            wear[inside] = np.maximum(wear[inside], 4 - before[inside])
            failure_rows.append((asset, ft.strftime("%Y-%m-%d %H:%M:%S"), "F1"))
        values = rng.normal(size=(len(times), 3))
        values[:, 0] += 0.8 * wear
        for t, v in zip(times, values):
            sensor_rows.append((asset, t.strftime("%Y-%m-%d %H:%M:%S"), *v))
    sensors = pd.DataFrame(sensor_rows, columns=["asset", "time", *SENSORS])
    failures = pd.DataFrame(failure_rows, columns=["asset", "failure_time", "failure_type"])
    return sensors, failures


class DailySensorFeatures(BaseEstimator, TransformerMixin):
    """Mean, maximum and spread of each sensor per asset and interval."""

    def __init__(self, asset_id_column=None, sensor_feature_columns=None, sensor_datetime_column=None,
                 sensor_datetime_format=None, interval="1D"):
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format
        self.interval = interval

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit_transform(self, X, y=None):
        frame = X.copy()
        frame["_t"] = pd.to_datetime(frame[self.sensor_datetime_column]).dt.floor(self.interval)
        grouped = frame.groupby([self.asset_id_column, "_t"])[list(self.sensor_feature_columns)]
        stats = grouped.agg(["mean", "max", "std"])
        self.names_ = ["asset_id", "datetime"] + [f"{c}_{s}" for c, s in stats.columns]
        stats = stats.reset_index()
        return stats.to_numpy(dtype=object)

    def transform(self, X):
        return self.fit_transform(X)

    def get_feature_names(self):
        return list(self.names_)


def make_pipeline():
    return BreakdownForecastPipeline("asset", SENSORS, "failure_type", "time", "failure_time", "4D",
                                     "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S", "1D")


@pytest.fixture(scope="module")
def tables():
    return sensor_and_failure_tables(n_assets=10, days=40, seed=0)


def test_constructor_and_input_checks(tables):
    sensors, failures = tables
    bfp = make_pipeline()
    assert bfp.cv is None and bfp.feature_generators is None and bfp.best_estimator is None
    with pytest.raises(TypeError):
        BreakdownForecastPipeline("asset")
    with pytest.raises(Exception, match="Input Data is not a pandas dataframe"):
        bfp._check_dataframe_instance(sensors.to_numpy())
    with pytest.raises(ValueError) as err:
        bfp._check_column_names(sensors.drop(columns=["s2", "time"]), failures)
    assert err.value.args == ("Sensor table is missing a column name - 's2': the sensor table has the columns "
                              + repr(sensors.drop(columns=["s2", "time"]).columns.tolist()),)
    with pytest.raises(ValueError) as err:
        bfp._check_column_names(sensors, failures.drop(columns=["asset", "failure_time"]))
    assert str(err.value).startswith("Failure table is missing a column name - 'asset': the failure table has the "
                                     "columns [")
    with pytest.raises(Exception, match="Feature Generators are not set"):
        bfp.create_graph()
    with pytest.raises(Exception, match="Execute the pipeline"):
        bfp.predict(sensors)
    with pytest.raises(Exception, match="Execute the pipeline"):
        bfp.fit(sensors, failures)


def test_preprocessing_and_targets(tables):
    sensors, failures = tables
    bfp = make_pipeline()
    doubled = pd.concat([sensors.iloc[:2], sensors.iloc[:1]])
    assert len(bfp._preprocess_sensor_table(doubled)) == 2
    assert len(sensors) == len(tables[0])  # the caller's table is untouched
    sensor_db = bfp._preprocess_sensor_table(sensors)
    keys = bfp._prepare_base_prediction_table(sensor_db)
    labels = bfp._prepare_failure_prediction_table(bfp._preprocess_failure_table(failures), keys)
    assert list(labels.columns) == ["asset_id", "datetime", "target_label"]
    assert set(labels.target_label) == {"F1", "none"}
    first = failures.iloc[0]
    fail_day = pd.Timestamp(first.failure_time).floor("1D")
    row = labels[(labels.asset_id == first.asset) & (labels.datetime == fail_day)]
    assert row.target_label.tolist() == ["F1"]  # the day of the failure, before it struck


def test_stages_copy_the_generators_and_fill_the_layout():
    bfp = make_pipeline()
    g1, g2 = DailySensorFeatures(asset_id_column="asset"), DailySensorFeatures(interval="1D")
    models = [("lr", LogisticRegression()), ("tree", DecisionTreeClassifier())]
    bfp.set_stages([[("a", g1)], [("a", g1), ("b", g2)]], models)
    (n1, c1), (n2, union) = bfp.feature_generators
    assert (n1, n2) == ("a", "a+b") and isinstance(union, FeatureUnion)
    assert c1 is not g1 and union.transformer_list[0][1] is c1  # one shared copy
    assert g2.sensor_feature_columns is None and c1.sensor_feature_columns == SENSORS
    assert bfp.model_builders is models and len(bfp.paths) == 4


def test_cross_validation_plans(tables):
    bfp = make_pipeline()
    bfp.set_cross_validation()
    assert (bfp.cv, bfp.cv_fold) == ("asset", 5)
    table = pd.DataFrame({"asset": list("aabbcc"), "x": range(6)})
    bfp.set_cross_validation("asset", 2)
    plan = bfp._prepare_cross_validator(table, table[["x"]], np.zeros(6))
    assert len(plan) == 2 and sorted(np.concatenate([t for _, t in plan])) == list(range(6))
    for train, test in plan:
        assert not set(table.asset[train]) & set(table.asset[test])
    bfp.set_cross_validation("iid", 3)
    assert bfp._prepare_cross_validator(table, None, None) == 3
    for wrong in ["Asset", "assets", None, 5]:
        with pytest.raises(ValueError, match=r"^Wrong selection: cross-validation type " + re.escape(repr(wrong)) +
                           r"; set_cross_validation takes \"asset\" .* or \"iid\""):
            bfp.set_cross_validation(wrong)
        assert bfp.cv == "iid"  # refused, not stored
    bfp.cv = "Asset"  # set past the setter: the plan refuses it the same way
    with pytest.raises(ValueError, match=r"^Wrong selection: cross-validation type 'Asset'"):
        bfp._prepare_cross_validator(table, None, None)
    bfp.set_cross_validation("time")
    with pytest.raises(NotImplementedError, match="Need More time"):
        bfp._prepare_cross_validator(table, None, None)


def test_headers_and_the_size_warning(capsys):
    bfp = make_pipeline()

    class Fixed:
        def __init__(self, values, names):
            self.values, self.names = values, names

        def fit_transform(self, X, y):
            return self.values

        def get_feature_names(self):
            return self.names

    t = pd.Timestamp("2024-01-01")
    target = pd.DataFrame({"asset_id": ["a"] * 10, "datetime": [t + pd.Timedelta(days=i) for i in range(10)],
                           "target_label": ["none"] * 10})
    vals = np.array([["a", target.datetime[i], float(i) if i < 5 else np.inf] for i in range(10)], dtype=object)
    table, step = bfp._specialdatatransforms(Fixed(vals, ["g__asset_id", "g__datetime", "g__x"]), None, target)
    assert list(table.columns) == ["asset", "time", "failure_type", "g__x"] and len(table) == 5
    assert capsys.readouterr().out == "size is reduced significantly\n"
    X, y = bfp._get_X_y(table)
    assert list(X.columns) == ["g__x"] and y.name == "failure_type"
    assert list(bfp._get_X_y(table, include_groups=True)[0].columns) == ["asset", "time", "g__x"]
    # A merge without rows is an error, not a division by zero.
    empty = target.iloc[:0]
    with pytest.raises(ValueError, match="no rows"):
        bfp._specialdatatransforms(Fixed(vals[:0], ["g__asset_id", "g__datetime", "g__x"]), None, empty)


class Scored:
    """A builder of the path-search kind whose scores are given in advance."""
    __module__ = "velmora.deps.zarn.fake"

    def __init__(self, score):
        self.score = score

    def set_cross_validation(self, plan):
        self.plan = plan

    def execute(self, X, y):
        return ("model", self.score)


Scored.__qualname__ = "ScoredSweep"


def searched(scores, tables):
    bfp = make_pipeline()
    bfp.set_stages([[("daily", DailySensorFeatures())]], [(f"m{i}", Scored(s)) for i, s in enumerate(scores)])
    bfp.set_cross_validation("iid", 2)
    return bfp, bfp.execute(*tables)


def test_selection_rules(tables, caplog):
    bfp, (best, score) = searched([np.nan, 0.7, 0.7], tables)
    assert score == 0.7 and best[1] == ("m1", "model") and bfp.number_of_combinations == 3
    assert bfp.best_estimators[0][1] == ("m0", "model")
    assert "No path scored" not in caplog.text
    # A later run whose paths all fail to score keeps the earlier winner, and says so.
    bfp.set_stages([[("daily", DailySensorFeatures())]], [("none", Scored(None))])
    with caplog.at_level("WARNING", logger="velmora.deps.zarn.pipeline.breakdown_forecast"):
        assert bfp.execute(*tables) == (best, 0.7)
    assert "No path scored in this run" in caplog.text and "earlier run is kept" in caplog.text
    assert bfp.best_scores == [None]
    caplog.clear()
    with caplog.at_level("WARNING", logger="velmora.deps.zarn.pipeline.breakdown_forecast"):
        _, nothing = searched([None, np.nan], tables)
    assert nothing == (None, None)
    assert "No path scored in this run" in caplog.text and "stay None" in caplog.text


def test_two_generator_stage_end_to_end(tables):
    """An entry of two generators is a FeatureUnion step, whose columns are named
    "<pair name>__<generator's name>"; the search runs on them."""
    bfp = make_pipeline()
    bfp.set_stages([[("day", DailySensorFeatures()), ("half", DailySensorFeatures())]],
                   [("lr", LogisticRegression(max_iter=300))])
    bfp.set_cross_validation("asset", 3)
    best, score = bfp.execute(*tables)
    assert best[0][0] == "day+half" and isinstance(best[0][1], FeatureUnion) and 0 < score <= 1
    table, union = bfp._specialdatatransforms(bfp.feature_generators[0][1], bfp.sensorDb, bfp.labelDb)
    X, _ = bfp._get_X_y(table)
    assert list(X.columns) == [f"{pair}__{c}_{s}" for pair in ("day", "half") for c in SENSORS
                               for s in ("mean", "max", "std")]
    bfp.fit(*tables)
    assert len(bfp.predict(tables[0])) == len(bfp.get_feature_engineered_table(tables[0]))


class PlainDaily(BaseEstimator, TransformerMixin):
    """A scikit-learn transformer that is not a feature generator."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X


@pytest.mark.parametrize("generator", [PlainDaily(), object()])
def test_a_generator_without_the_protocol_is_refused_by_name(generator):
    bfp = make_pipeline()
    with pytest.raises(TypeError) as err:
        bfp.set_stages([[("plain", generator)]], [("lr", LogisticRegression())])
    text = str(err.value)
    for name in ("asset_id_column", "sensor_feature_columns", "sensor_datetime_column", "sensor_datetime_format",
                 "_update_param", "fit_transform", "'plain'"):
        assert name in text
    assert bfp.feature_generators is None  # nothing stored

    class NoTransform(BaseEstimator):
        __init__ = DailySensorFeatures.__init__
        _update_param = DailySensorFeatures._update_param
        fit_transform = DailySensorFeatures.fit_transform
        get_feature_names = DailySensorFeatures.get_feature_names

    with pytest.raises(TypeError, match="transform"):
        bfp.set_stages([[("a", DailySensorFeatures()), ("b", NoTransform())]], [])
    bfp.set_stages([[("b", NoTransform())]], [])  # alone, a generator needs no transform
    with pytest.raises(TypeError, match="list of \\(name, generator\\) pairs"):
        bfp.set_stages([("daily", DailySensorFeatures())], [])


def test_help_does_not_offer_time_as_a_working_choice():
    doc = BreakdownForecastPipeline.set_cross_validation.__doc__
    assert '"asset"' in doc and '"iid"' in doc and "not implemented" in doc


def test_unknown_builder_stops_the_search(tables):
    bfp = make_pipeline()
    class Fits:
        __module__ = "outside.builders"  # neither scikit-learn's nor velmora's

        def fit(self, X, y):
            return self

    with pytest.raises(TypeError, match="step 'c' of stage 2 is not an estimator"):
        bfp.set_stages([[("daily", DailySensorFeatures())]], [("a", Scored(0.1)), ("c", "LogisticRegression")])
    bfp.set_stages([[("daily", DailySensorFeatures())]], [("a", Scored(0.1)), ("b", Scored(0.2)), ("c", Fits())])
    bfp.set_cross_validation("iid", 2)
    with pytest.raises(TypeError, match=r"^Unknwon model for execution: model builder 'c' is a .*Fits.*; a model "
                                        r"builder is a scikit-learn estimator or one of velmora's zarn searches"):
        bfp.execute(*tables)
    assert bfp.number_of_combinations == 2 and len(bfp.best_estimators) == 2 and bfp.best_estimator is None


def test_failure_prediction_beats_chance():
    train_s, train_f = sensor_and_failure_tables(n_assets=10, days=40, seed=1)
    test_s, test_f = sensor_and_failure_tables(n_assets=4, days=40, seed=2)
    bfp = make_pipeline()
    bfp.set_stages([[("daily", DailySensorFeatures())]],
                   [("lr", LogisticRegression(class_weight="balanced", max_iter=500)),
                    ("auto", AutoImbalancedClassification(stages=[[("tree", DecisionTreeClassifier(
                        max_depth=3, class_weight="balanced", random_state=0))]]))])
    bfp.set_cross_validation("asset", 3)
    best, score = bfp.execute(train_s, train_f)
    assert len(bfp.best_scores) == 2 and score == max(bfp.best_scores)
    fitted = bfp.fit(train_s, train_f)
    assert fitted is bfp.best_estimator and fitted[0][0] == "daily"
    X, y = bfp.get_feature_engineered_table(test_s, test_f)
    assert balanced_accuracy_score(y, bfp.predict(test_s)) > 0.7  # chance is 0.5
    assert bfp.predict_proba(test_s).shape == (len(X), 2)
    features = bfp.get_feature_engineered_table(test_s.to_numpy())
    assert list(features.columns) == list(X.columns)
    with pytest.raises(ValueError, match="Data Dimension does not match"):
        bfp.get_feature_engineered_table(test_s.to_numpy()[:, :3])
    with pytest.raises(ValueError, match="^check input data: Exception: Input Data is not a pandas dataframe$"):
        bfp.get_feature_engineered_table(test_s, test_f.to_numpy())
    with pytest.raises(ValueError, match="^check input data: ValueError: Failure table is missing a column name - "
                                         "'failure_time': the failure table has the columns") as err:
        bfp.get_feature_engineered_table(test_s, test_f.drop(columns=["failure_time"]))
    assert isinstance(err.value.__cause__, ValueError)


# ---------------------------------------------------------------- run-to-failure engines


def run_to_failure(n_engines=12, seed=3):
    """One reading per engine and cycle (a cycle a day), each engine failing at its last
    cycle; sensor s1 climbs over the last six cycles, s2 is noise.  Engines are numbered."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2010-01-01")
    rows, failures = [], []
    for unit in range(1, n_engines + 1):
        life = int(rng.integers(25, 45))
        cycle = np.arange(1, life + 1)
        wear = np.clip(cycle - (life - 6), 0, None).astype(float)
        s1, s2 = rng.normal(size=life) + 1.5 * wear, rng.normal(size=life)
        when = start + pd.to_timedelta(cycle, unit="D")
        rows += [(unit, t.strftime("%Y-%m-%d %H:%M:%S"), a, b) for t, a, b in zip(when, s1, s2)]
        failures.append((unit, when[-1].strftime("%Y-%m-%d %H:%M:%S"), "breakdown"))
    return (pd.DataFrame(rows, columns=["unit", "time", "s1", "s2"]),
            pd.DataFrame(failures, columns=["unit", "failed_at", "kind"]))


class RollingMeans(BaseEstimator, TransformerMixin):
    """Each reading with the mean of its engine's last `cycles` readings."""

    def __init__(self, asset_id_column=None, sensor_feature_columns=None, sensor_datetime_column=None,
                 sensor_datetime_format=None, cycles=5):
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format
        self.cycles = cycles

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit_transform(self, X, y=None):
        cols = list(self.sensor_feature_columns)
        frame = X.sort_values([self.asset_id_column, self.sensor_datetime_column])
        rolled = frame.groupby(self.asset_id_column)[cols].transform(
            lambda c: c.rolling(self.cycles, min_periods=1).mean())
        self.names_ = ["asset_id", "datetime"] + cols + [c + "_mean" for c in cols]
        keys = frame[[self.asset_id_column, self.sensor_datetime_column]]
        return pd.concat([keys, frame[cols], rolled.add_suffix("_mean")], axis=1).to_numpy(dtype=object)

    def get_feature_names(self):
        return list(self.names_)


def engine_pipeline(window="3D", interval="1D", sensor_format="%Y-%m-%d %H:%M:%S"):
    return BreakdownForecastPipeline("unit", ["s1", "s2"], "kind", "time", "failed_at", window, sensor_format,
                                     "%Y-%m-%d %H:%M:%S", interval)


@pytest.fixture(scope="module")
def engines():
    return run_to_failure()


class OwnScored:
    """A velmora path-search builder with a scoring setting, recording what it was run with."""
    __module__ = "velmora.deps.zarn.fake"

    def __init__(self):
        self.scoring, self.seen = "own", []

    def set_cross_validation(self, plan):
        self.plan = plan

    def execute(self, X, y):
        self.seen.append(self.scoring)
        return ("model", 0.25)


def test_set_scoring_scores_every_pair_and_its_absence_keeps_each_kinds_own_score(engines):
    def auto(**settings):
        return AutoImbalancedClassification(stages=[[("tree", DecisionTreeClassifier(
            max_depth=3, class_weight="balanced", random_state=0))]], **settings)

    bfp = engine_pipeline()
    automatic, searched = auto(), OwnScored()
    bfp.set_stages([[("rolling", RollingMeans())]],
                   [("dummy", DummyClassifier(strategy="most_frequent")), ("auto", automatic), ("sweep", searched)])
    bfp.set_cross_validation("asset", 3)
    bfp.execute(*engines)
    X, y = bfp.get_feature_engineered_table(*engines)
    groups = bfp.get_feature_engineered_table(engines[0], engines[1], include_groups=True)[0]["unit"]
    plan = list(GroupKFold(3).split(X, y, groups))
    own = bfp.best_scores
    assert own[0] == pytest.approx(cross_val_score(DummyClassifier(strategy="most_frequent"), X, y, cv=plan).mean())
    assert own[0] > 0.85  # accuracy: the majority class "none"
    assert searched.seen == ["own"]

    bfp.set_scoring("balanced_accuracy")
    best, score = bfp.execute(*engines)
    assert bfp.best_scores[0] == 0.5  # chance, where accuracy said 0.9
    assert bfp.best_scores[1] == own[1]  # the automatic search's own scoring is balanced accuracy already
    assert best[1][0] == "auto" and score == bfp.best_scores[1]
    assert searched.seen == ["own", "balanced_accuracy"] and searched.scoring == "own"
    assert automatic.scoring == "balanced_accuracy"

    bfp.set_scoring("accuracy")
    bfp.execute(*engines)
    assert bfp.best_scores[0] == pytest.approx(own[0]) and automatic.scoring == "balanced_accuracy"
    assert bfp.best_scores[1] != own[1]
    assert bfp.best_scores[1] == pytest.approx(auto(scoring="accuracy", cv=plan).automate(X, y)[1])

    for wrong in ["no_such_scorer", 3]:
        with pytest.raises(ValueError, match=r"set_scoring of BreakdownForecastPipeline takes None .* got " +
                           re.escape(repr(wrong))):
            bfp.set_scoring(wrong)
    assert bfp.scoring == "accuracy"
    bfp.scoring = "no_such_scorer"  # set past the setter: the run refuses it before any work
    with pytest.raises(ValueError, match="got 'no_such_scorer'"):
        bfp.execute(*engines)

    # a velmora builder without a scoring setting cannot be scored by the caller's scorer
    bfp.set_stages([[("rolling", RollingMeans())]], [("fixed", Scored(0.4))])
    bfp.set_scoring("balanced_accuracy")
    with pytest.raises(TypeError, match=r"^model builder 'fixed' \(Scored\) has no scoring setting"):
        bfp.execute(*engines)
    bfp.set_scoring(None)
    assert bfp.execute(*engines)[1] == 0.4


@pytest.mark.parametrize("setting", ["failure_detection_window", "prediction_interval"])
@pytest.mark.parametrize("span", [3, 30, "-3D", "0D", "thirty"])
def test_a_time_span_setting_that_is_no_positive_span_stops_the_search_by_name(engines, setting, span):
    spans = {"failure_detection_window": "3D", "prediction_interval": "1D", setting: span}
    bfp = engine_pipeline(window=spans["failure_detection_window"], interval=spans["prediction_interval"])
    bfp.set_stages([[("rolling", RollingMeans())]], [("tree", DecisionTreeClassifier(random_state=0))])
    with pytest.raises(ValueError, match=rf"^{setting} must be a positive time span"):
        bfp.execute(*engines)
    assert bfp.best_estimator is None


def test_labels_of_one_class_are_refused_by_the_search_and_by_fit(engines):
    sensors, failures = engines
    bfp = engine_pipeline()
    bfp.set_stages([[("rolling", RollingMeans())]], [("tree", DecisionTreeClassifier(random_state=0))])
    elsewhere = failures.assign(unit=failures.unit + 100)  # failures of other engines: every point "none"
    with pytest.raises(ValueError, match=r"^the failure labels that the search would learn from \(feature step "
                                         r"'rolling'\) hold one class only: \{'none': \d+\}"):
        bfp.execute(sensors, elsewhere)
    assert bfp.best_estimator is None
    bfp.execute(sensors, failures)
    with pytest.raises(ValueError, match=r"^the failure labels that fit would learn from .* one class only"):
        bfp.fit(sensors, elsewhere)


def with_nan(frame, column, row=4):
    out = frame.copy()
    out[column] = out[column].astype(object)
    out.loc[row, column] = np.nan
    return out


@pytest.mark.parametrize("change, message", [
    (lambda s, f: (s, with_nan(f, "kind")),
     r"^the failure table's row 4 has no failure type \(column 'kind' is missing a value\)"),
    (lambda s, f: (s, with_nan(f, "failed_at")), r"^the failure table's row 4 has no failure time"),
    (lambda s, f: (s, f.assign(unit=f.unit.map("E{}".format))),
     r"^the asset column 'unit' holds text in the failure table but the key table's \"asset_id\" holds numbers"),
    (lambda s, f: (s, f.drop(columns="kind")), r"^the failure table has no column 'kind'"),
    (lambda s, f: (s.assign(time=pd.to_datetime(s.time).dt.strftime("%d/%m/%Y")), f),
     r"^the time column 'time' does not match sensor_datetime_format='%Y-%m-%d %H:%M:%S': "),
    # without a format, day-first text is refused, not read month-first by pandas' guess
    (lambda s, f: (s.assign(time=pd.to_datetime(s.time).dt.strftime("%d/%m/%Y")), f),
     # pandas' reason follows in pandas' words, which differ between its major versions
     r"^the time column 'time' does not match sensor_datetime_format=None \(text read as ISO 8601\): "
     r"ValueError: \S"),
])
def test_tables_the_search_cannot_label_are_refused_in_words(engines, change, message):
    bfp = engine_pipeline(sensor_format=None if "None" in message else "%Y-%m-%d %H:%M:%S")
    bfp.set_stages([[("rolling", RollingMeans())]], [("tree", DecisionTreeClassifier(random_state=0))])
    with pytest.raises(ValueError, match=message):
        bfp.execute(*change(*engines))


def test_a_missing_value_outside_the_failure_keys_keeps_the_failure(engines):
    sensors, failures = engines
    bfp = engine_pipeline()
    plain = bfp._prepare_failure_prediction_table(
        bfp._preprocess_failure_table(failures), bfp._prepare_base_prediction_table(
            bfp._preprocess_sensor_table(sensors)))
    remarked = failures.assign(remark=["bearing noise"] + [np.nan] * (len(failures) - 1))
    bfp.set_stages([[("rolling", RollingMeans())]], [("tree", DecisionTreeClassifier(random_state=0))])
    bfp.execute(sensors, remarked)
    pd.testing.assert_frame_equal(bfp.labelDb, plain)
    assert (bfp.labelDb.target_label == "breakdown").sum() == 3 * len(failures)


@pytest.mark.parametrize("method", ["predict", "predict_proba", "get_feature_engineered_table"])
def test_a_call_before_execute_names_the_method_called(engines, method):
    with pytest.raises(Exception, match=rf"^Execute the pipeline before calling '{method}' method\.$"):
        getattr(engine_pipeline(), method)(engines[0])
