"""Integer arguments of any integer type, and streams that pickle, on a real series."""
import pathlib
import pickle

import numpy as np
import pytest

from velmora.deps.marlo_core.augmentors import AugmentorBase
from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow
from velmora.deps.marlo_core.toolkit.errors import error_handler

DATA = pathlib.Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"


def rows():
    return list(ItemFlow.from_csv(DATA, skip=1))  # [hour, value, part] rows


class Doubled(AugmentorBase):
    """Stored by reference, so that an augmented stream pickles."""

    def augment(self, value):
        return value * 2


# ---------------------------------------------------------------- integers of any type

INTEGER_TYPES = [np.int64, np.int32, np.int16, np.uint8, np.uint64, np.array]


@pytest.mark.parametrize("make", INTEGER_TYPES)
def test_shuffle_takes_a_buffer_size_of_any_integer_type(make):
    source = ItemFlow.from_iterable(rows())
    expected = list(source.shuffle(7, seed=3))
    assert list(source.shuffle(make(7), seed=3)) == expected
    assert list(source.shuffle(make(7), seed=np.int64(3))) == expected


@pytest.mark.parametrize("make", INTEGER_TYPES)
def test_augment_takes_cycles_and_index_of_any_integer_type(make):
    counts = [(r[0], int(r[1])) for r in rows()[:20]]
    source = ItemFlow.from_iterable(counts)
    expected = list(source.augment(Doubled(), 2, augment_index=1))
    assert list(source.augment(Doubled(), make(2), augment_index=make(1))) == expected
    plain = ItemFlow.from_iterable([int(r[1]) for r in rows()[:20]])
    assert list(plain.augment(Doubled(), make(1))) == list(plain.augment(Doubled(), 1))


@pytest.mark.parametrize("call, name", [
    (lambda s: s.shuffle(4.0), "buffer_size"),
    (lambda s: s.shuffle(np.float64(4.0)), "buffer_size"),
    (lambda s: s.shuffle(np.array([4])), "buffer_size"),
    (lambda s: s.shuffle(np.True_), "buffer_size"),
    (lambda s: s.augment(Doubled(), 2.0), "aug_cycles"),
    (lambda s: s.augment(Doubled(), np.float32(2)), "aug_cycles"),
])
def test_what_is_no_integer_stays_refused(call, name):
    with pytest.raises(TypeError, match=f"Invalid type for argument `{name}`: expected int"):
        call(ItemFlow.from_iterable([1, 2, 3]))


@pytest.mark.parametrize("types, value, passes", [
    ((int,), np.int64(5), True),
    ((int,), np.uint8(5), True),
    ((str, int), np.int32(-1), True),
    ((int,), True, True),  # isinstance(True, int): taken as before
    ((int,), np.True_, False),
    ((int,), 5.0, False),
    ((float,), np.int64(5), False),  # only `int` takes the other integer types
    ((str,), np.int64(5), False),
])
def test_the_type_check_takes_every_integer_type_for_int(types, value, passes):
    check = error_handler.get(None)
    if passes:
        check.type_check("<code>", *types, n=value)
        check.type_check_all("<code>", types[-1], n=[value, 1] if types[-1] is int else [value])
    else:
        with pytest.raises(TypeError, match="Invalid type for argument `n`"):
            check.type_check("<code>", *types, n=value)
        with pytest.raises(TypeError, match="Invalid type for element 0 of argument `n`"):
            check.type_check_all("<code>", types[-1], n=[value])


# ---------------------------------------------------------------- pickles

STREAMS = {
    "from_iterable": lambda: ItemFlow.from_iterable(rows()),
    "range": lambda: ItemFlow.from_iterable(range(50)),
    "map": lambda: ItemFlow.from_iterable([int(r[1]) - 2000 for r in rows()]).map(abs),
    "shuffle": lambda: ItemFlow.from_iterable(rows()).shuffle(np.int64(16), seed=5),
    "filter": lambda: ItemFlow.from_iterable([r[1] for r in rows()] + ["", None, 0]).filter(),
    "chain": lambda: ItemFlow.chain(ItemFlow.from_iterable(rows()[:5]), ItemFlow.from_csv(DATA)),
    "add": lambda: ItemFlow.from_iterable([1, 2]) + ItemFlow.from_iterable([3]),
    "zip": lambda: ItemFlow.zip(ItemFlow.from_csv(DATA, skip=1), ItemFlow.from_iterable(range(len(rows())))),
    "split": lambda: ItemFlow.from_csv(DATA).train_test_split(0.3, seed=1)[1],
    "flatten": lambda: ItemFlow.from_iterable(rows()[:30]).flatten(),
    "index": lambda: ItemFlow.from_iterable(rows())[1],
    "augment": lambda: ItemFlow.from_iterable([int(r[1]) for r in rows()[:10]]).augment(Doubled(), 2),
    "csv": lambda: ItemFlow.from_csv(DATA, skip=1),
    "eager": lambda: ItemFlow.from_iterable(range(30)).map(str).eager(),
}


@pytest.mark.parametrize("name", list(STREAMS))
@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_a_stream_of_parts_that_pickle_pickles(name, protocol):
    stream = STREAMS[name]()
    again = pickle.loads(pickle.dumps(stream, protocol=protocol))
    assert type(again) is type(stream)
    assert list(again) == list(stream)
    assert list(again) == list(stream)  # still re-iterable


@pytest.mark.parametrize("make, part", [
    (lambda: ItemFlow.from_iterable(rows()).map(lambda r: r[-1]), "lambda"),
    (lambda: ItemFlow.from_iterable(r for r in rows()), "generator"),
])
def test_a_part_that_cannot_be_stored_is_named(make, part):
    with pytest.raises((TypeError, pickle.PicklingError, AttributeError)) as err:
        pickle.dumps(make())
    assert part in str(err.value)
    assert "pybind11" not in str(err.value)
