"""Recurring runs in a zone whose clock is set back or forward a few seconds after the scheduler starts."""

import datetime
import subprocess
import sys

from conftest import child_environment

SCHEDULER = """
import sys, time, tavrin
url, prefix, until = sys.argv[1], sys.argv[2], float(sys.argv[3])
client = tavrin.Tavrin(url, table_name_prefix=prefix)
client.create_tables()
client.spawn_scheduler()
time.sleep(max(0.0, until - time.time()))
client.close()
"""

UTC = datetime.timezone.utc
HOUR = datetime.timedelta(hours=1)


def rule_day_and_time(moment):
    """A POSIX TZ rule date: zero-based day of the year and the time of day."""
    return f"{moment.timetuple().tm_yday - 1}/{moment:%H:%M:%S}"


def summer_zone(start, end):
    """A zone at UTC in winter and an hour ahead in summer, which lasts from `start` to `end` (UTC instants)."""
    return f"XST0XDT-1,{rule_day_and_time(start)},{rule_day_and_time(end + HOUR)}"


def run_scheduler(database, tmp_path, name, zone, schedule, until):
    """A scheduler of one task in `zone`, on tables of its own, until `until`."""
    schedule_file = tmp_path / f"{name}.yml"
    schedule_file.write_text(f"development:\n  {name}:\n    class: Tick\n    schedule: '{schedule}'\n")
    environment = child_environment(TZ=zone, TAVRIN_RECURRING_SCHEDULE=str(schedule_file))
    return subprocess.Popen(
        [sys.executable, "-c", SCHEDULER, database.url, f"{database.prefix}_{name}", str(until.timestamp())],
        env=environment,
        cwd=tmp_path,
    )


def run_times(database, name):
    rows = database.query(
        f"SELECT run_at FROM {database.prefix}_{name}_recurring_executions ORDER BY run_at"
    )
    return [datetime.datetime.fromisoformat(row[0]).replace(microsecond=0, tzinfo=UTC) for row in rows]


def test_runs_follow_real_time_when_the_clock_changes(database, no_queue_file, tmp_path):
    change = datetime.datetime.now(UTC).replace(microsecond=0) + datetime.timedelta(seconds=4)
    until = change + datetime.timedelta(seconds=4)
    # Set back at `change`: the hour before it comes again, and so does an every-2-seconds task.
    back = run_scheduler(
        database, tmp_path, "every_two", summer_zone(change - datetime.timedelta(days=1), change), "every 2 seconds", until
    )
    # Set forward at `change`: a daily task half an hour into the skipped hour runs when it ends.
    skipped = change + datetime.timedelta(minutes=30)
    forward = run_scheduler(
        database,
        tmp_path,
        "daily",
        summer_zone(change, change + datetime.timedelta(days=1)),
        f"{skipped:%S %M %H} * * *",
        until,
    )
    assert back.wait(timeout=60) == 0
    assert forward.wait(timeout=60) == 0

    every_two = run_times(database, "every_two")
    assert [later - earlier for earlier, later in zip(every_two, every_two[1:])] == [
        datetime.timedelta(seconds=2)
    ] * (len(every_two) - 1)
    assert len([at for at in every_two if at >= change]) >= 2, every_two
    assert run_times(database, "daily") == [change]
