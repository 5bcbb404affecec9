"""The operator's methods on failed, blocked, scheduled and finished jobs, called from Python."""

import time

import pytest

from admin_jobs import OnePerUser, Other, Plain, fail
from enqueue_checks import client_with, job_count, placement


def count(database, table):
    return int(database.query(f"SELECT COUNT(*) FROM {database.prefix}_{table}")[0][0])


def epoch(text):
    return time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S")) - time.timezone


def test_single_failed_jobs_are_retried_or_discarded_once(client, database):
    first, second = client.perform_later(Plain), client.perform_later(Plain)
    fail(database, [first.id, second.id])
    assert client.retry_failed(first.id) is True
    assert client.retry_failed(first.id) is False
    assert placement(database, first.id) == "ready"
    assert client.discard_failed(job_id=second.id) is True
    assert client.retry_failed(second.id) is False
    assert database.query(f"SELECT finished_at FROM {database.prefix}_jobs WHERE id = {second.id}")[0][0] not in ("", "NULL")
    assert client.discard_failed(10**12) is False


def test_bulk_recovery_filters_by_class_queue_time_and_error(client, database):
    plain = [client.perform_later(Plain).id for _ in range(3)]
    other = [client.perform_later(Other).id for _ in range(2)]
    fail(database, plain[:2], at="2026-03-01 12:00:00")
    fail(database, plain[2:], error="Boom: KeyError", at="2026-03-02 12:00:00")
    fail(database, other, at="2026-03-03 12:00:00")
    noon = epoch("2026-03-01 12:00:00")
    assert client.retry_all_failed(since=noon + 86400 * 3) == 0
    assert client.retry_all_failed(since=noon + 1, until=noon) == 0
    assert client.retry_all_failed("Plain", since=noon, until=noon) == 2
    assert client.retry_all_failed(queue_name="other", error_like="%KeyError%") == 0
    assert client.discard_all_failed(error_like="%KeyError%") == 1
    assert client.retry_all_failed(class_name="Other", queue_name="other", until=float(noon + 86400 * 2)) == 2
    assert count(database, "failed_executions") == 0
    assert count(database, "ready_executions") == 4


def test_blocked_jobs_are_unblocked_or_cancelled_by_job_id(client, database):
    client.register_job_class(OnePerUser)
    running = client.perform_later(OnePerUser, 1)
    waiting = [client.perform_later(OnePerUser, 1).id for _ in range(3)]
    assert [placement(database, i) for i in waiting] == ["blocked"] * 3
    assert client.unblock(running.id) is False
    assert client.unblock(waiting[0]) is True
    assert placement(database, waiting[0]) == "ready"
    assert client.cancel_blocked(waiting[1]) is True
    assert client.cancel_blocked(waiting[1]) is False
    assert job_count(database) == 3
    assert client.unblock_all(class_name="Plain") == 0
    assert client.unblock_all(class_name="OnePerUser", queue_name="default") == 1
    assert client.unblock_all() == 0


def test_a_cancelled_scheduled_job_is_finished_and_then_cleared(client, database):
    later = client.perform_later(Plain, _scheduled_at=time.time() + 3600)
    assert client.cancel_blocked(later.id) is False
    assert client.cancel_scheduled(later.id) is True
    assert client.cancel_scheduled(later.id) is False
    assert count(database, "scheduled_executions") == 0
    assert client.count_clearable_jobs() == 0  # finished just now, kept for the configured time
    assert client.count_clearable_jobs(time.time() + 60) == 1
    assert client.clear_finished_jobs(finished_before=time.time() + 60) == 1
    assert job_count(database) == 0


@pytest.mark.parametrize(
    "env, options",
    [
        ({"TAVRIN_CLEAR_FINISHED_JOBS_AFTER": "18446744073709551615"}, {}),
        ({"TAVRIN_CLEAR_FINISHED_JOBS_AFTER": "1e20"}, {}),
        ({}, {"clear_finished_jobs_after": 1e20}),
        ({}, {"clear_finished_jobs_after": 2**64}),
    ],
)
def test_finished_jobs_are_kept_for_good_when_the_retention_is_past_the_clocks_range(
    database, no_queue_file, monkeypatch, env, options
):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with client_with(database, **options) as tv:
        job_id = tv.perform_later(Plain).id
        finished = "'1970-01-02 00:00:00.000000'"  # SQLite compares the stored text
        database.query(f"UPDATE {database.prefix}_jobs SET finished_at = {finished} WHERE id = {job_id}")
        assert tv.count_clearable_jobs() == 0
        assert tv.clear_finished_jobs() == 0
        assert job_count(database) == 1


def test_clean_up_goes_in_batches_up_to_the_cut_off(client, database):
    ids = [client.perform_later(Plain).id for _ in range(5)]
    prefix = database.prefix
    for job_id, finished in zip(ids, ["2020-01-01 00:00:00"] * 3 + ["2020-01-02 00:00:00", None]):
        value = "NULL" if finished is None else f"'{finished}.000000'"  # SQLite compares the stored text
        database.query(f"UPDATE {prefix}_jobs SET finished_at = {value} WHERE id = {job_id}")
    cut_off = epoch("2020-01-02 00:00:00")
    assert client.count_clearable_jobs(finished_before=cut_off) == 3
    assert client.clear_finished_jobs(0, cut_off) == 0
    started = time.monotonic()
    assert client.clear_finished_jobs(2, cut_off) == 3
    assert time.monotonic() - started >= 0.6  # a pause after each of the two non-empty batches
    assert client.clear_finished_jobs() == 1  # the default: finished more than 14 days ago
    assert job_count(database) == 1
