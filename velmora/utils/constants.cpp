// velmora.utils.constants: learning types, size classes, column roles and the data
// limits that the input-data checks hold a training request against, plus the seed the
// holdout split hands to its data processor.
//
// Limits by learning type (rows and columns per size class):
//   forecasting: at least 10 rows, a warning at 100 rows or fewer, a holdout of at most
//     one third of the rows (stored as the exact fraction 1/3);
//   anomaly prediction: at least 20 rows, a holdout of at most half of the rows and
//     between 5 and 100,000 rows;
//   size classes S / M / L / XL: at most 5,000 / 50,000 / 500,000 / 5,000,000 rows and
//     10 / 50 / 200 / 1,000 counted columns.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

struct SizeLimit {
    const char* size;
    long rows;
    long columns;
};

const SizeLimit kSizes[] = {
    {"S", 5000, 10},
    {"M", 50000, 50},
    {"L", 500000, 200},
    {"XL", 5000000, 1000},
};

py::dict size_limits(const py::module_& m) {
    py::dict by_size;
    for (const SizeLimit& s : kSizes) {
        py::dict rows, columns, entry;
        rows[m.attr("MAX")] = py::int_(s.rows);
        columns[m.attr("MAX")] = py::int_(s.columns);
        entry[m.attr("ROW")] = rows;
        entry[m.attr("COLUMN")] = columns;
        by_size[py::str(s.size)] = entry;
    }
    return by_size;
}

}  // namespace

PYBIND11_MODULE(constants, m) {
    m.doc() = "Learning types, size classes, column roles and data limits of the input-data checks.";

    m.attr("LEARNING_TYPE_TIMESERIES_FORECASTING") = py::str("forecasting");
    m.attr("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION") = py::str("timeseries_anomaly_prediction");

    m.attr("TSHIRT_SIZE_SMALL") = py::str("S");
    m.attr("TSHIRT_SIZE_MEDIUM") = py::str("M");
    m.attr("TSHIRT_SIZE_LARGE") = py::str("L");
    m.attr("TSHIRT_SIZE_EXTRA_LARGE") = py::str("XL");

    // Column roles are inserted into user-facing messages as they are ("No target
    // column was found", "Too many target and supporting feature columns").
    m.attr("COLUMN_ROLE_TARGET") = py::str("target");
    m.attr("COLUMN_ROLE_FEATURE") = py::str("feature");
    m.attr("COLUMN_ROLE_SUPPORTING_FEATURE") = py::str("supporting feature");
    m.attr("COLUMN_ROLE_TIMESTAMP") = py::str("timestamp");
    m.attr("COLUMN_ROLE_ANOMALY_LABEL") = py::str("anomaly label");

    // Keys of INPUT_DATA_LIMITATION; distinct from each other and from the size classes.
    m.attr("ROW") = py::str("row");
    m.attr("COLUMN") = py::str("column");
    m.attr("MIN") = py::str("min");
    m.attr("MAX") = py::str("max");
    m.attr("THRESHOLD") = py::str("threshold");
    m.attr("HOLDOUT_MAX_RATIO") = py::str("holdout_max_ratio");
    m.attr("HOLDOUT_MIN") = py::str("holdout_min");
    m.attr("HOLDOUT_MAX") = py::str("holdout_max");

    m.attr("GLOBAL_DEFAULT_SEED") = py::int_(42);

    // The value is a word that completes " in the <value> data" in messages.
    vb::ClassBuilder(m, "DataType", {vb::import_attr("enum", "Enum")})
        .doc("The data set a frame belongs to.")
        .attr("TRAINING", py::str("training"))
        .attr("HOLDOUT", py::str("holdout"))
        .attr("INPUT", py::str("input"))
        .finish();

    py::object fraction = vb::import_attr("fractions", "Fraction");

    py::dict forecasting_rows;
    forecasting_rows[m.attr("MIN")] = py::int_(10);
    forecasting_rows[m.attr("THRESHOLD")] = py::int_(100);
    // Kept as the exact fraction so that the holdout warning can say "one third".
    forecasting_rows[m.attr("HOLDOUT_MAX_RATIO")] = fraction(1, 3);
    py::dict forecasting = size_limits(m);
    forecasting[m.attr("ROW")] = forecasting_rows;

    py::dict anomaly_rows;
    anomaly_rows[m.attr("MIN")] = py::int_(20);
    anomaly_rows[m.attr("HOLDOUT_MAX_RATIO")] = py::float_(0.5);
    anomaly_rows[m.attr("HOLDOUT_MIN")] = py::int_(5);
    anomaly_rows[m.attr("HOLDOUT_MAX")] = py::int_(100000);
    py::dict anomaly = size_limits(m);
    anomaly[m.attr("ROW")] = anomaly_rows;

    py::dict limits;
    limits[m.attr("LEARNING_TYPE_TIMESERIES_FORECASTING")] = forecasting;
    limits[m.attr("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION")] = anomaly;
    m.attr("INPUT_DATA_LIMITATION") = limits;
}
