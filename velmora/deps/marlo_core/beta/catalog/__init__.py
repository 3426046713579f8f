from velmora.deps.marlo_core.beta.catalog.commit_record import ImmutableModelCommit
from velmora.deps.marlo_core.beta.catalog.commit_record import ModelCommitMetadata
