"""Reads of the stored jobs that the enqueue tests check their results by."""

import contextlib
import datetime
import json

import tavrin

EXECUTION_TABLES = ("ready", "scheduled", "blocked")


def jobs_table(database):
    return f"{database.prefix}_jobs"


def stored_job(database, job_id):
    """queue_name, priority, the arguments document (parsed) and concurrency_key of a jobs row."""
    rows = database.query(
        f"SELECT queue_name, priority, arguments, concurrency_key FROM {jobs_table(database)} WHERE id = {job_id}"
    )
    assert len(rows) == 1, rows
    queue, priority, arguments, key = (rows[0] + [""] * 4)[:4]
    key = None if key in ("", "NULL") else key
    return {"queue_name": queue, "priority": int(priority), "arguments": json.loads(arguments), "key": key}


def job_count(database):
    return int(database.query(f"SELECT COUNT(*) FROM {jobs_table(database)}")[0][0])


def placement(database, job_id):
    """Where the job waits: "ready", "scheduled" or "blocked"."""
    found = [
        name
        for name in EXECUTION_TABLES
        if database.query(f"SELECT 1 FROM {database.prefix}_{name}_executions WHERE job_id = {job_id}")
    ]
    assert len(found) == 1, found
    return found[0]


def drop_semaphores_table(database):
    """Makes every enqueue of a job with a concurrency key fail."""
    database.query(f"DROP TABLE {database.prefix}_semaphores")


# A concurrency period that ends past the year 9999 for a job blocked today.
BEYOND_THE_CALENDAR = datetime.timedelta(days=3_000_000)
# The longest the module's clock counts: a longer duration setting is held at it.
LONGEST_DURATION = datetime.timedelta(seconds=2_305_843_009)


def stored_time(text):
    """A date-time column's text as the backends print it, as a datetime (UTC, without zone)."""
    return datetime.datetime.fromisoformat(text.replace(" ", "T"))


def expiries(database, table, column, value):
    """The expires_at of the rows of `table` (blocked_executions, semaphores) whose `column` holds `value`."""
    quote = "`" if database.backend == "mysql" else '"'
    literal = f"'{value}'" if isinstance(value, str) else value
    rows = database.query(f"SELECT expires_at FROM {database.table(table)} WHERE {quote}{column}{quote} = {literal}")
    return [stored_time(row[0]) for row in rows]


def about_the_longest_from_now(moments):
    """Whether each moment lies the longest duration from now, give or take ten minutes."""
    expected = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + LONGEST_DURATION
    return bool(moments) and all(abs(moment - expected) < datetime.timedelta(minutes=10) for moment in moments)


@contextlib.contextmanager
def client_with(database, **options):
    """A client on the test database with `options`, its tables created; closed afterwards."""
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, **options)
    try:
        tv.create_tables()
        yield tv
    finally:
        tv.close()
