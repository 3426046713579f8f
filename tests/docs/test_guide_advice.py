"""What the guides advise holds on data of other shapes than their own examples: daily and
weekly series, series with many zeros, the root logger's level after the import, an engine
update across a gap, the order of a collection's files and the alert export's grid, ids,
dictionaries and formats. Each test first finds the advice in the guide, then tries it."""
import contextlib
import glob
import io
import json
import os
import pathlib
import pickle
import re
import subprocess
import sys

import h5py
import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow
from velmora.deps.marlo_core.toolkit import fileio
from velmora.deps.sesko import forecasters
from velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline import alert_window_export
from velmora.tolmar.cadence_models import CadenceModel

ROOT = pathlib.Path(__file__).resolve().parents[2]
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), OPENBLAS_NUM_THREADS="1")


def page(name):
    return (ROOT / name).read_text(encoding="utf-8")


def flat_text(text):
    return " ".join(text.split())


def section(name, heading):
    """The text from a heading line to the next heading of its level or above."""
    text = page(name)
    assert f"\n{heading}\n" in text, f"{name} has no section {heading!r}"
    body = text.split(f"\n{heading}\n", 1)[1]
    level = heading.split(" ", 1)[0]
    stops = [body.find(f"\n{'#' * n} ") for n in range(1, len(level) + 1)]
    stops = [s for s in stops if s >= 0]
    return body[:min(stops)] if stops else body


def says(text, *phrases):
    flat = flat_text(text)
    missing = [phrase for phrase in phrases if flat_text(phrase) not in flat]
    assert not missing, f"the guide does not say {missing}"


def python_block(text, holding):
    (code,) = [code for code in re.findall(r"^```python\n(.*?)^```", text, re.MULTILINE | re.DOTALL) if holding in code]
    return code


# the opening before the first section: the contents, then where to start
FIRST_SCREEN = page("docs/forecasting.md").split("\n## ", 1)[0]
README_START = section("README.md", "## Start")
WEEK = dict(samples_per_season=7, compute_seasonality=False)


# ----------------------------------------------------------------------------- daily and weekly series


def daily_sales(seed, days, swing):
    """Daily counts with a weekly swing of about `swing` (a share), a trend and a yearly wave; and the
    weekday profile."""
    rng = np.random.default_rng(seed)
    profile = 1 + swing * rng.uniform(-1, 1, 7)
    profile /= profile.mean()
    d = np.arange(days)
    mean = rng.uniform(30, 800) * profile[d % 7] * (1 + rng.uniform(-0.3, 0.6) * d / days) * (
        1 + 0.2 * np.sin(2 * np.pi * d / 365.25 + rng.uniform(0, 6)))
    frame = pd.DataFrame({"date": pd.date_range("2021-03-01", periods=days, freq="D"),
                          "sales": rng.poisson(mean) * rng.lognormal(0, 0.15, days)})
    return frame, profile


@pytest.mark.parametrize("seed, days, swing, searched_flat", [
    (17, 180, 0.1, True),  # the season search takes none: one number for every day
    (21, 400, 0.1, True),
    (33, 180, 0.1, True),
    (11, 120, 0.3, False),
    (18, 1000, 0.2, False),
    (22, 250, 0.2, False),
])
def test_daily_data_held_to_the_week_forecasts_the_weeks_shape(seed, days, swing, searched_flat):
    says(README_START, 'CadenceModel(algorithm="hw", samples_per_season=7, compute_seasonality=False, ...)',
         "forecast one flat number")
    says(FIRST_SCREEN, "**Daily data.** Hold `hw` to the week: `samples_per_season=7, compute_seasonality=False`")
    frame, profile = daily_sales(seed, days, swing)
    settings = dict(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=28)
    held = CadenceModel(**WEEK, **settings).fit(frame).predict()[:, 0]
    ahead = (np.arange(days, days + 28)) % 7
    assert np.corrcoef(held, profile[ahead])[0, 1] > 0.6
    searched = CadenceModel(**settings).fit(frame).predict()[:, 0]  # the README's block as it is
    assert (np.ptp(searched) < 1e-6 * abs(searched).max()) == searched_flat


def weekly_sales(seed, weeks):
    rng = np.random.default_rng(seed)
    w = np.arange(weeks)
    year = 1 + rng.uniform(0.15, 0.4) * np.sin(2 * np.pi * w / 52.18 + rng.uniform(0, 6))
    return rng.poisson(rng.uniform(50, 2000) * year * (1 + rng.uniform(-0.2, 0.4) * w / weeks)).astype(float)


def yearly_harmonics(week_numbers):
    angle = 2 * np.pi * np.outer(week_numbers, [1, 2]) / (365.25 / 7)
    return np.hstack([np.sin(angle), np.cos(angle)])


@pytest.mark.parametrize("weeks", [60, 90])
def test_weekly_data_takes_the_season_as_drivers_where_hw_cannot_hold_52(weeks):
    says(FIRST_SCREEN, "needs 104 weeks of rows", '`algorithm="arimax"` with the sine and cosine of the first two '
         "harmonics of the year (a period of 365.25 / 7 weeks)")
    ahead, errors = 26, {"drivers": [], "searched": [], "seasonal naive": []}
    for seed in range(40, 48):
        y = weekly_sales(seed, weeks + ahead)
        drivers = yearly_harmonics(np.arange(weeks + ahead))
        model = CadenceModel(algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 1, 2, 3, 4],
                             prediction_horizon=ahead).fit(np.column_stack([y[:weeks], drivers[:weeks]]))
        truth = y[weeks:]
        errors["drivers"].append(np.abs(model.predict(supporting_features=drivers[weeks:])[:, 0] - truth).mean())
        searched = CadenceModel(algorithm="hw", prediction_horizon=ahead).fit(y[:weeks, None]).predict()[:, 0]
        errors["searched"].append(np.abs(searched - truth).mean())
        errors["seasonal naive"].append(np.abs(y[weeks - 52:weeks - 52 + ahead] - truth).mean())
    mean = {name: np.mean(values) for name, values in errors.items()}
    assert mean["drivers"] < mean["seasonal naive"] < mean["searched"], mean
    with pytest.raises(Exception, match=f"it needs 104 rows with a value \\(52 x 2 seasons\\), and {weeks} were given"):
        CadenceModel(algorithm="hw", samples_per_season=52, compute_seasonality=False).fit(y[:weeks, None])


def test_hw_held_to_52_weeks_starts_on_104():
    y = weekly_sales(50, 104)
    assert CadenceModel(algorithm="hw", samples_per_season=52, compute_seasonality=False,
                        prediction_horizon=13).fit(y[:, None]).predict().shape == (13, 1)


@pytest.mark.parametrize("text", [pytest.param(README_START, id="README's start"),
                                  pytest.param(FIRST_SCREEN, id="the forecasting guide's first screen")])
def test_dates_without_a_time_need_the_format_the_guides_give(tmp_path, text):
    (given,) = set(re.findall(r"`-tf (%[^`]*)`", flat_text(text)))
    assert given == "%Y-%m-%d"
    frame, _ = daily_sales(5, 200, 0.2)
    frame.assign(date=frame["date"].dt.strftime("%Y-%m-%d")).to_csv(tmp_path / "daily.csv", index=False)
    run = ("import sys; from velmora.deps.zarn.time_series.surge_console import _program; "
           "sys.argv[0] = 'velmora-surge-console'; _program()")
    words = ["-df", "daily.csv", "-tmc", "date", "-fc", "sales", "-tc", "sales", "-al", "WINDOWAD", "-lb", "14",
             "-pt", "SLIDING", "-output_df", "out.json"]
    outcomes = {}
    for extra in ([], ["-tf", given]):
        done = subprocess.run([sys.executable, "-c", run, *words, *extra], cwd=tmp_path, env=ENV, capture_output=True,
                              text=True, timeout=600)
        outcomes[bool(extra)] = done
    assert outcomes[False].returncode == 1 and "'%Y-%m-%d %H:%M:%S' does not match" in outcomes[False].stderr
    assert outcomes[True].returncode == 0, outcomes[True].stderr
    records = json.loads((tmp_path / "out.json").read_text())["result"]
    assert [r["timestamp"] for r in records] == frame["date"].dt.strftime("%Y-%m-%d").tolist()[13:]


# ----------------------------------------------------------------------------- series with many zeros


@pytest.mark.parametrize("seed, days, sale_share, mean_size", [
    (71, 200, 0.15, 3.0),
    (72, 365, 0.3, 8.0),
    (73, 500, 0.45, 2.0),
    (74, 150, 0.08, 12.0),
])
@pytest.mark.parametrize("algorithm", ["hw", "autoforecaster"])
def test_many_zeros_give_a_flat_level_below_the_mean(algorithm, seed, days, sale_share, mean_size):
    zeros = section("docs/forecasting.md", "### Series with many zeros (intermittent demand)")
    says(zeros, "No model of the library is made for series where most values are 0",
         "`hw` and `autoforecaster` forecast one flat value, never below 0", "cut it at 0")
    rng = np.random.default_rng(seed)
    sales = np.where(rng.random(days) < sale_share, rng.geometric(1 / mean_size, days), 0).astype(float)
    forecast = CadenceModel(algorithm=algorithm, prediction_horizon=28).fit(sales[:, None]).predict()[:, 0]
    assert np.ptp(forecast) <= 0.05 * sales.mean() and forecast.min() >= 0
    assert np.median(sales) <= forecast.mean() < sales.mean()


# ----------------------------------------------------------------------------- the root logger


def logging_advice():
    return section("docs/pipelines.md", "### Logging: the import sets the root logger's level")


def run_application(code):
    done = subprocess.run([sys.executable, "-c", code], env=ENV, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stderr


def test_the_import_silences_an_info_application_until_the_level_is_set_again():
    says(logging_advice(), "sets the level of the process's **root logger** to WARNING")
    recipe = python_block(logging_advice(), "setLevel(logging.INFO)")
    before_reset = recipe.split("logging.getLogger().setLevel(logging.INFO)")[0]
    line = '\nlogging.getLogger("shop.orders").info("order 17 booked")\n'
    assert "order 17 booked" in run_application(recipe + line)
    assert "order 17 booked" not in run_application(before_reset + line)  # lost after the import alone


def test_the_engine_loggers_keep_their_level_and_the_recipe_silences_the_season_search():
    recipe = python_block(logging_advice(), "setLevel(logging.INFO)")
    fit = ('\nimport numpy as np\nfrom velmora.tolmar.cadence_models import CadenceModel\n'
           'CadenceModel(algorithm="bats").fit(np.linspace(300.0, 420.0, 15)[:, None])\n')
    assert "Cannot find seasons" not in run_application(recipe + fit)
    without_silencing = recipe.split('logging.getLogger("velmora.tolmar.cadence_kit").setLevel')[0]
    # the root logger at ERROR does not reach the engine loggers: the warning still comes
    heard = run_application(without_silencing + "\nlogging.getLogger().setLevel(logging.ERROR)" + fit)
    assert "Cannot find seasons" in heard


# ----------------------------------------------------------------------------- an engine update across a gap


def test_the_guides_no_longer_say_an_update_only_stores_the_values():
    estimated = section("docs/forecasting.md", "### When a model is estimated, and what its pickle holds")
    says(estimated, "An update across a gap in the stamps is the exception", "it estimates the model inside that call")
    assert "only stores the values" not in flat_text(estimated)
    assert "`update_model` only appends." not in flat_text(page("docs/engine-arima-bats.md"))


@pytest.mark.parametrize("kind, make", [
    ("hws", lambda: forecasters.hws(samples_per_season=12)),
    ("arima", forecasters.arima),
    ("arma", forecasters.arma),
    ("bats", forecasters.bats),
    ("auto", forecasters.auto),
])
@pytest.mark.parametrize("gap", [1, 5])
def test_an_update_across_a_gap_fills_it_with_the_models_own_forecasts(kind, make, gap):
    rng = np.random.default_rng(8)
    months = np.arange(300)
    values = 200 + 0.5 * months + 20 * np.sin(2 * np.pi * months / 12) + rng.normal(0, 2, 300)
    across, by_hand = make(), make()
    for model in (across, by_hand):
        model.update_model(months.tolist(), values.tolist())
    across.update_model(300 + gap, 380.0)
    for step in range(gap):  # what the update does: each missing step is the one-step forecast
        by_hand.update_model(300 + step, by_hand.forecast_ahead(1))
    by_hand.update_model(300 + gap, 380.0)
    assert [across.forecast_ahead(h) for h in (1, 12)] == [by_hand.forecast_ahead(h) for h in (1, 12)]


# ----------------------------------------------------------------------------- a collection's files


@pytest.mark.parametrize("reader, extension, opener", [
    (ItemFlow.from_json_collection, "json", fileio.load_json),
    (ItemFlow.from_txt_collection, "txt", fileio.load_txt),
])
def test_a_collection_comes_in_listing_order_and_the_recipe_in_name_order(tmp_path, reader, extension, opener):
    says(section("docs/anomaly.md", "### The order of a collection's files"),
         "hand their files over in the order the file system lists the folder (Python's `glob`), not by name")
    names = [f"meter-{day:03d}.{extension}" for day in range(60)]
    for name in reversed(names):
        (tmp_path / name).write_text(str(int(name[6:9])), encoding="utf-8")
    listing = os.listdir(tmp_path)
    if listing == names:
        pytest.skip("this file system lists the folder by name")
    assert [int(item) for item in reader(str(tmp_path), extension)] == [int(name[6:9]) for name in listing]
    by_name = ItemFlow.from_iterable(sorted(glob.glob(os.path.join(tmp_path, f"*.{extension}")))).map(opener)
    assert [int(item) for item in by_name] == list(range(60))
    assert [int(item) for item in by_name] == list(range(60))  # a second pass alike


# ----------------------------------------------------------------------------- the alert export


def export_advice():
    return section("docs/anomaly.md", "### The grid between alerts, ids, dictionaries and the formats")
START = 1_650_000_000


def export(folder, alerts, *options, version="v2"):
    """The export of `alerts` at -t 30: the datasets read back (the *_info ones unpickled), the
    dictionaries file's content (None when none was written)."""
    folder.mkdir(exist_ok=True)
    (folder / "a.json").write_text(json.dumps(alerts))
    (folder / "list.txt").write_text(str(folder / "a.json") + "\n")
    out = folder / "out.h5"
    with contextlib.redirect_stdout(io.StringIO()):
        alert_window_export.main(["-i", str(folder / "list.txt"), "-o", str(out), "-t", "30", "-v", version, "-s",
                                  *options])
    with h5py.File(out, "r") as f:
        data = {name: pickle.loads(f[name][()].tobytes()) if name.endswith("_info") else f[name][()] for name in f}
    dicts = pathlib.Path(f"{out}.dicts.json")
    return data, (json.loads(dicts.read_text()) if dicts.exists() else None)


def alert(number, seconds, **fields):
    return {"id": f"N{number}", "alertName": "link down", "region": "eu",
            "lastReceiveTime": {"epoch_time": START + seconds}, **fields}


@pytest.mark.parametrize("win, quiet_steps, kept", [
    (3, 2000, 6),  # a long quiet stretch keeps twice -win empty steps
    (5, 40, 10),
    (5, 11, 10),
    (5, 10, 10),  # a stretch no longer than twice -win is kept whole
    (2, 3, 3),
])
def test_the_grid_is_equidistant_only_between_alerts(tmp_path, win, quiet_steps, kept):
    says(export_advice(), "A run of empty steps longer than twice `-win` keeps `2 x -win` of them")
    alerts = [alert(i, 30 * i) for i in range(6)] + [alert(6 + i, 30 * (5 + quiet_steps + 1 + i)) for i in range(6)]
    data, _ = export(tmp_path, alerts, "-win", str(win), "-r", "0,0")
    first = list(data["trainset_info"][:, 0])
    assert first.index("N6") - first.index("N5") == kept + 1


def test_an_alert_without_id_is_named_by_its_position_in_time_order(tmp_path):
    says(export_advice(), "by its position among the alerts in time order (after the `-C` filter), not by its place in "
         "the input")
    rng = np.random.default_rng(4)
    seconds = rng.permutation(40) * 60  # the input in no order
    alerts = [{"alertName": f"event {s}", "region": ["eu", "us"][int(s // 60) % 2],
               "lastReceiveTime": {"epoch_time": START + int(s)}} for s in seconds]
    data, _ = export(tmp_path, alerts, "-win", "2", "-r", "0,0", "-C", "region:eu")
    names = data["trainset_info"][:, 0]
    held = names[names != -1]
    assert held.tolist() == list(range(20))  # the 20 alerts of "eu", numbered in time order
    given = [i for i, a in enumerate(alerts) if a["region"] == "eu"]
    assert held.tolist() != given


def test_the_dictionaries_are_learnt_from_every_partition_unless_loaded(tmp_path):
    says(export_advice(), "learnt from all the alerts of the run, those of the dev and test windows included",
         "give that file to the run over all months with `-LD`")
    late = ["link down"] * 80 + ["fan failure"] * 20  # "fan failure" only in the test windows
    alerts = [alert(i, 30 * i, alertName=name) for i, name in enumerate(late)]
    data, dicts = export(tmp_path / "all", alerts, "-win", "3", "-r", "0.1,0.25")
    assert dicts["values"]["alertName"] == ["link down", "fan failure"]
    assert 2 in data["X_test"][:, :, 0] and 2 not in data["X_train"][:, :, 0] and 2 not in data["X_dev"][:, :, 0]
    _, training = export(tmp_path / "training", alerts[:65], "-win", "3", "-r", "0,0")
    (tmp_path / "training.json").write_text(json.dumps(training))
    loaded, none_written = export(tmp_path / "loaded", alerts, "-win", "3", "-r", "0.1,0.25", "-LD",
                                  str(tmp_path / "training.json"))
    assert none_written is None
    fan_failure = data["X_test"][:, :, 0] == 2
    assert fan_failure.any() and (loaded["X_test"][:, :, 0][fan_failure] == 0).all()  # unseen: code 0
    assert json.loads(loaded["X_train_descr"]) == [["alertName", 3], ["region", 3]]  # the loaded codes


def test_formats_v2_v3_v4_give_the_same_arrays(tmp_path):
    says(export_advice(), "Formats v2, v3 and v4 read alike.", "A dictionaries file is loaded with `-LD` whatever version it "
         "records.")
    alerts = [alert(i, 45 * i, alertName=["link down", "disk full", "cpu high"][i % 3]) for i in range(50)]
    alerts[7]["lastReceiveTime"]["epoch_time"] = str(START + 45 * 7)  # a number written as text
    runs = {version: export(tmp_path / version, alerts, "-win", "4", version=version) for version in ("v2", "v3", "v4")}
    (first, first_dicts), *others = runs.values()
    for data, dicts in others:
        assert data.keys() == first.keys()
        for name in first:
            assert np.array_equal(np.asarray(data[name]), np.asarray(first[name])), name
        assert {k: v for k, v in dicts.items() if k != "feature_version"} == \
               {k: v for k, v in first_dicts.items() if k != "feature_version"}
    assert [runs[v][1]["feature_version"] for v in runs] == ["v2", "v3", "v4"]
    (tmp_path / "v3.json").write_text(json.dumps(runs["v3"][1]))
    loaded, _ = export(tmp_path / "loaded", alerts, "-win", "4", "-LD", str(tmp_path / "v3.json"), version="v2")
    assert np.array_equal(loaded["X_train"], first["X_train"])
