"""Engine data structures: series, observations and time reference systems of the native
engine (made in ``velmora.deps.sesko.data_structures.context``)."""

from velmora.deps.sesko.data_structures.context import (  # noqa: F401
    TRS,
    MultiTimeSeries,
    Observation,
    TimeSeries,
)
