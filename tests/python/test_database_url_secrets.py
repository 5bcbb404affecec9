"""A password in the database URL never reaches a log line, an exception message or a repr, whatever the URL's form."""

import pytest

from conftest import POSTGRES_URL
from tavrin import Tavrin

SECRET = "Secret9word"


@pytest.mark.parametrize(
    "url, shown",
    [
        (f"postgres:user:{SECRET}@127.0.0.1/test", "postgres:***@127.0.0.1/test"),
        (f"mysql:user:{SECRET}@127.0.0.1/test", "mysql:***@127.0.0.1/test"),
        (f"postgres://u:12/{SECRET}@127.0.0.1/test", "postgres://***@127.0.0.1/test"),
        (f"mysql://u:12/{SECRET}@127.0.0.1/test", "mysql://***@127.0.0.1/test"),
        (f"postgres://u:12?{SECRET}@127.0.0.1/test", "postgres://***"),
        (f"mysql://u:12#{SECRET}@127.0.0.1/test", "mysql://***"),
    ],
)
def test_credentials_out_of_place_are_never_shown(no_queue_file, capfd, url, shown):
    with pytest.raises(ConnectionError) as raised:
        Tavrin(url)
    out, err = capfd.readouterr()
    assert f"PyTavrin<{shown}>" in out
    assert str(raised.value).endswith(shown)
    for text in (out, err, str(raised.value)):
        assert SECRET not in text


def test_a_well_placed_password_is_masked_in_the_log_and_the_repr(no_queue_file, capfd):
    url = POSTGRES_URL.replace("://postgres@", f"://postgres:{SECRET}@")
    assert SECRET in url
    client = Tavrin(url)
    try:
        shown = repr(client)
    finally:
        client.close()
    out, err = capfd.readouterr()
    assert shown == "Tavrin(url=" + url.replace(SECRET, "***") + ")"
    for text in (out, err, shown):
        assert SECRET not in text
