import base64
import copy
import decimal
import json
import logging
import math
import re

import numpy as np
import pytest
from google.protobuf import json_format

from velmora.deps.marlo_core.data_model.base import DataBase, _DataBaseMetaClass

MODULE = "vm_records.models"


def declare(name, body=None, module=MODULE):
    """`class <name>(DataBase): ...` in the module `module`."""
    ns = {"__module__": module}
    ns.update(body or {})
    return _DataBaseMetaClass(name, (DataBase,), ns)


@pytest.fixture(scope="module")
def classes(data_model):
    registry = _DataBaseMetaClass.class_registry
    out = {}
    for name in ("Sub", "Foo", "Holder", "Empty", "Orphan", "Choice", "Legacy"):
        out[name] = registry[name] if name in registry else declare(name)
    return out


@pytest.fixture
def core(data_model, monkeypatch):
    """Record classes of the core messages, with the base module wired to the core
    `protobufs` and `enums` modules."""
    from velmora.deps.marlo_core.data_model import enums, protobufs

    monkeypatch.setattr(data_model, "protobufs", protobufs)
    monkeypatch.setattr(data_model, "enums", enums)
    out = {"protobufs": protobufs}
    for name in ("ProducerId", "Observation", "SeriesRecord"):
        out[name] = declare(name, {"_proto_class": getattr(protobufs, name)})
    return out


class Backend:
    def __init__(self, values, keep):
        self.values = values
        self.keep = keep
        self.calls = []

    def get_attribute(self, cls, field):
        self.calls.append(("get", cls.__name__, field))
        return self.values[field]

    def cache_attribute(self, field, value):
        self.calls.append(("cache", field, value))
        return self.keep


# ---------------------------------------------------------------- class creation


def test_field_classification(classes):
    Foo = classes["Foo"]
    assert Foo.fields == ("a", "b", "c", "d", "e", "g", "m")
    assert Foo._fields_map == ("m",)
    assert Foo._fields_message == {"e"} and Foo._fields_message_repeated == {"g", "m"}
    assert Foo._fields_enum == {"c"} and Foo._fields_enum_repeated == {"d"}
    assert Foo._fields_primitive == {"a"} and Foo._fields_primitive_repeated == {"b"}
    assert isinstance(Foo._fields_primitive, frozenset)
    assert set(Foo.fields_enum_map) == {"c", "d"} and Foo.fields_enum_rev["c"] == {0: "RED", 1: "GREEN", 2: "BLUE"}
    assert Foo.__slots__ == ("_a", "_b", "_c", "_d", "_e", "_g", "_m", "_backend") and Foo._private_slots == ()
    assert Foo._proto_class.DESCRIPTOR.name == "Foo"
    assert _DataBaseMetaClass.class_registry["Foo"] is Foo
    assert _DataBaseMetaClass.proto_registry["Foo"] is Foo._proto_class
    assert DataBase.fields == () and DataBase.__slots__ == ("_backend",) and DataBase._proto_class is None
    assert "DataBase" not in _DataBaseMetaClass.class_registry


def test_lookup_routes_and_logging(data_model, record_package, caplog):
    with caplog.at_level(1, logger="velmora.DATAM"):
        Unreg = declare("Unreg")
    assert Unreg._proto_class is record_package.Unreg
    assert [r.getMessage() for r in caplog.records] == [
        f"No proto class found in central registry for [Unreg]. Looking in [{MODULE}]"]
    caplog.clear()
    with caplog.at_level(1, logger="velmora.DATAM"):
        again = declare("Unreg", module="elsewhere.mod")
    assert caplog.records == [] and again._proto_class is record_package.Unreg
    assert _DataBaseMetaClass.class_registry["Unreg"] is again
    # the body's own message class wins, whatever its name
    Alias = declare("AliasOfSub", {"_proto_class": record_package.Sub})
    assert Alias.fields == ("x", "raw", "f") and _DataBaseMetaClass.proto_registry["AliasOfSub"] is record_package.Sub


def test_missing_message(data_model, caplog):
    with caplog.at_level(1, logger="velmora.DATAM"):
        with pytest.raises(AttributeError, match="^Failed to find Nowhere in marlo_core.data_model.protobufs or "
                                                 "derived library protobufs$"):
            declare("Nowhere", module="no_such_pkg.models")
    assert [r.getMessage() for r in caplog.records][-1] == \
        "Could not find a protobufs module in [no_such_pkg.models]: no_such_pkg.protobufs"
    with pytest.raises(AttributeError, match="Failed to find Nowhere"):
        declare("Nowhere")  # the module exists but has no such message
    assert "Nowhere" not in _DataBaseMetaClass.class_registry


def test_private_slots_and_own_init(data_model, record_package):
    Withcache = declare("Sub2", {"_proto_class": record_package.Sub, "_private_slots": ("_cache",)})
    assert Withcache.__slots__ == ("_x", "_raw", "_f", "_cache", "_backend")
    rec = Withcache(1)
    rec._cache = 5
    with pytest.raises(AttributeError):
        rec.other = 1

    def own_init(self):
        self.x = 42

    Own = declare("Sub3", {"_proto_class": record_package.Sub, "__init__": own_init})
    assert Own.__init__ is own_init and Own().x == 42
    Regen = declare("Sub4", {"_proto_class": record_package.Sub, "__init__": DataBase.__init__})
    assert Regen.__init__ is not DataBase.__init__ and Regen(7).x == 7


# ---------------------------------------------------------------- constructor and access


def test_constructor(classes):
    Sub = classes["Sub"]
    r = Sub(1)
    assert (r.x, r.raw, r.f) == (1, None, None)
    r = Sub(f=2.0, x=1)
    assert (r.x, r.f) == (1, 2.0)
    cases = [
        ((1, 2, 3, 4), {}, "Too many arguments given. Args are: ('x', 'raw', 'f')"),
        ((1,), {"raw": 2, "f": 3, "zzz": 4}, "Too many arguments given"),
        ((1,), {"x": 2}, "Got multiple values for field x"),
        ((), {"c": 1}, "Unknown field c"),
    ]
    for args, kwargs, text in cases:
        with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
            Sub(*args, **kwargs)
    with pytest.raises(ValueError, match=r"Too many arguments given. Args are: \(\)$"):
        DataBase(1)
    with pytest.raises(AttributeError):
        Sub().nope = 1
    with pytest.raises(AttributeError):
        del Sub(1).x


def test_backend_access(classes):
    Sub = classes["Sub"]
    b = Backend({"x": 5, "raw": b"r", "f": "missing attribute"}, keep=True)
    rec = Sub.from_backend(b)
    assert rec.x == 5 and rec.x == 5
    assert b.calls == [("get", "Sub", "x"), ("cache", "x", 5)]
    assert rec.f == "missing attribute" and rec.f == "missing attribute"  # an equal text is a value
    b2 = Backend({"x": 6}, keep=False)
    rec2 = Sub.from_backend(b2)
    rec2.x, rec2.x
    assert len(b2.calls) == 4
    rec2.x = 9
    assert rec2.x == 9 and len(b2.calls) == 4


# ---------------------------------------------------------------- reading and writing


@pytest.fixture
def foo(classes):
    Foo, Sub = classes["Foo"], classes["Sub"]
    return Foo(a=3, b=["p", "q"], c=2, d=[1, 0], e=Sub(x=1, raw=b"\x00\x01", f=0.5), g=[Sub(x=2), Sub(x=3)],
               m={"k": 7})


def test_round_trips(classes, foo):
    Foo = classes["Foo"]
    back = Foo.from_binary_buffer(foo.to_binary_buffer())
    assert back.to_dict() == Foo.from_proto(foo.to_proto()).to_dict()
    assert (back.a, back.b, back.e.f, back.g[1].x, back.m) == (3, ["p", "q"], 0.5, 3, {"k": 7})
    assert back.g[0].raw == b"" and back.g[0].f == 0.0  # fields that held None read back as defaults
    assert back.c == 2 and back.d == [1, 0] and back.e.raw == b"\x00\x01"
    assert type(back.g) is list and type(back.m) is dict
    from_text = Foo.from_json(foo.to_json())
    assert from_text.to_dict() == back.to_dict()


def test_dict_and_json_forms(classes, foo):
    d = foo.to_dict()
    assert list(d) == list(classes["Foo"].fields)
    assert d["c"] == "BLUE" and d["d"] == ["GREEN", "RED"]
    assert d["b"] is foo.b  # primitive lists are not copied
    assert d["e"] == {"x": 1, "raw": b"\x00\x01", "f": 0.5} and d["g"][1] == {"x": 3, "raw": None, "f": None}
    assert json.loads(foo.to_json())["e"]["raw"] == "AAE=\n"
    assert repr(foo) == foo.to_json(indent=2, ensure_ascii=False)
    assert foo.to_json(default=lambda o: "BYTES").count("BYTES") == 1
    Sub = classes["Sub"]
    assert json.loads(Sub(raw=bytes(57)).to_json())["raw"] == base64.encodebytes(bytes(57)).decode()
    assert len(json.loads(Sub(raw=bytes(58)).to_json())["raw"].splitlines()) == 2
    assert json.loads(Sub(raw=b"").to_json())["raw"] == ""


def test_none_fields_and_defaults(classes):
    Foo, Sub = classes["Foo"], classes["Sub"]
    empty = Foo()
    assert empty.to_dict() == dict.fromkeys(Foo.fields)
    assert empty.to_binary_buffer() == b""
    back = Foo.from_binary_buffer(b"")
    assert (back.a, back.b, back.c, back.e, back.g, back.m) == (0, [], 0, None, [], {})
    # a sub-record with nothing to write still sets its sub-message, empty
    assert Foo(e=Sub()).to_binary_buffer() == b"*\x00"
    assert Foo.from_binary_buffer(Foo(e=Sub()).to_binary_buffer()).e.x == 0
    assert Foo.from_binary_buffer(Foo(e=Sub(x=0)).to_binary_buffer()).e.x == 0


@pytest.mark.parametrize("value, text", [(math.nan, "NaN"), (math.inf, "Infinity"), (-math.inf, "-Infinity")])
def test_non_finite_numbers_round_trip_through_json(classes, value, text):
    Sub = classes["Sub"]
    rec = Sub(x=1, f=value)
    assert json.loads(rec.to_json())["f"] == text
    back = Sub.from_json(rec.to_json())
    assert back.f == value or (math.isnan(value) and math.isnan(back.f))
    assert rec.to_dict()["f"] is value or math.isnan(rec.to_dict()["f"])


def test_maps_and_repeated_messages(classes):
    Holder, Sub = classes["Holder"], classes["Sub"]
    h = Holder(subs={"a": Sub(x=1)}, items=[Sub(x=2)], note="n", codes={3: "three"})
    back = Holder.from_binary_buffer(h.to_binary_buffer())
    assert isinstance(back.subs["a"], Sub) and back.subs["a"].x == 1 and back.items[0].x == 2
    assert back.codes == {3: "three"}
    assert h.to_dict()["codes"] == {3: "three"} and json.loads(h.to_json())["codes"] == {"3": "three"}
    proto = h.to_proto()
    assert h.fill_proto(proto) is proto and len(proto.items) == 2
    as_tuple = Holder(items=(Sub(x=1),))
    assert as_tuple.to_dict()["items"][0] is as_tuple.items[0]
    with pytest.raises(TypeError, match="Object of type <class 'vm_records.models.Sub'> is not JSON serializable"):
        as_tuple.to_json()


def test_reading_errors(classes, record_package):
    Foo, Sub, Orphan = classes["Foo"], classes["Sub"], classes["Orphan"]
    with pytest.raises(ValueError, match="class name `Foo` does not match protobuf name `Sub`"):
        Foo.from_proto(record_package.Sub())
    # empty repeated needs no registry; a set unregistered sub-message does
    if "Unreg" in DataBase.class_registry:
        del DataBase.class_registry["Unreg"]
    assert Orphan.from_proto(record_package.Orphan()).us == []
    with pytest.raises(AttributeError, match="no data model class found in registry for protobuf named `Unreg`"):
        Orphan.from_proto(record_package.Orphan(u=record_package.Unreg(v=1)))
    with pytest.raises(AttributeError, match="no data model class found in registry for protobuf named `Unreg`"):
        Orphan.from_proto(record_package.Orphan(us=[record_package.Unreg(v=1)]))
    assert Foo.from_json({"a": 1}).a == Foo.from_json('{"a": 1}').a == 1
    assert Foo.from_json({"c": "GREEN"}).c == 1
    with pytest.raises(ValueError):
        Foo.from_json('{"zzz": 1}')
    with pytest.raises(ValueError):
        Foo.from_json("{not json")
    with pytest.raises(TypeError, match="json_str"):
        Foo.from_json(5)
    with pytest.raises(TypeError):
        Sub.from_json({"raw": b"x"})
    with pytest.raises(Exception):
        Foo.from_binary_buffer(b"\xff\xff\xff")


def test_registry_only_classes_read_binary_but_not_json(data_model, record_package):
    Alias = declare("AliasFoo", {"_proto_class": record_package.Foo})
    buf = record_package.Foo(a=4).SerializeToString()
    with pytest.raises(ValueError, match="does not match"):
        Alias.from_binary_buffer(buf)
    with pytest.raises(AttributeError):
        Alias.from_json("{}")


def test_get_field_message_type(classes):
    Foo, Sub = classes["Foo"], classes["Sub"]
    assert Foo.get_field_message_type("e") is Sub and Foo.get_field_message_type("g") is Sub
    assert Foo.get_field_message_type("a") is None
    with pytest.raises(KeyError):
        Foo.get_field_message_type("m")
    with pytest.raises(AttributeError, match="^Invalid field zz$"):
        Foo.get_field_message_type("zz")
    with pytest.raises(AttributeError, match="^Invalid field None$"):
        Foo.get_field_message_type(None)

    class S(str):
        pass

    with pytest.raises(TypeError, match="field_name"):
        Foo.get_field_message_type(S("a"))


def test_writing_errors_carry_codes(classes, record_package):
    Sub = classes["Sub"]
    rec = Sub.__new__(Sub)  # no values, no backend
    with pytest.raises(AttributeError):
        rec.to_dict()
    Ghost = declare("Ghost", {"_proto_class": record_package.Sub})
    del _DataBaseMetaClass.proto_registry["Ghost"]
    with pytest.raises(AttributeError, match="protobuf not found for class `Ghost`"):
        Ghost(x=1).to_proto()
    with pytest.raises(AttributeError, match="protobuf not found for class `Ghost`"):
        Ghost.from_binary_buffer(b"")
    with pytest.raises(ValueError) as ei:
        Sub(1, 2, 3, 4)
    assert ei.value.error_code.startswith("<MCL")


def test_module_without_a_dot_and_a_second_base(data_model, caplog):
    with caplog.at_level(1, logger="velmora.DATAM"):
        with pytest.raises(TypeError):  # the host refuses the relative name ".protobufs"
            declare("NoDot", module="nodot")
    assert len(caplog.records) == 1
    Base2 = declare("DataBase", module="other.place")
    assert Base2.fields == () and Base2.__slots__ == ("_backend",)
    assert _DataBaseMetaClass.class_registry.get("DataBase") is None


# ---------------------------------------------------------------- fields with presence


def choices(pb):
    """Messages whose fields with presence are set, or not, in every way a client can."""
    return [
        pb.Choice(),
        pb.Choice(name="by-name"),
        pb.Choice(name=""),
        pb.Choice(code=0),
        pb.Choice(code=-(2**63)),
        pb.Choice(sub=pb.Sub()),
        pb.Choice(sub=pb.Sub(x=4, raw=b"\x00")),
        pb.Choice(ping=pb.Empty()),
        pb.Choice(mood=0),
        pb.Choice(mood=2),
        pb.Choice(maybe=0),
        pb.Choice(shade=0, label=""),
        pb.Choice(marker=pb.Empty()),
        pb.Choice(id=3, counts=[1, 2], flags={True: "t"}, big=2**62, name="x", maybe=-1),
        pb.Legacy(),
        pb.Legacy(level=5),
        pb.Legacy(level=0, tag=""),
        pb.Legacy(one=0),
        pb.Legacy(two="", xs=[7]),
    ]


@pytest.mark.parametrize("index", range(19))
def test_a_read_and_a_write_give_the_same_message(classes, record_package, index):
    message = choices(record_package)[index]
    cls = classes[message.DESCRIPTOR.name]
    buf = message.SerializeToString()
    back = cls.from_binary_buffer(buf).to_proto()
    assert back == message and back.SerializeToString() == buf
    for oneof in message.DESCRIPTOR.oneofs:
        assert back.WhichOneof(oneof.name) == message.WhichOneof(oneof.name)
    assert cls.from_proto(message).to_binary_buffer() == buf
    if cls.__name__ == "Choice":  # from_json reads the messages of `protobufs`
        from_text = cls.from_json(json_format.MessageToJson(message))
        assert from_text.to_binary_buffer() == buf
        assert cls.from_json(from_text.to_json()).to_binary_buffer() == buf


def test_unset_fields_with_presence_read_as_none(classes, record_package):
    Choice, Legacy = classes["Choice"], classes["Legacy"]
    rec = Choice.from_binary_buffer(record_package.Choice(name="by-name").SerializeToString())
    assert (rec.name, rec.code, rec.sub, rec.ping, rec.mood, rec.maybe, rec.shade, rec.label, rec.marker) == (
        "by-name", None, None, None, None, None, None, None, None)
    assert (rec.id, rec.counts, rec.flags, rec.big) == (0, [], {}, 0)  # no presence: defaults, as before
    rec = Choice.from_json('{"maybe": 0, "mood": "TENSE"}')
    assert (rec.maybe, rec.mood, rec.name, rec.shade) == (0, 2, None, None)
    assert rec.to_dict()["mood"] == "TENSE" and rec.to_dict()["code"] is None
    legacy = Legacy.from_binary_buffer(b"")
    assert (legacy.level, legacy.tag, legacy.one, legacy.xs) == (None, None, None, [])
    assert Legacy.from_binary_buffer(record_package.Legacy(level=5).SerializeToString()).level == 5


def test_core_messages_read_and_write_the_same_bytes(core):
    pb = core["protobufs"]
    SeriesRecord, Observation = core["SeriesRecord"], core["Observation"]
    messages = [
        pb.SeriesRecord(),
        pb.SeriesRecord(producer=pb.ProducerId()),
        pb.SeriesRecord(key="k", kind=1, observations=[pb.Observation(), pb.Observation(timestamp=-1, value=0.5)],
                        metadata={"a": ""}, producer=pb.ProducerId(version="2")),
    ]
    for message in messages:
        buf = message.SerializeToString()
        assert SeriesRecord.from_binary_buffer(buf).to_binary_buffer() == buf
        assert SeriesRecord.from_json(json_format.MessageToJson(message)).to_proto() == message
    assert Observation.from_binary_buffer(b"").to_binary_buffer() == b""


# ---------------------------------------------------------------- enum numbers without a name


def test_enum_numbers_the_schema_does_not_name_are_written_as_numbers(classes, record_package):
    Foo, Choice = classes["Foo"], classes["Choice"]
    rec = Foo(c=99, d=[1, 99, 0])
    assert rec.to_dict()["c"] == 99 and rec.to_dict()["d"] == ["GREEN", 99, "RED"]
    assert json.loads(rec.to_json())["d"] == json_format.MessageToDict(rec.to_proto())["d"] == ["GREEN", 99, "RED"]
    assert '"c": 99' in repr(rec)
    assert Foo.from_json(rec.to_json()).to_proto() == rec.to_proto()
    for read in (Choice.from_binary_buffer(record_package.Choice(mood=7, shade=-3).SerializeToString()),
                 Choice.from_json('{"mood": 7, "shade": -3}')):
        assert (read.to_dict()["mood"], read.to_dict()["shade"]) == (7, -3)
        assert json.loads(repr(read))["mood"] == 7
    # a value that no table could hold is given back as it is, not as a lookup error
    assert Foo(c=[1]).to_dict()["c"] == [1]


def test_a_series_record_from_a_newer_client_prints(core):
    SeriesRecord = core["SeriesRecord"]
    newer = SeriesRecord.from_binary_buffer(core["protobufs"].SeriesRecord(key="k", kind=99).SerializeToString())
    assert json.loads(newer.to_json())["kind"] == 99 and json.loads(repr(newer))["kind"] == 99
    assert SeriesRecord.from_json(newer.to_dict()).kind == SeriesRecord.from_json('{"kind": 99}').kind == 99


# ---------------------------------------------------------------- dictionaries from JSON streams

D = decimal.Decimal


@pytest.mark.parametrize("data", [
    {"e": {"f": D("0.1"), "x": D("2")}},
    {"a": D("1E+2"), "g": [{"x": D("3.0")}, {"f": D("1e-300")}]},
    {"m": {"k": D("7")}},
    {"big": D("9007199254740993"), "mood": D("2"), "maybe": D("0")},
    {"big": D("-9223372036854775808.00"), "shade": D("1")},
])
def test_decimal_numbers_are_read_as_protobuf_reads_them(classes, record_package, data):
    name = "Choice" if set(data) & {"big", "mood", "shade"} else "Foo"
    cls = classes[name]
    kept = copy.deepcopy(data)
    expected = json_format.ParseDict(data, getattr(record_package, name)())
    assert cls.from_json(data).to_proto() == expected
    assert data == kept


def test_a_decimal_negative_zero_keeps_its_sign(classes):
    assert math.copysign(1, classes["Foo"].from_json({"e": {"f": D("-0.0")}}).e.f) == -1


@pytest.mark.parametrize("data, text", [
    ({"a": D("1.5")}, "Couldn't parse integer: 1.5"),  # ParseDict would keep 1, silently
    ({"e": {"x": D("1E+30")}}, "out of range"),
    ({"e": {"f": D("1E+400")}}, "Failed to parse f field"),
])
def test_decimal_numbers_that_do_not_fit_are_refused(classes, data, text):
    with pytest.raises(ValueError, match=re.escape(text)):
        classes["Foo"].from_json(data)


def test_a_json_stream_of_records(core, tmp_path):
    from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow

    SeriesRecord = core["SeriesRecord"]
    text = ('[{"key": "a", "kind": "NUMERIC", "observations": [{"timestamp": 1700000000000, "value": 1.25}, '
            '{"timestamp": "1700000060000", "value": 2e-3}], "metadata": {"unit": "kW"}},'
            ' {"key": "b", "kind": 2, "producer": {"name": "p", "version": "1.0"}}]')
    path = tmp_path / "series.json"
    path.write_text(text)
    items = list(ItemFlow.from_json_array(str(path)))
    assert isinstance(items[0]["observations"][0]["value"], decimal.Decimal)
    records = [SeriesRecord.from_json(item) for item in items]
    assert [r.to_proto() for r in records] == [SeriesRecord.from_json(json.dumps(item)).to_proto()
                                               for item in json.loads(text)]
    assert records[0].observations[1].value == 0.002 and records[1].producer.version == "1.0"


@pytest.mark.parametrize("data, place", [
    ({"m": {None: 1}}, "m field: its key None is not text"),
    ({"m": {"a": 1, 2: 1}}, "m field: its key 2 is not text"),
    ({"codes": {None: "x"}}, "codes field: its key None is not text or an integer"),
    ({"codes": {1.5: "x"}}, "codes field: its key 1.5 is not text or an integer"),
    ({"subs": {"a": {"x": 1}}, "items": [{}, {None: 1}]}, "items[1] field: its key None is not text"),
    ({"subs": {"a": {None: 1}}}, "subs[a] field: its key None is not text"),
    ({None: 1}, "the dictionary: its key None is not text"),
])
def test_keys_that_are_not_text_are_refused(classes, data, place):
    with pytest.raises(ValueError, match=re.escape(place)) as ei:
        classes["Holder" if set(data) & {"codes", "subs", "items"} else "Foo"].from_json(data)
    assert ei.value.error_code.startswith("<MCL")


def test_maps_keyed_by_numbers_or_booleans_take_their_keys(classes):
    Holder, Choice = classes["Holder"], classes["Choice"]
    assert Holder.from_json({"codes": {3: "three", "4": "four"}}).codes == {3: "three", 4: "four"}
    # keys out of numpy (np.unique, a frame's index) are integers too
    assert Holder.from_json({"codes": {np.int64(3): "three", np.uint8(4): "four"}}).codes == {3: "three", 4: "four"}
    with pytest.raises(ValueError, match=re.escape("codes field: its key np.True_ is not text or an integer")):
        Holder.from_json({"codes": {np.True_: "x"}})
    rec = Choice(flags={True: "t", False: "f"})
    assert Choice.from_json(rec.to_dict()).flags == {True: "t", False: "f"}
    with pytest.raises(ValueError, match=re.escape("flags field: its key 1 is not text or a boolean")):
        Choice.from_json({"flags": {1: "t"}})
