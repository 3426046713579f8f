"""draw_matrix and plot_matrix."""
import math
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import networkx as nx  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import velmora.deps.zarn.utils.matrix_drawing as md  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def drawn(monkeypatch):
    """Replaces networkx's draw, recording its arguments."""
    calls = []
    monkeypatch.setattr(md.nx, "draw", lambda *a, **kw: calls.append((a, kw)))
    return calls


def test_symmetric_matrix_gives_weighted_graph_without_self_loops(drawn):
    m = [[2.0, 0.5, -1.0], [0.5, 3.0, 0.0], [-1.0, 0.0, 1.0]]
    graph, pos = md.draw_matrix(m, ["a", "b", "c"])
    assert isinstance(graph, nx.Graph) and list(graph.nodes) == ["a", "b", "c"]
    assert {frozenset(e): w for *e, w in graph.edges(data="weight")} == {
        frozenset("ab"): 0.5, frozenset("ac"): -1.0}
    assert nx.number_of_selfloops(graph) == 0
    assert set(pos) == {"a", "b", "c"}
    (args, kw), = drawn
    assert args == (graph, pos)
    weights = [graph[u][v]["weight"] for u, v in graph.edges]
    assert kw["width"] == weights * 4 and kw["with_labels"] is True
    assert list(kw["edgelist"]) == list(graph.edges)


@pytest.mark.parametrize("lower, weight", [(5.0, 5.0), (0.0, 2.0)])
def test_later_cell_sets_the_weight(drawn, lower, weight):
    graph, _ = md.draw_matrix(np.array([[0.0, 2.0], [lower, 0.0]]), [0, 1])
    assert graph[0][1]["weight"] == weight


def test_nodes_nan_and_extra_columns(drawn):
    m = np.array([[1.0, 0.0, math.nan, 9.0], [0.0, 0.0, 0.0, 9.0], [math.nan, 0.0, 0.0, 9.0]])
    graph, _ = md.draw_matrix(m, ["x", "y", "z"])
    assert list(graph.nodes) == ["x"] and graph.number_of_edges() == 0  # diagonal node kept, NaN no edge


def test_layouts_and_positions(drawn):
    m = [[0, 1], [1, 0]]
    given = {"a": (0, 0), "b": (1, 1)}
    assert md.draw_matrix(m, ["a", "b"], given, "spring")[1] is given
    for layout in ("circular", "random", "spring", "spectral", "kamada_kawai"):
        assert set(md.draw_matrix(m, ["a", "b"], {}, layout)[1]) == {"a", "b"}
    assert md.draw_matrix(m, ["a", "b"], layout_type="Circular")[1] is None


def test_keywords(drawn):
    own = {"width": 2, "with_label": False, "node_color": "red"}
    md.draw_matrix([[0, 1], [1, 0]], ["a", "b"], **own)
    kw = drawn[-1][1]
    assert kw["width"] == 2 and kw["with_labels"] is False and kw["node_color"] == "red"
    assert "with_label" not in kw
    for key in ("with_labels", "edgelist"):
        with pytest.raises(TypeError, match="multiple values for keyword argument"):
            md.draw_matrix([[0, 1], [1, 0]], ["a", "b"], **{key: 1})
    with pytest.raises(TypeError):
        md.draw_matrix([[0]], ["a"], None, "circular", 1)


def test_count_mismatch_and_missing_names():
    with pytest.raises(Exception, match="^Number of column does not match with column name$"):
        md.draw_matrix([[0, 1], [1, 0]], ["a"])
    with pytest.raises(TypeError):
        md.draw_matrix([[0]], None)
    with pytest.raises(Exception, match="Number of column does not match with column name"):
        md.plot_matrix([[1, 2], [3, 4]], clm_name=["a"])


def test_draw_matrix_writes_a_png(tmp_path):
    plt.figure()
    precision = np.array([[1.6, -0.9, 0.0], [-0.9, 1.7, -0.3], [0.0, -0.3, 1.1]])
    graph, _ = md.draw_matrix(precision, ["flow", "pressure", "temp"], node_color="lightblue")
    out = tmp_path / "precision.png"
    plt.savefig(out)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and graph.number_of_edges() == 2


@pytest.mark.parametrize("rows, per_row, grid", [(10, 7, (2, 7)), (7, 7, (2, 7)), (3, 7, (1, 7)), (5, 2, (3, 2))])
def test_plot_matrix_grid_and_titles(rows, per_row, grid):
    m = np.arange(rows * 4.0).reshape(rows, 4)
    assert md.plot_matrix(m, per_row) is None
    fig = plt.gcf()
    assert len(fig.axes) == rows
    assert fig.axes[-1].get_subplotspec().get_gridspec().get_geometry() == grid
    assert [a.get_title() for a in fig.axes] == [f"x{i}" for i in range(rows)]
    np.testing.assert_array_equal(fig.axes[1].lines[0].get_xdata(), np.arange(4))
    assert fig.subplotpars.right == 3 and fig.subplotpars.top == 24 - 3 * per_row


def test_plot_matrix_names_and_failures():
    md.plot_matrix([[1, 2, 3], [3, 2, 1]], clm_name=["up", "down"])
    assert [a.get_title() for a in plt.gcf().axes] == ["up", "down"]
    with pytest.raises(ZeroDivisionError):
        md.plot_matrix([[1, 2]], 0)
    with pytest.raises(IndexError):
        md.plot_matrix([])


def test_missing_libraries_fail_when_called():
    # A fresh process: an extension module's import runs once per process.
    code = """
import logging, sys
logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s %(message)s")
sys.modules["networkx"] = None
sys.modules["matplotlib.pyplot"] = None
import velmora.deps.zarn.utils.matrix_drawing as md
assert not hasattr(md, "nx") and not hasattr(md, "plt")
for call, args in ((md.draw_matrix, ([[0, 1], [1, 0]], ["a", "b"])), (md.plot_matrix, ([[1, 2]],))):
    try:
        call(*args)
    except NameError as e:
        print("NameError:", e)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "velmora.deps.zarn.utils.matrix_drawing can't import matplotlib",
        "velmora.deps.zarn.utils.matrix_drawing can't import networkx",
        "NameError: name 'nx' is not defined",
        "NameError: name 'plt' is not defined",
    ]
