# Nothing in the module hands out a QueueConfig object yet (the client reads
# the queue file for itself), so these tests cover what Python can reach: the
# classes, their refusal to be constructed and their declared members. The
# records' reprs and contents are covered by the C++ tests of the queue file.
import inspect

import pytest

import tavrin

CLASSES = {
    "QueueConfig": "Main queue configuration",
    "WorkerConfig": "Worker configuration",
    "DispatcherConfig": "Dispatcher configuration",
    "DatabaseConfig": "Database configuration",
}

PROPERTIES = {
    "QueueConfig": ["name", "database", "workers", "dispatchers"],
    "WorkerConfig": ["threads", "polling_interval", "processes"],
    "DispatcherConfig": [
        "polling_interval",
        "batch_size",
        "concurrency_maintenance_interval",
        "concurrency_maintenance",
        "processes",
    ],
    "DatabaseConfig": ["url"],
}

METHODS = {
    "QueueConfig": {
        "get_worker": ("($self, index)", "Get worker configuration by index"),
        "get_dispatcher": ("($self, index)", "Get dispatcher configuration by index"),
    },
    "WorkerConfig": {
        "get_queues": ("($self)", "Get queue names as list"),
        "is_all_queues": ("($self)", "Check if processes all queues"),
    },
    "DispatcherConfig": {},
    "DatabaseConfig": {},
}


def test_classes_are_bound_in_order_after_the_policy_classes():
    names = [name for name in vars(tavrin) if name in CLASSES]
    assert names == list(CLASSES)


@pytest.mark.parametrize("name, doc", CLASSES.items())
def test_class_identity_and_docstring(name, doc):
    cls = getattr(tavrin, name)
    assert cls.__module__ == "tavrin"
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc
    assert cls.__text_signature__ is None


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize(
    "make",
    [
        lambda cls: cls(),
        lambda cls: cls("x"),
        lambda cls: cls.__new__(cls),
        lambda cls: object.__new__(cls),
    ],
)
def test_classes_have_no_constructor(name, make):
    with pytest.raises(TypeError):
        make(getattr(tavrin, name))


@pytest.mark.parametrize("name, properties", PROPERTIES.items())
def test_fields_are_read_only_descriptors(name, properties):
    cls = getattr(tavrin, name)
    for prop in properties:
        descriptor = cls.__dict__[prop]
        assert inspect.isgetsetdescriptor(descriptor), prop
    declared = {k for k, v in cls.__dict__.items() if inspect.isgetsetdescriptor(v) and not k.startswith("__")}
    assert declared == set(properties)


@pytest.mark.parametrize("name, methods", METHODS.items())
def test_methods_carry_text_signature_and_docstring(name, methods):
    cls = getattr(tavrin, name)
    declared = {k for k, v in cls.__dict__.items() if inspect.ismethoddescriptor(v) and not k.startswith("__")}
    assert declared == set(methods)
    for method, (signature, doc) in methods.items():
        function = cls.__dict__[method]
        assert function.__text_signature__ == signature
        assert function.__doc__ == doc


def test_index_methods_accept_index_by_keyword():
    signature = inspect.signature(tavrin.QueueConfig.get_worker)
    assert list(signature.parameters) == ["self", "index"]
    assert inspect.signature(tavrin.QueueConfig.get_dispatcher).parameters["index"].kind is (
        inspect.Parameter.POSITIONAL_OR_KEYWORD
    )


def test_methods_refuse_objects_of_another_class():
    with pytest.raises(TypeError):
        tavrin.QueueConfig.get_worker(object(), 0)
    with pytest.raises(TypeError):
        tavrin.WorkerConfig.get_queues(tavrin.QueueConfig)
