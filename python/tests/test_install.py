# SPDX-License-Identifier: MIT
"""Where the package and its runtime come from: the build folder, an installed prefix, or the
environment variable; and what a user reads when the runtime is nowhere."""

import os
import shutil
import subprocess
import sys

import pytest

import brelvon

BIN = os.environ["BRELVON_BIN_DIR"]
BUILD = os.environ.get("BRELVON_BUILD_DIR")
SONAME = "libautomation.so." + brelvon.__version__.split(".")[0]
PROBE = ("import brelvon, brelvon.automation as a\n"
         "print(brelvon.__file__)\nprint(a.library_path)\n"
         "try:\n    a.create('No.Such.Class')\nexcept brelvon.AutomationError as e:\n"
         "    print(e.name)\n")


def run_probe(python_path, library=None, cwd="/"):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "BRELVON_AUTOMATION_LIBRARY")}
    env["PYTHONPATH"] = python_path
    if library is not None:
        env["BRELVON_AUTOMATION_LIBRARY"] = library
    return subprocess.run([sys.executable, "-c", PROBE], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


def test_the_build_folder_copy_uses_the_build_runtime():
    if BUILD:
        assert brelvon.__file__.startswith(os.path.join(BUILD, "python", "brelvon") + os.sep)
    assert os.path.samefile(os.path.dirname(brelvon.automation.library_path), BIN)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The python component installed into a fresh prefix, the runtime beside it in lib/."""
    if not BUILD:
        pytest.skip("BRELVON_BUILD_DIR is not set")
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", BUILD, "--component",
                    "python", "--prefix", str(root)], check=True, capture_output=True, timeout=120)
    return root


def test_an_installed_prefix_finds_its_own_runtime_by_its_soname(prefix):
    packages = prefix / "lib" / "python3" / "dist-packages"
    lib = prefix / "lib"
    shutil.copy(os.path.join(BIN, SONAME), lib / SONAME)
    try:
        probe = run_probe(str(packages))
    finally:
        (lib / SONAME).unlink()
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.splitlines() == [str(packages / "brelvon" / "__init__.py"),
                                         str(lib / SONAME), "AUT_E_CLASSNOTREG"]


def test_the_development_name_alone_is_not_the_runtime(prefix):
    # libautomation.so belongs to the development package; a program loads the SONAME.
    lib = prefix / "lib"
    shutil.copy(os.path.join(BIN, SONAME), lib / "libautomation.so")
    try:
        probe = run_probe(str(prefix / "lib" / "python3" / "dist-packages"))
    finally:
        (lib / "libautomation.so").unlink()
    assert probe.returncode != 0
    assert f"{SONAME} of the automation runtime was not found" in probe.stderr


@pytest.mark.parametrize("library, found", [
    (None, None),                           # nothing in the prefix: says where it looked
    (BIN, SONAME),                          # the variable names the folder
    (os.path.join(BIN, "libautomation.so"), "libautomation.so"),  # or the file
    ("/nonexistent/libautomation.so", None),
])
def test_the_environment_variable_or_a_clear_error_locates_the_runtime(prefix, library, found):
    probe = run_probe(str(prefix / "lib" / "python3" / "dist-packages"), library)
    if found:
        assert probe.returncode == 0, probe.stderr
        assert os.path.samefile(probe.stdout.splitlines()[1], os.path.join(BIN, found))
        return
    assert probe.returncode != 0
    message = probe.stderr.strip().splitlines()[-1]
    assert message.startswith("ImportError: brelvon: ")
    if library is None:
        assert "Looked in: " in message and str(prefix / "lib") in message
        assert "the system's library path" in message
        assert "BRELVON_AUTOMATION_LIBRARY" in message
    else:
        assert library in message
