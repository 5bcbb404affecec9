"""A commit that fails after the enqueue's statements succeeded is a database failure, on every enqueue road."""

import pytest

from enqueue_checks import job_count
from tavrin import ActiveJob


class Plain(ActiveJob):
    pass


class JobDescriptor:
    def __init__(self, job_class):
        self.job_class, self.args, self.kwargs, self.options = job_class, (), {}, {}


COMMIT_REFUSED = 'Error: Database(DbError { kind: Other, code: "P0001", message: "refused at commit" })'


def refuse_commits(database):
    """A deferred check on the jobs table that fails every transaction that inserted a job, at its commit."""
    name = f"{database.prefix}_refuse"
    database.query(
        f"""CREATE FUNCTION "{name}"() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN RAISE EXCEPTION 'refused at commit'; END $$;
            CREATE CONSTRAINT TRIGGER "{name}" AFTER INSERT ON "{database.prefix}_jobs"
            DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "{name}"()"""
    )


@pytest.fixture
def refusing(client, database):
    refuse_commits(database)
    yield client
    database.query(f'DROP FUNCTION "{database.prefix}_refuse"() CASCADE')


@pytest.mark.parametrize(
    "enqueue",
    [
        pytest.param(lambda client: client.perform_later(Plain), id="single"),
        pytest.param(lambda client: client.perform_later(Plain, _scheduled_at=4102444800), id="single-scheduled"),
        pytest.param(lambda client: client.perform_all_later([JobDescriptor(Plain)]), id="bulk"),
    ],
)
@pytest.mark.parametrize("database", ["postgres"], indirect=True)
def test_a_failed_commit_is_a_database_error(refusing, database, enqueue):
    with pytest.raises(RuntimeError) as raised:
        enqueue(refusing)
    assert str(raised.value) == COMMIT_REFUSED
    assert job_count(database) == 0
