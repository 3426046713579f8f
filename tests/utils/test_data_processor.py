"""DataProcessor.prep_data given a CSV file name: read with the processor's options, and only
from a regular file."""
import numpy as np
import pandas as pd
import pytest

from velmora.utils.data_processor import DataProcessor


def frame():
    return pd.DataFrame({"ts": pd.date_range("2024-01-01", periods=60, freq="h").astype(str),
                         "a": np.arange(60.0), "b": np.arange(60.0) % 7})


def processor():
    return DataProcessor(target_columns=["b"], feature_columns=["a", "b"], timestamp_column="ts")


def test_a_file_name_is_read_as_its_frame(tmp_path):
    path = tmp_path / "data.csv"
    frame().to_csv(path, index=False)
    pd.testing.assert_frame_equal(processor().prep_data(str(path)), processor().prep_data(frame()))
    pd.testing.assert_frame_equal(processor().prep_data(path), processor().prep_data(frame()))  # a path object


@pytest.mark.parametrize("name", ["data.csv.gz", "data.csv.bz2", "~/data.csv"])
def test_a_file_name_is_read_as_pandas_reads_it(tmp_path, monkeypatch, name):
    # a compressed file by its suffix, a home folder by "~"
    monkeypatch.setenv("HOME", str(tmp_path))
    frame().to_csv(tmp_path / name.removeprefix("~/"), index=False)
    given = name if name.startswith("~") else str(tmp_path / name)
    pd.testing.assert_frame_equal(processor().prep_data(given), processor().prep_data(frame()))


def test_a_named_pipe_is_refused_not_waited_on(tmp_path, named_pipe):
    path = named_pipe(tmp_path / "data.csv")
    with pytest.raises(FileNotFoundError, match=r"File `.*data\.csv` is not a regular file \(a named pipe\)"):
        processor().prep_data(str(path))
