"""docs/anomaly.md: every python block runs as written (each in a fresh namespace)."""

import pathlib
import re

import pytest

DOC = pathlib.Path(__file__).resolve().parents[1] / "docs" / "anomaly.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```", DOC.read_text(), flags=re.M | re.S)


def test_the_page_has_examples():
    assert len(BLOCKS) >= 4


@pytest.mark.parametrize("number", range(len(BLOCKS)))
def test_code_block_runs(number):
    exec(compile(BLOCKS[number], f"{DOC.name} block {number + 1}", "exec"), {"__name__": f"anomaly_doc_{number}"})
