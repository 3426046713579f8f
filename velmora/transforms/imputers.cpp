// velmora.transforms.imputers: the preset imputers (thin subclasses of the package's
// gap-filling imputers with fixed defaults and the package's column-role names), the
// table of their display names and the catalogue TreskoImputer that builds, filters and
// names them.
//
// Default objects (base imputers, model imputers, the regressor) are made once, when
// each class is defined, and handed to every instance built without that argument; the
// bases clone them before fitting, so the sharing never shares fitted state.
//
// `previous`, `fill` and `next` are GapBridger interpolators with the kind of gap filling
// fixed.
#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::imputers {
vb::ModuleRef this_module;  // the presets and the display-name table are read from it at call time

namespace {

py::object nan_object() { return vb::import_attr("numpy", "nan"); }

const std::vector<std::pair<const char*, const char*>> kDisplayNames = {
    {"previous", "Previous"},
    {"fill", "Fill"},
    {"next", "Next"},
    {"flatten_iterative", "FlattenIterative"},
    {"cubic", "Cubic"},
    {"linear", "Linear"},
    {"kernel_pca", "KernelPCA"},
    {"pca", "PCA"},
    {"truncated_svd", "TruncatedSVD"},
    {"incremental_pca", "IncrementalPCA"},
    {"flatten_knn", "FlattenKNN"},
    {"akima", "Akima"},
    {"barycentric", "Barycentric"},
    {"polynomial", "Polynomial"},
    {"predictive", "Predictive"},
    {"quadratic", "Quadratic"},
    {"spline", "Spline"},
};

// ---------------------------------------------------------------- presets

struct Param {
    const char* name;
    py::object default_value;
    const char* base_keyword;  // the base constructor's keyword for it
};

// The two column roles the zarn bases take under other names than the presets'.
struct Role {
    const char* preset;  // the preset's parameter
    const char* base;    // the base's keyword and the attribute its fill reads
};
const Role kRoles[] = {{"ts_icol_loc", "time_column"}, {"missing_val_identifier", "missing_values"}};

// Each role is kept once, under the preset's name: the base's name is a property that
// reads and writes it, so the fill reads what get_params reports however the value was
// given (constructor, set_params, clone, a search).  A pickle of an earlier release also
// holds the base's copies in the instance dictionary (what the constructor took, which
// set_params never changed): the properties take precedence, so they are never read.
void add_role_aliases(vb::ClassBuilder& builder) {
    for (const Role& role : kRoles) {
        const std::string preset = role.preset;
        builder.property(
            role.base,
            py::cpp_function([preset](py::object self) -> py::object { return self.attr(preset.c_str()); }),
            py::cpp_function([preset](py::object self, py::object value) { self.attr(preset.c_str()) = value; }),
            ("The preset's " + preset + " under the base's name.").c_str());
    }
    builder.attr("_time_column_setting", py::str("ts_icol_loc"));
}

// A preset `name` on `base`: its constructor takes `spec`'s parameters (each with its
// default) and calls the base's constructor once, by keyword only: first the `fixed`
// keywords, then every parameter under the base's keyword for it.  With `keep_roles`
// the preset also keeps the two column roles (its first two parameters), which the base
// takes under other names, under the package's names.
void add_preset(py::module_& m, const char* name, py::object base,
                const std::vector<std::pair<const char*, py::object>>& fixed, const std::vector<Param>& spec,
                bool keep_roles, const char* doc) {
    vb::Params params;
    std::vector<std::pair<std::string, py::object>> given(fixed.begin(), fixed.end());
    std::vector<std::string> keywords;
    for (const Param& p : spec) {
        params.push_back(vb::arg(p.name, p.default_value));
        keywords.emplace_back(p.base_keyword);
    }
    py::object impl = py::cpp_function([given, keywords, base, keep_roles](py::args a) {
        py::object self = a[0];
        py::dict kw;
        for (const auto& [keyword, value] : given) kw[py::str(keyword)] = value;
        for (std::size_t k = 0; k < keywords.size(); ++k) kw[py::str(keywords[k])] = a[k + 1];
        base.attr("__init__")(self, **kw);
        if (keep_roles) {
            // The base stored the roles under its own names; the preset's names are the
            // only place they live (see the properties below).
            py::object dict = self.attr("__dict__");
            for (const auto& role : kRoles) dict.attr("pop")(role.base, py::none());
            self.attr("ts_icol_loc") = a[1];
            self.attr("missing_val_identifier") = a[2];
        }
    });
    vb::ClassBuilder builder(m, name, {base});
    builder.doc(doc).init(params, impl);
    if (keep_roles) add_role_aliases(builder);
    builder.finish();
}

// The presets on GapBridger: the kind of gap filling fixed, every parameter under its own
// name.
void add_bridged(py::module_& m, py::object bridger, const char* name, const char* kind, bool with_fill,
                 const char* doc) {
    std::vector<Param> spec{{"append_tranform", py::bool_(false), "append_tranform"},
                            {"ts_icol_loc", py::int_(-1), "ts_icol_loc"},
                            {"ts_ocol_loc", py::int_(-1), "ts_ocol_loc"},
                            {"missing_val_identifier", nan_object(), "missing_val_identifier"},
                            {"default_value", py::float_(0.0), "default_value"}};
    if (with_fill) {
        spec.push_back({"imputer_fill_type", py::str("value"), "imputer_fill_type"});
        spec.push_back({"imputer_fill_value", py::float_(0.0), "imputer_fill_value"});
    }
    const std::string text = std::string(doc) +
                             "\n\nA GapBridger: transform returns a new float array, also for a frame (its values, a "
                             "datetime column as milliseconds since 1970-01-01 UTC), and a Series with X's index and "
                             "name for a Series; X is left as it was.";
    add_preset(m, name, bridger, {{"interpolator_type", py::str(kind)}}, spec, false, text.c_str());
}

// The presets on the zarn imputers, which take the column roles as `time_column` and
// `missing_values`.
void add_zarn(py::module_& m, const char* name, py::object base, const std::vector<Param>& spec, const char* doc) {
    const std::string text = std::string(doc) +
                             "\n\ntransform returns X's own kind: a frame (same index and columns) for a frame, a "
                             "Series (same index and name) for a Series, an array for an array; X is left as it "
                             "was.  Rows are filled by their order, or over the time stamps of the column "
                             "ts_icol_loc: an index (a DatetimeIndex too) is never the time axis.";
    add_preset(m, name, base, {}, spec, true, text.c_str());
}

std::vector<Param> head(py::object default_base_imputer, long long order = 5) {
    std::vector<Param> p{{"ts_icol_loc", py::int_(-1), "time_column"},
                         {"missing_val_identifier", nan_object(), "missing_values"},
                         {"enable_fillna", py::bool_(true), "enable_fillna"},
                         {"order", py::int_(order), "order"}};
    if (default_base_imputer) p.push_back({"base_imputer", default_base_imputer, "base_imputer"});
    return p;
}

std::vector<Param> decomposition_head(py::object pre_ml) {
    std::vector<Param> p = head(pre_ml);
    p.push_back({"scaler", py::none(), "scaler"});
    p.push_back({"max_iter", py::int_(10), "max_iter"});
    p.push_back({"tol", py::float_(0.001), "tol"});
    p.push_back({"n_components", py::int_(3), "n_components"});
    return p;
}

// ---------------------------------------------------------------- catalogue

py::object preset(const char* name) { return this_module.get(name); }

py::object default_imputer_list(py::dict given) {
    py::dict parameters = given.attr("copy")();
    py::dict fill_parameters = vb::import_attr("copy", "deepcopy")(parameters);
    for (const char* key : {"imputer_fill_type", "imputer_fill_value"})
        if (parameters.contains(key)) PyDict_DelItemString(parameters.ptr(), key);
    py::list out;
    out.append(preset("previous")(**parameters));
    out.append(preset("fill")(**fill_parameters));
    out.append(preset("next")(**parameters));
    for (const char* key : {"ts_ocol_loc", "default_value"})
        if (parameters.contains(key)) PyDict_DelItemString(parameters.ptr(), key);
    for (const char* name :
         {"pca", "kernel_pca", "truncated_svd", "incremental_pca", "flatten_iterative", "flatten_knn", "predictive",
          "polynomial", "spline", "cubic", "akima", "linear", "barycentric", "quadratic"})
        out.append(preset(name)(**parameters));
    return out;
}

}  // namespace
}  // namespace velmora::imputers

PYBIND11_MODULE(imputers, m) {
    using namespace velmora::imputers;
    this_module.set(m);
    m.attr("np") = vb::import("numpy");
    m.attr("RandomForestRegressor") = vb::import_attr("sklearn.ensemble", "RandomForestRegressor");
    m.attr("KNNImputer") = vb::import_attr("sklearn.impute", "KNNImputer");
    m.attr("PredictiveImputer") = vb::import_from("velmora.zarn.imputers.predictive_imputer", "PredictiveImputer");
    py::object interp = vb::import("velmora.zarn.imputers.interpolators");
    m.attr("PreMLImputer") = interp.attr("PreMLImputer");
    py::object decomp = vb::import("velmora.zarn.imputers.decomposition_imputers");
    py::object flat = vb::import("velmora.zarn.imputers.flatten_imputers");
    for (const char* n : {"PCAImputer", "KernelPCAImputer", "TruncatedSVDImputer", "IncrementalPCAImputer"})
        m.attr(n) = decomp.attr(n);
    for (const char* n : {"FlattenIterativeImputer", "FlattenKNNImputer"}) m.attr(n) = flat.attr(n);
    for (const char* n : {"PolynomialImputer", "SplineImputer", "CubicImputer", "QuadraticImputer", "AkimaImputer",
                          "LinearImputer", "BaryCentricImputer"})
        m.attr(n) = interp.attr(n);
    m.attr("GapBridger") = vb::import_from("velmora.tolmar.gap_bridger", "GapBridger");
    m.attr("CyclicGapfiller") = vb::import_from("velmora.zarn.imputers.cyclic_gapfiller", "CyclicGapfiller");

    py::dict names;
    for (const auto& [k, v] : kDisplayNames) names[k] = v;
    m.attr("IMPUTER_DISPLAY_NAMES") = names;

    vb::ClassBuilder(m, "TreskoImputer")
        .doc("Catalogue of the preset imputers: builds, filters and names them.\n\n"
             "What the presets return: previous, fill and next (GapBridger) a new float array, for a frame\n"
             "too; the fourteen others X's own kind (a frame for a frame, an array for an array); all\n"
             "seventeen a Series with X's index and name for a Series.")
        .staticmethod(
            "get_default_imputer_list", {vb::starstar("parameters")},
            [](py::object parameters) -> py::object {
                return default_imputer_list(py::reinterpret_borrow<py::dict>(parameters));
            },
            "A new object of each of the seventeen presets, built from the keyword parameters.")
        .staticmethod(
            "filtered_imputer_list", {vb::arg("available_imputers"), vb::arg("valid_imputers")},
            [](py::object available, py::object valid) -> py::object {
                py::list out;
                for (py::handle imp : available) {
                    py::object cls_name = py::type::of(imp).attr("__name__");
                    if (vb::contains(valid, cls_name)) out.append(imp);
                }
                return out;
            },
            "The imputers whose class is named in valid_imputers, in their order.")
        .staticmethod(
            "get_display_name", {vb::arg("imputer")},
            [](py::object imputer) -> py::object {
                py::object table = this_module.get("IMPUTER_DISPLAY_NAMES");
                return table[py::type::of(imputer).attr("__name__")];
            },
            "The display name of the imputer's class.")
        .staticmethod(
            "get_imputer_name", {vb::arg("imputer")},
            [](py::object imputer) -> py::object {
                return py::str(py::type::of(imputer).attr("__name__")) + py::str("_imputer");
            },
            "The class name followed by \"_imputer\".")
        .finish();

    // The private base of the GapBridger presets of earlier releases: kept so that objects
    // pickled then still load.
    vb::ClassBuilder(
        m, "_BridgedImputer",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Former base of the presets on GapBridger, kept for objects pickled by earlier releases.")
        .finish();
    py::object bridged = m.attr("GapBridger");
    add_bridged(m, bridged, "previous", "prev", false, "Fills each gap with the latest value above it.");
    add_bridged(m, bridged, "fill", "fill", true, "Fills the gaps with a fixed value.");
    add_bridged(m, bridged, "next", "next", false, "Fills each gap with the next value below it.");

    py::object pre_ml = interp.attr("PreMLImputer");
    {
        auto p = decomposition_head(pre_ml());
        p.push_back({"whiten", py::bool_(false), "whiten"});
        p.push_back({"svd_solver", py::str("auto"), "svd_solver"});
        p.push_back({"random_state", py::int_(42), "random_state"});
        add_zarn(m, "pca", decomp.attr("PCAImputer"), p, "Principal-component imputer of the windows of a series.");
    }
    {
        auto p = decomposition_head(pre_ml());
        p.push_back({"kernel", py::str("linear"), "kernel"});
        p.push_back({"random_state", py::int_(42), "random_state"});
        add_zarn(m, "kernel_pca", decomp.attr("KernelPCAImputer"), p, "Kernel-PCA imputer of the windows of a series.");
    }
    {
        auto p = decomposition_head(pre_ml());
        p.push_back({"algorithm", py::str("randomized"), "algorithm"});
        add_zarn(m, "truncated_svd", decomp.attr("TruncatedSVDImputer"), p,
                 "Truncated-SVD imputer of the windows of a series.");
    }
    {
        auto p = decomposition_head(pre_ml());
        p.push_back({"whiten", py::bool_(false), "whiten"});
        p.push_back({"batch_size", py::none(), "batch_size"});
        add_zarn(m, "incremental_pca", decomp.attr("IncrementalPCAImputer"), p,
                 "Incremental-PCA imputer of the windows of a series.");
    }
    {
        auto p = head(pre_ml());
        p.push_back({"model_imputer", m.attr("CyclicGapfiller")(py::arg("random_state") = 1), "model_imputer"});
        add_zarn(m, "flatten_iterative", flat.attr("FlattenIterativeImputer"), p,
                 "Iterative imputer of the windows of a series.");
    }
    {
        auto p = head(pre_ml());
        p.push_back({"model_imputer", m.attr("KNNImputer")(), "model_imputer"});
        add_zarn(m, "flatten_knn", flat.attr("FlattenKNNImputer"), p,
                 "Nearest-neighbour imputer of the windows of a series.");
    }
    {
        auto p = head(py::object());
        p.push_back({"max_iter", py::int_(10), "max_iter"});
        p.push_back({"tol", py::float_(0.001), "tol"});
        p.push_back({"base_imputer", pre_ml(), "base_imputer"});
        p.push_back({"base_model",
                     m.attr("RandomForestRegressor")(py::arg("n_estimators") = 10, py::arg("n_jobs") = -1,
                                                     py::arg("random_state") = 33),
                     "base_model"});
        add_zarn(m, "predictive", m.attr("PredictiveImputer"), p, "Regression imputer of the windows of a series.");
    }
    add_zarn(m, "polynomial", interp.attr("PolynomialImputer"), head(py::object()),
             "Fills the gaps by a spline of degree `order` through the observations.");
    add_zarn(m, "spline", interp.attr("SplineImputer"), head(py::object(), 3),
             "Fills the gaps by an interpolating spline of degree `order`.");
    const std::vector<Param> simple{{"ts_icol_loc", py::int_(-1), "time_column"},
                                    {"missing_val_identifier", nan_object(), "missing_values"},
                                    {"enable_fillna", py::bool_(true), "enable_fillna"}};
    add_zarn(m, "cubic", interp.attr("CubicImputer"), simple, "Fills the gaps by a cubic spline.");
    add_zarn(m, "quadratic", interp.attr("QuadraticImputer"), simple, "Fills the gaps by a quadratic spline.");
    add_zarn(m, "akima", interp.attr("AkimaImputer"), simple, "Fills the gaps by Akima's piecewise cubic.");
    add_zarn(m, "linear", interp.attr("LinearImputer"), simple, "Fills the gaps by straight lines.");
    add_zarn(m, "barycentric", interp.attr("BaryCentricImputer"), simple,
             "Fills the gaps by the polynomial through the observations.");
}
