"""Data-model records: reads and writes of the core SeriesRecord against protobuf alone.

Each line is the best of REPEAT passes over N records (a key, a kind, 20 observations,
two metadata entries and a producer), in microseconds per record.  The protobuf lines
are the floor the record conversions are built on: the difference is the cost of the
records themselves.

    PYTHONPATH=. .venv/bin/python bench/records.py [N]
"""
import decimal
import json
import sys

from _timing import best_of
from google.protobuf import json_format

from velmora.deps.marlo_core.data_model import protobufs
from velmora.deps.marlo_core.data_model.base import DataBase

REPEAT = 5


class ProducerId(DataBase):
    _proto_class = protobufs.ProducerId


class Observation(DataBase):
    _proto_class = protobufs.Observation


class SeriesRecord(DataBase):
    _proto_class = protobufs.SeriesRecord


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    messages = [
        protobufs.SeriesRecord(key=f"series-{i}", kind=1 + i % 3,
                               observations=[protobufs.Observation(timestamp=1700000000000 + 60000 * j,
                                                                   value=0.25 * j - i) for j in range(20)],
                               metadata={"unit": "kW", "site": str(i % 7)},
                               producer=protobufs.ProducerId(name="bench", version="1"))
        for i in range(n)
    ]
    buffers = [m.SerializeToString() for m in messages]
    records = [SeriesRecord.from_binary_buffer(b) for b in buffers]
    texts = [json_format.MessageToJson(m) for m in messages]
    dicts = [json.loads(t) for t in texts]
    decimal_dicts = [json.loads(t, parse_float=decimal.Decimal) for t in texts]

    def line(label, fn):
        seconds, _ = best_of(fn, REPEAT, collect=True)
        print(f"{label:<44} {seconds / n * 1e6:8.1f} us/record")

    print(f"{n} SeriesRecord records, 20 observations each")
    line("protobuf ParseFromString", lambda: [protobufs.SeriesRecord.FromString(b) for b in buffers])
    line("from_binary_buffer", lambda: [SeriesRecord.from_binary_buffer(b) for b in buffers])
    line("protobuf SerializeToString", lambda: [m.SerializeToString() for m in messages])
    line("to_binary_buffer", lambda: [r.to_binary_buffer() for r in records])
    line("protobuf json_format.Parse (text)", lambda: [json_format.Parse(t, protobufs.SeriesRecord()) for t in texts])
    line("from_json (text)", lambda: [SeriesRecord.from_json(t) for t in texts])
    line("protobuf json_format.ParseDict (floats)",
         lambda: [json_format.ParseDict(d, protobufs.SeriesRecord()) for d in dicts])
    line("from_json (dict of floats)", lambda: [SeriesRecord.from_json(d) for d in dicts])
    try:
        SeriesRecord.from_json(decimal_dicts[0])
    except TypeError as exc:
        print(f"{'from_json (dict of Decimals)':<44} refused: {exc}")
    else:
        line("from_json (dict of Decimals, as ijson gives)", lambda: [SeriesRecord.from_json(d) for d in decimal_dicts])
    line("protobuf json_format.MessageToDict", lambda: [json_format.MessageToDict(m) for m in messages])
    line("to_dict", lambda: [r.to_dict() for r in records])
    line("to_json", lambda: [r.to_json() for r in records])


if __name__ == "__main__":
    main()
