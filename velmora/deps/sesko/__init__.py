"""The native statistical forecasting engine: model factories and the season selector
(``velmora.deps.sesko.forecasters``).  No Java runtime is involved; SESKO_LAZY_JVM, which
callers set before importing the package, is accepted and has nothing to defer."""

from velmora.deps.sesko import forecasters  # noqa: F401
