import gc
import logging
import os
import random
import re
from pathlib import Path

import numpy as np
import pytest

from velmora.deps.marlo_core.augmentors import AugmentorBase
from velmora.deps.marlo_core.data_model.streams import item_flow
from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow


class Counting:
    """A repeatable factory that counts its calls."""

    def __init__(self, items):
        self.items = items
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return iter(self.items)


class SubFlow(ItemFlow):
    pass


def items(stream):
    """One pass, without the counting pass that list() makes through __len__."""
    return [x for x in stream]


def write(path, data, mode="w", **kw):
    with open(path, mode, **kw) as f:
        f.write(data)
    return str(path)


# ---------------------------------------------------------------- core


def test_construction_and_pass_errors():
    with pytest.raises(TypeError, match="Data stream `generator_func` is not callable."):
        ItemFlow([1, 2])
    s = ItemFlow(lambda: 5)
    for action in (list, len, ItemFlow.peek, ItemFlow.eager):
        with pytest.raises(RuntimeError, match="`generator_func` did not return an iterable"):
            action(s)
    # a list is iterable but not an iterator: the host rejects it
    with pytest.raises(TypeError):
        iter(ItemFlow(lambda: [1, 2]))


def test_passes_call_the_factory_anew_and_len_caches():
    f = Counting([1, 2, 3])
    s = ItemFlow(f)
    assert f.calls == 0
    assert [x for x in s] == [1, 2, 3] and [x for x in s] == [1, 2, 3]
    assert f.calls == 2
    assert len(s) == 3 and len(s) == 3 and bool(s)
    assert f.calls == 3
    list(s)  # counted: list() no longer runs a counting pass
    assert f.calls == 4
    assert s.peek() == 1 and s.peek() == 1
    assert not ItemFlow.from_iterable([])
    with pytest.raises(IndexError, match="Cannot peek empty stream"):
        ItemFlow.from_iterable([]).peek()


def test_factory_arguments_and_attributes():
    s = ItemFlow(lambda a, b=0: iter(range(a, b)), 2, b=5)
    assert s.generator_args == (2,) and s.generator_kwargs == {"b": 5} and s._length is None
    assert list(s) == [2, 3, 4]


def test_eager_reads_a_one_shot_source_in_one_pass():
    gen = (i * i for i in range(5))
    e = ItemFlow.from_iterable(gen).eager()
    assert list(e) == [0, 1, 4, 9, 16] and list(e) == [0, 1, 4, 9, 16]
    assert len(e) == 5
    f = Counting([{"a": 1}])
    src = SubFlow(f)
    e = src.eager()
    assert f.calls == 1 and isinstance(e, SubFlow) and src._length == 1
    first = next(iter(e))
    first["a"] = 2
    assert next(iter(e)) == {"a": 2}  # the same item objects on every pass


def test_indexing_chain_add_or_and_classes():
    s = ItemFlow.from_iterable([(1, 10), (2, 20)])
    assert list(s[1]) == [10, 20] and list(s[0:1]) == [(1,), (2,)]
    bad = ItemFlow.from_iterable([1, 2])[0]
    with pytest.raises(TypeError):
        list(bad)
    assert list(ItemFlow.chain([1, 2], [3])) == [1, 2, 3]
    assert list(ItemFlow.chain()) == []
    t = ItemFlow.from_iterable([1])
    assert list(t + [4, 5]) == [1, 4, 5] and list(t + [4, 5]) == [1, 4, 5]
    with pytest.raises(TypeError):
        [4, 5] + t

    class Block:
        def stream(self, st):
            return ("seen", st)

    assert (t | Block()) == ("seen", t)
    with pytest.raises(AttributeError):
        t | object()
    sub = SubFlow.from_iterable([(1, 2)])
    assert type(sub) is SubFlow and type(sub[0]) is SubFlow
    assert type(sub + t) is ItemFlow and type(sub.chain(t)) is ItemFlow


# ---------------------------------------------------------------- sources


def test_from_iterable_by_reference():
    data = [1, 2]
    s = ItemFlow.from_iterable(data)
    data.append(3)
    assert list(s) == [1, 2, 3]
    g = ItemFlow.from_iterable(x for x in "ab")
    assert items(g) == ["a", "b"]
    assert list(ItemFlow.from_iterable({"k": 1})) == ["k"]
    assert list(ItemFlow.from_iterable(ItemFlow.from_iterable([7]))) == [7]
    with pytest.raises(TypeError, match="data"):
        ItemFlow.from_iterable(5)


def test_json_array(tmp_path):
    from decimal import Decimal

    p = write(tmp_path / "a.json", '[1, 2.5, "s", null, [1], {"b": 2, "a": 1}]')
    s = ItemFlow.from_json_array(p)
    items = list(s)
    assert items == [1, Decimal("2.5"), "s", None, [1], {"b": 2, "a": 1}]
    assert isinstance(items[1], Decimal) and list(items[5]) == ["b", "a"]
    assert list(s) == items
    assert list(ItemFlow.from_json_array(write(tmp_path / "e.json", "[]"))) == []
    assert list(ItemFlow.from_json_array(write(tmp_path / "w.json", " \n\t [7]"))) == [7]


@pytest.mark.parametrize("text", ['{"item": 3}', '  \n{"a": [1, 2]}', "4", '"text"', "null"])
def test_json_file_without_a_top_level_array_is_refused(tmp_path, text):
    s = ItemFlow.from_json_array(write(tmp_path / "o.json", text))
    with pytest.raises(ValueError, match="`.*o.json` does not hold an array at its top level"):
        list(s)


@pytest.mark.parametrize("content, said", [
    (b"", "is empty"),
    (b"\n\n  \t\r\n", "is empty but for blanks"),
    (b" " * 9000, "is empty but for blanks"),
    (b"\xef\xbb\xbf", "is empty"),
    (b"\xef\xbb\xbf\n", "is empty but for blanks"),
    (b"\x00" * 4096, r"holds no JSON text \(a NUL byte at byte 0\)"),
    (b" " * 5000 + b"\x00\n", r"holds no JSON text \(a NUL byte at byte 5000\)"),
    (b"\xef\xbb\xbf\n\x00", r"holds no JSON text \(a NUL byte at byte 4\)"),
], ids=["empty", "blank lines", "blanks past the first read", "a byte order mark", "a byte order mark and a line",
        "NUL bytes", "a NUL past the first read", "a byte order mark and a NUL"])
def test_json_file_without_any_text_is_said_to_be_empty(tmp_path, content, said):
    s = ItemFlow.from_json_array(write(tmp_path / "shift 3.json", content, mode="wb"))
    for _ in range(2):
        with pytest.raises(ValueError, match=f"^Invalid JSON object in `.*shift 3.json`: the file {said}: it holds "
                                             "no array") as err:
            list(s)
        assert "premature" not in str(err.value) and "record" not in str(err.value)
    assert list(ItemFlow.from_file(write(tmp_path / "kept.json", " [ ] "))) == []


def test_an_empty_file_of_a_json_collection_is_named_as_empty(tmp_path):
    write(tmp_path / "a.json", "[1, 2]")
    write(tmp_path / "b.json", "  \n")
    with pytest.raises(ValueError, match=f"`{re.escape(str(tmp_path / 'b.json'))}` is empty but for blanks: it holds "
                                         "no JSON value"):
        list(ItemFlow.from_json_collection(str(tmp_path)))


# ---------------------------------------------------------------- one-shot sources


def one_shot():
    return ItemFlow.from_iterable(x * 2 for x in [1, 2, 3])


def test_one_shot_source_gives_every_item_to_list_and_refuses_len():
    assert list(one_shot()) == [2, 4, 6]
    s = one_shot()
    with pytest.raises(TypeError, match="one-shot iterator"):
        len(s)
    assert list(s) == [2, 4, 6]  # the refused count read nothing
    assert list(one_shot().map(lambda x: x + 1)) == [3, 5, 7]  # also through derived streams
    with pytest.raises(TypeError, match="one-shot iterator"):
        len(one_shot().filter(lambda x: x > 2))


def test_peek_keeps_the_items_it_takes():
    s = one_shot()
    assert s.peek() == 2 and s.peek() == 2
    assert list(s) == [2, 4, 6]
    f = one_shot().filter(lambda x: x > 3)
    assert f.peek() == 4  # took 2 and 4 from the source: both are given again
    assert list(f) == [4, 6]
    m = one_shot()
    assert m.map(str).peek() == "2" and list(m) == [2, 4, 6]
    e = one_shot()
    assert e.peek() == 2 and list(e.eager()) == [2, 4, 6]


@pytest.mark.parametrize("first_pass", [list, items, lambda s: next(iter(s))])
def test_second_pass_over_a_spent_one_shot_source_raises(first_pass):
    s = one_shot()
    first_pass(s)
    with pytest.raises(RuntimeError, match="one-shot iterator that an earlier pass has already read"):
        list(s)
    with pytest.raises(RuntimeError, match="already read"):
        s.peek()


def test_iterators_are_one_shot_but_containers_and_streams_are_not(tmp_path):
    path = write(tmp_path / "lines.txt", "a\nb\n")
    with open(path) as f:
        s = ItemFlow.from_iterable(f)
        assert list(s) == ["a\n", "b\n"]
        with pytest.raises(RuntimeError):
            list(s)
    for data in ([1, 2], (1, 2), range(1, 3), ItemFlow.from_iterable([1, 2])):
        s = ItemFlow.from_iterable(data)
        assert len(s) == 2 and list(s) == [1, 2] and list(s) == [1, 2]


@pytest.mark.parametrize("text", ["[", "[1, 2, ", "[1, }"])
def test_json_array_invalid(tmp_path, text):
    p = write(tmp_path / "bad.json", text)
    with pytest.raises(ValueError, match="Invalid JSON object in `.*bad.json`") as ei:
        list(ItemFlow.from_json_array(p))
    import ijson

    assert isinstance(ei.value.__context__, ijson.JSONError)


def test_file_sources_refuse_missing_files(tmp_path):
    for build in (ItemFlow.from_json_array, ItemFlow.from_txt):
        with pytest.raises(FileNotFoundError):
            build(str(tmp_path / "nope"))
    with pytest.raises(FileNotFoundError, match="csv filename `.*` does not exist or is not a regular file."):
        ItemFlow.from_csv(str(tmp_path))


def test_csv(tmp_path):
    p = write(tmp_path / "a.csv", "a,b\n\nc\nx, y\n")
    s = ItemFlow.from_csv(p)
    assert list(s) == [["a", "b"], [], ["c"], ["x", " y"]]
    assert list(ItemFlow.from_csv(p, skipinitialspace=True))[-1] == ["x", "y"]
    assert list(ItemFlow.from_csv(p, skip=1))[0] == []
    assert list(ItemFlow.from_csv(p, skip=10)) == []
    assert list(ItemFlow.from_csv(p, skip=-2))[0] == ["a", "b"]
    semi = write(tmp_path / "s.csv", "a;b\n")
    s = ItemFlow.from_csv(semi, delimiter=";")
    assert list(s) == [["a", "b"]] and list(s) == [["a", "b"]]
    s = ItemFlow.from_csv(semi, nonsense=1)
    with pytest.raises(TypeError):
        list(s)
    assert list(ItemFlow.from_csv(write(tmp_path / "e.csv", ""))) == []


def test_csv_keeps_line_breaks_inside_quoted_fields(tmp_path):
    p = write(tmp_path / "q.csv", 'a,"x\r\ny"\r\nb,c\r\n', newline="")
    assert list(ItemFlow.from_csv(p)) == [["a", "x\r\ny"], ["b", "c"]]


def test_txt(tmp_path):
    p = write(tmp_path / "t.txt", b"x\r\ny\rz", mode="wb")
    assert list(ItemFlow.from_txt(p)) == ["x", "y", "z"]
    assert list(ItemFlow.from_txt(write(tmp_path / "u.txt", "x\n\n"))) == ["x", ""]
    assert list(ItemFlow.from_txt(write(tmp_path / "v.txt", "  x  \n"))) == ["  x  "]
    bom = write(tmp_path / "b.txt", b"\xef\xbb\xbfhi\n", mode="wb")
    assert list(ItemFlow.from_txt(bom)) == ["\ufeffhi"]


def test_abandoned_pass_closes_its_file(tmp_path, monkeypatch):
    import builtins

    opened = []
    real_open = builtins.open

    def spy(*a, **kw):
        f = real_open(*a, **kw)
        opened.append(f)
        return f

    p = write(tmp_path / "t.txt", "a\nb\nc\n")
    s = ItemFlow.from_txt(p)
    monkeypatch.setattr(builtins, "open", spy)
    it = iter(s)
    assert next(it) == "a"
    it.close()
    assert opened[-1].closed
    it = iter(s)
    next(it)
    del it
    gc.collect()
    assert opened[-1].closed and next(iter(s)) == "a"
    monkeypatch.undo()


def test_file_deleted_after_building(tmp_path):
    p = write(tmp_path / "t.txt", "a\n")
    s = ItemFlow.from_txt(p)
    os.remove(p)
    with pytest.raises(FileNotFoundError):
        list(s)


# ---------------------------------------------------------------- dispatch and collections


@pytest.mark.parametrize(
    "name, content, expected",
    [
        ("data.JSON", "[1, 2]", [1, 2]),
        ("rows.Csv", "a,b\n", [["a", "b"]]),
        ("rows.csv.gz", "a,b\n", ["a,b"]),
        ("README", "a,b\n", ["a,b"]),
        (".json", "[1]", ["[1]"]),
        ("data.jsonl", "[1]", ["[1]"]),
    ],
)
def test_from_file_dispatch(tmp_path, name, content, expected):
    p = write(tmp_path / name, content)
    s = SubFlow.from_file(p)
    assert type(s) is ItemFlow and list(s) == expected


def test_from_file_takes_only_exact_str(tmp_path):
    p = write(tmp_path / "a.txt", "x\n")
    import pathlib

    class S(str):
        pass

    for bad in (pathlib.Path(p), S(p)):
        with pytest.raises(TypeError, match="filename"):
            ItemFlow.from_file(bad)
    with pytest.raises(TypeError):
        ItemFlow.from_file(None)


def test_collections(tmp_path):
    write(tmp_path / "a.txt", "alpha\nbeta")
    write(tmp_path / "b.TXT", "no")
    write(tmp_path / ".c.txt", "hidden")
    write(tmp_path / "d.json", '{"k": [1]}')
    (tmp_path / "e").mkdir()
    write(tmp_path / "e" / "f.txt", "deep")
    s = SubFlow.from_txt_collection(str(tmp_path))
    assert type(s) is SubFlow and list(s) == ["alpha\nbeta"]
    assert list(ItemFlow.from_json_collection(str(tmp_path))) == [{"k": [1]}]
    write(tmp_path / "g.txt", "new")
    assert sorted(s) == ["alpha\nbeta", "new"]
    (tmp_path / "x.txt").mkdir()
    with pytest.raises(IsADirectoryError):
        list(s)
    with pytest.raises(FileNotFoundError, match="Could not find text collection directory `.*nope`"):
        ItemFlow.from_json_collection(str(tmp_path / "nope"))
    with pytest.raises(NotADirectoryError, match="Text collection path `.*a.txt` is not a directory"):
        ItemFlow.from_txt_collection(str(tmp_path / "a.txt"))
    with pytest.raises(TypeError):
        list(ItemFlow.from_txt_collection(str(tmp_path), 5))


# ---------------------------------------------------------------- map, filter, flatten, zip


def test_map_and_filter():
    calls = []

    def f(x, a, k=0):
        calls.append(x)
        return x * a + k

    s = SubFlow.from_iterable([1, 2, 3])
    m = s.map(f, 10, k=2)
    assert calls == [] and type(m) is SubFlow
    assert items(m) == [12, 22, 32] and items(m) == [12, 22, 32] and len(calls) == 6
    values = [0, 1, "", "a", None, [], [0], False]
    assert list(ItemFlow.from_iterable(values).filter()) == [1, "a", [0]]
    assert list(s.filter(lambda x: x % 2)) == [1, 3]
    for bad in (None, 5):
        with pytest.raises(ValueError, match="filter function is not callable"):
            s.filter(bad)
    m = s.map(5)
    with pytest.raises(TypeError):
        list(m)
    assert list(ItemFlow.from_iterable([]).map(5)) == []


def test_flatten():
    assert list(ItemFlow.from_iterable([[1, 2], [], [3]]).flatten()) == [1, 2, 3]
    assert list(ItemFlow.from_iterable(["ab", "c"]).flatten()) == ["a", "b", "c"]
    assert list(ItemFlow.from_iterable([[[1]]]).flatten()) == [[1]]
    inner = ItemFlow.from_iterable([1, 2])
    f = SubFlow.from_iterable([inner, inner]).flatten()
    assert type(f) is ItemFlow and list(f) == [1, 2, 1, 2]
    with pytest.raises(TypeError):
        list(ItemFlow.from_iterable([1, [2]]).flatten())


def test_zip():
    a = ItemFlow.from_iterable([1, 2])
    b = ItemFlow.from_iterable(["x", "y"])
    assert list(a.zip(b)) == [(1, "x"), (2, "y")]
    assert list(ItemFlow.zip(a)) == [(1,), (2,)] == list(a.zip())
    assert list(a.zip(a)) == [(1, 1), (2, 2)]
    assert list(ItemFlow.zip()) == []
    it = iter(a.zip(ItemFlow.from_iterable([1, 2, 3])))
    assert next(it) == (1, 1) and next(it) == (2, 2)
    with pytest.raises(ValueError, match="Failed to zip data streams with different lengths."):
        next(it)
    with pytest.raises(ValueError, match="different lengths"):
        list(ItemFlow.from_iterable([]).zip(b))
    assert list(ItemFlow.from_iterable([]).zip(ItemFlow.from_iterable([]))) == []
    with pytest.raises(TypeError):
        a.zip(b, k=1)
    with pytest.raises(TypeError):
        a.zip([1, 2])


def test_zip_of_numpy_arrays_and_objects_equal_to_everything():
    class EqualsAll:
        def __eq__(self, other):
            return True

    arrays = ItemFlow.from_iterable([np.arange(3), np.ones(2)])
    out = list(arrays.zip(arrays))
    assert len(out) == 2 and np.array_equal(out[0][1], np.arange(3))
    odd = ItemFlow.from_iterable([EqualsAll(), EqualsAll()])
    assert len(list(odd.zip(odd))) == 2


# ---------------------------------------------------------------- split and shuffle


def test_train_test_split_is_complementary_and_repeatable():
    src = SubFlow.from_iterable(range(200))
    train, test = src.train_test_split(0.3, seed=7)
    assert type(train) is SubFlow and type(test) is SubFlow
    tr, te = list(train), list(test)
    assert sorted(tr + te) == list(range(200)) and tr == sorted(tr) and te == sorted(te)
    assert list(train) == tr and list(test) == te
    assert (list(src.train_test_split(0.3, seed=7)[1])) == te
    state = random.getstate()
    list(train)
    assert random.getstate() == state  # passes leave the global generator alone
    train, test = src.train_test_split(1.0)
    assert list(train) == [] and len(test) == 200
    random.seed(3)
    a = src.train_test_split()
    random.seed(3)
    b = src.train_test_split()
    assert list(a[1]) == list(b[1])


@pytest.mark.parametrize("bad", [-0.1, 1.5, float("nan")])
def test_train_test_split_range_is_checked_with_a_code(bad):
    with pytest.raises(ValueError, match="test_split") as ei:
        ItemFlow.from_iterable([1]).train_test_split(bad)
    assert ei.value.error_code.startswith("<MCL")


def test_shuffle():
    src = SubFlow.from_iterable(range(50))
    s = src.shuffle(8, seed=4)
    first = list(s)
    assert type(s) is SubFlow and sorted(first) == list(range(50)) and first != list(range(50))
    assert list(s) == first
    # no item comes out more than buffer_size - 1 places early
    assert all(pos >= item - 7 for pos, item in enumerate(first))
    assert list(src.shuffle(1, seed=2)) == list(range(50))
    full = ItemFlow.from_iterable(range(10))
    uncounted = list(full.shuffle(10, seed=9))
    len(full)
    assert list(full.shuffle(10, seed=9)) == uncounted  # bulk read gives the same order
    assert list(ItemFlow.from_iterable([]).shuffle(3)) == []


@pytest.mark.parametrize("as_seed", [np.int32, np.int64, np.uint16, np.array])
def test_shuffle_and_split_take_a_numpy_integer_seed_as_the_int(as_seed):
    src = ItemFlow.from_iterable(range(41))
    assert list(src.shuffle(6, seed=as_seed(13))) == list(src.shuffle(6, seed=13))
    counted = ItemFlow.from_iterable(list(range(9)))
    assert list(counted.shuffle(20, seed=as_seed(5))) == list(counted.shuffle(20, seed=5))
    train, test = src.train_test_split(0.4, seed=as_seed(21))
    int_train, int_test = src.train_test_split(0.4, seed=21)
    assert (list(train), list(test)) == (list(int_train), list(int_test))


@pytest.mark.parametrize("size, exc, text", [(0, ValueError, "Buffer size must be an int > 0"),
                                             (-3, ValueError, "Buffer size must be an int > 0"),
                                             (2.5, TypeError, "buffer_size")])
def test_shuffle_checks(size, exc, text):
    with pytest.raises(exc, match=text):
        ItemFlow.from_iterable([1]).shuffle(size)


# ---------------------------------------------------------------- augmentation


class Suffix(AugmentorBase):
    def __init__(self, none_for=()):
        self.count = 0
        self.resets = 0
        self.none_for = none_for
        self.produces_none = bool(none_for)

    def augment(self, value):
        if value in self.none_for:
            return None
        self.count += 1
        return f"{value}{self.count}"

    def reset(self):
        self.count = 0
        self.resets += 1


def test_augment_cycles():
    aug = Suffix()
    s = SubFlow.from_iterable(["a", "b"]).augment(aug, 2)
    assert type(s) is ItemFlow
    assert items(s) == ["a", "b", "a1", "b2", "a3", "b4"]
    assert aug.resets == 1 and items(s) == ["a", "b", "a1", "b2", "a3", "b4"]
    post = ItemFlow.from_iterable(["a", "b"]).augment(Suffix(), 1, post_augment_func=str.upper)
    assert list(post) == ["A", "B", "A1", "B2"]
    skip = Suffix(none_for=("b",))
    s = ItemFlow.from_iterable(["a", "b"]).augment(skip, 1)
    assert list(s) == ["a", "b", "a1"] and len(s) == 3


def test_augment_index_and_negative_index():
    s = ItemFlow.from_iterable([["x", "y"]]).augment(Suffix(), 1, augment_index=1)
    assert list(s) == [("x", "y"), ("x", "y1")]
    s = ItemFlow.from_iterable([("x", "y", "z")]).augment(Suffix(), 1, augment_index=-1)
    assert list(s) == [("x", "y", "z"), ("x", "y", "z1")]
    for idx in (2, -3):
        s = ItemFlow.from_iterable([("x", "y")]).augment(Suffix(), 1, augment_index=idx)
        with pytest.raises(IndexError, match="augment_index is out of bounds of obj in stream"):
            list(s)


@pytest.mark.parametrize(
    "src, kwargs, exc, text",
    [
        (["a"], dict(aug_cycles=0), ValueError, "Augmentation cycles must be an int > 0"),
        (["a"], dict(aug_cycles=2.0), TypeError, "aug_cycles"),
        (["a"], dict(aug_cycles=1, enforce_determinism=1), TypeError, "enforce_determinism"),
        (["a"], dict(aug_cycles=1, post_augment_func=5), TypeError, "Post augmentation operation is not callable"),
        ([], dict(aug_cycles=1), IndexError, "Cannot peek empty stream"),
        ([{"a": 1}], dict(aug_cycles=1, augment_index=0), ValueError,
         "augment_index cannot be used unless stream contains lists/tuples"),
        ([("a",)], dict(aug_cycles=1), ValueError, "augment_index must be given to augment a stream of lists/tuples"),
        ([("a",)], dict(aug_cycles=1, augment_index="0"), TypeError, "augment_index"),
    ],
)
def test_augment_call_checks(src, kwargs, exc, text):
    with pytest.raises(exc, match=text):
        ItemFlow.from_iterable(src).augment(Suffix(), **kwargs)


def test_augment_refuses_other_augmentors_and_unexpected_none():
    with pytest.raises(TypeError, match="augmentor"):
        ItemFlow.from_iterable(["a"]).augment(object(), 1)
    s = ItemFlow.from_iterable(["a", None]).augment(Suffix(), 1)
    with pytest.raises(ValueError, match=r"Augmentor produced \[None\] unexpectedly"):
        list(s)


def test_abandoned_augment_pass_does_not_reset():
    aug = Suffix()
    s = ItemFlow.from_iterable(["a"]).augment(aug, 1)
    s.peek()
    assert aug.resets == 0


# ---------------------------------------------------------------- services


def test_file_sources_log_on_the_stream_channel(tmp_path, caplog):
    p = write(tmp_path / "a.json", "[1, 2]")
    with caplog.at_level(1, logger="velmora.ITMFLOW"):
        items(ItemFlow.from_file(p))
    texts = [r.getMessage() for r in caplog.records]
    assert texts == [f"Detected .json extension, loading {p} as a json file", f"Loading JSON array file: {p}",
                     "Loading object index 0", "Loading object index 1"]
    assert {r.levelname for r in caplog.records} == {"DEBUG2"}


def test_error_codes_are_distinct_and_well_formed():
    import re

    from velmora.deps.marlo_core.toolkit.errors import error_handler

    codes = list(error_handler.ERROR_CODES.values())
    assert len(codes) == len(set(codes))
    assert all(re.fullmatch(r"<[A-Z]{3}\d{8}E>", c) for c in codes)
    assert item_flow.log is item_flow.alog.use_channel("ITMFLOW")


# ---------------------------------------------------------------- every operation on every source


def _make_source(kind, tmp_path):
    """A stream over the numbers 0..5 from each kind of source, and a converter to int."""
    values = list(range(6))
    if kind == "iterable":
        return ItemFlow.from_iterable(values), int
    if kind == "json":
        return ItemFlow.from_json_array(write(tmp_path / "v.json", str(values))), int
    if kind == "csv":
        return ItemFlow.from_csv(write(tmp_path / "v.csv", "".join(f"{v},x\n" for v in values))), lambda r: int(r[0])
    if kind == "txt":
        return ItemFlow.from_txt(write(tmp_path / "v.txt", "".join(f"{v}\n" for v in values))), int
    folder = tmp_path / "dir"
    folder.mkdir()
    for v in values:
        write(folder / f"{v}.json", str(v))
    return ItemFlow.from_json_collection(str(folder)), int


OPERATIONS = {
    "map": lambda s, f: s.map(f),
    "filter": lambda s, f: s.filter(lambda x: f(x) % 2).map(f),
    "flatten": lambda s, f: s.map(lambda x: [f(x), f(x)]).flatten(),
    "zip": lambda s, f: s.map(f).zip(s.map(f)),
    "index": lambda s, f: s.map(lambda x: (f(x), -f(x)))[1],
    "split_train": lambda s, f: s.map(f).train_test_split(0.5, seed=3)[0],
    "split_test": lambda s, f: s.map(f).train_test_split(0.5, seed=3)[1],
    "shuffle": lambda s, f: s.map(f).shuffle(3, seed=1),
    "chain": lambda s, f: s.map(f) + s.map(f),
    "augment": lambda s, f: s.map(f).augment(Suffix(), 1),
    "eager": lambda s, f: s.map(f).eager(),
}


@pytest.mark.parametrize("kind", ["iterable", "json", "csv", "txt", "directory"])
@pytest.mark.parametrize("op", sorted(OPERATIONS))
def test_operations_are_lazy_and_repeatable_on_every_source(tmp_path, kind, op):
    src, conv = _make_source(kind, tmp_path)
    reads = []
    watched = src.map(lambda x: reads.append(1) or x)
    derived = OPERATIONS[op](watched, conv)
    if op == "augment":
        assert len(reads) == 1  # the call peeks at the first item only
    elif op == "eager":
        assert len(reads) == 6  # one pass, no counting pass
    else:
        assert reads == []
    first, second = items(derived), items(derived)
    assert first == second and len(first) > 0
    expected = {
        "map": list(range(6)),
        "filter": [1, 3, 5],
        "flatten": [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5],
        "zip": [(i, i) for i in range(6)],
        "index": [0, -1, -2, -3, -4, -5],
        "chain": list(range(6)) * 2,
        "augment": list(range(6)) + [f"{i}{i + 1}" for i in range(6)],
        "eager": list(range(6)),
    }
    if op in expected:
        if kind == "directory" and op == "augment":  # suffixes follow the listing order
            assert sorted(first[:6]) == list(range(6)) and len(first) == 12
        elif kind == "directory":  # a directory lists its files in no set order
            assert sorted(first, key=str) == sorted(expected[op], key=str)
        else:
            assert first == expected[op]
    elif op == "shuffle":
        assert sorted(first) == list(range(6))
    else:
        other = items(OPERATIONS["split_test" if op == "split_train" else "split_train"](src, conv))
        assert sorted(first + other) == list(range(6))


# ------------------------------------------------------------------ where a broken record is
def one_per_line(records, broken, tail="\n]"):
    return "[\n" + ",\n".join([*records, broken]) + tail


@pytest.mark.parametrize("before, broken, tail", [
    # plain records, one per line
    ([f'{{"a": {i}}}' for i in range(1000)], '{"a": x}', "\n]"),
    # strings holding brackets, braces, commas and escaped quotes, and nested values
    (['{"s": "]}, [{\\" ,"}', '[1, [2, {"t": "]"}]]', '"\\\\"', '{"u": "\u00e9\u20ac"}'], '{"b": tru}', "\n]"),
    # a record cut off by the end of the file
    (['1', '2'], '{"c": [1', ""),
])
def test_a_broken_record_is_named_by_number_line_and_byte(tmp_path, before, broken, tail):
    text = one_per_line(before, broken, tail)
    p = tmp_path / "records.json"
    p.write_bytes(text.encode("utf8"))
    got = []
    with pytest.raises(ValueError) as err:
        for item in ItemFlow.from_json_array(p):
            got.append(item)
    assert len(got) == len(before)
    data = text.encode("utf8")
    offset = data.rindex(broken.encode("utf8"))
    line = data[:offset].count(b"\n") + 1
    n = len(before)
    assert str(err.value).startswith(
        f"Invalid JSON object in `{p}`: record {n + 1} of the array (index {n}), starting at line {line}, "
        f"column 1 (byte offset {offset}), cannot be read: ")


@pytest.mark.parametrize("text, place", [
    ("[1, 2", "after record 2 of the array, up to line 1, column 6 (byte offset 5)"),
    ("[1,\n2]\n]", "after the array, at line 3, column 1 (byte offset 7)"),
    ("[1, 2]\n\n\nx", "after the array, at line 4, column 1 (byte offset 9)"),
    ("[]  \n  {}", "after the array, at line 2, column 3 (byte offset 7)"),
    ("[1, 2,]", "after record 2 of the array, up to line 1, column 8 (byte offset 7)"),
    ("\n[", "after record 0 of the array, up to line 2, column 2 (byte offset 2)"),
])
def test_a_break_after_the_last_record_is_placed(tmp_path, text, place):
    p = write(tmp_path / "cut.json", text)
    with pytest.raises(ValueError) as err:
        list(ItemFlow.from_json_array(p))
    assert str(err.value).startswith(f"Invalid JSON object in `{p}`: the text {place}, cannot be read: ")


def json_column(text, char_index):
    # Python's json module counts a column in characters from the line's start, 1-based.
    return char_index - text.rfind("\n", 0, char_index)


@pytest.mark.parametrize("first", ['{"a": "\u00e9\u20ac\U0001F600"}', '"\u65e5\u672c\u8a9e"', '{"k\u00f6": [1, "\u00df"]}'])
@pytest.mark.parametrize("mark", [b"", b"\xef\xbb\xbf"])
def test_a_broken_record_after_wide_characters_is_placed_in_characters(tmp_path, first, mark):
    # Columns count characters, as Python's json and editors do, and the byte offset
    # counts bytes from the file's start; a byte order mark before the array is read past
    # (as utf-8-sig decoding does) and takes no column.
    text = f"[{first}, {{\"b\": x}}]"
    p = tmp_path / "wide.json"
    p.write_bytes(mark + text.encode("utf8"))
    got = []
    with pytest.raises(ValueError) as err:
        for item in ItemFlow.from_json_array(p):
            got.append(item)
    assert len(got) == 1
    start = text.index('{"b"')
    offset = len(mark) + len(text[:start].encode("utf8"))
    assert f"record 2 of the array (index 1), starting at line 1, column {json_column(text, start)} " \
           f"(byte offset {offset}), cannot be read: " in str(err.value)


def test_a_byte_order_mark_before_the_array_is_read_past(tmp_path):
    p = tmp_path / "marked.json"
    p.write_bytes(b"\xef\xbb\xbf" + b'[{"a": 1}, 2.5]')
    assert list(ItemFlow.from_json_array(p)) == [{"a": 1}, __import__("decimal").Decimal("2.5")]


def test_a_caught_stream_error_writes_nothing_on_stderr(tmp_path):
    # Without logging set up, the error record goes nowhere; set up, it is there.
    import subprocess
    import sys

    p = write(tmp_path / "bad.json", "[1, 2, x]")
    code = (f"from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow\n"
            f"try:\n    list(ItemFlow.from_json_array({str(p)!r}))\nexcept ValueError as e:\n    print(e)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    quiet = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert quiet.returncode == 0 and quiet.stderr == "" and "record 3 of the array" in quiet.stdout
    logged = subprocess.run([sys.executable, "-c", "import logging; logging.basicConfig()\n" + code],
                            capture_output=True, text=True, env=env)
    assert "ValueError: Invalid JSON object in" in logged.stderr and "velmora.ITMFLOW" in logged.stderr


# ------------------------------------------------------------------ which file a pass could not read
REAL_CSV = Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"


def real_records():
    """The hours and counts of a real hourly series, as JSON records."""
    rows = [line.split(",") for line in REAL_CSV.read_text().splitlines()[1:]]
    return [{"hour": int(h), "value": int(v), "part": p} for h, v, p in rows]


def damaged(data, line, column, bad):
    """`data` (bytes) with the bytes `bad` put before column `column` of line `line` (1-based);
    gives the damaged bytes and the byte offset of `bad`."""
    lines = data.splitlines(keepends=True)
    offset = sum(len(x) for x in lines[: line - 1]) + column - 1
    return data[:offset] + bad + data[offset:], offset


@pytest.mark.parametrize("bad, line, column", [
    (b"\xe9", 700, 4),  # a Latin-1 letter far past the decoder's first chunk
    (b"\xc0\xaf", 2, 1),  # an overlong form
    (b"\xed\xa0\x80", 350, 2),  # a surrogate
    (b"\xe2\x82", 1, 5),  # a sequence broken off by the next character
])
@pytest.mark.parametrize("source", ["txt", "csv", "txt_collection"])
def test_a_text_that_is_not_utf8_is_named_with_the_place_of_its_first_bad_byte(tmp_path, source, bad, line, column):
    data, offset = damaged(REAL_CSV.read_bytes(), line, column, bad)
    path = tmp_path / "counts.txt"
    path.write_bytes(data)
    if source == "txt_collection":
        for name in ("a", "z"):
            (tmp_path / f"{name}.txt").write_bytes(REAL_CSV.read_bytes())
        stream = ItemFlow.from_txt_collection(str(tmp_path))
    else:
        stream = ItemFlow.from_txt(str(path)) if source == "txt" else ItemFlow.from_csv(str(path))
    with pytest.raises(UnicodeDecodeError) as err:
        for _ in stream:
            pass
    assert err.value.filename == str(path)
    note = " ".join(err.value.__notes__)
    assert f"reading `{path}`" in note
    assert f"first byte that is not UTF-8 is at line {line}, column {column} (byte offset {offset})" in note
    if source == "txt_collection":
        assert f"of the collection `{tmp_path}`" in note
    assert path.read_bytes() == data


def test_a_text_cut_inside_a_character_is_named_at_that_character(tmp_path):
    data = REAL_CSV.read_bytes() + b"\xe2\x82"
    path = write(tmp_path / "cut.txt", data, mode="wb")
    with pytest.raises(UnicodeDecodeError) as err:
        list(ItemFlow.from_txt(path))
    line = data.count(b"\n") + 1
    assert f"is at line {line}, column 1 (byte offset {len(data) - 2})" in err.value.__notes__[0]


@pytest.mark.parametrize("name, content, error", [
    ("broken.json", lambda text: text.replace('"value"', 'value"', 1), "JSONDecodeError"),
    ("latin.json", lambda text: text.replace('"train"', '"tr\u00e4in"', 1).encode("latin-1"), "UnicodeDecodeError"),
    ("cut.json", lambda text: text[: len(text) // 2], "JSONDecodeError"),
    ("empty.json", lambda text: "", "JSONDecodeError"),
])
def test_a_damaged_file_of_a_json_collection_is_named(tmp_path, name, content, error):
    import json

    text = json.dumps(real_records())
    for i in range(3):
        write(tmp_path / f"part{i}.json", text)
    bad = content(text)
    write(tmp_path / name, bad, mode="wb" if isinstance(bad, bytes) else "w")
    stream = ItemFlow.from_json_collection(str(tmp_path))
    for _ in range(2):  # the stream is unharmed: the next pass meets the same file again
        with pytest.raises(Exception) as err:
            list(iter(stream))
        assert type(err.value).__name__ == error
        assert err.value.filename == str(tmp_path / name)
        assert any(f"reading `{tmp_path / name}`, file " in n and f"of the collection `{tmp_path}`" in n
                   for n in err.value.__notes__)


@pytest.mark.parametrize("build", [ItemFlow.from_txt_collection, ItemFlow.from_json_collection])
@pytest.mark.parametrize("extension", [".txt", ".json", "..json"])
def test_an_extension_given_with_its_dot_is_refused_not_matched_to_nothing(tmp_path, build, extension):
    write(tmp_path / "a.txt", '"alpha"')
    write(tmp_path / "a.json", '"alpha"')
    with pytest.raises(ValueError, match=f"The extension `{re.escape(extension)}` of a text collection begins with "
                                         f"a dot: give it without its dot, as `{extension.lstrip('.')}`"):
        build(str(tmp_path), extension)
    assert len(list(build(str(tmp_path), extension.lstrip(".")))) == 1  # without the dot: the one file


@pytest.mark.parametrize("build, name", [(ItemFlow.from_txt_collection, "b.txt"),
                                         (ItemFlow.from_json_collection, "b.json")])
def test_a_named_pipe_among_the_files_of_a_collection_is_refused_not_waited_on(tmp_path, named_pipe, build, name):
    write(tmp_path / "a.txt", '"alpha"')
    write(tmp_path / "a.json", '"alpha"')
    named_pipe(tmp_path / name)
    stream = iter(build(str(tmp_path)))
    items = []
    with pytest.raises(FileNotFoundError, match=f"File `{re.escape(str(tmp_path / name))}` is not a regular file "
                                                r"\(a named pipe\)") as err:
        for item in stream:
            items.append(item)
    assert items in ([], ["alpha"])  # the listing's order
    assert any(f"reading `{tmp_path / name}`, file " in n for n in err.value.__notes__)
    assert str(err.value).startswith("File `")  # its own text, not "[Errno None] None: ..."


@pytest.mark.parametrize("source", ["json", "csv", "txt"])
def test_a_named_pipe_given_for_a_file_source_is_refused(tmp_path, named_pipe, source):
    path = str(named_pipe(tmp_path / f"p.{source}"))
    with pytest.raises(FileNotFoundError, match="is not a regular file"):
        list(ItemFlow.from_file(path))


def test_an_entry_of_a_collection_that_cannot_be_read_keeps_its_own_file_name(tmp_path):
    write(tmp_path / "a.txt", "alpha")
    (tmp_path / "x.txt").mkdir()
    with pytest.raises(IsADirectoryError) as err:
        list(ItemFlow.from_txt_collection(str(tmp_path)))
    assert err.value.filename == str(tmp_path / "x.txt")
    assert f"reading `{tmp_path / 'x.txt'}`" in err.value.__notes__[0]


# ------------------------------------------------------------------ how deep JSON may nest
LIMIT = 512  # levels of arrays and objects, the top-level array counted


def nested(levels, kind="list"):
    """A value of `levels` nested arrays (or objects) around 1."""
    if kind == "list":
        return "[" * levels + "1" + "]" * levels
    return '{"a": ' * levels + "1" + "}" * levels


@pytest.mark.parametrize("kind", ["list", "object"])
@pytest.mark.parametrize("mark", [b"", b"\xef\xbb\xbf"])
@pytest.mark.parametrize("before", [0, 3, 2000])
def test_json_nested_past_the_limit_is_refused_naming_the_record_and_the_bracket(tmp_path, kind, mark, before):
    import json

    records = [json.dumps(r) for r in real_records()[:before]]
    if before:  # strings full of brackets before it do not count
        records.insert(0, json.dumps("[" * 3 * LIMIT + "\\\"{" * LIMIT))
    deep = nested(LIMIT, kind)  # inside the array: one level too many
    text = "[\n" + ",\n".join([*records, deep, nested(3)]) + "\n]"
    path = tmp_path / "deep.json"
    path.write_bytes(mark + text.encode())
    got = []
    with pytest.raises(ValueError) as err:
        for item in ItemFlow.from_json_array(path):
            got.append(item)
    assert len(got) == len(records)
    start = text.index(deep)
    bracket = start + (LIMIT - 1) * (len('{"a": ') if kind == "object" else 1)
    line = text.count("\n", 0, bracket) + 1
    column = bracket - text.rfind("\n", 0, bracket)
    n = len(records)
    assert str(err.value) == (
        f"Invalid JSON object in `{path}`: record {n + 1} of the array (index {n}) nests arrays and objects "
        f"deeper than {LIMIT} levels, the most that a stream reads (the array itself is level 1): the bracket at "
        f"line {line}, column {column} (byte offset {len(mark) + bracket}) opens level {LIMIT + 1}")


@pytest.mark.parametrize("text", [
    "[" + nested(LIMIT - 1) + "]",
    "[" + nested(LIMIT - 1, "object") + ", " + nested(LIMIT - 1) + "]",
    '["' + "[" * 100000 + '", "\\\\", ' + nested(LIMIT - 1) + "]",
])
def test_json_nested_up_to_the_limit_is_read(tmp_path, text):
    import json

    path = write(tmp_path / "ok.json", text)
    assert items(ItemFlow.from_json_array(path)) == json.loads(text)


@pytest.mark.parametrize("levels", [LIMIT, 100000])
def test_json_nested_past_the_limit_is_refused_in_a_collection(tmp_path, levels):
    write(tmp_path / "a.json", "[" + nested(LIMIT - 2) + "]")
    write(tmp_path / "deep.json", '{"k": ' + nested(levels) + "}")
    with pytest.raises(__import__("json").JSONDecodeError) as err:
        list(ItemFlow.from_json_collection(str(tmp_path)))
    assert err.value.filename == str(tmp_path / "deep.json")
    assert err.value.pos == len('{"k": ') + LIMIT - 1
    assert f"deeper than {LIMIT} levels" in str(err.value)


MEMORY_GUARD = r"""
import resource, sys
from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
# far above what a pass needs, far below what an unbounded one takes
resource.setrlimit(resource.RLIMIT_AS, (size + (400 << 20), resource.RLIM_INFINITY))
try:
    for _ in ItemFlow.from_json_array(sys.argv[1]):
        pass
except ValueError as e:
    print(e)
"""


def test_a_small_deeply_nested_json_file_is_refused_within_bounded_memory(tmp_path):
    import subprocess
    import sys

    path = write(tmp_path / "deep.json", "[" + nested(100000) + "]")  # 200 KB
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    run = subprocess.run([sys.executable, "-c", MEMORY_GUARD, path], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    assert f"deeper than {LIMIT} levels" in run.stdout and "record 1 of the array" in run.stdout


@pytest.mark.parametrize("shift", [-1, 0, 1])
def test_json_nested_past_the_limit_at_the_edge_of_a_read_is_refused_as_too_deep(tmp_path, shift):
    # the parser reads 64 KiB at a time: the bracket past the limit opens a read, or ends one
    prefix = '["' + "x" * (65536 - 511 - 5 + shift) + '", '
    text = prefix + nested(LIMIT) + "]"
    path = write(tmp_path / "edge.json", text)
    got = []
    with pytest.raises(ValueError, match=r"record 2 of the array \(index 1\) nests arrays and objects deeper") as err:
        for item in ItemFlow.from_json_array(path):
            got.append(item)
    assert f"(byte offset {65536 + shift}) opens level {LIMIT + 1}" in str(err.value)
    assert len(got) == 1


@pytest.mark.parametrize("skip", [0, 1])
@pytest.mark.parametrize("damage, options", [
    (lambda line: line.replace(",", ',"x"y,', 1), {"strict": True}),  # text after a closing quote
    (lambda line: line.replace(",", "," + "9" * 200000 + ",", 1), {}),  # a field past the reader's limit
])
def test_a_csv_record_the_reader_refuses_is_named_by_file_and_line(tmp_path, skip, damage, options):
    import csv

    lines = REAL_CSV.read_text().splitlines(keepends=True)
    lines[299] = damage(lines[299])
    path = write(tmp_path / "counts.csv", "".join(lines))
    got = []
    with pytest.raises(csv.Error) as err:
        for row in ItemFlow.from_csv(path, skip=skip, **options):
            got.append(row)
    assert len(got) == 299 - skip
    assert err.value.filename == path
    assert err.value.__notes__ == [f"reading `{path}`, the record that ends at line 300"]


# ------------------------------------------------------------------ a refused file is closed at once
def open_descriptors(path):
    """The descriptors of this process open on `path`."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                found.append(fd)
        except OSError:
            pass
    return found


def _records_text(n=40):
    import json

    return [json.dumps(r) for r in real_records()[:n]]


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="reads /proc/self/fd")
@pytest.mark.parametrize("name, text, read, error", [
    ("deep.json", lambda: "[" + ",".join([*_records_text(), nested(LIMIT)]) + "]", ItemFlow.from_json_array,
     ValueError),
    ("broken.json", lambda: "[" + ",".join(_records_text()) + ", {oops}]", ItemFlow.from_json_array, ValueError),
    ("object.json", lambda: '{"records": [' + ",".join(_records_text()) + "]}", ItemFlow.from_json_array, ValueError),
    ("bad.txt", lambda: "\n".join(_records_text()).encode() + b"\n\xff\xfe\n", ItemFlow.from_txt, UnicodeDecodeError),
    ("bad.csv", lambda: "\n".join(",".join(map(str, r.values())) for r in real_records()[:40]).encode() + b"\n\xff\n",
     ItemFlow.from_csv, UnicodeDecodeError),
])
def test_a_stream_closes_its_file_when_its_error_is_raised(tmp_path, name, text, read, error):
    content = text()
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    was = gc.isenabled()
    gc.disable()  # the file must be closed by the error itself, not by a collection
    try:
        for _ in range(3):
            with pytest.raises(error):
                list(read(path))
            assert open_descriptors(path) == []
        stream = iter(read(path))
        with pytest.raises(error):
            for _ in stream:
                pass
        assert open_descriptors(path) == []
        with pytest.raises(StopIteration):  # the pass is over, as a generator that raised is
            next(stream)
    finally:
        if was:
            gc.enable()


# ------------------------------------------------------------------ names that are not UTF-8
# An old Windows share mounted as Latin-1: os.listdir and os.fsdecode hand its names over as
# str holding surrogate escapes, and every reader takes them as the names of the files.
@pytest.fixture
def latin1_share(tmp_path):
    folder = os.path.join(bytes(tmp_path), b"Anlage S\xfcd")
    os.mkdir(folder)
    for name, content in [(b"Messwerte M\xe4rz 0.json", b'[{"t": 1}, {"t": 2}]'),
                          (b"Messwerte M\xe4rz 1.json", b'{"t": 3}'),
                          (b"Z\xe4hler.csv", b"a,b\n1,2\n"), (b"Z\xe4hler.txt", b"eins\nzwei\n")]:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    return os.fsdecode(folder)


@pytest.mark.parametrize("read, expected", [
    (lambda d: sorted(map(str, ItemFlow.from_json_collection(d))), ["[{'t': 1}, {'t': 2}]", "{'t': 3}"]),
    (lambda d: list(ItemFlow.from_file(os.path.join(d, os.fsdecode(b"Z\xe4hler.csv")))), [["a", "b"], ["1", "2"]]),
    (lambda d: sorted(ItemFlow.from_txt_collection(d, extension="txt")), ["eins\nzwei\n"]),
    (lambda d: list(ItemFlow.from_json_array(os.path.join(d, os.fsdecode(b"Messwerte M\xe4rz 0.json")))),
     [{"t": 1}, {"t": 2}]),
    (lambda d: list(ItemFlow.from_csv(os.path.join(d, os.fsdecode(b"Z\xe4hler.csv")))), [["a", "b"], ["1", "2"]]),
    (lambda d: list(ItemFlow.from_txt(os.path.join(d, os.fsdecode(b"Z\xe4hler.txt")))), ["eins", "zwei"]),
])
def test_readers_take_folders_and_files_whose_names_are_not_utf8(latin1_share, read, expected):
    assert read(latin1_share) == expected


@pytest.mark.parametrize("name, content, words", [
    (b"leer \xfc.json", b"  \n", r"leer \\xfc\.json` is empty but for blanks"),
    (b"kaputt \xfc.json", b'{"a": ', r"Expecting value.*reading `.*S\\xfcd/kaputt \\xfc\.json`"),
    (b"Gr\xf6\xdfe.json", "[\"Gr\u00f6\u00dfe\"]".encode("cp1252"), r"Gr\\xf6\\xdfe\.json.*not UTF-8"),
])
def test_a_refusal_names_a_file_whose_name_is_not_utf8_by_its_bytes(latin1_share, name, content, words):
    with open(os.path.join(os.fsencode(latin1_share), name), "wb") as f:
        f.write(content)
    with pytest.raises(ValueError) as refused:
        list(ItemFlow.from_json_collection(latin1_share))
    shown = str(refused.value) + "".join(getattr(refused.value, "__notes__", []))
    assert re.search(words, shown, re.S), shown
