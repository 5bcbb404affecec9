"""Rows of the recurring-tasks table written directly, as a scheduler would leave them."""


def add_task(
    database, key, class_name="Nightly", arguments="[]", queue_name=None, priority=None, prefix=None, schedule="every hour"
):
    quote = "`" if database.backend == "mysql" else '"'
    table = f"{quote}{prefix or database.prefix}_recurring_tasks{quote}"

    def literal(value):
        if value is None:
            return "NULL"
        return str(value) if isinstance(value, int) else "'" + value.replace("'", "''") + "'"

    now = "'2026-01-01 00:00:00.000000'"
    database.query(
        f"INSERT INTO {table} ({quote}key{quote}, schedule, class_name, arguments, queue_name, priority, static, "
        f"created_at, updated_at) VALUES ({literal(key)}, {literal(schedule)}, {literal(class_name)}, {literal(arguments)}, "
        f"{literal(queue_name)}, {literal(priority)}, {'TRUE' if database.backend != 'sqlite' else 1}, {now}, {now})"
    )


def task_id(database, key):
    quote = "`" if database.backend == "mysql" else '"'
    rows = database.query(f"SELECT id FROM {quote}{database.prefix}_recurring_tasks{quote} WHERE {quote}key{quote} = '{key}'")
    return int(rows[0][0])
