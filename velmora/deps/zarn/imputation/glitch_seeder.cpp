// velmora.deps.zarn.imputation.glitch_seeder: the two base splitters that choose, per
// iteration, the cells to blank out (imputation) or corrupt (the synthetic-anomaly
// splitters of velmora.deps.zarn.anomaly_detection.glitch_seeder extend them):
//   - ImputationKFold: distinct random cells;
//   - TsIIDConsecutiveKFold: runs of `n_consecutive` consecutive rows within a column.
// Each `split` draws from a generator of its own, seeded once per call from
// `random_state` (core/anomaly/places), never from numpy's process-wide generator: the
// anomaly injectors reseed that one at every call, which would otherwise make every
// iteration draw the same places.  `split` is lazy like a generator written in Python.
//
// An item is the pair (places, mask) when `return_index` is true: the places a list of
// (row, column) tuples sorted by row, the mask a boolean array of the data's shape, true
// at the places; otherwise it is a float copy of the data with `missing_value` at the
// places.
#include "bind/reading.hpp"
#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "core/anomaly/places.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

// The module's last name is shared with the anomaly injectors' module; its namespace
// says which of the two this is.
namespace velmora::imputation_seeder {

vb::ModuleRef this_module;

namespace {

std::uint64_t seed_of(py::object random_state) {
    if (random_state.is_none()) {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    long long v = 0;
    if (vb::try_index(random_state, v)) return static_cast<std::uint64_t>(v);
    if (vb::hasattr(random_state, "integers"))
        return static_cast<std::uint64_t>(
            vb::to_index(random_state.attr("integers")(0, py::int_(std::int64_t{1} << 62))));
    if (vb::hasattr(random_state, "randint"))
        return static_cast<std::uint64_t>(vb::to_index(random_state.attr("randint")(0, 2147483647)));
    vb::raise(vb::exc_ValueError(), "random_state must be None, an integer seed or a numpy random generator, got " +
                                        py::repr(random_state).cast<std::string>());
}

// The columns places may fall in: every column but those of columns_to_ignore.
std::vector<std::size_t> free_columns(py::object columns_to_ignore, std::size_t cols) {
    std::vector<bool> ignored(cols, false);
    if (!columns_to_ignore.is_none()) {
        py::object it = vb::iter_of(columns_to_ignore), c;
        while (vb::next_item(it, c)) {
            long long k = vb::to_index(c);
            if (k < 0) k += static_cast<long long>(cols);
            if (k < 0 || k >= static_cast<long long>(cols))
                vb::raise(vb::exc_IndexError(), "columns_to_ignore names column " + vb::message_text(c) +
                                                    ", which the data of " + std::to_string(cols) +
                                                    " columns does not have");
            ignored[static_cast<std::size_t>(k)] = true;
        }
    }
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < cols; ++c)
        if (!ignored[c]) out.push_back(c);
    if (out.empty()) vb::raise(vb::exc_ValueError(), "no column left to draw places from: every column is ignored");
    return out;
}

// The fraction of cells `impute_size` of `self`, named in a refusal as the caller gave it:
// a class built on these splitters that takes the fraction under another name (the
// anomaly splitters' anomaly_size) says so in its class attribute _size_setting.
double fraction_of(py::object self) {
    py::object value = self.attr("impute_size");
    py::object setting = vb::getattr(py::type::of(self), "_size_setting", py::str("impute_size"));
    const std::string name = py::isinstance<py::str>(setting) ? setting.cast<std::string>() : "impute_size";
    const double f = vb::number_arg(value, name.c_str()).value;
    if (!(f > 0.0 && f <= 1.0))
        vb::raise(vb::exc_ValueError(),
                  name + " must be a fraction of the cells in (0, 1], got " + py::repr(value).cast<std::string>());
    return f;
}

std::size_t iterations_of(py::object n_iteration) {
    const long long n = vb::to_index(n_iteration);
    if (n < 0) vb::raise(vb::exc_ValueError(), "n_iteration must not be negative, got " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

std::size_t at_least_one(double x) {
    const double r = std::round(x);
    return r < 1.0 ? 1 : static_cast<std::size_t>(r);
}

// One run of `split`: the settings are read and checked at the first request.
class Draws final : public vb::GeneratorSource {
public:
    Draws(py::object self, py::object X, bool runs) : self_(std::move(self)), X_(std::move(X)), runs_(runs) {}

    py::object next() override {
        if (!started_) start();
        if (done_ >= iterations_) return py::object();
        ++done_;
        std::vector<ca::Cell> cells = runs_ ? ca::draw_runs(*rng_, rows_, columns_, length_, count_)
                                            : ca::draw_cells(*rng_, first_row_, end_row_, columns_, count_);
        return item(cells);
    }

private:
    void start() {
        started_ = true;
        py::object matrix = vb::as_matrix(X_);
        py::array arr = py::reinterpret_borrow<py::array>(matrix);
        if (arr.ndim() != 2)
            vb::raise(vb::exc_ValueError(),
                      "X must be a two-dimensional array, got " + std::to_string(arr.ndim()) + " dimension(s)");
        rows_ = static_cast<std::size_t>(arr.shape(0));
        cols_ = static_cast<std::size_t>(arr.shape(1));
        iterations_ = iterations_of(self_.attr("n_iteration"));
        const double fraction = fraction_of(self_);
        vb::refuse_column_names(self_.attr("columns_to_ignore"), vb::class_name(self_), "columns_to_ignore", X_);
        columns_ = free_columns(self_.attr("columns_to_ignore"), cols_);
        return_index_ = vb::truth(self_.attr("return_index"));
        if (runs_) {
            const double n = vb::to_real(self_.attr("n_consecutive"));
            if (!(n > 0.0) || !std::isfinite(n))
                vb::raise(vb::exc_ValueError(), "n_consecutive must be a positive number of rows, got " +
                                                    py::repr(self_.attr("n_consecutive")).cast<std::string>());
            // a fraction below 1 is a share of the rows
            const double len = n >= 1.0 ? std::floor(n) : std::floor(n * static_cast<double>(rows_));
            length_ = len < 1.0 ? 1 : (len > static_cast<double>(rows_) ? rows_ : static_cast<std::size_t>(len));
            if (rows_ == 0) vb::raise(vb::exc_ValueError(), "X has no rows to draw places from");
            count_ = at_least_one(fraction * static_cast<double>(rows_) * static_cast<double>(columns_.size()) /
                                  static_cast<double>(length_));
        } else {
            first_row_ = vb::truth(self_.attr("first_nullable")) ? 0 : 1;
            end_row_ = vb::truth(self_.attr("last_nullable")) ? rows_ : (rows_ > 0 ? rows_ - 1 : 0);
            if (end_row_ <= first_row_) vb::raise(vb::exc_ValueError(), "X has too few rows to draw places from");
            count_ = at_least_one(fraction * static_cast<double>(end_row_ - first_row_) *
                                  static_cast<double>(columns_.size()));
        }
        rng_ = std::make_unique<ca::PlaceRng>(seed_of(self_.attr("random_state")));
    }

    py::object item(const std::vector<ca::Cell>& cells) {
        py::list places(cells.size());
        py::array_t<std::int64_t> rows_index(static_cast<py::ssize_t>(cells.size()));
        py::array_t<std::int64_t> cols_index(static_cast<py::ssize_t>(cells.size()));
        auto ri = rows_index.mutable_unchecked<1>();
        auto ci = cols_index.mutable_unchecked<1>();
        for (std::size_t k = 0; k < cells.size(); ++k) {
            places[k] = py::make_tuple(cells[k].row, cells[k].col);
            ri(static_cast<py::ssize_t>(k)) = static_cast<std::int64_t>(cells[k].row);
            ci(static_cast<py::ssize_t>(k)) = static_cast<std::int64_t>(cells[k].col);
        }
        py::object np = this_module.get("np");
        py::tuple index = py::make_tuple(rows_index, cols_index);
        if (return_index_) {
            py::object mask = np.attr("zeros")(py::make_tuple(rows_, cols_), py::arg("dtype") = "bool");
            mask[index] = true;
            return py::make_tuple(places, mask);
        }
        // our own array (the chosen cells are blanked in it): X stays as it was
        py::object blanked;
        try {
            blanked = vb::owned_array(X_, np.attr("float64"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            vb::refuse_non_numbers(X_, {}, vb::RowNames(X_), vb::class_name(self_),
                                   "the blanked copy of X holds numbers (float64) in every column, those of "
                                   "columns_to_ignore too: leave that column out of X (keep time stamps aside), or "
                                   "convert it to numbers");
            throw;
        }
        if (py::reinterpret_borrow<py::array>(blanked).ndim() == 1) blanked = blanked.attr("reshape")(-1, 1);
        blanked[index] = self_.attr("missing_value");
        return blanked;
    }

    py::object self_, X_;
    bool runs_;
    bool started_ = false, return_index_ = false;
    std::size_t rows_ = 0, cols_ = 0, iterations_ = 0, done_ = 0;
    std::size_t first_row_ = 0, end_row_ = 0, length_ = 0, count_ = 0;
    std::vector<std::size_t> columns_;
    std::unique_ptr<ca::PlaceRng> rng_;
};

vb::Params xy_params() { return {vb::arg("X"), vb::arg("y", py::none()), vb::arg("groups", py::none())}; }
vb::Params count_params() {
    return {vb::arg("X", py::none()), vb::arg("y", py::none()), vb::arg("groups", py::none())};
}

}  // namespace
}  // namespace velmora::imputation_seeder

PYBIND11_MODULE(glitch_seeder, m) {
    namespace is = velmora::imputation_seeder;
    is::this_module.set(m);
    m.attr("np") = vb::import("numpy");
    py::object nan = py::float_(std::nan(""));

    auto n_splits = [](py::object self, py::object, py::object, py::object) -> py::object {
        return self.attr("n_iteration");
    };

    vb::ClassBuilder(m, "ImputationKFold")
        .doc(
            "Per iteration, about impute_size of the cells (rows 1 .. n - 2 unless first_nullable /\n"
            "last_nullable) of the columns not in columns_to_ignore, distinct, drawn at random.\n"
            "n_iteration iterations; random_state seeds the splitter's own generator.")
        .init({vb::arg("n_iteration", 10), vb::arg("random_state", py::none()), vb::arg("impute_size", 0.1),
               vb::arg("missing_value", nan), vb::arg("first_nullable", true), vb::arg("last_nullable", true),
               vb::arg("enable_debug", false), vb::arg("return_index", false),
               vb::arg("columns_to_ignore", py::none())})
        .method("get_n_splits", is::count_params(), n_splits, "The number of iterations, n_iteration.")
        .generator(
            "split", is::xy_params(),
            [](py::object self, py::object X, py::object, py::object) -> py::object {
                return vb::generator_step(std::make_unique<is::Draws>(self, X, false));
            },
            "Generate one set of places per iteration.")
        .finish();

    vb::ClassBuilder(m, "TsIIDConsecutiveKFold")
        .doc(
            "Per iteration, runs of n_consecutive consecutive rows (a fraction below 1: that share of\n"
            "the rows) in the columns not in columns_to_ignore, about impute_size of the cells in all,\n"
            "runs of one column at least one row apart.  n_consecutive is read when split starts.")
        .init({vb::arg("n_iteration", 10), vb::arg("random_state", py::none()), vb::arg("impute_size", 0.1),
               vb::arg("n_consecutive", 10), vb::arg("return_index", false), vb::arg("columns_to_ignore", py::none()),
               vb::arg("missing_value", nan)})
        .method("get_n_splits", is::count_params(), n_splits, "The number of iterations, n_iteration.")
        .generator(
            "split", is::xy_params(),
            [](py::object self, py::object X, py::object, py::object) -> py::object {
                return vb::generator_step(std::make_unique<is::Draws>(self, X, true));
            },
            "Generate one set of runs of places per iteration.")
        .finish();
}
