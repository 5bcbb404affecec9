"""The claim-ledger probes, the drain decision of a quiet standalone process
and the memory-recycle state, none of which touches the database."""

import pytest

import tavrin

DISPATCHED, IN_FLIGHT, CLEANUP_PENDING = 0, 1, 2


@pytest.fixture
def local(tmp_path, no_queue_file):
    def make(**kwargs):
        client = tavrin.Tavrin(f"sqlite:///{tmp_path / 'probe.db'}", **kwargs)
        made.append(client)
        return client

    made = []
    yield make
    for client in made:
        client.close()


def test_drain_needs_quiet_then_exit(local):
    tv = local()
    tv.quiet()
    assert tv.should_drain_exit() is False


def test_quiet_drained_process_may_exit(local):
    tv = local(quiet_then_exit=True)
    assert tv.should_drain_exit() is False
    tv.quiet()
    assert tv.should_drain_exit() is True


@pytest.mark.parametrize(
    "block",
    [
        pytest.param(lambda tv: tv.watch_parent_pid(), id="supervised"),
        pytest.param(lambda tv: tv._request_worker_memory_recycle(1), id="recycling"),
        pytest.param(lambda tv: tv._set_claim_in_progress(True), id="claim-pass"),
        pytest.param(lambda tv: tv._set_ledger_state(7, DISPATCHED), id="dispatched"),
        pytest.param(lambda tv: tv._set_ledger_state(7, IN_FLIGHT), id="in-flight"),
    ],
)
def test_what_keeps_a_quiet_process_alive(local, block):
    tv = local(quiet_then_exit=True)
    tv.quiet()
    block(tv)
    assert tv.should_drain_exit() is False


def test_claim_flag_and_ledger_states_move_the_answer(local):
    tv = local(quiet_then_exit=True)
    tv.quiet()
    tv._set_claim_in_progress(True)
    assert tv.should_drain_exit() is False
    tv._set_claim_in_progress(False)
    assert tv.should_drain_exit() is True

    tv._set_ledger_state(7, IN_FLIGHT)
    assert (tv.in_flight_count(), tv.should_drain_exit()) == (1, False)
    tv._set_ledger_state(7, CLEANUP_PENDING)
    assert (tv.in_flight_count(), tv.should_drain_exit(), tv._ledger_state(7)) == (0, True, CLEANUP_PENDING)


def test_ledger_hooks(local):
    tv = local()
    assert tv._ledger_state(8) is None
    tv._set_ledger_state(7, 9)
    assert tv._ledger_state(7) == CLEANUP_PENDING
    tv._set_ledger_state(id=7, state=0)
    assert tv._ledger_state(id=7) == DISPATCHED
    with pytest.raises(OverflowError, match="state"):
        tv._set_ledger_state(7, 256)
    with pytest.raises(TypeError, match="id"):
        tv._ledger_state("7")
    assert tv._ledger_state(7) == DISPATCHED


@pytest.mark.parametrize("before", [None, DISPATCHED])
def test_in_flight_guard_ends(local, before):
    tv = local()
    for claim_id, panicking, after in [(5, False, IN_FLIGHT), (6, True, CLEANUP_PENDING)]:
        if before is not None:
            tv._set_ledger_state(claim_id, before)
        assert tv._drop_in_flight_guard(claim_id, panicking) is None
        assert tv._ledger_state(claim_id) == after
    with pytest.raises(TypeError, match="panicking"):
        tv._drop_in_flight_guard(5, 1)


def test_no_exclusive_job(local):
    tv = local()
    assert tv._exclusive_owner() is None
    assert tv._is_exclusive_active() is False


def test_memory_recycle_request(local):
    tv = local()
    assert tv.is_worker_memory_recycling is False
    assert tv.is_quiet is False
    with pytest.raises(OverflowError, match="rss_bytes"):
        tv._request_worker_memory_recycle(-1)
    assert tv.is_worker_memory_recycling is False and tv.is_quiet is False
    tv._request_worker_memory_recycle(rss_bytes=2**64 - 1)
    assert tv.is_worker_memory_recycling is True
    assert tv.is_quiet is True
