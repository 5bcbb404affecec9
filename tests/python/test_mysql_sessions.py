"""MySQL sessions of the module: TLS when the URL requires it, and values too long for their column refused."""

import pytest

from enqueue_checks import job_count
from tavrin import ActiveJob, Tavrin

TOO_LONG = "k" * 256


class Keyed(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, key="short", **kwargs):
        return key


@pytest.mark.parametrize("database", ["mysql"], indirect=True)
def test_required_tls_is_refused_by_a_server_that_offers_none(database, no_queue_file):
    assert database.query("SHOW VARIABLES LIKE 'have_ssl'") != [["have_ssl", "YES"]], "needs a server without TLS"
    with pytest.raises(ConnectionError, match=r"TLS is required \(sslmode=require\) but the server does not offer it"):
        Tavrin(database.url + "?ssl-mode=REQUIRED", table_name_prefix=database.prefix)
    plain = Tavrin(database.url, table_name_prefix=database.prefix)
    try:
        assert plain.ping() is True
    finally:
        plain.close()


@pytest.mark.parametrize("database", ["mysql"], indirect=True)
@pytest.mark.parametrize(
    "args, options", [((), {"_queue": TOO_LONG}), ((TOO_LONG,), {})], ids=["queue name", "concurrency key"]
)
def test_values_too_long_for_their_column_are_refused(client, database, args, options):
    client.register_job_class(Keyed)
    with pytest.raises(RuntimeError, match="Data too long"):
        client.perform_later(Keyed, *args, **options)
    assert job_count(database) == 0
