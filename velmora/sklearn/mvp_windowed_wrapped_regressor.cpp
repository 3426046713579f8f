// velmora.sklearn.mvp_windowed_wrapped_regressor: ShellFitter, a regressor for windowed
// features.  Lag windows and multi-step targets keep every row and hold NaN where a window
// reaches past the data; ShellFitter trains its regressor on the rows that are complete
// (every feature and target finite) and predicts NaN for rows whose features are not.
// The regressor is a fresh copy of `regressor` (None: the package's EnsembleRegressor),
// wrapped in scikit-learn's MultiOutputRegressor (n_jobs workers) for several targets.
#include <cmath>
#include <vector>

#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::mvp_windowed_wrapped_regressor {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }

// Both fit and predict read X through here, so the two see the same layout. None is refused before
// any conversion, which gives it a message of its own.
py::object features_of(py::handle X) {
    if (X.is_none()) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of rows, got None");
    py::object a = vb::as_matrix(X);
    if (a.attr("ndim").cast<int>() != 2)
        vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array (rows x columns)");
    return vb::as_doubles(a);
}

// Rows whose values are all finite.
std::vector<char> complete_rows(const vb::DoubleArray& a) {
    const std::size_t n = static_cast<std::size_t>(a.shape(0));
    // A one-dimensional y counts as one column, so the same scan serves the features and both
    // target shapes.
    const std::size_t m = a.ndim() > 1 ? static_cast<std::size_t>(a.shape(1)) : 1;
    std::vector<char> ok(n, 1);
    const double* d = a.data();
    // Values are read row by row: with m = 3, row 1 and column 2 is d[5]. One NaN or infinity is
    // enough to drop the row.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < m; ++c)
            if (!std::isfinite(d[r * m + c])) {
                ok[r] = 0;
                break;
            }
    return ok;
}

// The dtype has to be bool: numpy would take an integer array of 0s and 1s as row numbers, not as
// a mask.
py::object mask_of(const std::vector<char>& ok) {
    py::array_t<bool> mask(static_cast<py::ssize_t>(ok.size()));
    bool* p = mask.mutable_data();
    for (std::size_t k = 0; k < ok.size(); ++k) p[k] = ok[k] != 0;
    return std::move(mask);
}

py::object fit(py::object self, py::object X, py::object y) {
    // The names are taken from the caller's X, because the double array made next carries none.
    vb::record_feature_names(self, X);
    vb::DoubleArray x = features_of(X);
    vb::DoubleArray t = vb::as_doubles(y);
    if (t.ndim() < 1 || t.ndim() > 2) vb::raise(vb::exc_ValueError(), "y must have one or two dimensions");
    // Equal lengths matter below, where ok_y is indexed by the rows of X and one mask selects from
    // both arrays.
    if (t.shape(0) != x.shape(0))
        vb::raise(vb::exc_ValueError(),
                  "X has " + std::to_string(x.shape(0)) + " rows, y " + std::to_string(t.shape(0)));
    std::vector<char> ok = complete_rows(x), ok_y = complete_rows(t);
    std::size_t used = 0;
    // The assignment inside the sum merges both masks into ok while counting: ok 1,1,0 with ok_y
    // 1,0,1 leaves 1,0,0 and used = 1.
    for (std::size_t k = 0; k < ok.size(); ++k) used += (ok[k] = ok[k] && ok_y[k]) ? 1 : 0;
    // An X without rows ends here too.
    if (used == 0)
        vb::raise(vb::exc_ValueError(),
                  "no row has every feature and target value: the windows are longer than the data");
    const py::ssize_t outputs = t.ndim() == 2 ? t.shape(1) : 1;
    py::object regressor = self.attr("regressor");
    py::object model;
    if (regressor.is_none()) {
        model = vb::import_attr("velmora.zarn.estimators.regression.auto_ensemble_regressor", "EnsembleRegressor")();
    } else {
        // The clone is what gets trained, so the regressor parameter stays as the caller gave it
        // and a refit starts afresh.
        model = vb::import_attr("sklearn.base", "clone")(regressor);
        if (outputs > 1)
            model = vb::import_attr("sklearn.multioutput", "MultiOutputRegressor")(
                model, py::arg("n_jobs") = self.attr("n_jobs"));
    }
    py::object mask = mask_of(ok);
    // A target of shape (n, 1) is trained as a flat vector, the form single-output regressors
    // expect; predict restores the column.
    py::object ty = t.ndim() == 2 && outputs == 1 ? py::object(t.attr("ravel")()) : py::object(t);
    model.attr("fit")(x[mask], ty[mask]);
    // Set only after the model's fit has returned, so a first fit that throws leaves predict
    // refusing to run.
    self.attr("regressor_") = model;
    self.attr("n_outputs_") = py::int_(outputs);
    // Kept beside n_outputs_, which is 1 for y of shape (n,) and of shape (n, 1) alike.
    self.attr("y_ndim_") = py::int_(t.ndim());
    self.attr("n_features_in_") = py::int_(x.shape(1));
    return self;
}

py::object predict(py::object self, py::object X, py::dict predict_params) {
    if (!vb::hasattr(self, "regressor_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    vb::DoubleArray x = features_of(X);
    const py::ssize_t n = x.shape(0), outputs = self.attr("n_outputs_").cast<py::ssize_t>();
    const bool matrix = self.attr("y_ndim_").cast<int>() == 2;
    // Every row starts as NaN and only complete ones are overwritten. For five rows the result is
    // (5,) after a one-dimensional y and (5, 1) after a single-column one.
    py::object out = matrix ? np().attr("full")(py::make_tuple(n, outputs), NAN) : np().attr("full")(n, NAN);
    std::vector<char> ok = complete_rows(x);
    py::object mask = mask_of(ok);
    // With no complete row the regressor is not called, since scikit-learn estimators commonly
    // reject empty input; the result stays all NaN.
    if (vb::truth(mask.attr("any")())) {
        py::object pred = np().attr("asarray")(self.attr("regressor_").attr("predict")(x[mask], **predict_params),
                                               py::arg("dtype") = "float64");
        // The reshape fits the predictions to the selected rows of out: with three complete rows
        // of five and two outputs, a (3, 2) block fills those three rows.
        out[mask] =
            pred.attr("reshape")(matrix ? py::tuple(py::make_tuple(-1, outputs)) : py::tuple(py::make_tuple(-1)));
    }
    return out;
}

}  // namespace
}  // namespace velmora::mvp_windowed_wrapped_regressor

PYBIND11_MODULE(mvp_windowed_wrapped_regressor, m) {
    using namespace velmora::mvp_windowed_wrapped_regressor;
    this_module.set(m);
    // RegressorMixin precedes BaseEstimator, the order scikit-learn expects, so that the mixin's
    // methods come first in lookup and extend the base's.
    vb::ClassBuilder(
        m, "ShellFitter",
        {vb::import_attr("sklearn.base", "RegressorMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Regressor for windowed features: trained on the complete rows (every feature and\n"
            "target finite), NaN predicted for rows with a missing feature.  `regressor` (None: an\n"
            "EnsembleRegressor) is copied at each fit and, for several targets, wrapped in\n"
            "sklearn.multioutput.MultiOutputRegressor with n_jobs workers.")
        .init({vb::arg("regressor", py::none()), vb::arg("n_jobs", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y")}, &fit, "Train on the complete rows of X and y.")
        .method("predict", {vb::arg("X"), vb::starstar("predict_params")}, &predict,
                "Predictions of every row: (n,) for a one-dimensional y, else (n, outputs).")
        .finish();
}
