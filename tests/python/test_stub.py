"""The shipped type stub: current with the function declarations, the same names and signatures as
the module, and examples that run as written."""
import ast
import doctest
import inspect
import runpy
import types
from pathlib import Path

import numpy as np
import pytest

import ruva_python as rv

SOURCE = Path(__file__).resolve().parents[2] / "src" / "ruva_python"
STUB = SOURCE / "ruva_python.pyi"


def load_generator():
    # Run as a plain script namespace: its command-line entry point stays unused.
    return types.SimpleNamespace(**runpy.run_path(str(SOURCE / "generate_stub.py")))


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return [node for node in tree.body if isinstance(node, ast.FunctionDef)]


def exported_functions():
    return [name for name in vars(rv) if callable(getattr(rv, name)) and not name.startswith("_")
            and name != "InternalError"]


def test_stub_is_generated_from_the_current_declarations():
    expected = load_generator().render(rv._declarations)
    assert STUB.read_text(encoding="utf-8") == expected, "stale stub: run `make stub`"


def test_installed_stub_is_the_shipped_one():
    installed = Path(rv.__file__).with_name("ruva_python.pyi")
    assert installed.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")


def test_stub_names_and_signatures_match_the_module():
    functions = stub_functions()
    assert [f.name for f in functions] == exported_functions()
    for f in functions:
        args = f.args
        defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
        params = [a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(args.args, defaults)]
        assert f"({', '.join(params)})" == str(inspect.signature(getattr(rv, f.name))), f.name


@pytest.mark.parametrize("function", stub_functions(), ids=lambda f: f.name)
def test_stub_examples_run_as_written(function):
    test = doctest.DocTestParser().get_doctest(ast.get_docstring(function), {"np": np, "rv": rv}, function.name,
                                               str(STUB), function.lineno)
    results = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE).run(test)
    assert results == (0, 2)  # no failure among the two examples


def test_generator_refuses_incomplete_documentation():
    generator = load_generator()
    declaration = dict(rv._declarations[0])
    for field in ("summary", "result", "example"):
        with pytest.raises(ValueError, match=f"no {field}"):
            generator.render([{**declaration, field: ""}])
    with pytest.raises(ValueError, match="not 2"):
        generator.render([{**declaration, "example": ">>> 1\n1"}])
