# SPDX-License-Identifier: MIT
"""The package as a scientist installs it: pip into a fresh virtual environment (made with
--system-site-packages, no package index), with and without pip's build isolation; the example
run from there; and mypy --strict seeing the typed Stage."""

import os
import shutil
import subprocess
import sys

import pytest

import brelvon

PYTHON_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(PYTHON_SOURCE, "examples", "stage_demo.py")
BIN = os.environ["BRELVON_BIN_DIR"]
BUILD = os.path.realpath(os.environ.get("BRELVON_BUILD_DIR", BIN))


def offline_env(**extra):
    """The test's environment without pip settings from the machine, and no index."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PIP_") and k not in ("PYTHONPATH", "BRELVON_AUTOMATION_LIBRARY")}
    env.update(PIP_NO_INDEX="1", PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.update(extra)
    return env


@pytest.fixture(scope="module", params=["isolated", "--no-build-isolation"])
def venv(request, tmp_path_factory):
    """A fresh virtual environment with the package installed from the source tree."""
    root = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(root / "env")],
                   check=True, capture_output=True, timeout=120)
    python = str(root / "env" / "bin" / "python")
    options = [] if request.param == "isolated" else [request.param]
    # A copy of the repository, as pip and setuptools leave build folders where they build;
    # setup.py takes the project's version and the member table (with what it includes) there.
    repository, source = os.path.dirname(PYTHON_SOURCE), root / "source"

    def build_output(folder, names):
        top = os.path.samefile(folder, repository)
        return [n for n in names if n in (".git", "__pycache__") or n.endswith(".egg-info")
                or (top and n.startswith("build")) or os.path.join(folder, n) == BUILD
                or (os.path.samefile(folder, PYTHON_SOURCE) and n == "build")]

    shutil.copytree(repository, source, ignore=build_output, symlinks=True)
    install = subprocess.run([python, "-m", "pip", "install", *options, str(source / "python")],
                             env=offline_env(), cwd=str(root), capture_output=True, text=True,
                             timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    return python


def test_the_installed_package_has_the_version_types_and_members(venv):
    probe = subprocess.run(
        [venv, "-c", "import brelvon, os, pydoc, inspect\n"
         "print(os.path.dirname(brelvon.__file__))\nprint(brelvon.__version__)\n"
         "print(os.path.isfile(os.path.join(os.path.dirname(brelvon.__file__), 'py.typed')))\n"
         "print(inspect.signature(brelvon.Stage.MoveDist))\n"],
        env=offline_env(BRELVON_AUTOMATION_LIBRARY=BIN), cwd="/", capture_output=True,
        text=True, timeout=60)
    assert probe.returncode == 0, probe.stderr
    folder, version, typed, signature = probe.stdout.splitlines()
    assert folder.startswith(os.path.dirname(os.path.dirname(venv)))
    assert (version, typed) == (brelvon.__version__, "True")
    assert signature == ("(self, Xdistance: float, Ydistance: float, "
                         "WaitForMoveToBeFinished: bool = True) -> bool")


def test_the_example_runs_from_the_virtual_environment(venv, start_sim, tmp_path):
    start_sim()
    run = subprocess.run([venv, EXAMPLE, "1"], env=offline_env(BRELVON_AUTOMATION_LIBRARY=BIN),
                         cwd=str(tmp_path), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[:2] == ["homed at 0.0, 0.0", "moved to 1000.0, 500.0"], lines
    assert lines[-1].startswith("stopped at ")


MISTAKES = '''import brelvon
stage = brelvon.Stage()
stage.Teleport()
stage.Connect("one")
speed: str = stage.Xspeed
'''


def test_mypy_strict_passes_the_example_and_catches_mistakes(venv, tmp_path):
    mypy = shutil.which("mypy") or pytest.fail("mypy is not installed (scripts/install-deps.sh)")
    wrong = tmp_path / "mistakes.py"
    wrong.write_text(MISTAKES)

    def check(path):
        return subprocess.run([mypy, "--strict", "--no-error-summary", "--cache-dir",
                               str(tmp_path / "cache"), "--python-executable", venv, str(path)],
                              capture_output=True, text=True, timeout=300)

    example = check(EXAMPLE)
    assert example.returncode == 0, example.stdout + example.stderr
    mistakes = check(wrong)
    found = [line.split(": error: ")[1] for line in mistakes.stdout.splitlines()
             if ": error: " in line]
    assert [f.rsplit("  [", 1)[1] for f in found] == ["attr-defined]", "arg-type]",
                                                       "assignment]"], mistakes.stdout
