import signal

import numpy as np
import pytest

# A shell without job control starts a background job with SIGINT ignored, and every
# program a test starts would inherit that: the tests that interrupt a program would wait
# for it until they time out.  The suite takes Ctrl-C as Python does by default, and so do
# the programs it starts.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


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


@pytest.fixture(scope="module")
def planted_waves(request):
    """Two noisy daily waves (sine and cosine of period 24, noise 0.1 from seed 0) of the
    requesting module's N rows, column 0 raised by 5 at row HIT[0] and column 1 lowered by 5
    at row HIT[1]: one planted anomaly in each column."""
    n, hit = request.module.N, request.module.HIT
    rng = np.random.RandomState(0)
    t = np.arange(n)
    x = np.c_[np.sin(2 * np.pi * t / 24), np.cos(2 * np.pi * t / 24)] + 0.1 * rng.randn(n, 2)
    x[hit[0], 0] += 5
    x[hit[1], 1] -= 5
    return x
