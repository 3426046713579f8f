"""The estimator classes of the package, found by walking it: every class a module defines
that derives from scikit-learn's BaseEstimator and is not abstract.  The protocol tests
(clone, check_is_fitted, scikit-learn's pipelines) run over this list, so that a new
class joins them without an edit."""
import importlib
import inspect
import pkgutil

from sklearn.base import BaseEstimator

# Modules left unimported, with the reason: importing them would change the process for
# the tests that run after this one.
NOT_IMPORTED = {
    "velmora.deps.sesko.data_structures.cross_language.HostBatchProvider": "starts a Java VM; holds no estimator",
}


def estimator_classes():
    """(dotted path, class) of every estimator class of the package, sorted by path."""
    import velmora

    found = {}
    for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
        if info.name in NOT_IMPORTED:
            continue
        module = importlib.import_module(info.name)
        for name, value in vars(module).items():
            if (inspect.isclass(value) and value.__module__ == module.__name__ and issubclass(value, BaseEstimator)
                    and not inspect.isabstract(value)):
                found[f"{module.__name__}.{name}"] = value
    return sorted(found.items())
