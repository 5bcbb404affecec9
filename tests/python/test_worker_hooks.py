"""The worker's hooks on Tavrin: the shutdown release and the single steps of its
dispatch-failure handling, driven without the worker loop."""

import pytest

from tavrin import ActiveJob


class Plain(ActiveJob):
    pass


def claim_by_hand(database, client):
    """A job taken from ready into claimed behind the module's back, as a crashed claim would leave it."""
    job = client.perform_later(Plain)
    p = database.prefix
    database.query(f"DELETE FROM {p}_ready_executions WHERE job_id = {job.id}")
    database.query(
        f"INSERT INTO {p}_claimed_executions (job_id, process_id, created_at) VALUES ({job.id}, NULL, '2026-01-01 00:00:00')"
    )
    claimed_id = int(database.query(f"SELECT id FROM {p}_claimed_executions WHERE job_id = {job.id}")[0][0])
    return job.id, claimed_id


def rows(database, table, job_id):
    return database.query(f"SELECT job_id FROM {database.prefix}_{table} WHERE job_id = {job_id}")


def test_a_stashed_claim_goes_back_to_ready_on_reconcile(client, database):
    job_id, claimed_id = claim_by_hand(database, client)
    assert client._add_dispatch_retry(claimed_id) is None
    assert client._run_dispatch_reconcile_once() is None
    assert rows(database, "claimed_executions", job_id) == []
    assert rows(database, "ready_executions", job_id) == [[str(job_id)]]
    assert client._run_dispatch_reconcile_once() is None  # the stash is empty now


def test_seeding_the_stash_with_a_missing_claim_fails(client):
    with pytest.raises(
        RuntimeError, match=r"^_add_dispatch_retry failed: Runtime error: claimed execution 424242 not found$"
    ):
        client._add_dispatch_retry(424242)
    with pytest.raises(TypeError):
        client._run_dispatch_reconcile_once(1)


def test_failing_a_claim_records_the_text_and_frees_the_job(client, database):
    job_id, claimed_id = claim_by_hand(database, client)
    assert client._fail_claimed_by_id(claimed_id, job_id, "Job handler not found: Plain") is None
    assert rows(database, "claimed_executions", job_id) == []
    errors = database.query(f"SELECT error FROM {database.prefix}_failed_executions WHERE job_id = {job_id}")
    assert errors == [["Job handler not found: Plain"]]


def test_deleting_a_claim_writes_nothing_else(client, database):
    job_id, claimed_id = claim_by_hand(database, client)
    assert client._delete_claimed_by_id(execution_id=claimed_id) is None
    assert rows(database, "claimed_executions", job_id) == []
    assert rows(database, "failed_executions", job_id) == []
    assert rows(database, "ready_executions", job_id) == []


def test_the_shutdown_release_leaves_claims_this_process_does_not_hold(client, database):
    job_id, claimed_id = claim_by_hand(database, client)
    assert client.release_claimed_for_shutdown(0) == 0
    assert rows(database, "claimed_executions", job_id) == [[str(job_id)]]
    with pytest.raises(TypeError, match="process_id"):
        client.release_claimed_for_shutdown("x")
