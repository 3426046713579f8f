import pytest


@pytest.fixture(scope="session")
def spark_session():
    """The one local Spark of the test run (its start-up takes seconds), from the package's
    own local-session factory; everything else reaches it through get-or-create."""
    pytest.importorskip("pyspark")
    pytest.importorskip("pyarrow")
    from velmora.deps.marlo_ts.toolkit.spark_session import local_session

    session = local_session()
    yield session
    session.stop()
