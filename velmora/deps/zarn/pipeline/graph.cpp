// velmora.deps.zarn.pipeline.graph: ZARNGraph, the stage graph of the path search.  A
// graph holds one or more runs of stages (set_stages replaces them, add_stages adds a
// run); a path takes one step of every stage of a run, in stage order, and the paths of
// all runs are listed run after run.  Graph type 2 is the functional DAG; the paths are
// enumerated the same way for every type.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::graph {
namespace {

vb::ModuleRef this_module;

// What a step may hold: an estimator object (fit or fit_transform; the model builders of
// the failure-prediction search may offer only automate or execute), or scikit-learn's pass-through
// ("passthrough", None).  A name, a class or a number in its place would fail only when a
// run builds the pipelines, after the data were prepared.
void check_estimator(py::handle step, std::size_t stage_no) {
    py::object est = step[py::int_(1)];
    if (est.is_none() || vb::is_text(est, "passthrough")) return;
    const bool usable = !py::isinstance<py::type>(est) &&
                        (vb::hasattr(est, "fit") || vb::hasattr(est, "fit_transform") || vb::hasattr(est, "automate") ||
                         vb::hasattr(est, "execute"));
    if (usable) return;
    std::string what = py::repr(est).cast<std::string>();
    if (py::isinstance<py::type>(est))
        what += " (a class: give an instance, " + py::str(est.attr("__name__")).cast<std::string>() + "())";
    else
        what += " (of type " + py::str(py::type::of(est).attr("__name__")).cast<std::string>() + ")";
    vb::raise(vb::exc_TypeError(), "step " + py::repr(step[py::int_(0)]).cast<std::string>() + " of stage " +
                                       std::to_string(stage_no) + " is not an estimator: " + what +
                                       "; a step holds an estimator object with fit (or fit_transform), or "
                                       "'passthrough' or None to pass the data on");
}

// A step must be a (name, estimator) pair with a text name: a bare estimator would make
// pipelines without step names, and the path statistics key on the names.
void check_stages(py::handle stages) {
    if (!py::isinstance<py::list>(stages) && !py::isinstance<py::tuple>(stages))
        vb::raise(vb::exc_TypeError(), "stages must be a list of stages, each a list of (name, estimator) steps");
    std::size_t stage_no = 0;
    for (py::handle stage : stages) {
        ++stage_no;
        if (!py::isinstance<py::list>(stage) && !py::isinstance<py::tuple>(stage))
            vb::raise(vb::exc_TypeError(), "each stage must be a list of (name, estimator) steps");
        for (py::handle step : stage) {
            const bool pair = (py::isinstance<py::tuple>(step) || py::isinstance<py::list>(step)) && py::len(step) == 2;
            if (!pair || !py::isinstance<py::str>(step[py::int_(0)]))
                vb::raise(vb::exc_ValueError(),
                          "each step of a stage must be a (name, estimator) pair with a text name, got " +
                              py::repr(step).cast<std::string>());
            check_estimator(step, stage_no);
        }
    }
}

// The cartesian product of one run's stages, first stage varying slowest.
void append_paths(py::list& out, py::handle stages) {
    std::vector<py::list> lists;
    for (py::handle stage : stages) lists.emplace_back(py::reinterpret_borrow<py::object>(stage));
    if (lists.empty()) return;
    for (const auto& l : lists)
        if (py::len(l) == 0) return;
    std::vector<std::size_t> idx(lists.size(), 0);
    while (true) {
        py::tuple path(lists.size());
        for (std::size_t s = 0; s < lists.size(); ++s) path[s] = lists[s][idx[s]];
        out.append(path);
        std::size_t s = lists.size();
        while (s > 0) {
            --s;
            if (++idx[s] < py::len(lists[s])) break;
            idx[s] = 0;
            if (s == 0) return;
        }
    }
}

py::object init(py::object self, py::object graphtype) {
    self.attr("graphtype") = graphtype;
    self.attr("stages") = py::list();
    self.attr("_runs") = py::list();
    self.attr("_paths") = py::none();
    return py::none();
}

py::object set_stages(py::object self, py::object stages) {
    check_stages(stages);
    self.attr("stages") = stages;
    py::list runs;
    runs.append(stages);
    self.attr("_runs") = runs;
    self.attr("_paths") = py::none();
    return py::none();
}

py::object add_stages(py::object self, py::object stages) {
    check_stages(stages);
    py::list runs = self.attr("_runs");
    if (py::len(runs) == 0) self.attr("stages") = stages;
    runs.append(stages);
    self.attr("_paths") = py::none();
    return py::none();
}

// Listed on first use after a change and kept: the search asks for them many times.
py::object paths(py::object self) {
    py::object cached = self.attr("_paths");
    if (!cached.is_none()) return cached;
    py::list out;
    for (py::handle run : self.attr("_runs")) append_paths(out, run);
    self.attr("_paths") = out;
    return out;
}

// The graph as Graphviz DOT text: a start node, one node per step, edges between the
// steps of consecutive stages, and an end node.
py::object asimage(py::object self) {
    std::string dot = "digraph ZARNGraph {\n  rankdir=LR;\n  \"Start\";\n  \"End\";\n";
    auto quote = [](py::handle s) { return "\"" + py::str(s).cast<std::string>() + "\""; };
    for (py::handle run : self.attr("_runs")) {
        std::vector<std::string> prev{"\"Start\""};
        for (py::handle stage : run) {
            std::vector<std::string> cur;
            for (py::handle step : stage) cur.push_back(quote(step[py::int_(0)]));
            for (const auto& a : prev)
                for (const auto& b : cur) dot += "  " + a + " -> " + b + ";\n";
            prev = cur;
        }
        for (const auto& a : prev) dot += "  " + a + " -> \"End\";\n";
    }
    dot += "}\n";
    return py::str(dot);
}

}  // namespace
}  // namespace velmora::graph

PYBIND11_MODULE(graph, m) {
    using namespace velmora::graph;
    this_module.set(m);
    vb::ClassBuilder(m, "ZARNGraph", {})
        .doc("Stage graph: runs of stages of (name, estimator) steps; paths take one step of every stage.")
        .init({vb::arg("graphtype", 1)}, &init)
        .method("set_stages", {vb::arg("stages")}, &set_stages, "Replaces all runs by this list of stages.")
        .method("add_stages", {vb::arg("stages")}, &add_stages, "Adds a further run of stages.")
        .property("paths", &paths)
        .method("asimage", {}, &asimage, "The graph as Graphviz DOT text.")
        .finish();
}
