"""docs/forecasting.md runs as written: every ```python block of the guide, in order, in
one namespace (later blocks use what earlier ones made), so the guide cannot go stale."""
import pathlib
import re

import pytest

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "forecasting.md"
BLOCK = re.compile(r"^```python\n(.*?)^```", re.DOTALL | re.MULTILINE)


def blocks():
    return BLOCK.findall(GUIDE.read_text(encoding="utf-8"))


def test_the_guide_has_examples_and_the_readme_links_it():
    assert len(blocks()) >= 5
    readme = (GUIDE.parents[1] / "README.md").read_text(encoding="utf-8")
    assert "docs/forecasting.md" in readme


def test_every_block_runs(capsys):
    pytest.importorskip("statsmodels")
    namespace = {"__name__": "guide"}
    for number, code in enumerate(blocks(), start=1):
        exec(compile(code, f"{GUIDE.name}, block {number}", "exec"), namespace)
    capsys.readouterr()
