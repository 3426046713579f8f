"""Whole-file JSON writing: the value round-trips, an indent beyond any use is refused."""

import numpy as np
import pytest

from velmora.deps.marlo_core.toolkit import fileio


@pytest.mark.parametrize("indent", [None, 2, "\t"])
def test_save_json_round_trips(tmp_path, indent):
    path = tmp_path / "v.json"
    fileio.save_json({"a": [1, 2.5, None], "b": "x"}, str(path), indent=indent)
    assert fileio.load_json(str(path)) == {"a": [1, 2.5, None], "b": "x"}


@pytest.mark.parametrize("indent", [10**12, np.int64(10**12), 2**63])
def test_save_json_refuses_an_indent_beyond_any_use(tmp_path, indent):
    path = tmp_path / "v.json"
    with pytest.raises(ValueError, match="indent is too large"):
        fileio.save_json([1, 2], str(path), indent=indent)
    assert not path.exists()
