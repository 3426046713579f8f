"""velmora: time-series modelling components; every module is a compiled extension module.

A source checkout's ``velmora/`` folder holds the modules' C++ sources, not the modules.
When it is imported without having been built in place (Python puts the working folder
first on ``sys.path``, so a script run from a clone's root finds the source folder before
an installed velmora), the import hands over to the installed velmora found further along
``sys.path``, or, where there is none, fails saying why and what to do.
"""


def _hand_over():
    import importlib.machinery
    import os
    import sys

    def built(folder):
        # Every build of the package holds the extension module velmora.version.
        return any(os.path.exists(os.path.join(folder, "version" + suffix))
                   for suffix in importlib.machinery.EXTENSION_SUFFIXES)

    here = os.path.dirname(os.path.abspath(__file__))
    if built(here):
        return
    for entry in sys.path:
        folder = os.path.join(os.path.abspath(entry or os.getcwd()), __name__)
        if os.path.abspath(folder) == here or not built(folder):
            continue
        spec = importlib.machinery.PathFinder.find_spec(__name__, [os.path.dirname(folder)])
        if spec is None or spec.loader is None:
            continue
        import importlib.util

        module = importlib.util.module_from_spec(spec)
        # The import system returns what sys.modules holds once this file has run.
        sys.modules[__name__] = module
        spec.loader.exec_module(module)
        return
    raise ImportError(
        f"velmora was imported from the source folder {here}, which holds no built modules, and no "
        "installed velmora was found on sys.path. Install velmora into this Python (tools/demo and "
        "tools/run-tests install it into the repository's .venv; or pip install . from the repository's root), "
        "or build it in place (tools/dev-build NAME) and run "
        "with the repository's root on PYTHONPATH; a script run from the repository's root finds an "
        "installed velmora by itself.",
        name=__name__, path=here)


_hand_over()
del _hand_over
