// Arguments that take column positions (feature_columns=[0, 2], target_column_indices,
// time_column=0, ...): a column name given there is refused in words that name the
// argument, say that it takes positions, and give the positions those names have in the
// frame at hand, instead of the TypeError an integer conversion of text would raise.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

namespace velmora::bind {

namespace py = pybind11;

// Where `value` is text, or a sequence holding text, raises ValueError:
//   "<who>: <argument> takes column positions, not names: got 'Current', 'Voltage'. X
//    has them at positions 2, 3: <argument>=[2, 3]."
// (one name: "X has it at position 2: <argument>=2."; where X is no frame the second
// sentence is left out, and where X lacks a name it says so).
// Any other value is left to the caller's own reading.  `who` names the estimator or
// function, `X` is the data being read (None when there is none yet), `data_name` what
// the message calls it ("dataset has them at ..."), and `note`, when not empty, a
// sentence appended to the message (what the positions are used for, say).
void refuse_column_names(py::handle value, const std::string& who, const char* argument, py::handle X = py::none(),
                         const char* data_name = "X", const std::string& note = std::string());

// refuse_column_names for each of `arguments` that `self` has as an attribute (the
// settings of an estimator that take positions), `who` being self's class name.
void refuse_column_names_of(py::handle self, std::initializer_list<const char*> arguments, py::handle X);

// Where `self`'s setting `argument` (a position or a list of them; other values are passed
// over) holds a position that X (a table with a shape: an array or frame of two
// dimensions) has no column at, counting from the end too (-1 the last), raises ValueError:
//   "DriftFanPredictor: feature_columns holds column position 3, but X has 3 columns
//    (positions 0 to 2, or -3 to -1 from the end)"
// instead of numpy's IndexError, which names neither the argument nor what to give.  X
// without columns is left to the estimator's own input check (scikit-learn's words).
void refuse_positions_past_of(py::handle self, std::initializer_list<const char*> arguments, py::handle X);

// Column positions given as a one-shot iterator (iter([0, 2]), a generator, map(...)) as
// the list it yields, read once here, so that a function's checks and its work read the
// same positions (a check that read the iterator would leave the work none, and one that
// passed it over would check nothing); any other value (a list, a tuple, an array, one
// position, None) is returned as it is.  Call it at a function's entry, before anything
// reads the positions.
py::object positions_read_once(py::handle value);

}  // namespace velmora::bind
