"""The native statistical engine: forecasting-model factories and the season selector
(``velmora.deps.sesko.forecasters``), and the engine context with its matrix-profile,
k-Shape and interpolation classes (``velmora.deps.sesko.data_structures.context``), and the
reducers and transforms of its series (``velmora.deps.sesko.functions``).
No Java runtime is needed; SESKO_LAZY_JVM, which callers set before importing the
package, is accepted and has nothing to defer.  A JVM is started only on request
(``context.start_jvm()``), for host classes that implement the engine's Java interfaces."""

from velmora.deps.sesko import forecasters, functions  # noqa: F401
from velmora.deps.sesko.data_structures.context import get_or_create as _get_context  # noqa: F401
