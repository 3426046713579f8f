"""Message catalogue: loading, fallback to English and inserting values."""
import json
import os
import re
import subprocess
import sys

import pytest

import velmora.utils.messages as catalogue_package
from velmora.utils.messages import messages
from velmora.utils.messages.messages import Messages, get_message_dict, replace_args_in_message

CATALOGUE_DIR = os.path.dirname(catalogue_package.__file__)


@pytest.fixture
def catalogue_dir(tmp_path, monkeypatch):
    """Points the loader at a temporary catalogue folder."""
    monkeypatch.setattr(catalogue_package, "__file__", str(tmp_path / "__init__.py"))

    def write(locale, content):
        text = content if isinstance(content, str) else json.dumps(content)
        (tmp_path / f"messages_{locale}.json").write_text(text, encoding="utf-8")

    return write


@pytest.fixture
def texts(monkeypatch):
    table = {
        "PCT": "value %s here",
        "TWO": "first {0} second {1}",
        "ONLY1": "only {1} and %s",
        "EMPTY": "",
        "RAW": "keep {0} %s %% as is",
    }
    monkeypatch.setattr(messages, "MESSAGE_DICT", table)
    return table


def test_loaded_catalogue_has_every_id_once_and_well_formed():
    with open(os.path.join(CATALOGUE_DIR, "messages_en.json"), encoding="utf-8") as fh:
        entries = json.load(fh)
    codes = [e["code"] for e in entries]
    assert len(codes) == len(set(codes))
    for code in codes:
        assert re.fullmatch(r"VELMORA\d{4,5}[EW]|TRESKO0072E", code), code
    assert messages.MESSAGE_DICT == {e["code"]: e["message"] for e in entries}


def test_later_duplicate_code_wins(catalogue_dir):
    catalogue_dir("zz", [{"code": "A", "message": "one"}, {"code": "A", "message": "two", "extra": 1}])
    assert get_message_dict("zz") == {"A": "two"}


@pytest.mark.parametrize("content", ["{not json", "\xff garbage"])
def test_unreadable_locale_falls_back_to_english(catalogue_dir, content):
    catalogue_dir("en", [{"code": "E", "message": "english"}])
    catalogue_dir("xx", content)
    assert get_message_dict("xx") == {"E": "english"}
    assert get_message_dict("missing") == {"E": "english"}


def test_both_catalogues_missing_names_requested_locale(catalogue_dir):
    with pytest.raises(Exception) as info:
        get_message_dict("fr")
    assert type(info.value) is Exception
    assert str(info.value) == (
        "An error occurred while trying to load the message json file for the fr locale. "
        "Please ensure that the json file exists and is placed in the appropriate folder"
    )


@pytest.mark.parametrize(
    "content, exc",
    [({"code": "A"}, TypeError), ([{"code": "A"}], KeyError), (None, TypeError), ([{"code": [1], "message": "x"}], TypeError)],
)
def test_malformed_entries_fail_without_fallback(catalogue_dir, content, exc):
    catalogue_dir("en", [{"code": "E", "message": "english"}])
    catalogue_dir("de", content)
    with pytest.raises(exc):
        get_message_dict("de")


def test_empty_object_or_array_gives_empty_catalogue(catalogue_dir):
    catalogue_dir("a", {})
    catalogue_dir("b", [])
    assert get_message_dict("a") == {} and get_message_dict("b") == {}


def test_non_string_locale_is_a_type_error():
    with pytest.raises(TypeError):
        get_message_dict(5)


@pytest.mark.parametrize(
    "message_id, args, expected",
    [
        ("NOPE", (1,), None),
        ("NOPE", (), None),
        ("RAW", (), "keep {0} %s %% as is"),
        ("PCT", (5,), "value 5 here"),
        ("TWO", (3, 7), "first 3 second 7"),
        ("TWO", (None, 3, Exception("x"), 7), "first 3 second 7"),
        ("PCT", (ValueError("bad"),), "value bad here"),
        ("PCT", (0,), "value 0 here"),
        ("PCT", ("",), "value  here"),
        ("ONLY1", ("v",), "only {1} and v"),
        ("EMPTY", (1, 2), ""),
    ],
)
def test_get_message(texts, message_id, args, expected):
    assert Messages.get_message(*args, message_id=message_id) == expected


@pytest.mark.parametrize(
    "message_id, args, exc",
    [("PCT", (None,), TypeError), ("PCT", (1, 2), TypeError), ("TWO", (1,), IndexError)],
)
def test_values_that_do_not_fit_raise(texts, message_id, args, exc):
    with pytest.raises(exc):
        Messages.get_message(*args, message_id=message_id)


def test_message_id_is_required_keyword():
    with pytest.raises(TypeError):
        Messages.get_message("VELMORA0084E")


def test_replace_args_without_values_is_unchanged():
    assert replace_args_in_message("a %% {0}") == "a %% {0}"
    assert replace_args_in_message(message="x %s", *()) == "x %s"


def test_messages_is_a_plain_class():
    assert Messages.__bases__ == (object,) and Messages.__doc__ is None
    assert Messages.get_message.__self__ is Messages


def run_python(code, **env):
    full_env = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full_env)


def test_import_with_locale_without_catalogue_uses_english():
    out = run_python(
        "from velmora.utils.messages.messages import MESSAGE_DICT, get_message_dict;"
        "print(MESSAGE_DICT == get_message_dict('en'))",
        VELMORA_LOCALE="xx",
    )
    assert out.stdout.strip() == "True", out.stderr


def test_logger_module_warns_once_and_fails_under_error_filter():
    out = run_python(
        "import warnings\n"
        "with warnings.catch_warnings(record=True) as seen:\n"
        "    warnings.simplefilter('always')\n"
        "    import velmora.deps.zarn.utils.logger\n"
        "    import velmora.deps.zarn.utils.logger\n"
        "print(repr([(w.category.__name__, str(w.message)) for w in seen]))\n"
    )
    expected = [("DeprecationWarning", "zarn.utils.logger is deprecated \n" + " " * 17 + "and currently performs a no-op")]
    assert out.stdout.strip() == repr(expected), out.stderr
    out = run_python("import warnings; warnings.simplefilter('error'); import velmora.deps.zarn.utils.logger")
    assert out.returncode != 0 and "DeprecationWarning" in out.stderr


def test_version():
    import velmora.version

    assert velmora.version.__version__ == "4.0.10" and type(velmora.version.__version__) is str
