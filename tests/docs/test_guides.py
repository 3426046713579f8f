"""Every guide in docs/ runs as written.

Each ```python block of a page is run; blocks fenced with any other language (```text,
```cpp, ...) are shown, not run. Blocks that share a namespace run in the order of the page,
as one script would run them: with ``__name__ == "__main__"`` (so a block may hold the
``if __name__ == "__main__":`` guard that multiprocessing wants) and in a scratch working
directory, so a page that writes files leaves nothing behind. A new page is tested by being
written; what one page needs beyond that is said in GUIDES below and nowhere else.
"""
import dataclasses
import pathlib
import re
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"


@dataclasses.dataclass(frozen=True)
class Guide:
    # How the blocks share names: "page" (one namespace for the whole page: later blocks
    # use what earlier ones made), "section" (one per "# "/"## " heading, its "### "
    # subsections included) or "block" (each block alone).
    scope: str = "section"
    # Modules the page imports that the library itself does not need: without them the
    # page is skipped, not failed.
    needs: tuple = ()
    # The least the page must keep, so that a page emptied by an edit is noticed.
    min_blocks: int = 1
    min_sections: int = 0
    # Files of the repository (paths from its root) the page reads by these paths: copied
    # to the same paths below the scratch working directory before its blocks run, as a
    # reader running the page from the repository's root has them.
    files: tuple = ()


GUIDES = {
    "forecasting.md": Guide(scope="page", needs=("statsmodels",), min_blocks=5,
                            files=("tests/tolmar/data/hourly_counts_h158.csv",)),
    "anomaly.md": Guide(scope="block", min_blocks=4, files=("examples/data/hourly_load.csv",)),
    "pipelines.md": Guide(scope="section", min_sections=5),
    # The page compiles a .proto file of its own with protoc from grpcio-tools.
    "data-model.md": Guide(scope="page", needs=("grpc_tools",), min_blocks=4),
}

# A heading, or a fenced block with its language (a "# " line inside any block is code).
FENCE = re.compile(r"^(#{1,2}) ([^\n]*)$|^```([^\n]*)\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)


def guide(path):
    return GUIDES.get(path.name, Guide())


def blocks(path):
    """(heading of the section, first line of the code, code) of each python block."""
    text = path.read_text(encoding="utf-8")
    heading, out = "(top of the page)", []
    for match in FENCE.finditer(text):
        if match.group(2) is not None:
            heading = match.group(2).strip()
        elif match.group(3).strip() == "python":
            first_line = text.count("\n", 0, match.start(4)) + 1
            out.append((heading, first_line, match.group(4)))
    return out


def pages():
    return [path for path in sorted(DOCS.glob("*.md")) if blocks(path)]


def runs():
    """One pytest parameter per namespace: (page, [(first line, code), ...])."""
    params = []
    for path in pages():
        scope, found = guide(path).scope, blocks(path)
        if scope == "page":
            groups = [("whole page", found)]
        elif scope == "section":
            groups = []
            for item in found:
                if not groups or groups[-1][0] != item[0]:
                    groups.append((item[0], []))
                groups[-1][1].append(item)
        elif scope == "block":
            groups = [(f"block {n} line {item[1]}", [item]) for n, item in enumerate(found, 1)]
        else:
            raise ValueError(f"{path.name}: unknown scope {scope!r}")
        for name, items in groups:
            code = [(first_line, text) for _, first_line, text in items]
            params.append(pytest.param(path, code, id=f"{path.name}: {name}"))
    return params


def test_every_page_with_code_is_known_to_the_readme():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    missing = [path.name for path in pages() if f"docs/{path.name}" not in readme]
    assert not missing, f"pages with code the README does not name: {missing}"


@pytest.mark.parametrize("name", sorted(GUIDES))
def test_each_listed_page_keeps_its_examples(name):
    path = DOCS / name
    assert path.exists(), f"GUIDES lists {name}, which docs/ no longer has"
    found = blocks(path)
    assert len(found) >= GUIDES[name].min_blocks
    assert len({heading for heading, _, _ in found}) >= GUIDES[name].min_sections


@pytest.mark.parametrize("path, code", runs())
def test_the_blocks_run(path, code, tmp_path, monkeypatch):
    for module in guide(path).needs:
        pytest.importorskip(module)
    for name in guide(path).files:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__main__"}
    # A page may set up logging as a program would (levels, handlers): what it sets ends
    # with the page, so that the tests run after it see the library's own settings.
    levels = logging_state()
    try:
        for first_line, text in code:
            # Padding keeps the page's own line numbers in a traceback.
            exec(compile("\n" * (first_line - 1) + text, str(path), "exec"), namespace)
    finally:
        restore_logging(levels)


def logging_state():
    import logging

    loggers = {name: logger for name, logger in logging.root.manager.loggerDict.items()
               if isinstance(logger, logging.Logger)}
    state = {name: (logger.level, logger.propagate, logger.disabled, list(logger.handlers))
             for name, logger in loggers.items()}
    state[None] = (logging.root.level, True, False, list(logging.root.handlers))
    return state


def restore_logging(state):
    import logging

    for name, (level, propagate, disabled, handlers) in state.items():
        logger = logging.getLogger(name)  # None: the root logger
        logger.setLevel(level)
        logger.propagate, logger.disabled = propagate, disabled
        logger.handlers[:] = handlers
