import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery import mmpcBase


def make(scripted, answer=lambda x, y, z: 0.5, shape=(50, 3), **kw):
    tester = scripted(answer)
    return mmpcBase(np.zeros(shape), tester, **kw), tester


# ------------------------------------------------------------------ construction
def test_construction_prepares_data_and_seeded_subsample(scripted):
    data = np.zeros((1000, 3))
    est, tester = make(scripted, shape=(1000, 3))
    assert tester.data.shape == (1000, 3)
    assert (est.T, est.N) == (1000, 3)
    np.testing.assert_array_equal(est.selected_variables, [0, 1, 2])
    assert est.selected_variables.dtype.kind == "i"
    assert sorted(est.dataframe_idx) == list(range(998))
    again = mmpcBase(data, scripted())
    np.testing.assert_array_equal(est.dataframe_idx, again.dataframe_idx)
    assert est.pvalues_of_edges is None


@pytest.mark.parametrize("T, tau_max, subsample, expected", [(101, 1, 0.5, 49), (4, 2, 1.0, 0), (5, 3, 1.0, 0)])
def test_subsample_size(scripted, T, tau_max, subsample, expected):
    est, _ = make(scripted, shape=(T, 2), tau_max=tau_max, subsample=subsample)
    assert len(est.dataframe_idx) == expected


@pytest.mark.parametrize("targets", [[0, 3], [-1]])
def test_targets_out_of_range(scripted, targets):
    with pytest.raises(ValueError, match=r"^selected_variables must be within 0\.\.N-1$"):
        make(scripted, selected_variables=targets)


def test_construction_failures(scripted):
    with pytest.raises(ValueError):
        mmpcBase(np.zeros(5), scripted())
    est, _ = make(scripted, selected_variables=[])
    assert est.fit(None).predict() == {}


@pytest.mark.parametrize("kw, error, text", [
    ({"cond_ind_test": None}, ValueError, "needs a conditional-independence tester: cond_ind_test is None"),
    ({"cond_ind_test": object()}, TypeError, "cond_ind_test must offer set_data, run_test"),
    ({"tau_max": 0}, ValueError, "tau_max must be an integer of at least 1"),
    ({"tau_max": -2}, ValueError, "tau_max must be an integer of at least 1"),
    ({"tau_max": 1.5}, ValueError, "tau_max must be an integer of at least 1"),
    ({"subsample": 0}, ValueError, "subsample must be a fraction of the time indices above 0 and at most 1"),
    ({"subsample": 1.5}, ValueError, "subsample must be a fraction"),
    ({"subsample": float("nan")}, ValueError, "subsample must be a fraction"),
    ({"phase1_alpha": 0}, ValueError, r"phase1_alpha must be a threshold above 0 and at most 1 .*, got 0$"),
    ({"phase1_alpha": -0.1}, ValueError, "phase1_alpha must be a threshold above 0 and at most 1"),
    ({"phase1_alpha": 2.0}, ValueError, r"phase1_alpha .*, got 2\.0$"),
    ({"phase1_alpha": float("nan")}, ValueError, "phase1_alpha must be a threshold"),
    ({"phase1_alpha": "0.2"}, ValueError, "phase1_alpha must be a threshold"),
    ({"phase1_alpha": None}, ValueError, "phase1_alpha must be a threshold"),
    ({"phase1_alpha": True}, ValueError, "phase1_alpha must be a threshold"),
    ({"K": -1}, ValueError, r"K must be an integer of at least 0 .*, got -1$"),
    ({"K": 1.5}, ValueError, "K must be an integer of at least 0"),
    ({"K": "2"}, ValueError, "K must be an integer of at least 0"),
    ({"K": None}, ValueError, "K must be an integer of at least 0"),
    ({"K": True}, ValueError, "K must be an integer of at least 0"),
    ({"verbosity": "high"}, ValueError, "verbosity must be a number"),
    ({"verbosity": None}, ValueError, "verbosity must be a number"),
    ({"tau_max": 19}, ValueError, r"^the data have 20 rows, too few for tau_max=19: .* at least 21 rows"),
    ({"selected_variables": [1.5]}, ValueError, r"selected_variables takes a list of column positions .*1\.5"),
    ({"selected_variables": [np.nan]}, ValueError, r"selected_variables takes a list of column positions .*nan"),
    ({"selected_variables": [True]}, ValueError, "not a mask"),
    ({"selected_variables": 1}, ValueError, r"selected_variables takes a list of column positions .*, got 1$"),
    ({"selected_variables": [[0, 1]]}, ValueError, r"it holds \[0, 1\]"),
    ({"selected_variables": ["b"]}, ValueError, "selected_variables takes column positions, not names: got 'b'"),
    ({"selected_parents": [2]}, ValueError, r"^selected_parents must be within 0\.\.N-1$"),
    ({"selected_parents": [-1]}, ValueError, r"^selected_parents must be within 0\.\.N-1$"),
    ({"selected_parents": [0.5]}, ValueError, r"selected_parents takes a list of column positions .*0\.5"),
    ({"selected_parents": "a"}, ValueError, "selected_parents takes column positions, not names: got 'a'"),
])
def test_unusable_settings_are_refused_before_the_tester_gets_data(scripted, kw, error, text):
    tester = scripted()
    kw = {"cond_ind_test": tester, **kw}
    with pytest.raises(error, match=text):
        mmpcBase(np.zeros((20, 2)), **kw)
    assert tester.data is None


def test_tau_max_set_later_is_checked_at_fit(scripted):
    est, _ = make(scripted)
    est.set_params(tau_max=0)
    with pytest.raises(ValueError, match="tau_max must be an integer of at least 1"):
        est.fit(None)


@pytest.mark.parametrize("params, text", [
    ({"tau_max": 49}, "the data have 50 rows, too few for tau_max=49"),
    ({"phase1_alpha": 1.2}, "phase1_alpha must be a threshold above 0 and at most 1"),
    ({"phase1_alpha": 0.0}, "phase1_alpha must be a threshold above 0 and at most 1"),
    ({"K": -2}, "K must be an integer of at least 0"),
    ({"selected_variables": [3]}, r"^selected_variables must be within 0\.\.N-1$"),
    ({"selected_parents": [0, 2.5]}, "selected_parents takes a list of column positions"),
    ({"verbosity": "loud"}, "verbosity must be a number"),
])
def test_settings_changed_later_are_checked_before_any_test(scripted, params, text):
    est, tester = make(scripted)
    est.set_params(**params)
    for search in (lambda: est.fit(None), lambda: est.run_phase1(0.2, est.tau_max), lambda: est.predict(est.dataset)):
        with pytest.raises(ValueError, match=text):
            search()
    assert tester.calls == [] and est.pvalues_of_edges is None


@pytest.mark.parametrize("alpha, tau_max, text", [
    (0, 1, "phase1_alpha must be a threshold above 0 and at most 1"),
    (1.5, 1, "phase1_alpha must be a threshold"),
    (0.2, 0, "tau_max must be an integer of at least 1"),
    (0.2, 60, "the data have 50 rows, too few for tau_max=60"),
])
def test_phase_arguments_are_checked(scripted, alpha, tau_max, text):
    est, tester = make(scripted)
    with pytest.raises(ValueError, match=text):
        est.run_phase1(alpha, tau_max)
    if alpha == 0.2:
        with pytest.raises(ValueError, match=text):
            est.run_phase2(tau_max)
    assert tester.calls == []


# ------------------------------------------------------------------ the data
@pytest.mark.parametrize("rows, tau_max", [(3, 3), (0, 1), (2, 1), (1, 1), (6, 5), (3, 2)])
def test_too_few_rows_for_tau_max_are_refused(scripted, rows, tau_max):
    tester = scripted()
    with pytest.raises(ValueError) as err:
        mmpcBase(np.ones((rows, 3)), tester, tau_max=tau_max)
    assert str(err.value).startswith(f"the data have {rows} row{'' if rows == 1 else 's'}, too few for "
                                     f"tau_max={tau_max}")
    assert f"at least {tau_max + 2} rows" in str(err.value) and tester.data is None
    # the least that is taken: two rows with the whole past
    assert mmpcBase(np.ones((tau_max + 2, 3)), scripted(), tau_max=tau_max).T == tau_max + 2


@pytest.mark.parametrize("dataset, shown", [
    (np.arange(10.0), "ndarray of shape (10,)"),
    (np.zeros((2, 20, 3)), "ndarray of shape (2, 20, 3)"),
    (np.zeros((20, 0)), "ndarray of shape (20, 0): no variable to search"),
    (pd.Series(np.arange(10.0)), "Series of shape (10,)"),
    ([1.0, 2.0, 3.0], "ndarray of shape (3,)"),
    (5.0, "ndarray of shape ()"),
    (None, "None"),
])
def test_data_not_a_table_are_refused_naming_the_shape_wanted(scripted, dataset, shown):
    tester = scripted()
    with pytest.raises(ValueError) as err:
        mmpcBase(dataset, tester)
    assert str(err.value) == ("mmpcBase takes the data as a (T, N) array-like (T time steps in rows, N variables in "
                              f"columns: an array, a frame or a list of rows), got {shown}")
    assert tester.data is None


def test_rows_of_different_lengths_are_refused(scripted):
    with pytest.raises(ValueError, match=r"^mmpcBase takes the data as a \(T, N\) array-like .*rows of different "):
        mmpcBase([[1.0, 2.0], [3.0]], scripted())


def test_a_list_of_rows_is_read_as_an_array(regression_tester, var_data):
    data, _ = var_data
    rows = data[:200].tolist()
    tester = regression_tester()
    est = mmpcBase(rows, tester, phase1_alpha=0.1)
    assert isinstance(tester.data, np.ndarray) and (est.T, est.N) == (200, 4)
    assert est.dataset is rows and clone(est).dataset == rows
    expected = mmpcBase(data[:200], regression_tester(), phase1_alpha=0.1).fit(None).predict()
    assert est.fit(rows).predict() == expected


def test_a_frame_is_read_by_position_and_parents_are_positions(scripted, regression_tester, var_data):
    data, truth = var_data
    frame = pd.DataFrame(data, columns=["wind", "load", "price", "flow"], index=np.arange(100, 100 + len(data)))
    tester = regression_tester()
    found = mmpcBase(frame, tester, selected_variables=[3]).fit(frame).predict()
    assert tester.data.shape == data.shape
    assert {p for p, pv in found[3].items() if pv < 0.01} == truth[3]
    with pytest.raises(ValueError) as err:
        mmpcBase(frame, scripted(), selected_variables=["flow", "price"])
    assert str(err.value) == ("mmpcBase: selected_variables takes column positions, not names: got 'flow', 'price'. "
                              "dataset has them at positions 3, 2: selected_variables=[3, 2]. The parents found "
                              "are column positions too.")
    with pytest.raises(ValueError, match="got 'flow'. dataset has it at position 3: selected_parents=\\[3\\]"):
        mmpcBase(frame, scripted(), selected_parents="flow")
    with pytest.raises(ValueError, match="got 'wind', 'speed'. dataset has no column 'speed'"):
        mmpcBase(frame, scripted(), selected_variables=frame.columns[:1].tolist() + ["speed"])


@pytest.mark.parametrize("targets, parents", [
    ([2.0], None),
    (np.array([1.0, 3.0]), None),
    ((np.float64(3),), [0.0, 1.0, 2.0]),
    (range(1, 4), np.array([0.0, 2.0])),
    ([np.int32(2)], (x for x in [0, 1])),
])
def test_whole_floats_are_taken_as_positions(regression_tester, var_data, targets, parents):
    data, _ = var_data
    as_ints = lambda v: None if v is None else [int(x) for x in v]  # noqa: E731
    parents_list = None if parents is None else list(parents)
    est = mmpcBase(data, regression_tester(), selected_variables=targets, selected_parents=parents_list)
    found = est.fit(None).predict()
    same = mmpcBase(data, regression_tester(), selected_variables=as_ints(targets),
                    selected_parents=as_ints(parents_list)).fit(None).predict()
    assert found == same
    assert all(isinstance(p, (int, np.integer)) for ps in found.values() for p in ps)
    assert all(isinstance(j, np.integer) for j in found)
    twin = clone(est)
    np.testing.assert_array_equal(twin.selected_variables, est.selected_variables)


def test_a_generator_of_positions_is_kept_as_its_list(scripted):
    est, tester = make(scripted, lambda x, y, z: 0.0, selected_variables=(j for j in [2]),
                       selected_parents=(p for p in [0, 1]))
    assert est.selected_parents == [0, 1] and list(est.selected_variables) == [2]
    assert est.fit(None).predict() == {2: {0: 0.0, 1: 0.0}}
    assert est.fit(None).predict() == {2: {0: 0.0, 1: 0.0}}  # the list is read again, not a spent generator


# ------------------------------------------------------------------ data handed to fit and predict
def other_system(T=600):
    # 3 drives 0 here, which is not so in var_data
    rng = np.random.default_rng(11)
    x = rng.standard_normal((T, 4))
    x[1:, 0] += 0.7 * x[:-1, 3]
    return x


@pytest.mark.parametrize("other", [
    lambda d: other_system(),
    lambda d: pd.DataFrame(other_system()),
    lambda d: other_system().tolist(),
    lambda d: d[:-1],
    lambda d: d + 1e-9,
    lambda d: np.where(np.arange(len(d))[:, None] == 7, np.nan, d),
])
def test_data_other_than_the_constructors_are_refused(regression_tester, var_data, other):
    data, _ = var_data
    other = other(data)
    fresh = mmpcBase(data, regression_tester(), selected_variables=[0])
    fitted = mmpcBase(data, regression_tester(), selected_variables=[0]).fit(data)
    kept = fitted.predict()
    for call in (lambda: fresh.fit(other), lambda: fresh.predict(other), lambda: fitted.fit(other),
                 lambda: fitted.predict(other)):
        with pytest.raises(ValueError) as err:
            call()
        text = str(err.value)
        assert "given data other than those given at construction: the search runs on the data given at " \
               "construction" in text
    assert fresh.pvalues_of_edges is None and fresh.cond_ind_test.calls == 0
    assert fitted.predict() is kept


@pytest.mark.parametrize("other", [
    lambda d: other_system(),
    lambda d: other_system().tolist(),
    lambda d: d[::-1],
    lambda d: None,
])
def test_data_set_through_set_params_other_than_the_constructors_are_refused(regression_tester, var_data, other):
    # The tester keeps the constructor's data: other data set as the parameter would be
    # ignored by the search, and fit(those data) would then pass as the constructor's.
    data, _ = var_data
    other = other(data)
    est = mmpcBase(data, regression_tester(), selected_variables=[0])
    with pytest.raises(ValueError, match="^mmpcBase.set_params was given data other than those given at "
                                         "construction: the search runs on the data given at construction"):
        est.set_params(dataset=other)
    assert est.dataset is data and est.cond_ind_test.calls == 0
    if other is not None:
        with pytest.raises(ValueError, match="the search runs on the data given at construction"):
            est.fit(other)
    same = data.copy()
    assert est.set_params(dataset=same) is est and est.dataset is same  # the same values pass
    assert est.fit(None).predict() == mmpcBase(data, regression_tester(), selected_variables=[0]).fit(None).predict()


@pytest.mark.parametrize("same", [
    lambda d: d,
    lambda d: d.copy(),
    lambda d: pd.DataFrame(d, columns=list("abcd")),
    lambda d: d.tolist(),
    lambda d: np.asfortranarray(d),
    lambda d: None,
])
def test_the_constructors_data_given_again_change_nothing(regression_tester, var_data, same):
    data, _ = var_data
    expected = mmpcBase(data, regression_tester()).fit(None).predict()
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert mmpcBase(data, regression_tester()).fit(same(data)).predict() == expected
        if same(data) is not None:
            assert mmpcBase(data, regression_tester()).predict(same(data)) == expected
        fitted = mmpcBase(data, regression_tester()).fit(None)
        assert fitted.predict(same(data)) is fitted.pvalues_of_edges


@pytest.mark.parametrize("data", [
    np.where(np.eye(6, 3) == 1, np.nan, 1.0),
    pd.DataFrame({"a": [1.0, np.nan, 3.0, 4.0], "b": ["x", "y", None, "w"]}),
    [[1, 2], [3, 4], [5, 6]],
])
def test_missing_values_at_the_same_places_are_the_same_data(scripted, data):
    est = mmpcBase(data, scripted(lambda x, y, z: 0.3))
    again = data.copy() if hasattr(data, "copy") else [list(r) for r in data]
    assert est.fit(again).predict(again) is est.pvalues_of_edges


def test_fit_takes_no_y(scripted):
    est, tester = make(scripted)
    with pytest.raises(ValueError, match="^mmpcBase.fit takes no Y: the targets are the columns named by "
                                         "selected_variables"):
        est.fit(None, np.zeros(50))
    assert tester.calls == []


def test_skipped_tests_are_kept_and_counted_in_one_warning(scripted, capsys):
    def flaky(x, y, z):
        if x >= 2:
            raise RuntimeError("singular matrix")
        return 0.01

    est, _ = make(scripted, flaky, shape=(50, 5), selected_variables=[0])
    with pytest.warns(RuntimeWarning) as caught:
        est.fit(None)
    assert len(caught) == 1
    n = len(est.skipped_tests_)
    assert n > 1 and str(caught[0].message).startswith(
        f"{n} conditional-independence tests raised an exception and were skipped (counted as p-value 1.0)")
    assert all(t[0] >= 2 and t[1] == 0 and t[3] == "singular matrix" for t in est.skipped_tests_)
    assert capsys.readouterr().out.count("exception found: singular matrix. skipping test.") == n
    # a search without failures starts the list afresh and warns nothing
    est.cond_ind_test.answer = lambda x, y, z: 0.01
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.fit(None)
    assert est.skipped_tests_ == []


# ------------------------------------------------------------------ protocol
def test_get_params_clone_repr_and_pickle(scripted, regression_tester, var_data):
    est, tester = make(scripted, K=3, selected_variables=[0, 2])
    params = est.get_params()
    assert params["K"] == 3 and params["dataset"] is est.dataset and params["cond_ind_test"] is tester
    twin = clone(est)
    assert twin is not est and twin.K == 3
    np.testing.assert_array_equal(twin.selected_variables, [0, 2])
    assert twin.cond_ind_test is not tester and twin.cond_ind_test.data is not None
    assert "mmpcBase(" in repr(est) and "K=3" in repr(est)
    fitted = clone(mmpcBase(var_data[0][:80], regression_tester())).fit(None)
    again = pickle.loads(pickle.dumps(fitted))
    assert again.predict() == fitted.predict()


def test_set_params_routing(scripted):
    est, tester = make(scripted)
    assert est.set_params(cond_ind_test__alpha=0.01, K=3) is est
    assert est.K == 3 and tester.param_calls[-1] == {"alpha": 0.01}
    est.set_params(x__verbosity=1, a__b__tau_max=2)
    assert (est.verbosity, est.tau_max) == (1, 2) and tester.param_calls[-1] == {}
    n = len(tester.param_calls)
    with pytest.raises(ValueError) as err:
        est.set_params(seed=5, foo=1)
    assert str(err.value).startswith("Invalid parameter foo for estimator mmpcBase(")
    assert str(err.value).endswith(". Check the list of available parameters with `estimator.get_params().keys()`.")
    assert est.seed == 5 and len(tester.param_calls) == n
    other = scripted()
    est.set_params(cond_ind_test=other)
    assert est.cond_ind_test is other and other.param_calls == [{}] and other.data is None


# ------------------------------------------------------------------ test services
def test_failing_test_counts_as_p_one(scripted, capsys):
    def boom(x, y, z):
        raise RuntimeError("singular matrix")

    est, _ = make(scripted, boom)
    assert est._pval(0, 1, [], 1) == 1.0
    assert capsys.readouterr().out == "exception found: singular matrix. skipping test.\n"
    assert est._assoc(0, 1, [], 1.0, 1) == 0


@pytest.mark.parametrize("p, expected", [(0.05, 0.15), (0.2, 0.0), (0.7, 0.0)])
def test_association(scripted, p, expected):
    est, _ = make(scripted, lambda x, y, z: p)
    assert est._assoc(0, 1, [], 0.2, 1) == pytest.approx(expected)


# ------------------------------------------------------------------ phase 1
def test_phase1_all_dependent(scripted, capsys):
    est, tester = make(scripted, lambda x, y, z: 0.0, selected_variables=[2], verbosity=1)
    res = est.run_phase1(0.2)
    assert res["parents"] == {2: [0, 1]}
    assert res["minassocs"][2] == {0: 0.2, 1: 0.2}
    assert [c[:3] for c in tester.calls] == [(0, 2, []), (1, 2, []), (1, 2, [0])]
    out = capsys.readouterr().out
    assert "selected_variables = [2]" in out
    assert "independence test = scripted\ntau_max = 1\nphase1_alpha = 0.2\n" in out
    assert "#candidate parents of variable X2 after Phase 1:\nvariable: 0 minassoc=0.200000\n" \
           "variable: 1 minassoc=0.200000\n" in out
    res["parents"]["extra"] = []
    assert "extra" not in est.CPC


def test_phase1_window_order_and_cache(scripted):
    est, tester = make(scripted, lambda x, y, z: 0.1, shape=(50, 5))
    est._minassocs = {4: 0.3}
    est.last_node_added = 2
    value = est._minassoc(4, 3, [0, 1, 2], 0.2, 1)
    assert [c[2] for c in tester.calls] == [[0, 1, 2], [0, 2], [1, 2], [2]]
    assert value == pytest.approx(0.1)
    tester.calls.clear()
    est.K = 0
    est._minassoc(4, 3, [0, 1, 2], 0.2, 1)
    assert [c[2] for c in tester.calls] == [[0, 1, 2]]


def test_phase1_nothing_dependent_and_empty_pool(scripted, capsys):
    est, tester = make(scripted, lambda x, y, z: 0.5, verbosity=2, selected_variables=[0])
    assert est.run_phase1(0.2)["parents"] == {0: []}
    assert len(tester.calls) == 2
    assert "\t\t link X1 --> X0 , S: [], assoc: 0.0\n" in capsys.readouterr().out
    est, tester = make(scripted, selected_parents=[])
    assert est.run_phase1(0.2)["parents"] == {0: [], 1: [], 2: []} and tester.calls == []


# ------------------------------------------------------------------ phase 2
def test_phase2_subset_order_and_forms(scripted):
    est, tester = make(scripted, lambda x, y, z: 0.25, shape=(50, 5))
    assert est._maxpval(4, 3, [0, 1, 2], 1) == 0.25
    assert [c[2] for c in tester.calls] == [(0, 1, 2), (0, 1), (0, 2), (1, 2), (0,), (1,), (2,), []]
    tester.calls.clear()
    assert est._maxpval(4, 3, [], 1) == 0.25 and tester.calls == [(4, 3, [], 1)]


def test_phase2_dropped_candidate_leaves_the_pool(scripted, capsys):
    # b (1) is independent of the target given a (0): its largest p-value is 1.
    est, tester = make(scripted, lambda x, y, z: 1 if x == 1 and 0 in z else 0.01, shape=(50, 4), verbosity=1)
    est.CPC = {3: [0, 1, 2]}
    est.selected_variables = [3]
    res = est.run_phase2()
    assert res["parents"] == {3: [0, 2]}
    assert res["pvalues"] == {3: {0: 0.01, 2: 0.01}}
    conds_of_2 = [c[2] for c in tester.calls if c[0] == 2]
    assert conds_of_2 == [(0,), []]
    out = capsys.readouterr().out
    assert "\t\t no link X1 --> X3 , S: [2, 0], pval: 1\n" in out
    assert out.endswith("p-value of no edge between X^0 --> X^3 : 0.010000\n"
                        "p-value of no edge between X^2 --> X^3 : 0.010000\n")
    assert est.CPC == {3: [0, 1, 2]}


def test_predict_needs_data_then_fits(scripted):
    est, _ = make(scripted, lambda x, y, z: 0.0)
    with pytest.raises(Exception, match="^please provide data$"):
        est.predict()
    result = est.predict(np.zeros((50, 3)))  # the constructor's data, as equal values
    assert result is est.pvalues_of_edges
    assert result == {0: {1: 0.0, 2: 0.0}, 1: {0: 0.0, 2: 0.0}, 2: {0: 0.0, 1: 0.0}}
    assert est.fit(None) is est and est.predict() is not result


# ------------------------------------------------------------------ a simulated system
def test_finds_the_lagged_parents_of_a_var(regression_tester, var_data):
    data, truth = var_data
    found = mmpcBase(data, regression_tester(), phase1_alpha=0.1).fit(data).predict()
    assert {j: {p for p, pv in parents.items() if pv < 0.01} for j, parents in found.items()} == truth


# ------------------------------------------------------------------ p-values the search cannot use
def test_a_nan_p_value_counts_as_no_evidence(scripted):
    # A tester that answers NaN for one candidate: that candidate is no parent, and the
    # test is listed and warned about like one that raised.
    est, _ = make(scripted, lambda x, y, z: float("nan") if x == 1 else 0.01, selected_variables=[2])
    with pytest.warns(RuntimeWarning, match="returned a NaN p-value and was skipped"):
        assert est.fit(None).predict() == {2: {0: 0.01}}
    assert est.skipped_tests_ == [(1, 2, [], "p-value is NaN")]
    assert est._pval(1, 2, [], 1) == 1.0 and est._assoc(1, 2, [], 0.2, 1) == 0


def test_a_sensor_gone_offline_does_not_become_the_parent(partial_correlation_tester):
    # Series 0 drives series 2; series 1 is NaN from row 100 on, and the tester's
    # p-values for it are NaN: the parent found is the true one.
    rng = np.random.default_rng(0)
    data = rng.normal(size=(500, 3))
    data[1:, 2] += 0.8 * data[:-1, 0]
    data[100:, 1] = np.nan
    model = mmpcBase(data, cond_ind_test=partial_correlation_tester(), selected_variables=[2])
    with pytest.warns(RuntimeWarning, match="NaN p-value"):
        edges = model.fit(data).predict()
    assert list(edges[2]) == [0] and edges[2][0] < 1e-6
    assert all(t[0] == 1 or 1 in t[2] for t in model.skipped_tests_)


@pytest.mark.parametrize("p", [-0.5, 1.5, -1e-9, float("inf"), "0.1", None, np.array([0.1, 0.2])])
def test_a_p_value_outside_0_1_is_refused_naming_the_test(scripted, p):
    est, _ = make(scripted, lambda x, y, z: p if x == 1 else 0.01, selected_variables=[2])
    with pytest.raises(ValueError) as err:
        est.fit(None)
    text = str(err.value)
    assert text.startswith(f"the conditional-independence test ScriptedTester returned {p!r} for X1 --> X2 given [] "
                           "(tau_max 1), which is not a p-value between 0 and 1")


@pytest.mark.parametrize("p", [0, 1, 0.0, 1.0, np.float32(0.5), np.float64(0.25)])
def test_p_values_in_0_1_are_taken_as_given(scripted, p):
    est, _ = make(scripted, lambda x, y, z: p)
    assert est._pval(0, 1, [], 1) is p


@pytest.mark.parametrize("p", [True, False, np.True_, np.False_, np.array([True])])
def test_a_truth_value_is_refused_not_read_as_a_p_value(scripted, p):
    # True passed for p = 1 and dropped the edge without a word
    est, _ = make(scripted, lambda x, y, z: p if x == 1 else 0.01, selected_variables=[2])
    with pytest.raises(ValueError, match=r"^the conditional-independence test ScriptedTester returned .* for X1 --> X2 "
                                         r"given \[\] \(tau_max 1\), which is not a p-value between 0 and 1"):
        est.fit(None)


def macro_growth():
    """Quarterly growth (log differences) of real GDP, consumption, investment and
    government spending of the US, 1959-2009 (statsmodels' bundled macro data)."""
    sm_data = pytest.importorskip("statsmodels.datasets.macrodata")
    frame = sm_data.load_pandas().data[["realgdp", "realcons", "realinv", "realgovt"]]
    return np.diff(np.log(frame.to_numpy()), axis=0)


@pytest.mark.parametrize("wrap", [lambda p: np.array([p]), lambda p: np.array(p), lambda p: np.array([[p]])],
                         ids=["one-value vector", "0-d array", "1x1 array"])
def test_a_one_value_array_is_read_as_its_number(regression_tester, wrap):
    # An array of one p-value was taken with numpy's DeprecationWarning and the result held arrays.
    data = macro_growth()

    class ArrayAnswers(regression_tester):
        def run_test(self, X, Y, Z, tau_max):
            return wrap(super().run_test(X, Y, Z, tau_max))

    plain = mmpcBase(data, regression_tester(), tau_max=2).fit(data).predict()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        wrapped = mmpcBase(data, ArrayAnswers(), tau_max=2).fit(data).predict()
    assert wrapped == plain and any(wrapped.values())
    assert all(type(p) is float for parents in wrapped.values() for p in parents.values())


def test_a_stuck_sensor_gets_no_parents(regression_tester):
    # A target of one value is explained by nothing: its tests are undecided (NaN), not
    # p = 0.0 from a ratio of two rounding errors, so it gets no parents.
    data = macro_growth()
    data[:, 3] = 0.004  # government spending "growth" stuck at one value
    model = mmpcBase(data, regression_tester(), tau_max=2, selected_variables=[2, 3])
    with pytest.warns(RuntimeWarning, match="returned NaN p-values and were skipped"):
        edges = model.fit(data).predict()
    assert edges[3] == {} and edges[2][1] < 1e-6  # consumption leads investment, as without the stuck column
    assert {(target, why) for _, target, _, why in model.skipped_tests_} == {(3, "p-value is NaN")}
