// velmora.pavo._common_schemas: property schemas (JSON Schema draft-04) of the
// hyperparameters that the windowed anomaly operators share.  The get_schema_* functions
// make a new dictionary on every call; the schema_* dictionaries are shared by the
// operators that use them.
#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::common_schemas {
namespace {

// The bound is inclusive, as draft-04 reads `minimum` without exclusiveMinimum:
// integer_at_least(1) admits 1 and turns down 0. Each call makes a new dictionary, so a caller may
// add keys to its own copy.
py::dict integer_at_least(long long minimum) {
    py::dict d = vb::typed("integer");
    d["minimum"] = minimum;
    return d;
}

// The enum keeps the strings in the order given. They must match exactly, hyphens and underscores
// included, and a default passed beside this schema has to be one of them to validate.
py::dict one_of(std::initializer_list<const char*> values) {
    py::list v;
    for (const char* s : values) v.append(s);
    py::dict d;
    d["enum"] = v;
    return d;
}

// Shared by feature_columns and target_columns, so both take a list of integers or None and
// default to None. No minItems or minimum is set here, so an empty list and negative indices are
// not ruled out by the list part.
py::dict column_indices(const char* description) {
    py::dict list = vb::typed("array");
    list["items"] = vb::typed("integer");
    return vb::described(description, vb::or_none(list), py::none());
}

// The default is fixed to False. A boolean that starts as True has to be spelled out with
// vb::described, as schema_store_lookback_history is.
py::dict flag(const char* description) { return vb::described(description, vb::typed("boolean"), py::bool_(false)); }

}  // namespace
}  // namespace velmora::common_schemas

PYBIND11_MODULE(_common_schemas, m) {
    using namespace velmora::common_schemas;
    vb::def(
        m, "get_schema_two_steps", {vb::arg("default_steps")},
        [](py::object default_steps) -> py::object {
            // One step is a two-element array. With `items` given as a list, draft-04 checks by
            // position: the name first, then the estimator. Positional items alone would let
            // shorter and longer arrays through, so minItems and maxItems pin the length to 2.
            py::dict pair = vb::typed("array");
            py::list items;
            items.append(vb::typed("string"));
            py::dict op;
            // `pavoType` is not a JSON Schema keyword, so a plain draft-04 validator ignores it
            // and accepts anything in this position; only a reader that knows the key can insist
            // on an operator.
            op["pavoType"] = "operator";
            items.append(op);
            pair["items"] = items;
            pair["minItems"] = 2;
            pair["maxItems"] = 2;
            py::dict steps = vb::typed("array");
            steps["items"] = pair;
            // default_steps only ends up in the description, straight after the colon; the
            // schema's default stays None. Because of py::str, an object that is not a string is
            // accepted too and shown as its text.
            return vb::described("The (name, estimator) steps of the windowed pipeline; None selects the default:" +
                                     py::str(default_steps).cast<std::string>(),
                                 vb::or_none(steps), py::none());
        },
        "Schema of `steps`, documenting the default steps given as text.");
    vb::def(
        m, "get_schema_feature_columns", {},
        []() -> py::object { return column_indices("Indices of the feature columns; None: every column."); },
        "Schema of `feature_columns`.");
    vb::def(
        m, "get_schema_target_columns", {},
        []() -> py::object {
            // That these columns win over feature_columns is stated in the text alone. Nothing in
            // the schema enforces it, so the operators have to apply the rule themselves.
            return column_indices(
                "Indices of the columns analysed (they win over feature_columns); None: the "
                "feature columns.");
        },
        "Schema of `target_columns`.");
    // The default is passed on as given and is not compared with the minimum of 1 here, so the
    // calling operator must supply one that fits.
    vb::def(
        m, "get_schema_lookback_win", {vb::arg("default")},
        [](py::object d) -> py::object { return vb::described("Rows in each window.", integer_at_least(1), d); },
        "Schema of `lookback_win` with this default.");
    vb::def(
        m, "get_schema_pred_win", {vb::arg("default")},
        [](py::object d) -> py::object {
            return vb::described("Rows predicted after each window.", integer_at_least(1), d);
        },
        "Schema of `pred_win` with this default.");
    vb::def(
        m, "get_schema_time_column", {vb::arg("default")},
        [](py::object d) -> py::object {
            // The integer has no lower bound in this schema, so an index such as -1 is not refused
            // here.
            return vb::described("Index of the time-stamp column, left out of the analysis; None: no such column.",
                                 vb::or_none(vb::typed("integer")), d);
        },
        "Schema of `time_column` with this default.");
    vb::def(
        m, "get_schema_scoring_method", {},
        []() -> py::object {
            return vb::described("How the anomaly threshold is learnt from the training scores.",
                                 one_of({"otsu_label", "iqr_label", "z-score"}), py::str("otsu_label"));
        },
        "Schema of `scoring_method`.");
    // From here on the schemas are module attributes built once, at import. Operators hold the
    // same dictionary, so changing one in place would change it for every operator that uses it.
    m.attr("schema_store_lookback_history") =
        vb::described("Keep the last training rows to complete the first windows of new data.", vb::typed("boolean"),
                      py::bool_(true));
    m.attr("schema_distance_metric") =
        vb::described("How window scores are measured.", one_of({"mse"}), py::str("mse"));
    m.attr("schema_observation_window") =
        vb::described("Rows observed together when scores are aggregated.", integer_at_least(1), py::int_(10));
    // A `number` takes fractions as well as integers, and the inclusive minimum lets 0 through: 0,
    // 1.5 and the default 2 are valid, -1 is not.
    py::dict number = vb::typed("number");
    number["minimum"] = 0;
    m.attr("schema_scoring_threshold") =
        vb::described("Multiplier of the spread for the 'iqr_label' and 'z-score' thresholds.", number, py::int_(2));
    m.attr("schema_aggregate_ad_labels") = flag("Aggregate the labels of overlapping windows.");
    m.attr("schema_aggregate_ad_score") = flag("Aggregate the scores of overlapping windows.");
    m.attr("schema_remove_past_ad_score") = flag("Leave out the scores of rows before the data.");
    m.attr("schema_reverse_windowing") = flag("Give each row the scores of the windows that hold it.");
    m.attr("schema_scoring_noise_adjustment") = flag("Adjust the scores for the noise of the training data.");
}
