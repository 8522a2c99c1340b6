# SPDX-License-Identifier: MIT
"""brelvon: drive a BRELVON stage from Python, over the automation runtime (libautomation).

    import brelvon
    with brelvon.Stage(raise_on_failure=True) as stage:
        stage.Connect(1)
        stage.MoveDist(100, -50)
        print(stage.Xpos, stage.Ypos)

brelvon.automation is the generic client for any registered automation class."""

from . import automation
from ._version import __version__
from .automation import AutomationError, UnknownMemberError
from .stage import Stage, StageError

__all__ = ["automation", "AutomationError", "UnknownMemberError", "Stage", "StageError",
           "__version__"]
