"""HostBatchProvider on a real JVM: Java calls `get` through the interface.

The JVM runs in a child process (a JVM cannot be stopped or restarted in a process, and
forking a process that holds one is unsafe for the rest of the suite)."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("jpype")
if shutil.which("javac") is None and not os.environ.get("JAVA_HOME"):
    pytest.skip("no JDK on this machine", allow_module_level=True)

PROBE = """
import com.ulvan.research.time_series.core.utils.TimeReference;
import com.ulvan.research.time_series.core.utils.python.HostBatchProviderSpec;
import com.ulvan.research.time_series.core.utils.python.HostObservations;
import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.time.Duration;
import java.time.LocalDateTime;
import java.time.ZonedDateTime;

public class ProviderProbe {
    public static TimeReference reference(long millis, String start) {
        return new TimeReference(Duration.ofMillis(millis), ZonedDateTime.parse(start));
    }

    /** Calls the supplier as the engine does and describes what came back. */
    public static String call(HostBatchProviderSpec provider, TimeReference trs) {
        HostObservations o = provider.get(LongBuffer.wrap(new long[] {1, 2, 3}),
                DoubleBuffer.wrap(new double[] {0.5, 1.5, 2.5}), "util", 10L, 20L, trs);
        return o.getMinIat() + "|" + o.getMaxIat() + "|" + o.getUtil() + "|"
                + ((LongBuffer) o.getTimeTicks()).get(2) + "|" + ((DoubleBuffer) o.getValues()).get(1) + "|"
                + (o.getTimeReference() == trs);
    }
}
"""

CHILD = r"""
import datetime, json, os, subprocess, sys
import jpype
from velmora.deps.sesko.data_structures.context import java_classes
probe_dir = sys.argv[1]
classes = java_classes()
subprocess.run(["javac", "-cp", classes, "-d", probe_dir, os.path.join(probe_dir, "ProviderProbe.java")], check=True)
jpype.startJVM(classpath=[classes, probe_dir], convertStrings=False)
from velmora.deps.sesko.data_structures.cross_language import HostBatchProvider as module
from velmora.deps.sesko.data_structures.context import start_jvm
start_jvm()  # a JVM with the engine's classes is accepted as it is
Probe = jpype.JClass("ProviderProbe")
out = {}
provider = module.HostBatchProvider()
out["class"] = type(provider).__name__
out["module"] = type(provider).__module__
for name, start in [("utc", "2024-02-03T04:05:06.123456Z"), ("plus1", "2024-02-03T04:05:06.123456+01:00"),
                    ("minus530", "2024-02-03T04:05:06.000001-05:30")]:
    trs = Probe.reference(1500, start)
    out["java_" + name] = str(Probe.call(provider, trs))
    coll = provider.get(tt_buffer="tt", value_buffer="vv", j_util="u", min_iat=1, max_iat=2, j_trs=trs)
    out[name] = [coll.trs.start_time.isoformat(), coll.trs.granularity.total_seconds(), coll.trs._j_trs == trs,
                 coll.time_ticks, coll.values, coll._j_util, list(coll.iat)]
out["java_none"] = str(Probe.call(provider, None))
coll = provider.get("tt", "vv", "u", 1, 2, None)
out["none"] = coll.trs is None
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def round_trip(tmp_path_factory):
    probe_dir = tmp_path_factory.mktemp("probe")
    (probe_dir / "ProviderProbe.java").write_text(textwrap.dedent(PROBE))
    env = dict(os.environ, VELMORA_JAVA_CACHE=str(tmp_path_factory.mktemp("java-cache")))
    done = subprocess.run([sys.executable, "-c", CHILD, str(probe_dir)], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_java_calls_get_and_reads_the_collection(round_trip):
    assert round_trip["java_utc"] == "10|20|util|3|1.5|true"
    assert round_trip["java_none"] == "10|20|util|3|1.5|true"
    assert round_trip["class"] == "proxy.HostBatchProvider" or round_trip["class"].endswith("HostBatchProvider")


def test_start_times_at_any_offset_become_naive_utc(round_trip):
    assert round_trip["utc"][:3] == ["2024-02-03T04:05:06.123456", 1.5, True]
    assert round_trip["plus1"][0] == "2024-02-03T03:05:06.123456"
    assert round_trip["minus530"][0] == "2024-02-03T09:35:06.000001"
    assert round_trip["utc"][3:] == ["tt", "vv", "u", [1, 2]]
    assert round_trip["none"] is True
