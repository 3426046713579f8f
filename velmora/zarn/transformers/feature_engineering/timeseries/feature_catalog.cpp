// velmora.zarn.transformers.feature_engineering.timeseries.feature_catalog: the names of
// the time-series features that rolling-window feature generation can compute.  MAPPING
// maps each name to an aggregation name (computed by the rolling window itself) or to a
// feature function of the sibling module `functions`; mapper looks one up and
// get_random_featureset draws names with the host's global random generator.
#include "bind/toolkit.hpp"

#include "core/features/catalogue.hpp"

#include <array>
#include <cstddef>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cf = velmora::core::features;

namespace {

vb::ModuleRef this_module;

constexpr const char* kFunctionsModule = "velmora.zarn.transformers.feature_engineering.timeseries.functions";

// Aggregations that pandas rolling windows provide themselves: the catalogue gives the
// name back, and a draw reports them apart.
const char* const kAggregations[] = {"mean", "max", "min", "median", "std", "sum", "count", "skew", "kurt"};

// The catalogue's function entries in catalogue order, from the feature table.
std::array<const cf::FeatureEntry*, cf::catalogued_count()> catalogue_entries() {
    std::array<const cf::FeatureEntry*, cf::catalogued_count()> out{};
    for (const cf::FeatureEntry& e : cf::kFeatureTable)
        if (e.catalogue_key != nullptr) out.at(static_cast<std::size_t>(e.catalogue_place)) = &e;
    return out;
}

py::object mapper(py::object name) {
    py::object mapping = this_module.get("MAPPING");
    return vb::steal_result(PyObject_GetItem(mapping.ptr(), name.ptr()));
}

py::object get_random_featureset(py::object feature_set_size) {
    py::list keys(this_module.get("MAPPING"));
    py::object drawn = this_module.get("random").attr("sample")(keys, feature_set_size);
    py::list pd_features, np_features;
    for (py::handle key : drawn) {
        bool aggregation = false;
        for (const char* agg : kAggregations) {
            if (vb::eq(key, py::str(agg))) {
                aggregation = true;
                break;
            }
        }
        (aggregation ? pd_features : np_features).append(key);
    }
    py::object pd_out = pd_features.empty() ? py::object(py::none()) : py::object(pd_features);
    py::object np_out = np_features.empty() ? py::object(py::none()) : py::object(np_features);
    return py::make_tuple(pd_out, np_out);
}

}  // namespace

PYBIND11_MODULE(feature_catalog, m) {
    this_module.set(m);
    m.attr("random") = vb::import("random");

    const auto entries = catalogue_entries();
    for (const cf::FeatureEntry* entry : entries) m.attr(entry->name) = vb::import_from(kFunctionsModule, entry->name);

    py::dict mapping;
    for (const char* agg : kAggregations) mapping[py::str(agg)] = py::str(agg);
    for (const cf::FeatureEntry* entry : entries) mapping[py::str(entry->catalogue_key)] = m.attr(entry->name);
    m.attr("MAPPING") = mapping;

    vb::def(m, "mapper", {vb::arg("name")}, &mapper,
            "Returns the transformation function based on the name provided by user.     Used in rolling window "
            "function.\n\nParameters:\n    name(string, required): Name of the function to return.\n\nReturn:\n    "
            "Aggregation of function name.\n");

    vb::def(m, "get_random_featureset", {vb::arg("feature_set_size")}, &get_random_featureset,
            "Draws a random set of feature names from MAPPING with the host's global random generator.\n\n"
            "Parameters:\n    feature_set_size(integer, required): Number of feature names to draw, without "
            "replacement.\n\nReturn:\n    Tuple (pd_features, np_features): the drawn aggregation names and the drawn "
            "feature-function names, each a list in draw order, or None when empty.\n");
}
