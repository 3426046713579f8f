import pytest

from velmora.deps.marlo_core.toolkit import rate_gauge


@pytest.mark.parametrize("args, expected", [((500, 4, 2), 1.0), ((1, 1, 1), 0.001), ((0, 5, 2), 0.0),
                                            ((-500, 4, 2), -1.0)])
def test_kilo_chars_per_second(args, expected):
    assert rate_gauge.kilo_chars_per_second(*args) == expected


def test_text_and_iterations():
    assert rate_gauge.kilo_chars_per_second_text("x" * 250, 4, 0.5) == 2.0
    assert rate_gauge.kilo_chars_per_second_text("", 4, 0.5) == 0.0
    r = rate_gauge.iterations_per_second(7, 2)
    assert r == 3.5 and type(r) is float
    big = 10**30
    assert rate_gauge.kilo_chars_per_second(big, big, 1) == (big * big) / 1000


@pytest.mark.parametrize("call", [lambda: rate_gauge.kilo_chars_per_second(1, 1, 0),
                                  lambda: rate_gauge.kilo_chars_per_second_text("ab", 1, 0.0),
                                  lambda: rate_gauge.iterations_per_second(1, 0)])
def test_zero_seconds(call):
    with pytest.raises(ZeroDivisionError):
        call()


def test_text_function_uses_the_module_name(monkeypatch):
    monkeypatch.setattr(rate_gauge, "kilo_chars_per_second", lambda n, i, s: ("called", n, i, s))
    assert rate_gauge.kilo_chars_per_second_text("abc", 2, 1) == ("called", 3, 2, 1)
    with pytest.raises(TypeError):
        rate_gauge.kilo_chars_per_second_text(5, 1, 1)
