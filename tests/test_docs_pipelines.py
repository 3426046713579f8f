"""Every ```python block of docs/pipelines.md runs as written: the blocks of one section
(a "## " heading and its subsections) in order, in one namespace whose __name__ is
"__main__", as one script would run them."""
import os
import re

import pytest

DOC = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "pipelines.md")


def sections():
    """(section heading, [code of each block]) in the order of the page."""
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    out = []
    for match in re.finditer(r"^## ([^\n]*)$|^```python\n(.*?)^```$", text, flags=re.M | re.S):
        if match.group(1) is not None:
            out.append((match.group(1).strip(), []))
        elif out:
            out[-1][1].append(match.group(2))
    return [pytest.param(blocks, id=heading) for heading, blocks in out if blocks]


SECTIONS = sections()


def test_the_page_has_code():
    assert len(SECTIONS) >= 5


@pytest.mark.parametrize("blocks", SECTIONS)
def test_code_blocks_run(blocks):
    namespace = {"__name__": "__main__"}
    for number, code in enumerate(blocks, 1):
        exec(compile(code, f"{DOC} (block {number} of the section)", "exec"), namespace)
