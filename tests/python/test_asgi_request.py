import inspect

import pytest

from tavrin import AsgiRequest

ARGS = ("GET", "/jobs", "page=2", [(b"host", b"example.com")], b"")


def test_text_signature():
    assert AsgiRequest.__text_signature__ == "(method, path, query_string, headers, body, base_path=...)"
    assert list(inspect.signature(AsgiRequest).parameters) == [
        "method",
        "path",
        "query_string",
        "headers",
        "body",
        "base_path",
    ]


def test_arguments_by_position_or_keyword():
    assert isinstance(AsgiRequest(*ARGS), AsgiRequest)
    assert isinstance(AsgiRequest(*ARGS, "/dash"), AsgiRequest)
    names = ["method", "path", "query_string", "headers", "body"]
    assert isinstance(AsgiRequest(**dict(zip(names, ARGS)), base_path="/dash"), AsgiRequest)
    assert isinstance(AsgiRequest("GET", "/", body=b"", headers=[], query_string=""), AsgiRequest)


@pytest.mark.parametrize(
    "headers, body",
    [
        ([], b""),
        ((), bytearray()),
        ([(b"a", b"1"), (b"a", b"2")], bytearray(b"payload")),
        ([(bytearray(b"a"), [49])], [0, 1, 255]),
        ([(b"a", b"1")], (104, 105)),
        ([(b"a", b"1")], [True, False]),
        ([(b"a", b"1")], memoryview(b"abc")),
    ],
)
def test_accepted_byte_strings(headers, body):
    AsgiRequest("POST", "/", "", headers, body)


def test_fields_are_not_visible():
    request = AsgiRequest(*ARGS, "/dash")
    assert [name for name in dir(request) if not name.startswith("__")] == []
    for name in ("method", "path", "query_string", "headers", "body", "base_path"):
        assert not hasattr(request, name)


@pytest.mark.parametrize(
    "replace, error, fragment",
    [
        ({0: b"GET"}, TypeError, "argument 'method': 'bytes' object cannot be converted to 'str'"),
        ({1: None}, TypeError, "argument 'path': 'NoneType' object cannot be converted to 'str'"),
        ({2: 5}, TypeError, "argument 'query_string': 'int' object cannot be converted to 'str'"),
        ({3: "host: x"}, TypeError, "argument 'headers': a str cannot be taken as a sequence"),
        ({3: 5}, TypeError, "argument 'headers': 'int' object cannot be converted to 'Sequence'"),
        ({3: {b"a": b"1"}}, TypeError, "argument 'headers': 'dict' object cannot be converted to 'Sequence'"),
        ({3: [[b"a", b"1"]]}, TypeError, "argument 'headers': 'list' object cannot be converted to 'tuple'"),
        ({3: [(b"a",)]}, ValueError, "argument 'headers': expected a tuple of 2 items, got 1"),
        ({3: [(b"a", b"1", b"2")]}, ValueError, "argument 'headers': expected a tuple of 2 items, got 3"),
        ({3: [("a", b"1")]}, TypeError, "argument 'headers': a str cannot be taken as a sequence"),
        ({3: [(b"a", 1)]}, TypeError, "argument 'headers': 'int' object cannot be converted to 'Sequence'"),
        ({3: [(b"a", [256])]}, ValueError, "argument 'headers':"),
        ({4: "body"}, TypeError, "argument 'body': a str cannot be taken as a sequence"),
        ({4: None}, TypeError, "argument 'body': 'NoneType' object cannot be converted to 'Sequence'"),
        ({4: [1, 256]}, ValueError, "argument 'body':"),
        ({4: [-1]}, ValueError, "argument 'body':"),
        ({4: ["a"]}, TypeError, "argument 'body':"),
        ({5: None}, TypeError, "argument 'base_path': 'NoneType' object cannot be converted to 'str'"),
        ({5: b"/dash"}, TypeError, "argument 'base_path': 'bytes' object cannot be converted to 'str'"),
    ],
)
def test_wrong_argument_names_the_parameter(replace, error, fragment):
    args = list(ARGS) + ["/dash"]
    for index, value in replace.items():
        args[index] = value
    with pytest.raises(error) as raised:
        AsgiRequest(*args)
    assert str(raised.value).startswith(fragment)


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="argument 'path'"):
        AsgiRequest("GET", 1, 2, "headers", "body", None)


def test_text_that_is_not_utf8_is_refused():
    with pytest.raises(UnicodeEncodeError):
        AsgiRequest("GET", "/\ud800", "", [], b"")


@pytest.mark.parametrize(
    "args, kwargs, fragment",
    [
        (ARGS[:4], {}, "missing required argument 'body'"),
        ((), {}, "missing required argument 'method'"),
        (ARGS + ("/dash", "extra"), {}, "takes at most 6 arguments"),
        (ARGS, {"root": "/"}, "'root' is an invalid keyword argument"),
        (ARGS, {"method": "GET"}, "argument for AsgiRequest() given by name ('method') and position (1)"),
    ],
)
def test_signature_errors(args, kwargs, fragment):
    with pytest.raises(TypeError) as raised:
        AsgiRequest(*args, **kwargs)
    assert fragment in str(raised.value)
