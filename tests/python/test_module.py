import subprocess
import sys

import tavrin

# Every module attribute in the order it is bound; classes of later work are
# left out while the module does not have them yet.
ATTRIBUTE_ORDER = [
    "Tavrin",
    "ActiveJob",
    "AsgiRequest",
    "ConcurrencyStrategy",
    "ConcurrencyConflict",
    "RateLimitConflict",
    "RescueStrategy",
    "RetryStrategy",
    "DiscardStrategy",
    "TavrinJob",
    "TavrinClaimedExecution",
    "Runnable",
    "Execution",
    "Continuable",
    "StepContext",
    "StepContextManager",
    "JobInterrupted",
    "InvalidStepError",
    "AbortEnqueue",
    "QueueConfig",
    "WorkerConfig",
    "DispatcherConfig",
    "DatabaseConfig",
    "__version__",
]

NOT_YET_BOUND = {"Runnable", "Execution", "Continuable", "StepContext", "StepContextManager"}

EXCEPTIONS = ["JobInterrupted", "InvalidStepError", "AbortEnqueue"]


def bound_attributes(module):
    return [name for name in vars(module) if not name.startswith("__") or name == "__version__"]


def test_attributes_are_bound_in_order():
    expected = [name for name in ATTRIBUTE_ORDER if name not in NOT_YET_BOUND or hasattr(tavrin, name)]
    assert bound_attributes(tavrin) == expected


def test_module_has_no_functions():
    assert [name for name, value in vars(tavrin).items() if callable(value) and not isinstance(value, type)] == []


def test_version():
    assert tavrin.__version__ == "0.3.14"


def test_exceptions_are_direct_subclasses_of_exception():
    for name in EXCEPTIONS:
        cls = getattr(tavrin, name)
        assert cls.__bases__ == (Exception,)
        assert f"{cls.__module__}.{cls.__qualname__}" == f"tavrin.{name}"
        assert cls.__name__ == name


def test_exception_docstrings():
    assert tavrin.JobInterrupted.__doc__ is None
    assert tavrin.InvalidStepError.__doc__ is None
    assert "before_enqueue" in tavrin.AbortEnqueue.__doc__
    assert "abort" in tavrin.AbortEnqueue.__doc__


def test_exceptions_carry_their_message():
    for name in EXCEPTIONS:
        cls = getattr(tavrin, name)
        try:
            raise cls("stop here")
        except Exception as error:
            assert type(error) is cls
            assert str(error) == "stop here"


def test_row_classes_cannot_be_constructed():
    for cls in (tavrin.TavrinJob, tavrin.TavrinClaimedExecution):
        assert cls.__doc__ == ""
        assert cls.__module__ == "tavrin"
        for args, kwargs in (((), {}), ((1,), {}), ((), {"id": 1})):
            try:
                cls(*args, **kwargs)
            except TypeError:
                pass
            else:
                raise AssertionError(f"{cls.__name__} was constructed")


def test_claimed_execution_declares_two_read_only_attributes():
    declared = {name for name, value in vars(tavrin.TavrinClaimedExecution).items() if not name.startswith("__")}
    assert declared == {"id", "job_id"}
    assert all(vars(tavrin.TavrinClaimedExecution)[name].__doc__ is None for name in declared)


def test_job_class_declares_nothing_of_its_own():
    assert {name for name in vars(tavrin.TavrinJob) if not name.startswith("__")} == set()


def test_second_initialisation_binds_the_same_objects():
    code = f"""
import importlib.util, tavrin
module_spec = importlib.util.spec_from_file_location("tavrin", tavrin.__file__)
again = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(again)
assert again is not tavrin
names = {ATTRIBUTE_ORDER!r}
assert [n for n in vars(again) if not n.startswith("__") or n == "__version__"] == \\
    [n for n in vars(tavrin) if not n.startswith("__") or n == "__version__"]
assert all(getattr(again, n) is getattr(tavrin, n) for n in names if hasattr(tavrin, n) and n != "__version__")
assert again.__version__ == "0.3.14"
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
