"""A server that stops answering ends a call within the I/O timeout instead of blocking it for as long as it lasts."""

import time

import pytest

import tavrin
from freezing_proxy import FreezingProxy, through
from tavrin import ActiveJob


class Plain(ActiveJob):
    pass


class Limited(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, *args):
        return "k"


# What each client library reports once the server has been silent for the timeout.
SILENCE = {
    "postgres": "no answer from the server within 2 s",
    "mysql": "Lost connection to server during query",
}


# On PostgreSQL, Plain is stored by one statement and Limited in a transaction,
# whose BEGIN goes with its first statement.
@pytest.mark.parametrize("job", [Plain, Limited])
@pytest.mark.parametrize("database", list(SILENCE), indirect=True)
def test_an_enqueue_against_a_frozen_server_raises_within_the_io_timeout(client, database, job):
    proxy = FreezingProxy(database.host, database.port)
    proxied = tavrin.Tavrin(through(database.url, proxy.port), table_name_prefix=database.prefix, db_io_timeout=2)
    try:
        proxied.register_job_class(job)
        proxied.perform_later(job)
        proxy.freeze()
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=SILENCE[database.backend]):
            proxied.perform_later(job)
        elapsed = time.monotonic() - started
        # Cut by the 2 s set here, far below the default of 300 s, with room for a busy machine.
        assert 1.5 <= elapsed < 30, elapsed
    finally:
        proxied.close()
        proxy.close()
