// velmora.deps.zarn.utils.matrix_drawing: a square matrix of pairwise values between named
// variables drawn as a weighted graph (networkx), and the rows of a matrix drawn as line
// plots on a grid of subplots (matplotlib).  Both libraries are optional at import: a
// function that needs a missing one fails when called, with the NameError of its name.
// Nothing is shown, saved or closed here: that is left to the caller.
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::matrix_drawing {
vb::ModuleRef this_module;

namespace {

constexpr const char* kCountError = "Number of column does not match with column name";

// The module global `name`, or the host's NameError when its import failed at load.
py::object library(const char* name) {
    if (!vb::hasattr(this_module.handle(), name))
        vb::raise(vb::import_attr("builtins", "NameError"), "name '" + std::string(name) + "' is not defined");
    return this_module.get(name);
}

py::object item(py::handle seq, std::size_t i) { return seq[py::int_(i)]; }

py::object draw_matrix(py::object matrix, py::object clm_name, py::object pos, py::object layout_type,
                       py::dict kwargs) {
    const std::size_t n = py::len(matrix);
    if (n != py::len(clm_name)) vb::raise(vb::exc_Exception(), kCountError);
    // Every ordered pair, the diagonal included; a later (j, i) cell replaces the weight of
    // an earlier (i, j) one when both are non-zero.  NaN is not above 0 and adds nothing.
    py::list r_set;
    py::object zero = py::int_(0);
    for (std::size_t i = 0; i < n; ++i) {
        py::object row = item(matrix, i);
        for (std::size_t j = 0; j < n; ++j) {
            py::object cell = item(row, j);
            if (vb::gt(vb::steal_result(PyNumber_Absolute(cell.ptr())), zero))
                r_set.append(py::make_tuple(item(clm_name, i), item(clm_name, j), cell));
        }
    }
    py::object nx = library("nx");
    py::object graph = nx.attr("Graph")();
    graph.attr("add_weighted_edges_from")(r_set);
    graph.attr("remove_edges_from")(py::list(nx.attr("selfloop_edges")(graph)));
    if (!vb::truth(pos)) {
        const char* layouts[][2] = {{"circular", "circular_layout"},
                                    {"random", "random_layout"},
                                    {"spring", "spring_layout"},
                                    {"spectral", "spectral_layout"},
                                    {"kamada_kawai", "kamada_kawai_layout"}};
        for (const auto& layout : layouts)
            if (vb::is_text(layout_type, layout[0])) {
                pos = nx.attr(layout[1])(graph);
                break;
            }
    }
    py::object edges = graph.attr("edges");
    py::list weights;
    for (py::handle e : edges) {
        py::tuple uv = py::reinterpret_borrow<py::tuple>(e);
        weights.append(graph[uv[0]][uv[1]][py::str("weight")]);
    }
    py::dict rest(kwargs);  // the call's own copy: the caller's mapping keeps its keys
    py::object width, with_label = py::bool_(true);
    if (rest.contains("width")) {
        width = rest["width"];
        PyDict_DelItemString(rest.ptr(), "width");
    } else {
        width = vb::steal_result(PySequence_Repeat(weights.ptr(), 4));  // repeated, not scaled
    }
    if (rest.contains("with_label")) {
        with_label = rest["with_label"];
        PyDict_DelItemString(rest.ptr(), "with_label");
    }
    py::object draw = nx.attr("draw");
    for (const char* key : {"edgelist", "with_labels"})
        if (rest.contains(key))
            vb::raise(vb::exc_TypeError(), py::str(draw.attr("__qualname__")).cast<std::string>() +
                                               "() got multiple values for keyword argument '" + key + "'");
    rest["edgelist"] = edges;
    rest["width"] = width;
    rest["with_labels"] = with_label;
    draw(graph, pos, **rest);
    return py::make_tuple(graph, pos);
}

py::object plot_matrix(py::object matrix, py::object num_plots_row, py::object clm_name) {
    if (!clm_name.is_none() && py::len(matrix) != py::len(clm_name)) vb::raise(vb::exc_Exception(), kCountError);
    py::object x = vb::import_attr("builtins", "range")(py::len(item(matrix, 0)));
    py::object top = vb::steal_result(PyNumber_Subtract(
        py::int_(24).ptr(), vb::steal_result(PyNumber_Multiply(py::int_(3).ptr(), num_plots_row.ptr())).ptr()));
    py::object plt = library("plt");
    py::object fig = plt.attr("figure")();
    plt.attr("subplots_adjust")(0.125, 0, 3, top, 0.3, 0.7);
    const std::size_t m = py::len(matrix);
    py::object per_row = vb::steal_result(PyNumber_TrueDivide(py::int_(m).ptr(), num_plots_row.ptr()));
    py::object grid_rows = vb::steal_result(PyNumber_Add(vb::int_of(per_row).ptr(), py::int_(1).ptr()));
    for (std::size_t i = 0; i < m; ++i) {
        py::object ax = fig.attr("add_subplot")(grid_rows, num_plots_row, i + 1);
        ax.attr("plot")(x, item(matrix, i));
        ax.attr("set_title")(clm_name.is_none() ? py::str("x" + std::to_string(i)) : item(clm_name, i));
    }
    return py::none();
}

}  // namespace
}  // namespace velmora::matrix_drawing

PYBIND11_MODULE(matrix_drawing, m) {
    using namespace velmora::matrix_drawing;
    this_module.set(m);
    py::object logger = vb::import("logging").attr("getLogger")(m.attr("__name__"));
    m.attr("LOGGER") = logger;
    for (const auto& [alias, dotted, missing] : {std::make_tuple("plt", "matplotlib.pyplot", "can't import matplotlib"),
                                                 std::make_tuple("nx", "networkx", "can't import networkx")}) {
        try {
            m.attr(alias) = py::module_::import(dotted);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
            logger.attr("warning")(missing);
        }
    }
    vb::def(m, "draw_matrix",
            {vb::arg("matrix"), vb::arg("clm_name"), vb::arg("pos", py::none()), vb::arg("layout_type", "circular"),
             vb::starstar("kwargs")},
            &draw_matrix,
            "Draws a square matrix as an undirected weighted graph: one node per name, one edge per\n"
            "non-zero cell off the diagonal, placed by layout_type (\"circular\", \"random\",\n"
            "\"spring\", \"spectral\", \"kamada_kawai\") unless pos is given.  \"width\" and\n"
            "\"with_label\" go to the drawing as its width and with_labels; other keywords are passed\n"
            "on.  Returns (graph, pos).");
    vb::def(m, "plot_matrix", {vb::arg("matrix"), vb::arg("num_plots_row", 7), vb::arg("clm_name", py::none())},
            &plot_matrix,
            "Draws every row of matrix as a line plot of its own on a grid of num_plots_row subplots\n"
            "per row, in a new current figure, titled by clm_name (else x0, x1, ...).");
}
