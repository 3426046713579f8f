// velmora.deps.zarn.feature_engineering.model_based_feature_generator: a transformer
// whose new features come from a model fitted on the data.  The output is X followed by
// the model's view of each row: the class probabilities of a classifier, the cluster
// distances of a clusterer (a model with `transform`, such as KMeans), else the
// predictions of a regressor (one column per target).  The model given is never fitted
// itself: `fit` fits a clone, kept as `model_`.  Sparse rows (a scipy sparse matrix, such
// as an encoder's or a discretizer's output) go to the model as they are, and the output
// is then a sparse (CSR) matrix of float64.
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/numpy.hpp"
#include "bind/sparse.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::model_based_feature_generator {
namespace {

py::object np() { return vb::import("numpy"); }

py::object model_features(py::object model, py::object X) {
    py::object out;
    if (vb::hasattr(model, "predict_proba") && vb::hasattr(model, "classes_")) {
        out = model.attr("predict_proba")(X);
    } else if (vb::hasattr(model, "transform")) {
        out = model.attr("transform")(X);
    } else {
        out = model.attr("predict")(X);
    }
    out = np().attr("asarray")(out, py::arg("dtype") = "float64");
    if (vb::to_index(out.attr("ndim")) == 1) out = out.attr("reshape")(-1, 1);
    return out;
}

py::object fit(py::object self, py::object X, py::object y) {
    vb::forget_attributes(self, {"model_", "n_features_in_"});
    vb::record_feature_names(self, X);
    py::object model = vb::import_attr("sklearn.base", "clone")(self.attr("model"));
    if (y.is_none())
        model.attr("fit")(X);
    else
        model.attr("fit")(X, y);
    self.attr("model_") = model;
    self.attr("n_features_in_") = vb::is_sparse(X) ? py::object(X.attr("shape")[py::int_(1)])
                                                   : py::object(vb::as_matrix(X).attr("shape")[py::int_(1)]);
    return self;
}

py::object transform(py::object self, py::object X) {
    if (!vb::hasattr(self, "model_")) vb::raise_not_fitted(self);
    vb::check_feature_names(self, X);
    const bool sparse = vb::is_sparse(X);
    py::object Xa = sparse ? X : vb::as_matrix(X);
    py::object width = Xa.attr("shape")[py::int_(1)];
    if (vb::ne(width, self.attr("n_features_in_")))
        vb::raise(vb::exc_ValueError(), "X has " + py::str(width).cast<std::string>() +
                                            " features, but the generator was fitted with " +
                                            py::str(self.attr("n_features_in_")).cast<std::string>() + ".");
    py::object model = self.attr("model_");
    py::object feats = model_features(model, sparse ? X : vb::as_fitted_by(model, X));  // X as the model was fitted
    if (sparse) {
        py::object sp = vb::import("scipy.sparse");
        return sp.attr("hstack")(py::make_tuple(Xa.attr("astype")("float64"), sp.attr("csr_matrix")(feats)),
                                 py::arg("format") = "csr");
    }
    return np().attr("hstack")(py::make_tuple(Xa.attr("astype")("float64"), feats));
}

}  // namespace
}  // namespace velmora::model_based_feature_generator

PYBIND11_MODULE(model_based_feature_generator, m) {
    using namespace velmora::model_based_feature_generator;
    vb::ClassBuilder(
        m, "ModelbasedFeatureGenerator",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Appends a fitted model's view of each row to the features: class probabilities of a\n"
            "classifier, cluster distances of a clusterer, else the predictions of a regressor.\n\n"
            "model : an unfitted classifier, regressor or clusterer; a clone is fitted.")
        .init({vb::arg("model")})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits a clone of the model on X (and y) and returns the generator.")
        .method("transform", {vb::arg("X")}, &transform, "X (as float64) followed by the model's features.")
        .finish();
}
