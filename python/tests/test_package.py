"""What a user of the package meets beyond the counting: the example
program, the type stub."""

import ast
import inspect
import subprocess
import sys

import compt_frequence as cf
import compt_frequence.dask as cfd
from conftest import REPO

EXAMPLE = str(REPO / "examples" / "top_words.py")


def run_example(*args, cwd):
    done = subprocess.run([sys.executable, EXAMPLE, *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return done.returncode, done.stdout, done.stderr


def test_example_prints_the_top_words(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"The lamp, the LENS and the lamp! caf\xe9\n" + b"".join(
        b"w%d " % i for i in range(20)))
    (tmp_path / "b.txt").write_bytes(b"lamp post\tpost\n")
    assert run_example("a.txt", "b.txt", cwd=tmp_path) == (
        0, b"the 3\nlamp 3\npost 2\nlens 1\nand 1\ncaf\xe9 1\nw0 1\nw1 1\nw2 1\nw3 1\n", b"")
    assert run_example("a.txt", "missing.txt", cwd=tmp_path) == (
        1, b"", b"top_words.py: missing.txt: No such file or directory\n")
    assert run_example(cwd=tmp_path) == (2, b"", b"usage: top_words.py FILE...\n")


def stub_names(path):
    """The top-level names of a stub and the methods of its classes."""
    tree = ast.parse(path.read_text())
    names, methods = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
            methods[node.name] = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names, methods


def test_stubs_declare_what_the_modules_offer():
    names, methods = stub_names(REPO / "python" / "compt_frequence" / "__init__.pyi")
    assert set(cf.__all__) <= names
    public = {name for name, _ in inspect.getmembers(cf.Counts) if not name.startswith("_")}
    assert public - {"register"} == {name for name in methods["Counts"] if not name.startswith("_")}
    for function in (cf.count_file, cf.count_files, cf.count_text):
        assert function.__doc__
    names, _ = stub_names(REPO / "python" / "compt_frequence" / "dask.pyi")
    assert set(cfd.__all__) <= names
