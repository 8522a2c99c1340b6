# SPDX-License-Identifier: MIT
"""The two modules the build writes, for a pip install from the source tree: brelvon/_version.py
from the project's version, brelvon/_stage_members.py by the member table's own writer, compiled
against dll/StageMembers.h. In the build tree's copy (<build>/python) both are there already."""

import os
import re
import shlex
import subprocess
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "brelvon")
ROOT = os.path.dirname(HERE)  # the repository, when this is python/ in it


def _written(name):
    return os.path.isfile(os.path.join(PACKAGE, name))


def _project_version():
    if _written("_version.py"):
        found = {}
        with open(os.path.join(PACKAGE, "_version.py"), encoding="utf-8") as module:
            exec(module.read(), found)
        return found["__version__"]
    path = os.path.join(ROOT, "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as lists:
            match = re.search(r"project\(\s*brelvon\s+VERSION\s+([0-9.]+)", lists.read())
    except OSError:
        match = None
    if not match:
        raise SystemExit(f"brelvon: no project version in {path}: install from the repository's "
                         "python/ folder or from a build's python/ folder")
    return match.group(1)


VERSION = _project_version()


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "brelvon")
        if not _written("_version.py"):
            with open(os.path.join(PACKAGE, "_version.py.in"), encoding="utf-8") as template:
                text = template.read()
            text = text.replace("@PROJECT_VERSION@", VERSION)
            text = text.replace("@PROJECT_VERSION_MAJOR@", VERSION.split(".")[0])
            with open(os.path.join(target, "_version.py"), "w", encoding="utf-8") as out:
                out.write(text)
        if not _written("_stage_members.py"):
            self._write_members(os.path.join(target, "_stage_members.py"))

    @staticmethod
    def _write_members(path):
        compiler = shlex.split(os.environ.get("CXX", "c++"))
        with tempfile.TemporaryDirectory() as folder:
            writer = os.path.join(folder, "brelvon-python-members")
            subprocess.run([*compiler, "-std=c++20", "-I", ROOT, "-o", writer,
                            os.path.join(HERE, "WriteStageMembers.cpp")], check=True)
            with open(path, "w", encoding="utf-8") as out:
                subprocess.run([writer], stdout=out, check=True)


setup(version=VERSION, packages=["brelvon"], package_data={"brelvon": ["py.typed"]},
      cmdclass={"build_py": BuildPy})
