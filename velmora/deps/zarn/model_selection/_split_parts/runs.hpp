// Runs of the splitters' `split` generators (ClassBuilder::generator).  A call of
// `split` makes a Python generator; on its first request the split_* function below
// makes one run (a generator_step), which reads the splitter's attributes, checks them,
// and hands out one fold per request.
#pragma once

#include "bind/toolkit.hpp"

#include <vector>

namespace velmora::split {

namespace py = pybind11;
namespace vb = velmora::bind;

// The module `velmora.deps.zarn.model_selection._split`: its globals (indexable,
// _num_samples, np, pd, random, LOGGER, ADTrainTestSplit) are read on every run.
extern vb::ModuleRef this_module;

// Class objects that the runs and constructors hand to super(), set when the classes
// are made.
extern PyObject* train_kfold_class;
extern PyObject* ad_split_class;
extern PyObject* random_split_class;

py::object split_holdout(py::object self, py::object X, py::object y, py::object groups);
py::object split_forward(py::object self, py::object X, py::object y, py::object groups);
py::object split_tumbling(py::object self, py::object X, py::object y, py::object groups);
py::object split_sliding(py::object self, py::object X, py::object y, py::object groups);
py::object split_kfold_sliding(py::object self, py::object X, py::object y, py::object groups);
py::object split_random(py::object self, py::object X, py::object y, py::object groups);
py::object split_train_kfold(py::object self, py::object X, py::object y, py::object groups);
py::object split_anomaly(py::object self, py::object X, py::object y, py::object groups, py::object prefailure_window);

// ADTrainTestSplit.ad_train_test_split(X, y, prefailure_window=0) -> (0, first_test_index)
py::object ad_train_test_split(py::object cls, py::object X, py::object y, py::object prefailure_window);

}  // namespace velmora::split
