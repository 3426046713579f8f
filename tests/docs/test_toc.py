"""The long guides open with a table of contents written by tools/doc-toc from their
headings: a guide whose headings changed without the table being rewritten fails here."""
import pathlib
import runpy
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "doc-toc"
LONG_GUIDES = ("anomaly.md", "forecasting.md", "pipelines.md")


@pytest.fixture(scope="module")
def toc():
    return runpy.run_path(str(TOOL))


@pytest.mark.parametrize("name", LONG_GUIDES)
def test_the_long_guides_open_with_a_current_table_of_contents(toc, name):
    path = ROOT / "docs" / name
    text = path.read_text(encoding="utf-8")
    lines = text.split("\n")
    assert toc["START"] in lines, f"{name} has no table of contents"
    # at the top: before the first section
    first_section = next(n for n, line in enumerate(lines) if line.startswith("## "))
    assert lines.index(toc["START"]) < first_section
    assert toc["rewritten"](text, name) == text, f"the table of contents of docs/{name} is out of date: run tools/doc-toc"


def test_every_entry_links_to_a_heading_of_the_page(toc):
    for name in LONG_GUIDES:
        text = (ROOT / "docs" / name).read_text(encoding="utf-8")
        entries = toc["contents"](text)
        sections = [title for level, title in toc["headings"](text) if level in (2, 3)]
        assert len(entries) == len(sections) > 5


PAGE = """# Title

<!-- toc -->
- [stale](#stale)
<!-- /toc -->

## 1. The engine, one value at a time
```python
# not a heading
## nor this
```
### `CadenceModel`: gaps & [links](https://example.org)
## Repeat
### Repeat
## What's new?
"""


def test_anchors_are_githubs_and_code_is_no_heading(toc):
    new = toc["rewritten"](PAGE)
    assert new.split("<!-- toc -->\n")[1].split("<!-- /toc -->")[0] == (
        "- [1. The engine, one value at a time](#1-the-engine-one-value-at-a-time)\n"
        "  - [`CadenceModel`: gaps & links](#cadencemodel-gaps--links)\n"
        "- [Repeat](#repeat)\n"
        "  - [Repeat](#repeat-1)\n"
        "- [What's new?](#whats-new)\n")
    assert toc["rewritten"](new) == new  # a current table is left as it is


def test_check_names_a_stale_page_and_the_rewrite_mends_it(tmp_path):
    page = tmp_path / "guide.md"
    page.write_text(PAGE, encoding="utf-8")
    check = subprocess.run([sys.executable, str(TOOL), "--check", str(page)], capture_output=True, text=True)
    assert check.returncode == 1 and str(page) in check.stderr
    assert page.read_text(encoding="utf-8") == PAGE  # --check changes nothing
    assert subprocess.run([sys.executable, str(TOOL), str(page)]).returncode == 0
    assert subprocess.run([sys.executable, str(TOOL), "--check", str(page)]).returncode == 0


def test_a_page_without_the_markers_is_refused(tmp_path):
    page = tmp_path / "guide.md"
    page.write_text("# Title\n\n## A\n", encoding="utf-8")
    done = subprocess.run([sys.executable, str(TOOL), str(page)], capture_output=True, text=True)
    assert done.returncode == 1 and "<!-- toc -->" in done.stderr
