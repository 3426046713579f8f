"""Every public function, class and method of every module says what it does: help() and
IDEs show a docstring, not an empty text or a bare signature."""
import importlib
import inspect
import pkgutil
import re

import pytest

import velmora

BARE_SIGNATURE = re.compile(r"^\w+\(.*\)( -> .*)?$")  # pybind11's and dataclasses' own text

# Classes kept without a class docstring (their own tests hold them to that shape); their
# methods are documented.
PLAIN_CLASSES = {"velmora.utils.frame_aide.FrameAide", "velmora.utils.messages.messages.Messages",
                 "velmora.deps.marlo_ts.blocks.transformers.norm_rescalers.ZScore",
                 "velmora.deps.marlo_ts.data_model.conversions.TimeSeriesType",
                 # a forwarding entry kept without a docstring of its own (the module's says it)
                 "velmora.deps.marlo_ts.toolkit.model_selection.zarn_fold_scoring.cross_validate_anomaly",
                 "velmora.deps.sesko.data_structures.cross_language.Packages.Packages"}


# Modules not imported here: loading them starts a JVM, which must not run in the test
# process (its own test runs it in a child process).
STARTS_A_JVM = {"velmora.deps.sesko.data_structures.cross_language.HostBatchProvider"}


def _module_names():
    return sorted(info.name for info in pkgutil.walk_packages(velmora.__path__, prefix="velmora.")
                  if info.name not in STARTS_A_JVM)


def _public_callables(module):
    for name, obj in vars(module).items():
        if name.startswith("_") or not callable(obj) or getattr(obj, "__module__", None) != module.__name__:
            continue
        yield name, obj
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if attr.startswith("_"):  # __init__ is documented by its class
                    continue
                fn = member.__func__ if isinstance(member, (staticmethod, classmethod)) else member
                fn = fn.fget if isinstance(fn, property) else fn
                if callable(fn) and getattr(fn, "__module__", None) == module.__name__:
                    yield f"{name}.{attr}", fn


def _undocumented(doc):
    lines = (doc or "").strip().splitlines()
    return not lines or (len(lines) == 1 and BARE_SIGNATURE.match(lines[0]) is not None)


@pytest.mark.parametrize("module_name", _module_names())
def test_public_callables_have_docstrings(module_name):
    module = importlib.import_module(module_name)
    missing = [name for name, obj in _public_callables(module)
               if _undocumented(obj.__doc__) and f"{module_name}.{name}" not in PLAIN_CLASSES]
    assert not missing, f"{module_name}: no docstring for {', '.join(missing)}"
