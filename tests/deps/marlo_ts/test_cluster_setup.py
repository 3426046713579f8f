import sys
import types

import pytest

from velmora.deps.marlo_ts.toolkit import cluster_setup as cs

pytest.importorskip("pyspark")

LOCAL_DEFAULTS = {
    "spark.app.name": "unnamed.brenn.foo", "spark.master": "local[2]",
    "spark.sql.execution.arrow.pyspark.enabled": "true", "spark.driver.memory": "2g",
    "spark.executor.memory": "2g", "spark.executor.cores": "2", "spark.driver.cores": "2",
    "spark.executor.instances": "2", "spark.sql.session.timeZone": "UTC",
}


def settings(conf):
    return dict(conf.getAll())


@pytest.fixture
def no_jars(monkeypatch):
    monkeypatch.setattr(cs, "WE_HAVE_BRENN", False)


def test_local_defaults(no_jars):
    got = settings(cs.cluster_setup_local())
    assert {k: got.get(k) for k in LOCAL_DEFAULTS} == LOCAL_DEFAULTS
    assert not any("kubernetes" in k for k in got) and "spark.jars" not in got


@pytest.mark.parametrize("master", ["local[*]", "local[4]"])
def test_local_masters_accepted(no_jars, master):
    assert settings(cs.cluster_setup_local(master=master))["spark.master"] == master


@pytest.mark.parametrize("master", ["LOCAL[2]", "local", " local[2]", "k8s://https://x:443", "spark://h:7077"])
def test_local_masters_refused(no_jars, master):
    with pytest.raises(ValueError, match=r"^master for local session must be in form 'local\[N\]' where N is "
                                         r"either an integer or \*$"):
        cs.cluster_setup_local(master=master)


def test_type_rule_runs_first_also_without_pyspark(monkeypatch):
    class Text(str):
        pass

    for call in (lambda: cs.cluster_setup_local(app_name=3), lambda: cs.cluster_setup_local(master=Text("local[2]"))):
        with pytest.raises(TypeError, match=r"^Argument '(app_name|master)' has incorrect type \(expected str, got "
                                            r"(int|Text)\)$"):
            call()
    with pytest.raises(TypeError, match=r"^Argument 'num_executors' has incorrect type \(expected str, got int\)$"):
        cs.cluster_setup_k8s("a", "b", "c", "d", num_executors=3)
    monkeypatch.setattr(cs, "WE_HAVE_PYSPARK", False)
    assert cs.cluster_setup_local(master="yarn") == {} and cs.cluster_setup_k8s("a", "b", "c", "d") == {}
    with pytest.raises(TypeError):
        cs.cluster_setup_local(driver_memory=2)


def test_local_extra_keywords(no_jars):
    assert settings(cs.cluster_setup_local(num_executors="3"))["spark.executor.instances"] == "3"
    assert settings(cs.cluster_setup_local(**{"spark.driver.memory": "8g"}))["spark.driver.memory"] == "8g"
    with pytest.raises(TypeError):
        cs.cluster_setup_local(namespace="x")


def test_kubernetes_branch(no_jars, monkeypatch):
    monkeypatch.setattr(cs.socket if hasattr(cs, "socket") else __import__("socket"), "gethostbyname",
                        lambda name: "10.1.2.3")
    got = settings(cs.cluster_setup_k8s("job", "team", "img", "", python_path="/p", k8s_service_account="sa",
                                        pvc_mount_path="/data", pvc_claim_name="claim", extra_key="v"))
    assert got["spark.app.name"] == "job.brenn.team"
    assert got["spark.kubernetes.executor.container.image"] == got["spark.kubernetes.driver.container.image"] == "img"
    assert got["spark.executorEnv.PYTHONPATH"] == "/p"
    assert got["spark.driver.host"] == "10.1.2.3" and got["spark.driver.port"] == "37371"
    assert got["spark.kubernetes.authenticate.driver.serviceAccountName"] == "sa"
    claim = "spark.kubernetes.executor.volumes.persistentVolumeClaim.claim."
    assert got[claim + "mount.path"] == "/data" and got[claim + "options.claimName"] == "claim"
    assert got[claim + "mount.readOnly"] == "false"
    assert got["extra_key"] == "v" and got["spark.kubernetes.container.image.pullPolicy"] == "Always"


@pytest.mark.parametrize("mount,claim,keys", [
    (None, "c", {"options.claimName"}),
    ("/m", None, {"mount.path"}),
    (None, None, set()),
    ("/m", "c", {"mount.path", "mount.readOnly", "options.claimName"}),
])
def test_volume_keys_only_when_given(no_jars, mount, claim, keys):
    got = settings(cs.cluster_setup_k8s("a", "n", "i", "d", master="K8S://https://h:443", pvc_mount_path=mount,
                                        pvc_claim_name=claim, python_path="", k8s_service_account=""))
    prefix = "spark.kubernetes.executor.volumes.persistentVolumeClaim."
    assert {k.split(".", 1)[1] for k in (k[len(prefix):] for k in got if k.startswith(prefix))} == keys
    assert "spark.executorEnv.PYTHONPATH" not in got
    assert "spark.kubernetes.authenticate.driver.serviceAccountName" not in got


def test_other_masters_skip_the_kubernetes_settings(no_jars):
    got = settings(cs.cluster_setup_k8s("a", "n", "i", "d", master="spark://h:7077", x="1"))
    assert not any("kubernetes" in k for k in got) and got["x"] == "1"


def test_jar_list(monkeypatch, tmp_path):
    monkeypatch.setattr(cs, "WE_HAVE_BRENN", True)
    (tmp_path / "jars").mkdir()
    module = types.ModuleType("brenn_jars")
    module.__file__ = str(tmp_path / "__init__.py")
    monkeypatch.setitem(sys.modules, "brenn_jars", module)
    assert settings(cs.cluster_setup_local())["spark.jars"] == ""
    for name in ("a.jar", "b.jar", "notes.txt"):
        (tmp_path / "jars" / name).write_text("")
    assert sorted(settings(cs.cluster_setup_local())["spark.jars"].split(",")) == [
        str(tmp_path / "jars" / "a.jar"), str(tmp_path / "jars" / "b.jar")]
    module.__file__ = None
    with pytest.raises(Exception, match=r"^Please make sure brenn_jars is properly installed\.$") as info:
        cs.cluster_setup_local()
    assert isinstance(info.value.__context__, TypeError)
