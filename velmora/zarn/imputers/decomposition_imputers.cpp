// velmora.zarn.imputers.decomposition_imputers: imputers that fill the window matrix of
// a series by iterated low-rank reconstruction.
//
// The gaps of the window matrix are first filled by a clone of `base_imputer`; then, up
// to `max_iter` times, a new decomposition (PCA, kernel PCA, truncated SVD or
// incremental PCA with `n_components` components, on values standardised by a clone of
// `scaler` when one is given) is fitted to the current matrix and the gaps take the
// values of its reconstruction, until the relative change of the gap values falls below
// `tol`.  Observed values are never replaced.  Columns are centred before each
// decomposition and the means added back to its reconstruction.
#include <cmath>
#include <functional>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::decomposition_imputers {
namespace {

py::object np() { return vb::import("numpy"); }

// Builds a fresh decomposition with k components for the imputer `self`.
using ModelMaker = std::function<py::object(py::handle self, long long k)>;

py::object reconstruct_windows(py::object self, py::object H, const ModelMaker& make, bool below_width) {
    py::object gap = np().attr("isnan")(H);
    if (!vb::truth(gap.attr("any")())) return H;
    py::object current = self.attr("_initial_fill")(H);
    const long long rows = vb::to_index(H.attr("shape")[py::int_(0)]);
    const long long width = vb::to_index(H.attr("shape")[py::int_(1)]);
    long long k = vb::to_index(self.attr("n_components"));
    if (k < 1) vb::raise(vb::exc_ValueError(), "n_components must be at least 1, got " + std::to_string(k));
    // A decomposition cannot keep more components than the matrix has rows or columns
    // (truncated SVD: fewer than its columns).
    k = std::min({k, rows, below_width ? width - 1 : width});
    if (k < 1) return current;
    const long long max_iter = vb::to_index(self.attr("max_iter"));
    const double tol = vb::to_real(self.attr("tol"));
    py::object scaler_param = self.attr("scaler");
    py::object fresh = vb::import_attr("velmora.zarn.imputers.imputer_base", "fresh_estimator");
    for (long long it = 0; it < max_iter; ++it) {
        py::object scaler = scaler_param.is_none() ? py::none() : fresh(scaler_param);
        py::object Z = scaler.is_none() ? current : scaler.attr("fit_transform")(current);
        // Centred first: kernel PCA's and truncated SVD's reconstructions leave out the
        // column means (PCA centres by itself, so this changes nothing there).
        py::object mean = Z.attr("mean")(py::arg("axis") = 0);
        py::object model = make(self, k);
        py::object R = model.attr("inverse_transform")(model.attr("fit_transform")(Z.attr("__sub__")(mean)));
        R = R.attr("__add__")(mean);
        if (!scaler.is_none()) R = scaler.attr("inverse_transform")(R);
        py::object next = np().attr("where")(gap, R, H);
        py::object before = current.attr("__getitem__")(gap);
        py::object change = np().attr("linalg").attr("norm")(next.attr("__getitem__")(gap).attr("__sub__")(before));
        const double scale = vb::to_real(np().attr("linalg").attr("norm")(before));
        current = next;
        if (vb::to_real(change) <= tol * std::max(scale, 1e-12)) break;
    }
    return current;
}

py::object sk(const char* name) { return vb::import_attr("sklearn.decomposition", name); }

vb::Params common_params() {
    return {vb::arg("time_column", -1),
            vb::arg("missing_values", py::object(np().attr("nan"))),
            vb::arg("enable_fillna", true),
            vb::arg("order", 5),
            vb::arg("base_imputer", py::none()),
            vb::arg("scaler", py::none()),
            vb::arg("max_iter", 10),
            vb::arg("tol", 0.001),
            vb::arg("n_components", 3)};
}

void add_class(py::module_& m, py::object base, const char* name, vb::Params extra, ModelMaker make, bool below_width,
               const char* doc) {
    vb::Params params = common_params();
    for (auto& p : extra) params.push_back(p);
    vb::ClassBuilder(m, name, {base})
        .doc(doc)
        .init(params)
        .method("_impute_windows", {vb::arg("windows")},
                [make, below_width](py::object self, py::object H) -> py::object {
                    return reconstruct_windows(self, H, make, below_width);
                })
        .finish();
}

}  // namespace
}  // namespace velmora::decomposition_imputers

PYBIND11_MODULE(decomposition_imputers, m) {
    using namespace velmora::decomposition_imputers;
    py::object base = vb::import_attr("velmora.zarn.imputers.imputer_base", "WindowedImputerBase");
    add_class(
        m, base, "PCAImputer",
        {vb::arg("whiten", false), vb::arg("svd_solver", "auto"), vb::arg("random_state", py::none())},
        [](py::handle self, long long k) {
            return sk("PCA")(py::arg("n_components") = k, py::arg("whiten") = self.attr("whiten"),
                             py::arg("svd_solver") = self.attr("svd_solver"),
                             py::arg("random_state") = self.attr("random_state"));
        },
        false, "Fills the windows of a series by iterated principal-component reconstruction.");
    add_class(
        m, base, "KernelPCAImputer", {vb::arg("kernel", "linear"), vb::arg("random_state", py::none())},
        [](py::handle self, long long k) {
            return sk("KernelPCA")(py::arg("n_components") = k, py::arg("kernel") = self.attr("kernel"),
                                   py::arg("fit_inverse_transform") = true,
                                   py::arg("random_state") = self.attr("random_state"));
        },
        false, "Fills the windows of a series by iterated kernel-PCA reconstruction.");
    add_class(
        m, base, "TruncatedSVDImputer", {vb::arg("algorithm", "randomized")},
        [](py::handle self, long long k) {
            // Fixed seed: the same series is always filled the same way.
            return sk("TruncatedSVD")(py::arg("n_components") = k, py::arg("algorithm") = self.attr("algorithm"),
                                      py::arg("random_state") = 0);
        },
        true, "Fills the windows of a series by iterated truncated-SVD reconstruction.");
    add_class(
        m, base, "IncrementalPCAImputer", {vb::arg("whiten", false), vb::arg("batch_size", py::none())},
        [](py::handle self, long long k) {
            return sk("IncrementalPCA")(py::arg("n_components") = k, py::arg("whiten") = self.attr("whiten"),
                                        py::arg("batch_size") = self.attr("batch_size"));
        },
        false, "Fills the windows of a series by iterated incremental-PCA reconstruction.");
}
