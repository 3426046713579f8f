// velmora.deps.zarn.preprocessing.ts_column_transformer: a column-adding step of the
// pipeline forecaster.  Each (name, transformer, columns) entry is fitted on its columns
// of X, and its output columns are appended after all the columns X had, so the columns
// a later step already knows keep their numbers and the new ones follow them.
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::ts_column_transformer {
namespace {

// Picks the columns for one entry as floats. Indexing with a list keeps two dimensions even for a
// single column, so [3] gives n rows by 1. Only the chosen columns are cast, so text elsewhere in
// an object array does no harm.
py::object columns_of(py::object a, py::object cols) {
    return a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::list(cols))].attr("astype")(
        vb::import_attr("numpy", "float64"));
}

// Splits an entry into its three parts. Converting to a tuple first means a list of three items is
// accepted too. Fit uses it on the user's entries and transform on the fitted ones, so both must
// keep the same layout.
std::vector<py::object> entry(py::handle item) {
    py::tuple t(py::reinterpret_borrow<py::object>(item));
    if (t.size() != 3)
        vb::raise(vb::exc_ValueError(), "each entry of transformers must be (name, transformer, columns)");
    return {t[0], t[1], t[2]};
}

// Fits the entries independently: each sees its columns of the original X, not the output of an
// earlier entry, and receives y as given. With transformers None the fitted list is empty and
// transform returns just the columns of X.
py::object fit(py::object self, py::object X, py::object y) {
    vb::record_feature_names(self, X);
    py::object a = vb::as_matrix(X);
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list fitted;
    py::object transformers = self.attr("transformers");
    if (!transformers.is_none()) {
        for (py::handle item : transformers) {
            auto e = entry(item);
            vb::refuse_column_names(e[2], "TSColumnTransformer", "the columns of a transformers entry", X);
            // Fitting a clone leaves the object in the transformers parameter untouched, as
            // scikit-learn expects of constructor parameters, and makes every refit start afresh.
            py::object est = clone(e[1]);
            est.attr("fit")(columns_of(a, e[2]), y);
            fitted.append(py::make_tuple(e[0], est, e[2]));
        }
    }
    // Assigned after the loop, so an entry that raises leaves transformers_ as it was before the
    // call.
    self.attr("transformers_") = fitted;
    self.attr("n_features_in_") = a.attr("shape")[py::int_(1)];
    return self;
}

// Feeds each fitted clone the columns it was fitted on, always taken from the incoming X, and
// joins the outputs to the right of X in list order.
py::object transform(py::object self, py::object X) {
    vb::import_attr("sklearn.utils.validation", "check_is_fitted")(self, "transformers_");
    vb::check_feature_names(self, X);
    py::object n = vb::import("numpy");
    py::object a = vb::as_matrix(X);
    py::list parts;
    // X goes in first so that its columns keep their numbers. With 4 columns in X and outputs of 2
    // and 1 columns, the new ones are numbered 4 and 5, then 6.
    parts.append(a);
    for (py::handle item : self.attr("transformers_")) {
        auto e = entry(item);
        py::object out = n.attr("asarray")(e[1].attr("transform")(columns_of(a, e[2])));
        // A flat output of n values becomes a single column of n rows; hstack would not join a
        // one-dimensional array to the two-dimensional X.
        if (out.attr("ndim").cast<int>() == 1) out = out.attr("reshape")(-1, 1);
        parts.append(out);
    }
    // Each output needs as many rows as X, otherwise hstack raises. The result takes a dtype
    // common to all the parts, so an object X gives an object array.
    return n.attr("hstack")(parts);
}

}  // namespace
}  // namespace velmora::ts_column_transformer

PYBIND11_MODULE(ts_column_transformer, m) {
    using namespace velmora::ts_column_transformer;
    vb::ClassBuilder(
        m, "TSColumnTransformer",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Appends new columns to a series: transformers is a list of (name, transformer,\n"
            "columns); each transformer (a clone) is fitted on its columns of X, and transform\n"
            "returns X followed by every transformer's output columns, in list order.")
        .init({vb::arg("transformers", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits a clone of every transformer on its columns of X.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array, required): rows by columns.\n"
                "    y (numpy array, optional): ignored (default None).\n"
                "\n"
                "Return:\n"
                "    TSColumnTransformer: self.")
        .method("transform", {vb::arg("X")}, &transform,
                "Returns X followed by every fitted transformer's output columns, in list order.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array, required): rows by columns.\n"
                "\n"
                "Return:\n"
                "    numpy array.")
        .method(
            "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) { return transform(fit(self, X, y), X); },
            "Fits every transformer on X and returns X followed by their output columns.\n"
            "\n"
            "Parameters:\n"
            "    X (numpy array, required): rows by columns.\n"
            "    y (numpy array, optional): ignored (default None).\n"
            "\n"
            "Return:\n"
            "    numpy array.")
        .finish();
}
