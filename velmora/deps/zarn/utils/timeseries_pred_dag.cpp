// velmora.deps.zarn.utils.timeseries_pred_dag: the forecasting DAGs that the
// prediction-based anomaly family searches.  Each DAG is a plain tuple of the candidate
// forecasters' names (velmora.deps.zarn.time_series.utils.tsp_pipeline_collection builds
// one windowed forecasting pipeline per name); a leading "multi_output" wraps every
// candidate in scikit-learn's MultiOutputRegressor.  The six tuples differ from each other,
// so that each stays its own member of the runner's TSPDAGType enumeration.
#include "bind/toolkit.hpp"

namespace py = pybind11;

PYBIND11_MODULE(timeseries_pred_dag, m) {
    m.doc() = "Forecasting DAGs of the prediction-based anomaly family: tuples of candidate forecaster names.";
    m.attr("STATS_FORECAST_DAG") = py::make_tuple("linear", "ridge");
    m.attr("STATS_FORECAST_DAG_Multi_Output_DAG") = py::make_tuple("multi_output", "linear", "ridge");
    m.attr("Extended_ML_Forecast_DAG") = py::make_tuple("ridge", "random_forest", "extra_trees", "knn", "mlp");
    m.attr("BENCHMARK_ML_Forecaster_DAG") = py::make_tuple("ridge", "random_forest", "extra_trees");
    m.attr("BENCHMARK_ML_Forecaster_Multi_Output_DAG") =
        py::make_tuple("multi_output", "ridge", "random_forest", "extra_trees");
    m.attr("ML_FORECAST_DAG") =
        py::make_tuple("ridge", "random_forest", "extra_trees", "knn", "mlp", "gradient_boosting");
}
