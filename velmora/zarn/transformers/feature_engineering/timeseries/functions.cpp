// velmora.zarn.transformers.feature_engineering.timeseries.functions: the flat library
// of time-series feature functions.
//
// Loading binds the libraries and names the features use, switches every warning off for
// the whole process, binds LEPS and THRESHOLD_TO_USE_FFT, then defines the functions of
// each family (functions_parts/) and finally lays them out in the module's listed order.
#include "bind/toolkit.hpp"
#include "functions_parts/families.hpp"
#include "functions_parts/frame.hpp"

#include "core/features/catalogue.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace fm = velmora::functions;
namespace cf = velmora::core::features;

namespace {

// Re-inserts the defined functions into the module namespace in the order of the feature
// table, after everything else the namespace holds.  A name that is not defined (yet) is
// skipped.
void order_functions(py::module_& m) {
    py::dict ns = m.attr("__dict__");
    for (const cf::FeatureEntry& entry : cf::kFeatureTable) {
        if (!ns.contains(entry.name)) continue;
        py::object fn = ns[entry.name];
        PyDict_DelItemString(ns.ptr(), entry.name);
        ns[entry.name] = fn;
    }
}

}  // namespace

PYBIND11_MODULE(functions, m) {
    // 1. Modules.
    m.attr("math") = vb::import("math");
    m.attr("warnings") = vb::import("warnings");
    m.attr("itertools") = vb::import("itertools");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("sp") = vb::import("scipy.special");
    vb::import("scipy.stats");
    m.attr("scipy") = vb::import("scipy");

    // 2. Names taken from the libraries and the package's modules.
    auto take = [&m](const char* module, const char* name) { m.attr(name) = vb::import_from(module, name); };
    take("scipy.stats", "linregress");
    m.attr("stattools") = vb::import("statsmodels.tsa.stattools");
    take("scipy.stats", "anderson");
    take("scipy.stats", "moment");
    take("scipy.stats", "trim_mean");
    take("scipy.stats", "norm");
    take("scipy.stats", "uniform");
    take("scipy.stats", "mode");
    take("scipy.stats.mstats", "gmean");
    take("scipy.stats", "zscore");
    take("statsmodels.tsa.stattools", "acf");
    take("statsmodels.tsa.stattools", "adfuller");
    take("statsmodels.tsa.stattools", "pacf");
    take("numpy.linalg", "LinAlgError");
    take("statsmodels.tools.sm_exceptions", "MissingDataError");
    take("math", "factorial");
    take("scipy.signal", "periodogram");
    take("scipy.signal", "welch");
    take("scipy.fftpack", "dct");
    take("velmora.zarn.transformers.utils.haar_band_stats", "get_Haar_Wavelet");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "check_single_dimensional_array");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "remove_nan_single_dimensional_array");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "remove_zero_single_dimensional_array");
    take("velmora.utils.messages.messages", "Messages");

    // 3. Every warning is ignored from here on, in the whole process.
    vb::import("warnings").attr("filterwarnings")("ignore");

    // 4. Constants.
    m.attr("LEPS") = py::float_(1e-20);
    m.attr("THRESHOLD_TO_USE_FFT") = py::int_(1250);

    // 5. The functions.
    fm::init_frame(m);
    fm::register_distribution_features(m);
    fm::register_change_features(m);
    fm::register_dependence_features(m);
    order_functions(m);
}
