"""The README's start runs as written: its command line on the bundled sample and its Python
block, each from a scratch folder laid out as the repository's root; so does the command
line the anomaly guide gives for a file of one's own (the guides' Python blocks run in
test_guides.py)."""
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

import pandas as pd
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = "examples/data/hourly_load.csv"
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
# The console script's entry, run by this Python (an in-place build has no console script).
LAUNCH = ("import sys; from velmora.deps.zarn.time_series.surge_console import _program; "
          "sys.argv[0] = 'velmora-surge-console'; _program()")


def section_blocks(page, heading, language):
    text = (ROOT / page).read_text(encoding="utf-8")
    section = text.split(f"\n{heading}\n", 1)[1].split("\n## ", 1)[0]
    return [code for lang, code in BLOCK.findall(section) if lang == language]


def start_blocks(language):
    return section_blocks("README.md", "## Start", language)


COMMANDS = [pytest.param(page, heading, id=page) for page, heading in
            (("README.md", "## Start"), ("docs/anomaly.md", "## The anomaly runner"))]


@pytest.fixture
def root_like(tmp_path, monkeypatch):
    (tmp_path / SAMPLE).parent.mkdir(parents=True)
    shutil.copyfile(ROOT / SAMPLE, tmp_path / SAMPLE)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_the_start_holds_a_command_line_call_and_a_forecast():
    assert len(start_blocks("sh")) == 1 and len(start_blocks("python")) == 1


@pytest.mark.parametrize("page, heading", COMMANDS)
def test_the_command_line_call_scores_every_window_of_the_file(root_like, page, heading):
    # the section's first command is its call on the bundled sample (later ones run on files
    # the guide makes first)
    command = section_blocks(page, heading, "sh")[0]
    words = shlex.split(command.replace("\\\n", " "))
    assert words[0] == "velmora-surge-console" and "-pt" in words
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", LAUNCH, *words[1:]], cwd=root_like, env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    out = words[words.index("-output_df") + 1]
    result = json.loads((root_like / out).read_text())
    lookback = int(words[words.index("-lb") + 1])
    stamps = pd.read_csv(root_like / SAMPLE)["timestamp"].tolist()
    # one record per window: every row from the lookback-th on, as the README says
    assert [r["timestamp"] for r in result["result"]] == stamps[lookback - 1:]
    assert {r["value"]["anomaly_label"][0] for r in result["result"]} <= {-1, 1}


def test_the_forecast_runs(root_like, capsys):
    (code,) = start_blocks("python")
    namespace = {"__name__": "__main__"}
    exec(compile(code, str(ROOT / "README.md"), "exec"), namespace)
    forecast = namespace["model"].predict()
    assert forecast.shape == (24, 1)
    assert str(forecast[0, 0])[:5] in capsys.readouterr().out
