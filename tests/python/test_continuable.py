"""The resumable-step classes as job code uses them, outside any job run."""

import pytest

import tavrin
from tavrin import Continuable, InvalidStepError


def test_a_fresh_continuable_runs_every_step_and_never_interrupts():
    c = Continuable()
    seen = []
    assert c.step("a", lambda: seen.append("a")) is None
    with c.step("b", start=5) as step:
        assert (step.cursor, step.skip, step.resumed, step.advanced) == (5, False, False, False)
        step.advance()
        step.checkpoint()
        assert step.cursor == 6 and step.advanced
    assert seen == ["a"]
    assert c.resumptions == 0
    assert repr(c) == 'Continuable(resumptions=0, completed=["a", "b"], current=None)'


@pytest.mark.parametrize(
    "start, from_, expected",
    [
        (None, None, 1),
        (5, None, 6),
        ("a", None, "b"),
        ("", None, ""),
        (None, 9, 10),
        (None, "az", "a{"),
        (None, [1], [1]),
        (None, True, 2),
    ],
)
def test_advance(start, from_, expected):
    with Continuable().step("s", start=start) as step:
        step.advance(from_=from_) if from_ is not None else step.advance()
        assert step.cursor == expected


@pytest.mark.parametrize(
    "start, message",
    [(1.5, "Cannot advance non-integer cursor without from_ value"),
     ({"k": 1}, "Cannot advance cursor of this type without from_ value")],
)
def test_advance_refuses_cursors_without_a_successor(start, message):
    with Continuable().step("s", start=start) as step:
        with pytest.raises(Exception, match=message):
            step.advance()


def test_set_none_makes_a_null_cursor_and_float_differs_from_int():
    with Continuable().step("s", start=1) as step:
        step.set(1)
        assert not step.advanced
        step.set(1.0)
        assert step.advanced
        step.set(None)
        assert step.cursor is None and step.advanced
        with pytest.raises(Exception, match="Cannot advance cursor of this type without from_ value"):
            step.advance()


def test_cursor_conversions():
    with Continuable().step("s") as step:
        step.set((1, 2))
        assert step.cursor == "(1, 2)"
        step.set(float("nan"))
        assert step.cursor is None
        step.set({"b": [True, None], "a": 2**70})
        assert step.cursor == {"a": float(2**70), "b": [True, None]}
        with pytest.raises(TypeError):
            step.set({1: 2})
        assert step.cursor == {"a": float(2**70), "b": [True, None]}
        assert repr(step).startswith("StepContext(step='s', cursor=Some(Object {")


def test_nesting_and_repetition_are_refused():
    c = Continuable()
    with c.step("outer"):
        with pytest.raises(InvalidStepError, match="Step 'inner' is nested inside step 'outer'"):
            c.step("inner")
    with pytest.raises(InvalidStepError, match="Step 'outer' has already been encountered"):
        c.step("outer")


def test_callbacks_get_the_step_only_when_they_take_a_parameter():
    c = Continuable()
    got = []
    c.step("one", lambda step: got.append(repr(step)))
    c.step("none", lambda: got.append("none"))
    c.step("star", lambda *args: got.append(len(args)))
    assert got == ["StepContext(step='one', cursor=None, noop=false)", "none", 1]


def test_a_raising_callback_leaves_the_step_uncompleted():
    c = Continuable()

    def fails(step):
        step.set(3)
        raise ValueError("x")

    with pytest.raises(ValueError):
        c.step("s", fails)
    assert repr(c) == 'Continuable(resumptions=0, completed=[], current=Some("s"))'


def test_manager_repr_and_exit_never_suppresses():
    manager = Continuable().step("s")
    assert repr(manager) == "StepContextManager(step='s', entered=false)"
    with pytest.raises(KeyError):
        with manager:
            raise KeyError("k")
    assert repr(manager) == "StepContextManager(step='s', entered=true)"


def test_classes_cannot_be_subclassed_or_built():
    for cls in (Continuable, tavrin.StepContext, tavrin.StepContextManager):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        tavrin.StepContext()
    assert issubclass(tavrin.JobInterrupted, Exception)
