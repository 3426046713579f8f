// Shared declarations of the anomaly runner's sources.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace velmora::surge_console {
namespace py = pybind11;
namespace vb = velmora::bind;

extern vb::ModuleRef this_module;

// A name of the runner module, read at call time (users and tests may rebind it).
inline py::object mod(const char* name) { return this_module.get(name); }

// The warnings of rows the run fills (missing values, the rows of a regular grid at times
// with no reading) all begin so: the command line prints them on standard error.
inline constexpr const char* kFillsWarning = "The run fills ";

// The name messages give a setting of the run: the option that gave it ("-sp") while the
// command line runs the run, otherwise `from_python` where given (the words a message
// names it by for Python callers), else the parameter's own name.
std::string setting_name(const char* parameter, const char* from_python = nullptr);

// The command line's option of a setting while it runs the run, or nothing (a Python call,
// or a setting the command line does not offer).
std::optional<std::string> option_of(const char* parameter);

// While alive, settings are named by the command line's options in the thread that made
// it: `options` maps each parameter of the run to the option that gives it.
class CommandLineNames {
public:
    using Options = std::vector<std::pair<std::string, std::string>>;
    explicit CommandLineNames(Options options);
    ~CommandLineNames();
    CommandLineNames(const CommandLineNames&) = delete;
    CommandLineNames& operator=(const CommandLineNames&) = delete;

private:
    Options was_;
};

// {"error": text}
py::dict error_dict(py::handle text);

// traceback.print_exception of a caught error, on standard output.
void print_traceback(py::error_already_set& e);

// Positions of the entries of a time column that give no time stamp: missing entries and
// texts the time format does not read (without one, those pandas cannot read in the
// format it infers from the column).
std::vector<std::size_t> unread_stamps(py::handle column, py::handle time_format);

// The refusal of the time stamps at `positions` of `column` (unread_stamps), which `where`
// names ("rows 3, 7-9", or lines of the data file): the time-format message naming the
// first stamp the format does not read, or, where every one of them is missing, the
// message of rows without a time stamp.  Without a time format, the message of a format
// pandas cannot infer.
py::str unread_stamps_message(py::handle column, py::handle time_column, py::handle time_format,
                              const std::vector<std::size_t>& positions, const std::string& where);

// "Time format of time column '<name>' should either be ...": a text time column read
// without a time format, in no format pandas can infer.
py::str inferred_format_message(py::handle time_column);

// The runners' time strings: a deep copy of the frame's time column as text.
py::object time_strings(py::handle frame, py::handle time_column);

// Position of each name of `names` in `columns` (a list), in order.
py::list positions(py::handle columns, py::handle names);

// The last k entries of a sequence (all of it when it is shorter, none when k is 0).
py::object last_entries(py::handle seq, long long k);

// The member of the runner vocabulary's enumeration `enum_name` that `value` stands for:
// the member itself, or its value (as text, or as another enumeration member holding that
// text); for an enumeration whose values are not texts (the forecasting DAGs), the text of
// a member's name.  A null object when `value` stands for none of them.
py::object member_of(py::handle value, const char* enum_name);

// "Provided <what> <value> is not accepted. Accepted values are ...": the members of
// `enum_name` and their values (their names alone where the values are not texts).
py::str not_accepted(const char* what, py::handle value, const char* enum_name);

// member_of, or ValueError with the not_accepted message.
py::object require_member(py::handle value, const char* enum_name, const char* what);

// The window, relationship and reconstruction families model their target columns among
// their feature columns: the message naming the target columns that are not feature
// columns, or a null object when there are none.
py::object stray_targets(py::handle feature_columns, py::handle target_columns);

// A column list given as one text ("cpu" for ["cpu"]) would be read letter by letter: the
// message refusing it, or a null object when `value` is no text.
py::object text_for_list(py::handle value, const char* what, const char* parameter);

// Whether a setting that may also hold an object of the caller's (a forecasting DAG) is
// given as a choice of a vocabulary: a text or an enumeration member (or None, which is
// no choice at all and is refused as one).
bool names_a_member(py::handle value);

// The estimator and scoring method a family runs with when the caller chooses none: the
// defaults of its runner, and what the wrapper's own defaults stand for.
struct FamilyDefault {
    const char* family;      // member of AnomalyAlgorithmType
    const char* estimators;  // the family's estimator enumeration
    const char* estimator;   // its member
    const char* scoring;     // member of AnomalyScoringAlgorithmType
};
constexpr FamilyDefault kFamilyDefaults[] = {
    {"WINDOWAD", "WindowADAlgorithmType", "ISOLATION_FOREST", "CHISQUARE"},
    {"RELATIONSHIPAD", "RelationshipADAlgorithmType", "GMM_L1", "IID"},
    {"RECONSTRUCTAD", "ReconstructADAlgorithmType", "DNN_AE", "CHISQUARE"},
};

void register_wrapper(py::module_& m);
void register_runners(py::module_& m);
void register_front(py::module_& m);

}  // namespace velmora::surge_console
