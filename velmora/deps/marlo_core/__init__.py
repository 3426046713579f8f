from velmora.deps.marlo_core.module_base import ModuleBase
