# SPDX-License-Identifier: MIT
"""The package's build backend: setuptools' own, taken from the interpreter's packages (Debian's
python3-setuptools and python3-wheel) when pip's isolated build environment has none, so that
"pip install ./python" needs no package index and works offline."""

import importlib.util
import site
import sys

if importlib.util.find_spec("setuptools") is None:
    # pip hides the interpreter's own packages from the build; setuptools is among them.
    sys.path.extend(p for p in site.getsitepackages([sys.base_prefix]) if p not in sys.path)

from setuptools import build_meta as _meta  # noqa: E402
from setuptools.build_meta import *  # noqa: E402,F401,F403


def _missing(requirements):
    # "wheel" and the like, unless the interpreter has them already.
    return [r for r in requirements if importlib.util.find_spec(r.split(">")[0].split("=")[0]
                                                                .strip()) is None]


def get_requires_for_build_wheel(config_settings=None):
    return _missing(_meta.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings=None):
    return _missing(_meta.get_requires_for_build_sdist(config_settings))


def get_requires_for_build_editable(config_settings=None):
    return _missing(_meta.get_requires_for_build_editable(config_settings))
