import datetime
import inspect

import pytest

import tavrin
from tavrin import (
    ConcurrencyConflict,
    ConcurrencyStrategy,
    DiscardStrategy,
    RateLimitConflict,
    RescueStrategy,
    RetryStrategy,
)

td = datetime.timedelta


def handler(*args):
    pass


# --- strategies -------------------------------------------------------------


def test_retry_strategy_defaults_and_repr():
    exceptions = (ValueError, KeyError)
    strategy = RetryStrategy(exceptions, None, None, None)
    assert strategy.wait == td(seconds=3)
    assert strategy.attempts == 5
    assert strategy.exceptions is exceptions
    assert repr(strategy) == f"RetryStrategy(wait=3s, attempts=5, exceptions=Py({id(exceptions):#x}))"


@pytest.mark.parametrize(
    "wait, text",
    [
        (td(seconds=1, milliseconds=500), "1.5s"),
        (td(milliseconds=250), "250ms"),
        (td(microseconds=12), "12µs"),
        (td(microseconds=1500), "1.5ms"),
        (td(seconds=1, microseconds=1), "1.000001s"),
        (td(days=1), "86400s"),
        (td(0), "0ns"),
    ],
)
def test_retry_strategy_repr_writes_the_wait_with_its_unit(wait, text):
    strategy = RetryStrategy(ValueError, wait, -2, handler)
    assert repr(strategy) == f"RetryStrategy(wait={text}, attempts=-2, exceptions=Py({id(ValueError):#x}))"
    assert strategy.wait == wait
    assert str(strategy) == repr(strategy)


def test_arguments_may_be_given_by_keyword():
    strategy = RetryStrategy(handler=handler, attempts=2, wait=td(seconds=9), exceptions=ValueError)
    assert (strategy.exceptions, strategy.wait, strategy.attempts) == (ValueError, td(seconds=9), 2)
    concurrency = ConcurrencyStrategy(duration=td(minutes=1), to=4, key="k")
    assert (concurrency.key, concurrency.to, concurrency.duration) == ("k", 4, td(minutes=1))


def test_retry_strategy_handler_is_not_readable():
    with pytest.raises(AttributeError):
        RetryStrategy(ValueError, None, None, handler).handler


@pytest.mark.parametrize(
    "make",
    [
        lambda: RetryStrategy(ValueError),
        lambda: RetryStrategy(ValueError, None, None),
        lambda: DiscardStrategy(ValueError),
        lambda: RescueStrategy(),
        lambda: ConcurrencyStrategy("k", None),
        lambda: RetryStrategy(ValueError, None, None, handler=None, retries=1),
        lambda: DiscardStrategy(ValueError, handler, None),
    ],
)
def test_missing_or_unknown_arguments_raise_type_error(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize(
    "make, argument",
    [
        (lambda: RetryStrategy(ValueError, 3, None, None), "wait"),
        (lambda: RetryStrategy(ValueError, 1.5, None, None), "wait"),
        (lambda: RetryStrategy(ValueError, None, "5", None), "attempts"),
        (lambda: RetryStrategy(ValueError, None, 2.0, None), "attempts"),
        (lambda: ConcurrencyStrategy("k", "1", None), "to"),
        (lambda: ConcurrencyStrategy("k", None, 60), "duration"),
    ],
)
def test_wrong_argument_types_raise_type_error_naming_the_argument(make, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        make()


def test_bad_to_is_reported_before_bad_duration():
    with pytest.raises(TypeError, match="'to'"):
        ConcurrencyStrategy("k", "x", 60)


@pytest.mark.parametrize("make", [
    lambda: RetryStrategy(ValueError, td(seconds=-1), None, None),
    lambda: ConcurrencyStrategy("k", None, td(days=-1)),
])
def test_negative_timedelta_raises_value_error(make):
    with pytest.raises(ValueError):
        make()


def test_attempts_beyond_64_bits_are_refused():
    with pytest.raises(OverflowError):
        RetryStrategy(ValueError, None, 2**63, None)


def test_concurrency_strategy_defaults():
    key = object()
    strategy = ConcurrencyStrategy(key, None, None)
    assert strategy.key is key
    assert strategy.to == 1
    assert strategy.duration == td(seconds=3)


@pytest.mark.parametrize("to", [0, -5])
def test_concurrency_strategy_keeps_to_unchecked(to):
    assert ConcurrencyStrategy("k", to, td(seconds=1)).to == to


def test_handlers():
    assert RescueStrategy(ValueError, None).handler is None
    assert RescueStrategy(ValueError, handler).handler is handler
    assert DiscardStrategy(ValueError, None).handler is None
    assert DiscardStrategy(ValueError, handler).handler is handler
    assert DiscardStrategy(KeyError, None).exceptions is KeyError


def test_strategies_compare_and_hash_by_identity():
    a = RetryStrategy(ValueError, None, None, None)
    b = RetryStrategy(ValueError, None, None, None)
    assert a == a and a != b
    assert len({a, b}) == 2


def test_strategy_getters_are_read_only():
    strategy = ConcurrencyStrategy("k", 2, None)
    with pytest.raises(AttributeError):
        strategy.to = 3
    assert strategy.to == 2


def test_strategy_reprs_other_than_retry_are_the_default():
    assert repr(DiscardStrategy(ValueError, None)).startswith("<tavrin.DiscardStrategy object at 0x")


@pytest.mark.parametrize(
    "cls, signature",
    [
        (RetryStrategy, "(exceptions, wait, attempts, handler)"),
        (DiscardStrategy, "(exceptions, handler)"),
        (RescueStrategy, "(exceptions, handler)"),
        (ConcurrencyStrategy, "(key, to, duration)"),
    ],
)
def test_class_docstrings_are_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature
    assert not cls.__doc__
    assert str(inspect.signature(cls)) == signature


def test_getters_have_no_docstrings():
    assert RetryStrategy.__dict__["wait"].__doc__ is None
    assert ConcurrencyStrategy.__dict__["key"].__doc__ is None


# --- conflict values ---------------------------------------------------------


CONFLICT_VALUES = [
    (ConcurrencyConflict, "Block", "block", 0),
    (ConcurrencyConflict, "Discard", "discard", 1),
    (RateLimitConflict, "Reschedule", "reschedule", 0),
    (RateLimitConflict, "Discard", "discard", 1),
]


@pytest.mark.parametrize("cls, name, method, number", CONFLICT_VALUES)
def test_conflict_value(cls, name, method, number):
    value = getattr(cls, name)
    assert getattr(cls, method)() is value
    assert type(value) is cls
    assert repr(value) == str(value) == f"{cls.__name__}.{name}"
    assert int(value) == number
    assert value == number and not value != number
    assert value == bool(number)
    assert value != 1 - number
    assert getattr(cls, method).__text_signature__ == "()"


def test_conflict_values_of_different_enumerations_are_never_equal():
    assert ConcurrencyConflict.Discard != RateLimitConflict.Discard
    assert not ConcurrencyConflict.Discard == RateLimitConflict.Discard
    assert ConcurrencyConflict.Block != RateLimitConflict.Reschedule


@pytest.mark.parametrize("other", [1.0, "1", None, 2**80, object()])
def test_conflict_values_are_unequal_to_non_integers(other):
    assert ConcurrencyConflict.Discard != other
    assert not ConcurrencyConflict.Discard == other


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
    lambda a, b: a < 1,
])
def test_conflict_values_have_no_order(compare):
    with pytest.raises(TypeError):
        compare(ConcurrencyConflict.Block, ConcurrencyConflict.Discard)


@pytest.mark.parametrize("value", [ConcurrencyConflict.Block, RateLimitConflict.Discard])
def test_conflict_values_are_unhashable(value):
    with pytest.raises(TypeError):
        hash(value)
    with pytest.raises(TypeError):
        {value}
    with pytest.raises(TypeError):
        {value: 1}


@pytest.mark.parametrize("cls", [ConcurrencyConflict, RateLimitConflict])
def test_conflict_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(0)


def test_conflict_docstrings():
    assert ConcurrencyConflict.__doc__ == (
        "Concurrency conflict strategy - what to do when concurrency limit is reached"
    )
    assert RateLimitConflict.__doc__ == (
        "Rate limit conflict strategy \u2014 what to do when the sliding window is exhausted."
    )


def test_policy_classes_are_module_attributes():
    for name in ["ConcurrencyStrategy", "ConcurrencyConflict", "RateLimitConflict",
                 "RescueStrategy", "RetryStrategy", "DiscardStrategy"]:
        assert getattr(tavrin, name).__name__ == name
        assert getattr(tavrin, name).__module__ == "tavrin"
