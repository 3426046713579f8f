import logging
import pickle

import pytest

from velmora.deps.zarn.pipeline import knob_lattice
from velmora.deps.zarn.pipeline.hyper_params import regression_fine_grid
from velmora.deps.zarn.pipeline.knob_lattice import KnobLattice

WRONG = ('Wrong gridtype provided. Available types are "classification_fine_grid","regression_fine_grid", '
         '"anomaly_detection_fine_grid" and "empty".')

NAMED = ["classification_fine_grid", "regression_fine_grid", "anomaly_detection_fine_grid",
         "survival_analysis_fine_grid", "imbalanced_classification_fine_grid", "imputation_iid_grid",
         "imputation_time_series_grid", "forward_trial_fine_grid"]


@pytest.mark.parametrize("make", [lambda: KnobLattice(), lambda: KnobLattice("empty"),
                                  lambda: KnobLattice(gridtype="empty")])
def test_empty_grid(make):
    g = make()
    assert g.default_param_grid == {} and g.get_param_grid() == {}
    assert str(g) == repr(g) == "KnobLattice(Parameters={})"
    assert bool(g)  # no truth test of its own: an empty grid is still true


@pytest.mark.parametrize("gridtype", ["Empty", " empty", "empty ", None, 3, "imbalanced_fine_grid"])
def test_unknown_gridtype_logs_and_stays_empty(gridtype, caplog):
    with caplog.at_level(logging.ERROR, logger=knob_lattice.LOGGER.name):
        g = KnobLattice(gridtype)
    assert g.default_param_grid == {}
    assert [r.getMessage() for r in caplog.records] == [WRONG]


@pytest.mark.parametrize("gridtype", NAMED)
def test_named_grids_are_private_copies(gridtype):
    a, b = KnobLattice(gridtype), KnobLattice(gridtype)
    assert a.default_param_grid and a.default_param_grid == b.default_param_grid
    key = next(iter(a.default_param_grid))
    a.get_param(key).append("extra")
    a.set_param(next(iter(b.default_param_grid)), [])
    assert "extra" not in b.get_param(key)
    pickle.loads(pickle.dumps(a))  # plain state: pickles


def test_named_grid_leaves_module_grid_untouched():
    g = KnobLattice("regression_fine_grid")
    g.get_param("ridge__alpha").append(123)
    assert 123 not in regression_fine_grid.PARAM_GRID["ridge__alpha"]


def test_get_set_param_and_grid():
    g = KnobLattice()
    missing = g.get_param("x")
    assert missing == {} and missing is not g.get_param("x")
    missing["a"] = 1
    assert g.get_param_grid() == {}
    grid = g.get_param_grid()
    grid["k"] = [1]
    assert g.get_param("k") == [1] and g.get_param_grid() is grid
    values = [1, 2]
    passed = {"a": values}
    g.set_param_grid(passed)
    assert g.get_param_grid() == {"a": [1, 2]}
    passed["b"] = [3]
    values.append(9)
    assert g.get_param_grid() == {"a": [1, 2, 9]}  # own dict, caller's values
    g.set_param_grid([("c", [4])])
    assert g.get_param_grid() == {"c": [4]}


@pytest.mark.parametrize("bad, exc", [(None, TypeError), (3, TypeError), ([1, 2], TypeError), (["ab", "c"], ValueError)])
def test_set_param_grid_failure_leaves_empty_grid(bad, exc):
    g = KnobLattice()
    g.set_param("k", [1])
    with pytest.raises(exc):
        g.set_param_grid(bad)
    assert g.get_param_grid() == {}


def test_unhashable_key():
    g = KnobLattice()
    with pytest.raises(TypeError):
        g.set_param(["a"], 1)
    with pytest.raises(TypeError):
        g.get_param(["a"])


def test_subclass_text():
    class X(KnobLattice):
        pass

    assert str(X()).startswith("X(Parameters=") and repr(X()) == str(X())


@pytest.mark.parametrize("made, ready_made", [
    (lambda: KnobLattice("regression_fine_grid"), frozenset(regression_fine_grid.PARAM_GRID)),
    (lambda: KnobLattice(), frozenset()),
    (lambda: KnobLattice("nope"), frozenset()),
    # a grid the caller put in place of the ready-made one is the caller's
    (lambda: [g := KnobLattice("regression_fine_grid"), g.set_param_grid({"ridge__alpha": [1.0]})][0], frozenset()),
])
def test_a_lattice_records_the_keys_of_the_ready_made_grid_it_started_as(made, ready_made):
    g = made()
    assert g._ready_made_keys == ready_made
    assert pickle.loads(pickle.dumps(g))._ready_made_keys == ready_made
