import importlib.metadata
import os
import pickle
import re
import shutil
import signal
import subprocess
import sys
import warnings

import numpy as np
import pytest

# A shell without job control starts a background job with SIGINT ignored, and every
# program a test starts would inherit that: the tests that interrupt a program would wait
# for it until they time out.  The suite takes Ctrl-C as Python does by default, and so do
# the programs it starts.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# The suite itself keeps the other dispositions its job was started with (under nohup it
# must outlive the hangup), but a program that a test starts in order to signal it must
# not inherit them: started with SIGHUP ignored, a program rightly keeps it ignored and a
# SIGHUP the test sends never ends it.  Such a program is started through this wrapper,
# which gives it the default action of every signal a test sends (and of those Python
# ignores for itself, as a plain subprocess gets them), as from a terminal, and then runs
# its command in its place.
_DEFAULT_SIGNALS = """
import os, signal, sys
for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(sig, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])
"""


@pytest.fixture(scope="session")
def with_default_signals():
    """A command line (a list) turned into one that runs it with the default actions of
    SIGHUP, SIGINT and SIGTERM, whatever the test's own job ignores."""
    return lambda argv: [sys.executable, "-I", "-S", "-c", _DEFAULT_SIGNALS, *map(str, argv)]


# ------------------------------------------------------------------ a peer's own output
# Some tests compare with what another library gives to the last bit (numpy's sums, its
# "auto" histogram bins), or with its texts, defaults and check lists.  Those are facts of
# the versions constraints.txt pins (what CI installs), not promises of velmora's: such a
# test is marked `exact_peer_output("numpy", ...)` and runs only where each named
# distribution is installed at its pinned version.  What velmora itself promises (its own
# order of the arithmetic, the bounds of its error, its own words) is tested everywhere.
CONSTRAINTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "constraints.txt")


def _canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def _pinned_versions():
    pins = {}
    if os.path.exists(CONSTRAINTS):
        with open(CONSTRAINTS) as f:
            for line in f:
                name, sep, version = line.split("#")[0].strip().partition("==")
                if sep:
                    pins[_canonical(name)] = version.strip()
    return pins


PINNED = _pinned_versions()


def unpinned_peers(names):
    """The named distributions not installed at their pinned versions, each as
    "name installed (pinned version)"."""
    off = []
    for name in names:
        try:
            installed = importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            installed = "not installed"
        pinned = PINNED.get(_canonical(name))
        if installed != pinned:
            off.append(f"{name} {installed} (pinned {pinned or 'nowhere'})")
    return off


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "exact_peer_output(*distributions): the test compares with those libraries' own output (sums to "
                   "the last bit, texts, defaults); it runs only where each is at the version constraints.txt pins")


def pytest_runtest_setup(item):
    for mark in item.iter_markers("exact_peer_output"):
        off = unpinned_peers(mark.args)
        if off:
            pytest.skip("exact peer output, pinned versions only: " + ", ".join(off))


def _decimal_point(env):
    code = "import locale; locale.setlocale(locale.LC_ALL, ''); print(locale.localeconv()['decimal_point'])"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


@pytest.fixture(scope="session")
def comma_locale_env(tmp_path_factory):
    """The environment of a child process whose locale writes decimal commas, as a German or
    French plant's servers run: a de_DE or fr_FR locale installed here, else one that
    localedef compiles into a temporary folder (found through LOCPATH)."""
    for name in ("de_DE.UTF-8", "fr_FR.UTF-8"):
        env = dict(os.environ, LC_ALL=name, LANG=name)
        if _decimal_point(env) == ",":
            return env
    localedef = shutil.which("localedef")
    if localedef is not None:
        folder = tmp_path_factory.mktemp("locales")
        for source in ("de_DE", "fr_FR"):
            # localedef may end with status 1 over warnings of its sources and still write the locale
            subprocess.run([localedef, "-i", source, "-f", "UTF-8", str(folder / f"{source}.UTF-8")],
                           capture_output=True)
            env = dict(os.environ, LOCPATH=str(folder), LC_ALL=f"{source}.UTF-8", LANG=f"{source}.UTF-8")
            if _decimal_point(env) == ",":
                return env
    pytest.skip("no locale writing decimal commas (de_DE, fr_FR) is installed, and localedef could not make one")


@pytest.fixture
def unpickle_stored():
    """Loads a pickle stored in the repository.  One that holds scikit-learn estimators
    pickled by another scikit-learn version is skipped: scikit-learn does not support
    loading its estimators across versions (it warns that the results may be invalid)."""
    from sklearn.exceptions import InconsistentVersionWarning

    def load(data):
        with warnings.catch_warnings():
            warnings.simplefilter("error", InconsistentVersionWarning)
            try:
                return pickle.loads(data)
            except InconsistentVersionWarning as w:
                pytest.skip(f"scikit-learn does not support loading an estimator pickled by another version: "
                            f"{w.estimator_name} pickled with {w.original_sklearn_version}, loaded with "
                            f"{w.current_sklearn_version}")

    return load


@pytest.fixture(scope="session")
def ordered_sum():
    """velmora's sum of a float64 sequence in its own order, in plain Python floats (no
    numpy reduction): buffers of 8192 values added to a running total from 0.0, each
    buffer summed pairwise (blocks of at most 128 values with eight interleaved
    accumulators, a plain sum below eight values, larger ranges split in two at a
    multiple of eight).  numpy up to 2.2 sums a contiguous array in this order too."""

    def pairwise(x, lo, n):
        if n < 8:
            res = 0.0
            for i in range(lo, lo + n):
                res += x[i]
            return res
        if n <= 128:
            r = x[lo:lo + 8]
            whole = n - n % 8
            for i in range(lo + 8, lo + whole, 8):
                for j in range(8):
                    r[j] += x[i + j]
            res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]))
            for i in range(lo + whole, lo + n):
                res += x[i]
            return res
        n2 = n // 2
        n2 -= n2 % 8
        return pairwise(x, lo, n2) + pairwise(x, lo + n2, n - n2)

    def total(values, buffer=8192):
        x = [float(v) for v in np.asarray(values, dtype=float).ravel()]
        result = 0.0
        for done in range(0, len(x), buffer):
            result = result + pairwise(x, done, min(buffer, len(x) - done))
        return result

    return total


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


@pytest.fixture
def pandas_on_spark():
    """pyspark.pandas, which the Spark conversions stand on; it imports with pandas 2 only
    (with pandas 3 it fails on a name pandas moved), so the tests of the conversions skip there."""
    pytest.importorskip("pyspark")
    pytest.importorskip("pyarrow")
    return pytest.importorskip("pyspark.pandas", exc_type=ImportError,
                               reason="pandas-on-Spark does not import with this pandas")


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


@pytest.fixture
def named_pipe(tmp_path):
    """make(path) creates a named pipe (FIFO) at path and returns it.  A reader that opens one
    and waits for a writer is released after a while: a writer opens the pipe and closes it
    at once, so that the reader sees an empty file and the test fails on what it read
    instead of hanging."""
    import threading

    made = []
    done = threading.Event()

    def release():
        while not done.is_set():
            for path in made:
                try:
                    os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))  # ENXIO while no reader waits
                except OSError:
                    pass
            done.wait(0.2)

    timer = threading.Timer(30.0, release)
    timer.daemon = True

    def make(path):
        os.mkfifo(path)
        made.append(str(path))
        if len(made) == 1:
            timer.start()
        return path

    yield make
    done.set()
    timer.cancel()
