import tavrin


def test_version():
    assert tavrin.__version__ == "0.3.14"
