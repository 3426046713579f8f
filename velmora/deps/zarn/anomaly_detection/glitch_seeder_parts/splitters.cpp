// The synthetic-anomaly splitters.  Each holds one injector in `anomaly_generator_fun`
// and, per item of its base splitter's split (velmora.deps.zarn.imputation.glitch_seeder),
// calls it with the caller's X, the item's places (element 0), its settings and its
// random_state, and yields the injector's result unchanged.  Settings are read from the
// object at every call; `split` is lazy like a generator written in Python.
#include "common.hpp"

#include "bind/choices.hpp"
#include "bind/row_names.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::glitch_seeder {

namespace {

PyObject* imputation_kfold = nullptr;  // the base classes (leaked: they live as long as the process)
PyObject* consecutive_kfold = nullptr;
PyObject* anomaly_kfold = nullptr;

py::handle base_of(bool consecutive) { return consecutive ? consecutive_kfold : imputation_kfold; }

// One run of `split`.
class Injections final : public vb::GeneratorSource {
public:
    Injections(py::object self, py::object X, py::object y, py::object groups, std::vector<const char*> settings,
               bool consecutive)
        : self_(std::move(self)),
          X_(std::move(X)),
          y_(std::move(y)),
          groups_(std::move(groups)),
          settings_(std::move(settings)),
          consecutive_(consecutive) {}

    py::object next() override {
        if (!items_) {
            if (consecutive_) {
                // runs of at least three rows, so that every run leaves a segment of two
                if (!vb::gt(self_.attr("n_consecutive"), py::int_(3))) self_.attr("n_consecutive") = py::int_(3);
            }
            items_ = vb::iter_of(base_of(consecutive_).attr("split")(self_, X_, y_, groups_));
        }
        py::object item;
        if (!vb::next_item(items_, item)) return py::object();
        py::list args;
        args.append(X_);
        args.append(item[py::int_(0)]);
        for (const char* name : settings_) args.append(self_.attr(name));
        args.append(self_.attr("random_state"));
        try {
            return self_.attr("anomaly_generator_fun")(*args);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            // A column of X that is no number (a time stamp column kept in the frame) is
            // named, rather than left to the conversion's own words.
            vb::refuse_non_numbers(X_, {}, vb::RowNames(X_), vb::class_name(self_),
                                   "the splitters read every column of X as numbers, those of columns_to_ignore "
                                   "too (they are left uncorrupted, not unread): leave that column out of X (keep "
                                   "time stamps aside), or convert it to numbers");
            throw;
        }
    }

private:
    py::object self_, X_, y_, groups_;
    py::object items_;
    std::vector<const char*> settings_;
    bool consecutive_;
};

vb::Params xy_params() { return {vb::arg("X"), vb::arg("y", py::none()), vb::arg("groups", py::none())}; }

template <bool Consecutive>
py::object inject(py::object self, py::object X, py::object y, py::object groups, std::vector<const char*> settings) {
    return vb::generator_step(std::make_unique<Injections>(std::move(self), std::move(X), std::move(y),
                                                           std::move(groups), std::move(settings), Consecutive));
}

py::object nan() { return py::float_(std::nan("")); }

// The fraction of cells to corrupt, taken as anomaly_size: the base splitter keeps it as
// impute_size (the name stored pickles hold), and anomaly_size reads and writes that very
// value, so that a setting changed after construction under either name is the one used.
const char* const size_doc = "The fraction of the cells corrupted per iteration (the base splitter's impute_size).";

vb::ClassBuilder& with_anomaly_size(vb::ClassBuilder& builder) {
    return builder.property(
        "anomaly_size", py::cpp_function([](py::object self) -> py::object { return self.attr("impute_size"); }),
        py::cpp_function([](py::object self, py::object value) { self.attr("impute_size") = value; }), size_doc);
}

// ---------------------------------------------------------------- anomaly k-fold

// Stores the injector and its strength, then hands the rest to the base; AnomalyKFold
// also fixes the base's row and debug settings, MCARImputationKFold leaves them at the
// base's defaults.
template <bool FixRows>
void kfold_init(py::object self, py::object fun, py::object n_iteration, py::object random_state,
                py::object anomaly_size, py::object anomaly_factor, py::object columns_to_ignore) {
    self.attr("anomaly_generator_fun") = fun;
    self.attr("anomaly_factor") = anomaly_factor;
    py::dict kw;
    kw["n_iteration"] = n_iteration;
    kw["random_state"] = random_state;
    kw["impute_size"] = anomaly_size;
    kw["missing_value"] = nan();
    if (FixRows) {
        kw["first_nullable"] = false;
        kw["last_nullable"] = false;
        kw["enable_debug"] = false;
    }
    kw["return_index"] = true;
    kw["columns_to_ignore"] = columns_to_ignore;
    py::handle(imputation_kfold).attr("__init__")(self, **kw);
}

void preset_init(py::object self, py::object fun, py::object n_iteration, py::object random_state,
                 py::object anomaly_size, py::object anomaly_factor, py::object columns_to_ignore) {
    py::handle(anomaly_kfold)
        .attr("__init__")(self, py::arg("n_iteration") = n_iteration, py::arg("random_state") = random_state,
                          py::arg("anomaly_size") = anomaly_size, py::arg("anomaly_generator_fun") = fun,
                          py::arg("columns_to_ignore") = columns_to_ignore, py::arg("anomaly_factor") = anomaly_factor);
}

vb::Params kfold_params(py::object fun, py::object factor) {
    return {fun ? vb::arg("anomaly_generator_fun", fun) : vb::arg("anomaly_generator_fun"),
            vb::arg("n_iteration", 10),
            vb::arg("random_state", py::none()),
            vb::arg("anomaly_size", 0.1),
            vb::arg("anomaly_factor", factor),
            vb::arg("columns_to_ignore", py::none())};
}

// ---------------------------------------------------------------- consecutive runs

// One consecutive-run splitter: its injector, its own settings (constructor order, with
// defaults), the order it stores them in and the order the injector takes them in.
struct RunSplitter {
    const char* name;
    const char* doc;
    const char* injector;
    std::vector<std::pair<const char*, py::object>> settings;
    std::vector<const char*> stored;
    std::vector<const char*> passed;
    py::object n_consecutive;
};

// Sets the injector and the settings (before the base's constructor runs), then hands the
// rest to the base.
void run_splitter_init(const RunSplitter& spec, py::object self, py::object n_iteration, py::object random_state,
                       py::object anomaly_size, const std::vector<py::object>& values, py::object n_consecutive,
                       py::object columns_to_ignore) {
    self.attr("anomaly_generator_fun") = this_module.get(spec.injector);
    for (const char* name : spec.stored)
        for (std::size_t k = 0; k < spec.settings.size(); ++k)
            if (std::string(spec.settings[k].first) == name) self.attr(name) = values[k];
    py::handle(consecutive_kfold)
        .attr("__init__")(self, py::arg("n_iteration") = n_iteration, py::arg("random_state") = random_state,
                          py::arg("impute_size") = anomaly_size, py::arg("n_consecutive") = n_consecutive,
                          py::arg("return_index") = true, py::arg("columns_to_ignore") = columns_to_ignore);
}

void add_run_splitter(py::module_& m, py::object base, const RunSplitter& spec) {
    vb::Params params = {vb::arg("n_iteration", 10), vb::arg("random_state", py::none()), vb::arg("anomaly_size", 0.1)};
    for (const auto& [name, value] : spec.settings) params.push_back(vb::arg(name, value));
    params.push_back(vb::arg("n_consecutive", spec.n_consecutive));
    params.push_back(vb::arg("columns_to_ignore", py::none()));
    vb::ClassBuilder builder(m, spec.name, {base});
    builder.doc(spec.doc);
    with_anomaly_size(builder);
    if (spec.settings.size() == 1)
        builder.init(params,
                     [spec](py::object self, py::object n_iteration, py::object random_state, py::object anomaly_size,
                            py::object a, py::object n_consecutive, py::object columns_to_ignore) {
                         run_splitter_init(spec, self, n_iteration, random_state, anomaly_size, {a}, n_consecutive,
                                           columns_to_ignore);
                     });
    else
        builder.init(params,
                     [spec](py::object self, py::object n_iteration, py::object random_state, py::object anomaly_size,
                            py::object a, py::object b, py::object n_consecutive, py::object columns_to_ignore) {
                         run_splitter_init(spec, self, n_iteration, random_state, anomaly_size, {a, b}, n_consecutive,
                                           columns_to_ignore);
                     });
    py::object cls =
        builder
            .generator(
                "split", xy_params(),
                [passed = spec.passed](py::object self, py::object X, py::object y, py::object groups) -> py::object {
                    return inject<true>(self, X, y, groups, passed);
                },
                "Generate (corrupted copy of X, labels) per iteration.")
            .finish();
    cls.attr("_size_setting") = py::str("anomaly_size");
}

}  // namespace

void register_splitters(py::module_& m) {
    py::object base_kfold = vb::import_from("velmora.deps.zarn.imputation.glitch_seeder", "ImputationKFold");
    py::object base_runs = vb::import_from("velmora.deps.zarn.imputation.glitch_seeder", "TsIIDConsecutiveKFold");
    m.attr("ImputationKFold") = base_kfold;
    m.attr("TsIIDConsecutiveKFold") = base_runs;
    imputation_kfold = base_kfold.inc_ref().ptr();
    consecutive_kfold = base_runs.inc_ref().ptr();

    auto kfold_split = [](py::object self, py::object X, py::object y, py::object groups) -> py::object {
        return inject<false>(self, X, y, groups, {"anomaly_factor"});
    };

    vb::ClassBuilder anomaly_builder(m, "AnomalyKFold", {base_kfold});
    py::object anomaly =
        with_anomaly_size(anomaly_builder)
            .doc(
                "Per iteration of the base splitter, a copy of X with the anomalies that\n"
                "anomaly_generator_fun(X, places, anomaly_factor, random_state) writes at the\n"
                "iteration's places, and its row labels.")
            .init(kfold_params(py::object(), py::int_(8)), &kfold_init<true>)
            .generator("split", xy_params(), kfold_split, "Generate (corrupted copy of X, labels) per iteration.")
            .finish();
    anomaly_kfold = anomaly.inc_ref().ptr();
    // The base splitters check the fraction they hold as impute_size; these classes take it
    // as anomaly_size, and a refusal names that (the presets inherit it).
    anomaly.attr("_size_setting") = py::str("anomaly_size");

    vb::ClassBuilder mcar_builder(m, "MCARImputationKFold", {base_kfold});
    py::object mcar =
        with_anomaly_size(mcar_builder)
            .doc(
                "AnomalyKFold whose base splitter keeps its own first_nullable, last_nullable and\n"
                "enable_debug defaults.")
            .init(kfold_params(py::object(), py::int_(8)), &kfold_init<false>)
            .generator("split", xy_params(), kfold_split, "Generate (corrupted copy of X, labels) per iteration.")
            .finish();
    mcar.attr("_size_setting") = py::str("anomaly_size");

    const struct {
        const char* name;
        const char* injector;
        const char* doc;
    } presets[] = {
        {"ExtremeOutlier", "extreme_outlier", "AnomalyKFold writing extreme_outlier's anomalies."},
        {"LocalizedExtremeOutlier", "localized_extreme_outlier",
         "AnomalyKFold writing localized_extreme_outlier's anomalies."},
        {"LevelShiftOutlier", "level_shift_outlier", "AnomalyKFold writing level_shift_outlier's shifts."},
        {"DeviationbasedExtremeOutlier", "std_based_outlier", "AnomalyKFold writing std_based_outlier's anomalies."},
    };
    for (const auto& p : presets)
        vb::ClassBuilder(m, p.name, {anomaly})
            .doc(p.doc)
            .init(kfold_params(m.attr(p.injector), py::int_(2)), &preset_init)
            .finish();

    // ------------------------------------------------------------ consecutive runs

    py::list jitter_factors;  // one list, shared by every instance built without outlier_factor
    jitter_factors.append(2);
    jitter_factors.append(3);
    const RunSplitter runs[] = {
        {"TrendOutlier",
         "Per iteration, trend_outlier(X, places, anomaly_factor, random_state) on runs of\n"
         "n_consecutive rows (raised to at least 3 when split starts).",
         "trend_outlier",
         {{"anomaly_factor", py::int_(2)}},
         {"anomaly_factor"},
         {"anomaly_factor"},
         py::float_(0.07)},
        {"SpreadJolt",
         "Per iteration, spread_jolt(X, places, mean, sigma, random_state) on runs of\n"
         "n_consecutive rows (raised to at least 3 when split starts).",
         "spread_jolt",
         {{"sigma", py::none()}, {"mean", py::none()}},
         {"mean", "sigma"},
         {"mean", "sigma"},
         py::int_(10)},
        {"JitterOutlier",
         "Per iteration, jitter_outlier(X, places, outlier_factor, random_state) on runs of\n"
         "n_consecutive rows (raised to at least 3 when split starts).",
         "jitter_outlier",
         {{"outlier_factor", jitter_factors}},
         {"outlier_factor"},
         {"outlier_factor"},
         py::int_(10)},
        {"FlatLineOutlier",
         "Per iteration, flat_line_outlier(X, places, line_value, random_state) on runs of\n"
         "n_consecutive rows (raised to at least 3 when split starts).",
         "flat_line_outlier",
         {{"line_value", py::str("mean")}},
         {"line_value"},
         {"line_value"},
         py::int_(10)},
    };
    for (const RunSplitter& spec : runs) add_run_splitter(m, base_runs, spec);
}

}  // namespace velmora::glitch_seeder
