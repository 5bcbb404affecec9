"""The build's layer check: upward includes, roles including roles, folder cycles, unplaced folders and
Python below the binding, directly or through headers."""
import importlib.util
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "cmake" / "check_layers.py"
module_spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_layers)


def tree(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


@pytest.mark.parametrize(
    "files, expected",
    [
        pytest.param({"db/a.hpp": "", "core/b.cpp": '#include "db/a.hpp"\n'}, [], id="downward include"),
        pytest.param({"core/b.cpp": '#include "tavrin/version.hpp"\n'}, [], id="generated header"),
        pytest.param({"types/a.cpp": "#include <pybind11/pybind11.h>\n"}, [], id="python in the binding"),
        pytest.param({"utils/py_ref.cpp": "#include <Python.h>\n"}, [], id="the opaque reference"),
        pytest.param({"client/a.cpp": '#include "worker/b.hpp"\n', "worker/b.hpp": ""}, [], id="client over the roles"),
        pytest.param({"db/a.cpp": '#include "core/b.hpp"\n', "core/b.hpp": ""},
                     ["platform layer includes \"core/b.hpp\" of the higher domain layer"], id="upward include"),
        pytest.param({"error/a.cpp": '#include "utils/b.hpp"\n', "utils/b.cpp": '#include "error/a.hpp"\n'},
                     ["include cycle between folders: error -> utils"], id="folder cycle"),
        pytest.param({"worker/a.cpp": '#include "dispatcher/b.hpp"\n', "dispatcher/b.hpp": ""},
                     ["roles layer: 'worker' includes \"dispatcher/b.hpp\" of another folder of its layer"],
                     id="role includes role"),
        pytest.param({"shiny/a.cpp": ""}, ["folder 'shiny' has no layer"], id="unplaced folder"),
        pytest.param({"core/a.cpp": '#include "shiny/b.hpp"\n'}, ["unknown folder 'shiny'"], id="unknown include"),
        pytest.param({"context/a.cpp": "#include <Python.h>\n"},
                     ["context layer includes <Python.h>; only the binding"], id="python below the binding"),
        pytest.param({"worker/a.cpp": '#include "context/b.hpp"\n', "context/b.hpp": '#include "utils/c.hpp"\n',
                      "utils/c.hpp": "#include <pybind11/pybind11.h>\n"},
                     ["context layer includes <pybind11/pybind11.h> through utils/c.hpp;",
                      "platform layer includes <pybind11/pybind11.h>;",
                      "roles layer includes <pybind11/pybind11.h> through context/b.hpp -> utils/c.hpp;"],
                     id="python through headers"),
        pytest.param({"utils/py_ref.hpp": '#include "utils/py_ref.cpp"\n', "utils/py_ref.cpp": "#include <Python.h>\n"},
                     ["may include Python only as a .cpp that no file includes (included by utils/py_ref.hpp)"],
                     id="the opaque reference included"),
    ],
)
def test_layer_rules(tmp_path, files, expected):
    errors = check_layers.check(tree(tmp_path, files))
    assert len(errors) == len(expected), errors
    for error, text in zip(errors, expected):
        assert text in error


def test_the_source_tree_passes():
    assert check_layers.check(SCRIPT.parents[1] / "src") == []


def test_a_failed_check_writes_no_stamp(tmp_path):
    src = tree(tmp_path / "src", {"db/a.cpp": '#include "core/b.hpp"\n', "core/b.hpp": ""})
    stamp = tmp_path / "stamp"
    assert check_layers.main(["check_layers.py", str(src), str(stamp)]) == 1
    assert not stamp.exists()
    (src / "db" / "a.cpp").write_text("")
    assert check_layers.main(["check_layers.py", str(src), str(stamp)]) == 0
    assert stamp.exists()
