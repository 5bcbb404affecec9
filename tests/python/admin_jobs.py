"""The job classes the administration tests enqueue, and failed jobs written as a failed execution leaves them."""

import tavrin


class Plain(tavrin.ActiveJob):
    pass


class Other(tavrin.ActiveJob):
    queue = "other"


class OnePerUser(tavrin.ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, user):
        return f"u{user}"


def fail(database, job_ids, error="Boom: TimeoutError", at="2026-03-01 12:00:00"):
    """Moves ready jobs to failed, as a failed execution would leave them."""
    ids = ", ".join(str(i) for i in job_ids)
    prefix = database.prefix
    database.query(f"DELETE FROM {prefix}_ready_executions WHERE job_id IN ({ids})")
    for job_id in job_ids:
        database.query(
            f"INSERT INTO {prefix}_failed_executions (job_id, error, created_at) VALUES ({job_id}, '{error}', '{at}.000000')"
        )
