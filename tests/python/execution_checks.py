"""Running claimed jobs in tests, and reading back what their outcome stored."""

import json
import re
import threading

MYSQL_ESCAPES = {"n": "\n", "t": "\t", "0": "\0", "\\": "\\"}


def run(client, cls, *args, **kwargs):
    """Enqueues one call of `cls`, claims it and performs it; gives the job id and the Execution."""
    job = client.perform_later(cls, *args, **kwargs)
    execution = client._claim_execution(job.id)
    execution.perform()
    return job.id, execution


def rows(database, sql):
    return database.query(sql.format(p=database.prefix))


def text(database, value):
    """A column text as stored: the MySQL client escapes backslashes and line breaks in its output."""
    if database.backend != "mysql":
        return value
    return re.sub(r"\\(.)", lambda m: MYSQL_ESCAPES.get(m.group(1), m.group(1)), value)


def finished(database, job_id):
    found = rows(database, f"SELECT COUNT(*) FROM {{p}}_jobs WHERE id = {job_id} AND finished_at IS NOT NULL")
    return found[0][0] == "1"


def failure(database, job_id):
    """The failed execution's error text, or None."""
    found = rows(database, f"SELECT error FROM {{p}}_failed_executions WHERE job_id = {job_id}")
    return text(database, found[0][0]) if found else None


def arguments(database, job_id):
    return json.loads(text(database, rows(database, f"SELECT arguments FROM {{p}}_jobs WHERE id = {job_id}")[0][0]))


def follow_ups(database, job_id):
    """The ids of the jobs scheduled after `job_id`, ascending."""
    found = rows(database, f"SELECT job_id FROM {{p}}_scheduled_executions WHERE job_id > {job_id} ORDER BY job_id")
    return [int(row[0]) for row in found]


def claimed_count(database):
    return int(rows(database, "SELECT COUNT(*) FROM {p}_claimed_executions")[0][0])


def make_ready(database, job_id):
    """Moves a scheduled job to ready at once, as the dispatcher would once it is due."""
    rows(
        database,
        "INSERT INTO {p}_ready_executions (job_id, queue_name, priority, created_at) "
        f"SELECT job_id, queue_name, priority, created_at FROM {{p}}_scheduled_executions WHERE job_id = {job_id}",
    )
    rows(database, f"DELETE FROM {{p}}_scheduled_executions WHERE job_id = {job_id}")


def run_until_settled(client, database, job_id, limit=20):
    """Claims and performs the job and each follow-up it leaves; gives the ids of every run."""
    ran = []
    while job_id is not None and len(ran) < limit:
        execution = client._claim_execution(job_id)
        execution.perform()
        ran.append(job_id)
        later = follow_ups(database, job_id)
        job_id = later[0] if later else None
        if job_id is not None:
            make_ready(database, job_id)
    return ran


def serve(client, count):
    """Python worker threads: each performs what the worker hands out until the client closes.
    A run whose outcome could not be stored raises; the worker stores it later, so the thread goes on."""

    def work():
        while True:
            try:
                execution = client.pick_job()
            except RuntimeError:
                return
            try:
                execution.perform()
            except RuntimeError:
                pass

    threads = [threading.Thread(target=work, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    return threads
