import os
import subprocess
import sys
import types

import pytest

HERE = os.path.dirname(__file__)


@pytest.fixture(scope="session")
def record_package(tmp_path_factory):
    """A package `vm_records` whose `protobufs` module holds the test messages,
    generated from protos/records.proto by protoc (grpcio-tools)."""
    root = tmp_path_factory.mktemp("records")
    pkg = root / "vm_records"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    subprocess.run(
        [sys.executable, "-m", "grpc_tools.protoc", f"-I{os.path.join(HERE, 'protos')}", f"--python_out={pkg}",
         "records.proto"],
        check=True,
    )
    (pkg / "protobufs.py").write_text("from .records_pb2 import *  # noqa: F401,F403\n")
    sys.path.insert(0, str(root))
    import vm_records.protobufs as protobufs

    yield protobufs
    sys.path.remove(str(root))


@pytest.fixture(scope="session")
def data_model(record_package):
    """The base module wired to the test messages: the generated module as its
    `protobufs`, and enumeration tables for Color."""
    from velmora.deps.marlo_core.data_model import base

    saved = base.protobufs, base.enums
    values = {v.name: v.number for v in record_package.Color.DESCRIPTOR.values}
    base.protobufs = record_package
    base.enums = types.SimpleNamespace(Color=values, ColorRev={n: k for k, n in values.items()})
    yield base
    base.protobufs, base.enums = saved
