"""The constructor's keywords in the type stub against the settings the module reads.

stubtest checks everything else in the stub against the built module, but
Tavrin(url, **kwargs) shows it no keyword names: they are read from the
keyword dict in the C++ sources, so these are compared here.
"""
import ast
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
STUB = ROOT / "stubs" / "tavrin.pyi"
# The ways the sources read one keyword of the constructor's keyword dict.
READS = [
    r'resolve<\w+>\(\s*"(\w+)"',
    r'\bkeyword\("(\w+)"\)',
    r'constexpr std::string_view key = "(\w+)"',
    r'extract_kwarg_or_env(?:_opt)?\(\s*kwargs,\s*"(\w+)"',
    r'\bseconds\("(\w+)"',
    r'kwargs\.find\("(\w+)"\)',
]


def stub_keywords():
    tree = ast.parse(STUB.read_text())
    tavrin = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Tavrin")
    new = next(node for node in tavrin.body if isinstance(node, ast.FunctionDef) and node.name == "__new__")
    return {arg.arg for arg in new.args.kwonlyargs}


def keywords_read_by_the_module():
    names = set()
    for path in (ROOT / "src").rglob("*.cpp"):
        text = path.read_text(encoding="utf-8")
        for pattern in READS:
            names.update(re.findall(pattern, text))
    return names


def test_the_stub_names_every_setting_the_constructor_reads():
    read = keywords_read_by_the_module()
    assert "worker_threads" in read and "sslmode" in read, "the patterns no longer find the settings"
    assert stub_keywords() == read


def test_each_keyword_is_documented_in_the_constructor_docstring():
    tree = ast.parse(STUB.read_text())
    tavrin = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Tavrin")
    new = next(node for node in tavrin.body if isinstance(node, ast.FunctionDef) and node.name == "__new__")
    doc = ast.get_docstring(new)
    assert [name for name in sorted(stub_keywords()) if not re.search(rf"\b{name}\b", doc)] == []
