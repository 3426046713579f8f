"""Functions over the engine's series: reducers (``reducers.average()``,
``reducers.standard_deviation()``) for a series' ``reduce``, transforms
(``transformers.z_score``) for its ``transform``, and the online interpolators."""

from velmora.deps.sesko.functions import reducers, transformers  # noqa: F401
