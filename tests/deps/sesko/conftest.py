import pytest


@pytest.fixture
def feed():
    """feed(model, y, one_by_one=False): y at times 0, 1, ... as one batch or value by value."""

    def _feed(model, y, one_by_one=False):
        if one_by_one:
            for t, v in enumerate(y):
                model.update_model(t, float(v))
        else:
            model.update_model(list(range(len(y))), [float(v) for v in y])
        return model

    return _feed
