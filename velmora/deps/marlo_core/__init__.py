from velmora.deps.marlo_core.module_base import ModuleBase
from velmora.deps.marlo_core.block_registry import block, workflow
