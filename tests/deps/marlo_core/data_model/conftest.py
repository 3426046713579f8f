import importlib
import os
import subprocess
import sys
import types

import pytest

HERE = os.path.dirname(__file__)


@pytest.fixture(scope="session")
def record_package(tmp_path_factory):
    """A package `vm_records` whose `protobufs` module holds the test messages,
    generated from protos/*.proto by protoc (grpcio-tools)."""
    root = tmp_path_factory.mktemp("records")
    pkg = root / "vm_records"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    subprocess.run(
        [sys.executable, "-m", "grpc_tools.protoc", f"-I{os.path.join(HERE, 'protos')}", f"--python_out={pkg}",
         "records.proto", "legacy.proto"],
        check=True,
    )
    (pkg / "protobufs.py").write_text("from .records_pb2 import *  # noqa: F401,F403\n"
                                      "from .legacy_pb2 import *  # noqa: F401,F403\n")
    sys.path.insert(0, str(root))
    import vm_records.protobufs as protobufs

    yield protobufs
    sys.path.remove(str(root))


@pytest.fixture(scope="module")
def data_model(record_package):
    """The base module wired to the test messages: the generated module as its
    `protobufs`, and enumeration tables for its enumerations."""
    from velmora.deps.marlo_core.data_model import base

    saved = base.protobufs, base.enums
    tables = {}
    enum_types = [e for name in ("records_pb2", "legacy_pb2")
                  for e in importlib.import_module(f"vm_records.{name}").DESCRIPTOR.enum_types_by_name.values()]
    for enum in enum_types:
        values = {v.name: v.number for v in enum.values}
        tables[enum.name] = values
        tables[enum.name + "Rev"] = {n: k for k, n in values.items()}
    base.protobufs = record_package
    base.enums = types.SimpleNamespace(**tables)
    yield base
    base.protobufs, base.enums = saved
