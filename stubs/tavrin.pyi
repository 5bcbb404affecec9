"""Background jobs stored in PostgreSQL, MySQL or SQLite, run by worker processes."""

import datetime
from collections.abc import Callable, Coroutine, Generator, Mapping, Sequence
from types import TracebackType
from typing import Any, ClassVar, NoReturn, Protocol, TypeVar, final, type_check_only

from typing_extensions import Self, disjoint_base

__version__: str

_Seconds = datetime.timedelta | float | int
"""A duration: a timedelta or a number of seconds."""
_Handler = TypeVar("_Handler", bound=Callable[[], object])
_JobClass = TypeVar("_JobClass", bound=type[ActiveJob])
_ExceptionClasses = type[BaseException] | tuple[type[BaseException], ...]

class _JobDescriptor(Protocol):
    """One job of perform_all_later(): any object with these four attributes."""

    @property
    def job_class(self) -> type[ActiveJob]: ...
    @property
    def args(self) -> Sequence[Any]: ...
    @property
    def kwargs(self) -> Mapping[str, Any]: ...
    @property
    def options(self) -> Mapping[str, Any]: ...

@disjoint_base
class Tavrin:
    """A client of one database: enqueues jobs and runs the roles that perform them.

    Every keyword is optional; each one falls back to the environment variable
    named TAVRIN_ plus the keyword in capitals (TAVRIN_WORKER_THREADS), then to
    the default shown. Durations take a timedelta or a number of seconds.
    """

    def __new__(
        cls,
        url: str,
        *,
        worker_threads: int = 3,
        worker_polling_interval: _Seconds = 0.1,
        dispatcher_polling_interval: _Seconds = 1,
        dispatcher_batch_size: int = 500,
        dispatcher_concurrency_maintenance_interval: _Seconds = 600,
        use_skip_locked: bool = True,
        use_listen_notify: bool = True,
        notify_throttle_interval: _Seconds = 1,
        process_heartbeat_interval: _Seconds = 60,
        process_alive_threshold: _Seconds = 300,
        shutdown_timeout: _Seconds = 5,
        silence_polling: bool = True,
        quiet_then_exit: bool = False,
        experimental_global_priority: bool = False,
        experimental_queue_concurrency: dict[str, int] = ...,
        preserve_finished_jobs: bool = True,
        clear_finished_jobs_after: _Seconds = 1209600,
        cleanup_batch_size: int = 500,
        cleanup_interval: _Seconds = 0,
        default_concurrency_control_period: _Seconds = 60,
        control_plane_sse_interval: _Seconds = 5,
        control_plane_db_connections: int = 4,
        control_plane_hosts: list[str] | tuple[str, ...] = ...,
        worker_max_rss_mb: int = 0,
        worker_memory_check_interval: _Seconds = 5,
        worker_memory_graceful_timeout: _Seconds = 300,
        worker_memory_recycle_confirmations: int = 3,
        force_override_queue: str = ...,
        table_name_prefix: str = "tavrin",
        env: str = ...,
        db_min_connections: int = ...,
        db_max_connections: int = ...,
        db_acquire_timeout: int = 5,
        db_connect_timeout: int = 3,
        db_idle_timeout: int = 600,
        db_max_lifetime: int = 1800,
        db_io_timeout: int = ...,
        sslmode: str = ...,
        sslrootcert: str = ...,
        sslcert: str = ...,
        sslkey: str = ...,
    ) -> Self:
        """Connect to the database at `url` (postgres://, mysql://, sqlite://).

        worker_threads: how many jobs the worker hands out at once.
        worker_polling_interval, dispatcher_polling_interval: how often the
            claim loop and the dispatcher look for work when nothing wakes them.
        dispatcher_batch_size: scheduled jobs promoted per dispatcher pass.
        dispatcher_concurrency_maintenance_interval: how often expired
            concurrency slots are released and blocked jobs let through.
        use_skip_locked: claim with FOR UPDATE SKIP LOCKED (PostgreSQL, MySQL).
        use_listen_notify: wake idle workers by NOTIFY on PostgreSQL.
        notify_throttle_interval: at most one NOTIFY per queue in this time.
        process_heartbeat_interval, process_alive_threshold: process rows'
            heartbeat, and the age after which a silent process counts as dead;
            the heartbeat must be the shorter (ValueError).
        shutdown_timeout: how long a graceful shutdown waits for running jobs.
        silence_polling: keep the polling statements out of the log.
        quiet_then_exit: after a quiet signal, exit once no job is held.
        experimental_global_priority: claim by priority across queues.
        experimental_queue_concurrency: most jobs running at once per queue.
        preserve_finished_jobs: keep finished jobs (cleared later) or delete
            them at once.
        clear_finished_jobs_after, cleanup_batch_size, cleanup_interval: age,
            batch and period of the clean-up of finished jobs (0: no periodic
            clean-up).
        default_concurrency_control_period: how long a concurrency slot is
            held when the class declares no concurrency_duration.
        control_plane_sse_interval: the dashboard's live statistics interval.
        control_plane_db_connections: the dashboard's own database connections
            and handler threads; its pages and actions never take the jobs'
            connections, and answer 503 when these are all busy.
        control_plane_hosts: host names (no port) the dashboard's own server
            on a loopback address answers besides the loopback names, for a
            reverse proxy that keeps the public Host (TAVRIN_CONTROL_PLANE_HOSTS:
            comma-separated; else the queue file's list); ValueError for an
            entry that is no host name.
        worker_max_rss_mb, worker_memory_check_interval,
            worker_memory_graceful_timeout, worker_memory_recycle_confirmations:
            recycle a worker whose resident memory stays above the limit
            (0: no limit).
        force_override_queue: send every job to this queue and work only it
            (for development).
        table_name_prefix: the tables' prefix ("tavrin": tavrin_jobs, ...).
        env: the section of the queue file to read (default: TAVRIN_ENV).
        db_min_connections, db_max_connections: pool size (SQLite: 1 and 1;
            else 0 and 300).
        db_acquire_timeout, db_connect_timeout, db_idle_timeout,
            db_max_lifetime, db_io_timeout: the pool's limits, in seconds.
        sslmode, sslrootcert, sslcert, sslkey: TLS parameters added to a
            PostgreSQL URL.
        """

    @staticmethod
    def get_instance(url: str) -> Tavrin:
        """The one client of this process for `url`, created (with default settings) on first use."""

    # --- schema and connection
    def create_tables(self) -> bool:
        """Create the job tables and indexes that do not exist yet; True when done."""

    def ping(self) -> bool:
        """Run a trivial statement on the database; True when it answered."""

    def close(self) -> None:
        """Release the client's tasks and database connections without ending the process.
        Meant for tests and short-lived scripts."""

    # --- job classes and enqueueing
    def register_job_class(self, job_class: type[ActiveJob]) -> None:
        """Make `job_class` known to this client: its jobs can be enqueued and performed."""

    def register_job(self, job_class: _JobClass) -> _JobClass:
        """register_job_class() as a class decorator: returns the class."""

    def perform_later(self, klass: type[ActiveJob], *args: Any, **kwargs: Any) -> ActiveJob:
        """Enqueue one call of `klass` with these arguments; returns the stored job.

        The keywords _queue, _priority and _scheduled_at (seconds since the
        epoch) steer this call and are not passed to perform().
        """

    def perform_all_later(self, descriptors: Sequence[_JobDescriptor]) -> list[ActiveJob]:
        """Enqueue many jobs in one transaction. `descriptors` is a list of JobDescriptor
        objects, each with job_class, args, kwargs and options. Class attribute
        extraction, JSON serialization and concurrency resolution happen with the
        interpreter lock held; the database operations run with it released. Returns
        the enqueued ActiveJob objects with `id` populated, in the same order as the
        input descriptors."""

    # --- handlers
    def on_start(self, handler: _Handler) -> _Handler:
        """Register a handler that spawn_all() calls, with no arguments, before it starts the roles (also a decorator)."""

    def on_stop(self, handler: _Handler) -> _Handler:
        """Register a handler that graceful_shutdown() calls, with no arguments, first (also a decorator)."""

    def on_shutdown(self, handler: _Handler) -> _Handler:
        """Register a handler that graceful_shutdown() calls after the stop handlers, before it waits (also a decorator)."""

    def on_worker_start(self, handler: Callable[[], object]) -> None:
        """Register a handler the worker's claim loop calls once its process row is registered."""

    def on_worker_stop(self, handler: Callable[[], object]) -> None:
        """Register a handler the worker's claim loop calls when it begins to shut down."""

    def invoke_start_handlers(self) -> None:
        """Call every start handler now; a failing one is logged and the next one runs."""

    def invoke_stop_handlers(self) -> None:
        """Call every stop handler now; a failing one is logged and the next one runs."""

    # --- running the roles
    def spawn_all(self) -> None:
        """Start the dispatcher, the scheduler and the worker's claim loop in this process."""

    def spawn_dispatcher(self) -> None:
        """Start the dispatcher alone: due scheduled jobs become ready, blocked jobs are let through."""

    def spawn_scheduler(self) -> None:
        """Start the scheduler alone: it enqueues the recurring tasks of the schedule file."""

    def spawn_job_claim_poller(self) -> None:
        """Start the worker's claim loop alone; pick_job() hands its jobs to Python threads."""

    def pick_job(self) -> Execution:
        """Wait (without the interpreter lock) for the next job the claim loop hands over.

        Raises RuntimeError once the client shuts down.
        """

    def post_job(self) -> Coroutine[Any, Any, None]:
        """A coroutine (named post_job) whose awaiting gives None; it carries no
        job and changes no state."""

    def notify_idle(self) -> None:
        """Notify the main loop that a worker thread has become idle.
        This triggers an immediate poll for new jobs instead of waiting for the polling interval.
        Should be called after each job execution completes."""

    def drain_one(self) -> Execution:
        """Claim one ready job directly from the database and return an Execution.
        Unlike pick_job(), this does not require a running dispatcher.
        Intended for testing: enqueue a job, then immediately claim and execute it."""

    def drain_batch(self, batch_size: int) -> list[Execution]:
        """Drain up to ``batch_size`` ready jobs via the same batch-claim path
        the real worker uses internally."""

    def bind_queue(self, queue: Any) -> None:
        """Deliver claimed jobs into `queue` (a queue.Queue or an asyncio.Queue) instead of pick_job().

        At shutdown the queue is closed or joined.
        """

    def in_flight_count(self) -> int:
        """The number of claimed jobs this process holds that are waiting for a
        worker thread or being performed."""

    def should_drain_exit(self) -> bool:
        """True when a quiet signal arrived with quiet_then_exit enabled and this
        standalone process holds no claimed job any more: the wait loop may now
        call graceful_shutdown()."""

    # --- stopping
    def setup_signal_handler(self) -> None:
        """Handle SIGINT, SIGTERM and SIGQUIT with a graceful shutdown and SIGUSR1
        (and SIGTSTP off a terminal) with quiet(). Call it from the main thread."""

    def quiet(self) -> None:
        """Stop claiming new jobs; jobs already running finish."""

    def graceful_shutdown(self) -> NoReturn:
        """Call the stop and shutdown handlers, wait for the roles and running jobs
        (up to shutdown_timeout), run the atexit functions, flush stdout and
        stderr, then end the process with status 0."""

    @property
    def worker_threads(self) -> int:
        """The number of jobs the worker hands out at once."""

    @property
    def is_quiet(self) -> bool:
        """True once quiet() was called or a quiet signal arrived."""

    @property
    def is_worker_memory_recycling(self) -> bool:
        """True while the worker winds down to be replaced for its memory use."""

    # --- supervised processes
    def reset_after_fork(self) -> None:
        """The first call of a forked child: renews the runtime, pool and locks it inherited.

        Until then every other method but graceful_shutdown() raises RuntimeError in the child.
        """

    def watch_parent_pid(self) -> None:
        """Record the parent process as this child's supervisor (see is_orphaned())."""

    def is_orphaned(self) -> bool:
        """True when the supervisor recorded by watch_parent_pid() is gone."""

    def apply_worker_config(self, slot_index: int) -> None:
        """Take on the queue file's worker entry that supervised child `slot_index` falls into."""

    def apply_dispatcher_config(self, slot_index: int) -> None:
        """Take on the queue file's dispatcher entry that supervised child `slot_index` falls into."""

    def supervisor_plan_from_config(self) -> dict[str, int] | None:
        """The children a supervisor starts per role ({"worker": n, "dispatcher": n,
        "scheduler": 1}), or None when one process runs every role."""

    def register_supervisor(self) -> int:
        """Supervisor: register this process as kind="Supervisor" in the `processes`
        table. Returns the new row id."""

    def heartbeat_process(self, process_id: int) -> None:
        """Update heartbeat for an arbitrary process row (typically the supervisor's)."""

    def deregister_process(self, process_id: int) -> None:
        """Delete a process row (typically the supervisor's on shutdown)."""

    def register_worker_process(self) -> int:
        """Register a worker process record and store its id on the worker, the
        same `on_start` step the real main loop performs. Returns the process
        id."""

    def current_worker_process_id(self) -> int | None:
        """Return the process row id this child's Worker registered after on_start,
        or None if the worker has not started yet."""

    def current_dispatcher_process_id(self) -> int | None:
        """The process row id of this process's dispatcher, or None before it started."""

    def current_scheduler_process_id(self) -> int | None:
        """The process row id of this process's scheduler, or None before it started."""

    def supervisor_run_maintenance(self, exclude_process_id: int) -> tuple[int, int]:
        """Supervisor maintenance: prune processes whose heartbeat has gone stale
        (failing the claimed executions they held) and sweep orphaned claimed
        executions. `exclude_process_id` is the supervisor's own row, so that it
        is not pruned. Returns (pruned_processes, orphaned_claims_failed)."""

    def supervisor_fail_claimed_by_process_id(self, process_id: int) -> int:
        """Supervisor: mark all claimed executions belonging to a crashed child's
        process row as failed, then prune the row. Returns count of failed executions."""

    def supervisor_fail_claimed_by_pid(self, pid: int, hostname: str) -> int:
        """Supervisor: same as above but looks up by (pid, hostname). Returns 0 if
        no such row exists."""

    def release_claimed_for_shutdown(self, process_id: int) -> int:
        """Release the claimed jobs of `process_id` that no thread is performing back
        to ready, as a graceful shutdown does; returns how many were released."""

    def set_proc_title(self, process_type: str, details: str | None = None) -> None:
        """Set the title ps shows: "tavrin-<name> [<process_type>:<details>]", with the
        supervised slot, the working directory and the revision when known."""

    def systemd_ready(self, status: str) -> None:
        """Tell systemd (through NOTIFY_SOCKET) that the service is ready, with a status line."""

    def systemd_notify(self, status: str) -> None:
        """Send systemd a status line (and a watchdog ping when the watchdog is on)."""

    def systemd_stop(self) -> None:
        """Tell systemd that the service is stopping."""

    # --- administration
    def pause_queue(self, queue_name: str) -> bool:
        """Pause a queue so workers stop claiming jobs from it.

        Returns:
            bool: True if a new pause record was inserted, False if the queue was already paused."""

    def resume_queue(self, queue_name: str) -> bool:
        """Resume a paused queue.

        Returns:
            bool: True if a pause record was removed, False if the queue was not paused."""

    def queue_paused(self, queue_name: str) -> bool:
        """Check whether a specific queue is currently paused."""

    def paused_queues(self) -> list[str]:
        """Return the list of currently paused queue names (sorted)."""

    def pause_all(self) -> int:
        """Pause every queue that has at least one job. Already-paused queues are skipped.

        Returns:
            int: Number of queues that were newly paused."""

    def resume_all(self) -> int:
        """Resume every paused queue.

        Returns:
            int: Number of pause records deleted."""

    def start_control_plane(self, addr: str) -> None:
        """Serve the dashboard on ``addr`` ("host:port") from the client's runtime
        until the client closes; returns once bound. Raises OSError when ``addr``
        cannot be resolved or bound."""

    def handle_control_plane_request(self, req: AsgiRequest) -> tuple[int, list[tuple[bytes, bytes]], bytes]:
        """Answer one dashboard request from an ASGI adapter as
        ``(status, [(name, value), ...], body)``; see examples/asgi_app.py."""

    def retry_failed(self, job_id: int) -> bool:
        """Retry a single failed job by moving it back to the ready queue.

        Returns:
            bool: True if the failed execution was found and retried,
                  False if no failed execution exists for ``job_id``."""

    def discard_failed(self, job_id: int) -> bool:
        """Discard a single failed job: mark it finished and remove the failed
        execution row.

        Returns:
            bool: True if the failed execution was found and discarded,
                  False if no failed execution exists for ``job_id``."""

    def retry_all_failed(
        self,
        class_name: str | None = None,
        queue_name: str | None = None,
        since: float | None = None,
        until: float | None = None,
        error_like: str | None = None,
    ) -> int:
        """Bulk retry failed jobs matching the given filters. All filters are
        optional and combined with AND.

        Args:
            class_name: Match exact class name (e.g. ``"MyJob"``).
            queue_name: Match exact queue name.
            since: Lower bound on ``failed_executions.created_at``, seconds
                   since epoch.
            until: Upper bound on ``failed_executions.created_at``, seconds
                   since epoch.
            error_like: SQL ``LIKE`` pattern against the stored error blob
                   (e.g. ``"%TimeoutError%"``).

        Returns:
            int: Number of failed executions retried."""

    def discard_all_failed(
        self,
        class_name: str | None = None,
        queue_name: str | None = None,
        since: float | None = None,
        until: float | None = None,
        error_like: str | None = None,
    ) -> int:
        """Bulk discard failed jobs matching the given filters. Same signature
        as :func:`retry_all_failed`; returns the number of failed executions
        discarded."""

    def unblock(self, job_id: int) -> bool:
        """Promote a single blocked job back to the ready queue, bypassing the
        concurrency semaphore. True if a blocked execution existed."""

    def unblock_all(self, class_name: str | None = None, queue_name: str | None = None) -> int:
        """Bulk promote matching blocked jobs back to the ready queue, bypassing the
        concurrency semaphore. Returns the number promoted."""

    def cancel_blocked(self, job_id: int) -> bool:
        """Cancel a blocked job: remove both the blocked_execution and the job
        row entirely. True if a blocked execution existed."""

    def cancel_scheduled(self, job_id: int) -> bool:
        """Cancel a scheduled job: mark it finished and remove the
        scheduled_execution row. True if a scheduled execution existed."""

    def clear_finished_jobs(self, batch_size: int | None = None, finished_before: float | None = None) -> int:
        """Clear finished jobs older than the configured threshold.
        Returns the total number of jobs deleted.
        Args:
            batch_size: Optional batch size for deletion (default: cleanup_batch_size config)
            finished_before: Optional timestamp - delete jobs finished before this time
                             (default: now - clear_finished_jobs_after config)
        Returns:
            int: Number of deleted jobs"""

    def count_clearable_jobs(self, finished_before: float | None = None) -> int:
        """Count finished jobs older than the configured threshold that can be cleared.
        Args:
            finished_before: Optional timestamp - count jobs finished before this time
                             (default: now - clear_finished_jobs_after config)
        Returns:
            int: Number of clearable jobs"""

    def run_recurring_now(self, key: str) -> bool:
        """Enqueue a recurring task immediately, bypassing its cron schedule.
        True if the task was found and a job was enqueued."""

@disjoint_base
class ActiveJob:
    """The base class of job classes.

    A subclass defines perform() and may declare the options below as class
    attributes; register it with Tavrin.register_job().
    """

    def __new__(cls) -> Self: ...
    tavrin: ClassVar[Tavrin]
    """The client the class was registered with (set by register_job_class())."""
    rescue_strategies: ClassVar[list[RescueStrategy]]
    """Rescue strategies added with register_rescue_strategy()."""

    # Options a job class may declare; the module reads them by name.
    queue: ClassVar[str]
    """The queue its jobs go to ("default")."""
    queue_as: ClassVar[str | Callable[..., str]]
    """The queue, or a function of the perform() arguments that names it."""
    queue_with_priority: ClassVar[int]
    """Another spelling of priority."""
    retry_on: ClassVar[Sequence[RetryStrategy]]
    """Errors after which the job is retried, later."""
    discard_on: ClassVar[Sequence[DiscardStrategy]]
    """Errors after which the job is dropped as finished."""
    rescue_from: ClassVar[Sequence[RescueStrategy]]
    """Errors that a handler deals with; the job then counts as finished."""
    concurrency_limit: ClassVar[int]
    """At most this many jobs with the same concurrency key run at once."""
    concurrency_duration: ClassVar[int | datetime.timedelta]
    """How long a concurrency slot is held at most (seconds or a timedelta)."""
    concurrency_group: ClassVar[str]
    """Classes with the same group share their concurrency slots."""
    rate_limit_max: ClassVar[int | None]
    """At most this many jobs start per rate_limit_duration."""
    rate_limit_duration: ClassVar[datetime.timedelta]
    """The sliding window of rate_limit_max (whole seconds, at least one)."""
    rate_limit_on_throttle: ClassVar[RateLimitConflict]
    """What happens to a job over the rate: rescheduled (default) or discarded."""
    exclusive: ClassVar[bool]
    """Run no other job of the worker process while one of these runs."""
    max_resumptions: ClassVar[int]
    """How often a job with resumable steps is resumed after failing mid-step."""
    resume_errors_after_advancing: ClassVar[bool]
    """Resume (rather than retry or fail) a job that failed after advancing a step."""
    _continuation: Continuable | None
    """None on the class: declares resumable steps; the worker sets it per run."""

    def perform(self, *args: Any, **kwargs: Any) -> object:
        """The job's work, called with the arguments it was enqueued with."""

    def rate_limit_key(self, *args: Any, **kwargs: Any) -> str:
        """The bucket that rate_limit_max counts by (default: the class)."""

    def before_enqueue(self) -> None:
        """Called before the job is stored; raise AbortEnqueue to store nothing."""

    def around_enqueue(self) -> Generator[None, None, None]:
        """A generator: the job is stored at its yield; returning without yielding stores nothing."""

    def after_enqueue(self) -> None:
        """Called once the job is stored (self.id is set)."""

    def before_perform(self) -> None:
        """Called before perform()."""

    def around_perform(self) -> Generator[None, None, None]:
        """A generator: perform() runs at its yield; returning without yielding skips the job."""

    def after_perform(self) -> None:
        """Called after perform() succeeded."""

    def after_discard(self) -> None:
        """Called after a discard_on strategy dropped the job."""

    @classmethod
    def perform_later(cls, *args: Any, **kwargs: Any) -> ActiveJob:
        """Enqueue the job. The client is the first argument when that is a Tavrin
        object, else the one the class was registered with."""

    @classmethod
    def register_rescue_strategy(cls, strategy: RescueStrategy) -> None:
        """Append a copy of `strategy` to rescue_strategies."""

    # The stored job, as perform_later() returns it and the hooks see it.
    id: int | None
    """The job's row id; None before it is stored."""
    @property
    def queue_name(self) -> str: ...
    @property
    def class_name(self) -> str: ...
    @property
    def arguments(self) -> str:
        """The stored call document (JSON)."""

    priority: int
    """Lower numbers are claimed first: a class option (0) and the stored job's value."""
    executions: int
    """How many times the job ran before this run."""
    @property
    def active_job_id(self) -> str:
        """The job's own id, kept by its retries."""

    @property
    def scheduled_at(self) -> datetime.datetime:
        """When the job is due, in UTC (naive)."""

    @property
    def finished_at(self) -> datetime.datetime | None: ...
    concurrency_key: Any
    """On a job class: a method of the perform() arguments that returns the key
    concurrency_limit counts by. On a stored job: that key, or None."""
    concurrency_on_conflict: ConcurrencyConflict
    """What happens to a job over its concurrency limit: blocked (default) or discarded."""
    @property
    def created_at(self) -> datetime.datetime | None: ...
    @property
    def updated_at(self) -> datetime.datetime | None: ...
    @property
    def logger(self) -> ActiveLogger:
        """Log lines of this job, under the target tavrin::types."""

@type_check_only
@final
class ActiveLogger:
    """A job's logger: each call writes one line at its level."""

    def trace(self, message: str) -> None: ...
    def debug(self, message: str) -> None: ...
    def info(self, message: str) -> None: ...
    def warn(self, message: str) -> None: ...
    def error(self, message: str) -> None: ...

@final
class RetryStrategy:
    """retry_on entry: after one of `exceptions`, run the job again `wait` later,
    up to `attempts` runs in all; then call `handler(job, exc)` if given, else
    the job fails. None takes the default (3 seconds, 5 attempts)."""

    def __new__(
        cls,
        exceptions: _ExceptionClasses,
        wait: datetime.timedelta | None,
        attempts: int | None,
        handler: Callable[[ActiveJob, BaseException], object] | None,
    ) -> RetryStrategy: ...
    @property
    def exceptions(self) -> _ExceptionClasses: ...
    @property
    def wait(self) -> datetime.timedelta: ...
    @property
    def attempts(self) -> int: ...

@final
class DiscardStrategy:
    """discard_on entry: after one of `exceptions`, call `handler(job, exc)` if
    given and drop the job as finished."""

    def __new__(
        cls, exceptions: _ExceptionClasses, handler: Callable[[ActiveJob, BaseException], object] | None
    ) -> DiscardStrategy: ...
    @property
    def exceptions(self) -> _ExceptionClasses: ...
    @property
    def handler(self) -> Callable[[ActiveJob, BaseException], object] | None: ...

@final
class RescueStrategy:
    """rescue_from entry: after one of `exceptions`, call `handler(job, exc)`;
    the job then counts as finished (as failed if the handler raises)."""

    def __new__(
        cls, exceptions: _ExceptionClasses, handler: Callable[[ActiveJob, BaseException], object]
    ) -> RescueStrategy: ...
    @property
    def exceptions(self) -> _ExceptionClasses: ...
    @property
    def handler(self) -> Callable[[ActiveJob, BaseException], object]: ...

@final
class ConcurrencyStrategy:
    """A concurrency declaration as a value: at most `to` jobs per `key` for
    `duration`. None takes the default."""

    def __new__(cls, key: object, to: int | None, duration: datetime.timedelta | None) -> ConcurrencyStrategy: ...
    @property
    def key(self) -> Any: ...
    @property
    def to(self) -> int: ...
    @property
    def duration(self) -> datetime.timedelta: ...

@final
class ConcurrencyConflict:
    """Concurrency conflict strategy - what to do when concurrency limit is reached"""

    Block: ClassVar[ConcurrencyConflict]
    """The job waits, blocked, until a slot frees."""
    Discard: ClassVar[ConcurrencyConflict]
    """The job is dropped as finished."""
    @staticmethod
    def block() -> ConcurrencyConflict:
        """ConcurrencyConflict.Block."""

    @staticmethod
    def discard() -> ConcurrencyConflict:
        """ConcurrencyConflict.Discard."""

    def __eq__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class RateLimitConflict:
    """Rate limit conflict strategy — what to do when the sliding window is exhausted."""

    Reschedule: ClassVar[RateLimitConflict]
    """The job is scheduled again for when the window has room."""
    Discard: ClassVar[RateLimitConflict]
    """The job is dropped as finished."""
    @staticmethod
    def reschedule() -> RateLimitConflict:
        """RateLimitConflict.Reschedule."""

    @staticmethod
    def discard() -> RateLimitConflict:
        """RateLimitConflict.Discard."""

    def __eq__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TavrinJob:
    """The stored job of an Execution."""

@final
class TavrinClaimedExecution:
    """A claimed execution row."""

    @property
    def id(self) -> int: ...
    @property
    def job_id(self) -> int: ...

@final
class Runnable:
    """A registered job class as the worker runs it."""

    def perform(self, job: object) -> object:
        """Run the job class's perform() for `job`."""

    @property
    def handler(self) -> type[ActiveJob]:
        """The job class."""

@final
class Execution:
    """One claimed job, handed to a Python thread by pick_job()."""

    @final
    class Metric:
        """How long a finished run took."""

        @property
        def duration(self) -> datetime.timedelta:
            """The time perform() took."""

        @property
        def delay(self) -> datetime.timedelta:
            """The time from the job being due to its start."""

    @property
    def id(self) -> int:
        """The job's row id."""

    @property
    def jid(self) -> str:
        """The job's own id (active_job_id)."""

    @property
    def job(self) -> TavrinJob: ...
    @property
    def tid(self) -> str:
        """The name of the thread that performs it."""

    @tid.setter
    def tid(self, value: str) -> None: ...
    @property
    def queue(self) -> str: ...
    @property
    def class_name(self) -> str: ...
    @property
    def module_path(self) -> str:
        """The job class's module."""

    @property
    def runnable(self) -> Runnable: ...
    @property
    def metric(self) -> Execution.Metric | None:
        """Set once the job ran."""

    def perform(self) -> None:
        """Run the job on this thread and store its outcome (finished, retried,
        discarded or failed). On the main thread, a KeyboardInterrupt or
        SystemExit raised in the job's run (Ctrl-C, sys.exit() in a signal
        handler) is raised again once the outcome is stored. Otherwise raises
        RuntimeError when the job was given back to ready before it started,
        or when its outcome could not be stored; either way the job is
        settled, and a worker loop goes on with the next one."""

    def post(self, exc: object, traceback: str) -> None:
        """Store the outcome of a job run elsewhere: failed with `exc` and
        `traceback` when `exc` is an exception, else finished."""

    def retry(self, strategy: RetryStrategy, _exc: object) -> None:
        """Schedule the job again after `strategy.wait`, unless its attempts are spent."""

@final
class Continuable:
    """Main continuation manager, exposed to Python as a mixin"""

    def __init__(self) -> None: ...
    def step(
        self, name: str, callback: Callable[..., object] | None = None, *, start: object = None, isolated: bool = False
    ) -> Any:
        """Run step `name`: call `callback` now (unless the step completed in an
        earlier run), or, without one, return a context manager whose StepContext
        carries the cursor (first `start`). `isolated` runs the step in an
        execution of its own."""

    @property
    def resumptions(self) -> int:
        """Get the number of times this job has been resumed"""

@final
class StepContext:
    """Context for a single step, exposed to Python"""

    @property
    def cursor(self) -> Any:
        """Get the current cursor value

        Returns None on first execution, or the saved cursor value when resuming"""

    @property
    def skip(self) -> bool:
        """Check if this step should be skipped (already completed in a previous run)"""

    @property
    def resumed(self) -> bool:
        """Check if this step was resumed from a previous execution"""

    @property
    def advanced(self) -> bool:
        """Check if the cursor has been advanced during this execution"""

    def set(self, value: object) -> None:
        """Directly set the cursor value and check for interruption."""

    def advance(self, from_: object = None) -> None:
        """Advance the cursor and check for interruption.

        Uses the successor of `from_` (or adds one for integers) and calls checkpoint after advancing."""

    def checkpoint(self) -> None:
        """Check if the job should be interrupted (e.g., due to shutdown signal)

        Raises JobInterrupted if interruption is needed"""

@final
class StepContextManager:
    """Context manager for step execution"""

    def __enter__(self) -> StepContext: ...
    def __exit__(
        self, exc_type: type[BaseException] | None, _exc_val: BaseException | None, _exc_tb: TracebackType | None
    ) -> bool: ...

class JobInterrupted(Exception):
    """Raised at a step checkpoint when the worker shuts down: the job is
    enqueued again and resumes at its cursor."""

class InvalidStepError(Exception):
    """A step was nested in another or used twice in one run."""

class AbortEnqueue(Exception):
    """Raise in a job's before_enqueue hook to abort the enqueue."""

@final
class AsgiRequest:
    """One HTTP request handed from an ASGI adapter to the dashboard.

    ``path`` is the path as sent, still percent-encoded (the scope's
    ``raw_path``), not the decoded ``path`` of the scope."""

    def __new__(
        cls,
        method: str,
        path: str,
        query_string: str,
        headers: Sequence[tuple[bytes, bytes]],
        body: bytes,
        base_path: str = ...,
    ) -> AsgiRequest: ...

@final
class QueueConfig:
    """Main queue configuration"""

    @property
    def name(self) -> str | None: ...
    @property
    def database(self) -> DatabaseConfig | None: ...
    @property
    def workers(self) -> list[WorkerConfig] | None: ...
    @property
    def dispatchers(self) -> list[DispatcherConfig] | None: ...
    def get_worker(self, index: int) -> WorkerConfig | None:
        """Get worker configuration by index"""

    def get_dispatcher(self, index: int) -> DispatcherConfig | None:
        """Get dispatcher configuration by index"""

@final
class WorkerConfig:
    """Worker configuration"""

    @property
    def threads(self) -> int | None: ...
    @property
    def polling_interval(self) -> float | None: ...
    @property
    def processes(self) -> int | None: ...
    def get_queues(self) -> list[str]:
        """Get queue names as list"""

    def is_all_queues(self) -> bool:
        """Check if processes all queues"""

@final
class DispatcherConfig:
    """Dispatcher configuration"""

    @property
    def polling_interval(self) -> float | None: ...
    @property
    def batch_size(self) -> int | None: ...
    @property
    def concurrency_maintenance_interval(self) -> float | None: ...
    @property
    def concurrency_maintenance(self) -> bool | None: ...
    @property
    def processes(self) -> int | None: ...

@final
class DatabaseConfig:
    """Database configuration"""

    @property
    def url(self) -> str: ...
