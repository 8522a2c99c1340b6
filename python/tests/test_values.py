# SPDX-License-Identifier: MIT
"""Conversions and errors of calls by name, on a Stage that needs no controller."""

import os
import subprocess

import pytest

import brelvon
from brelvon.automation import STATUS_NAMES

CODES = {name: code for code, name in STATUS_NAMES.items()}


def by_name(call):
    """The call on BRELVON.Stage reached by name alone, as the typed Stage checks its
    arguments itself: the runtime's own refusal."""
    return lambda s: call(brelvon.automation.create("BRELVON.Stage"))


@pytest.mark.parametrize("member, value, expected", [
    ("Xspeed", 1234, 1234),
    ("Xspeed", 12.5, 12),          # half to even
    ("Xspeed", 13.5, 14),
    ("Xspeed", "-77", -77),        # text by the runtime's number rules
    ("Xspeed", True, -1),          # a Boolean, not its text: "True" would be a type mismatch
    ("Xspeed", False, 0),
    ("Xpos", 2.5, 2.5),
    ("Xpos", 7, 7.0),
    ("Xpos", 2**40, 2.0**40),      # wider than 32 bits: goes as a double
    ("Xpos", "1.25", 1.25),
    ("ErrorMsg", "Tisch ü µm €", "Tisch ü µm €"),
    ("ErrorMsg", 12.5, "12.5"),
    ("ErrorMsg", -3, "-3"),
    ("ReceivedStr", "", ""),
])
def test_a_property_write_converts_to_the_declared_kind(stage, member, value, expected):
    setattr(stage, member, value)
    got = getattr(stage, member)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("call, status, argument", [
    (lambda s: setattr(s, "Xspeed", 40000), "AUT_E_OVERFLOW", None),
    (lambda s: setattr(s, "Yspeed", -32769.0), "AUT_E_OVERFLOW", None),
    (lambda s: setattr(s, "Xspeed", 2**70), "AUT_E_OVERFLOW", None),
    (lambda s: setattr(s, "Xpos", "abc"), "AUT_E_TYPEMISMATCH", None),
    (lambda s: setattr(s, "ErrorMsg", None), "AUT_E_PARAMNOTOPTIONAL", None),
    (lambda s: s.Connect(70000), "AUT_E_OVERFLOW", "1 (CommPort)"),
    (lambda s: s.Connect("one"), "AUT_E_TYPEMISMATCH", "1 (CommPort)"),
    (lambda s: s.MoveDist(1, "x"), "AUT_E_TYPEMISMATCH", "2 (Ydistance)"),
    (by_name(lambda s: s.Connect()), "AUT_E_BADPARAMCOUNT", None),  # a missing argument
    (lambda s: s.Connect(None), "AUT_E_PARAMNOTOPTIONAL", None),
    (by_name(lambda s: s.SetCurPosAs(1, 2, 3)), "AUT_E_BADPARAMCOUNT", None),
    (by_name(lambda s: s.MoveDist(1, 2, Speed=3)), "AUT_E_UNKNOWNNAME", None),
    (lambda s: s.Teleport(1, 2), "AUT_E_UNKNOWNNAME", None),
    (lambda s: s.RefreshPos(), "AUT_E_EXCEPTION", None),           # the port is not open
])
def test_a_refused_call_raises_the_runtime_status(stage, call, status, argument):
    with pytest.raises(brelvon.AutomationError) as caught:
        call(stage)
    error = caught.value
    assert (error.status, error.name, error.argument) == (CODES[status], status, argument)
    assert error.description and error.description in str(error)


def test_refresh_pos_on_a_closed_port_carries_the_port_error():
    s = brelvon.Stage()
    with pytest.raises(brelvon.AutomationError) as caught:
        s.RefreshPos()
    assert caught.value.number == 8018
    assert caught.value.description.startswith("Operation valid only when the port is open")
    assert caught.value.source == "BRELVON.Stage"
    assert s.ErrorMsg == ""


def test_results_are_the_class_own():
    s = brelvon.Stage()
    assert (s.Xspeed, s.Yspeed, s.Xpos, s.ErrorMsg) == (5000, 5000, 0.0, "")
    assert s.Disconnect() is True  # True: it failed, the port was not open
    assert s.ErrorMsg.startswith("Disconnect - ")


def test_an_unknown_member_is_also_an_attribute_error(stage):
    assert not hasattr(stage, "Teleport")
    with pytest.raises(brelvon.UnknownMemberError):
        stage.Teleport = 1
    assert stage.xspeed == 5000  # names match without regard to case, as in the runtime


def test_values_without_an_automation_kind_are_refused_before_the_call(stage):
    with pytest.raises(TypeError):
        stage.Xpos = [1.0]
    with pytest.raises(TypeError):
        stage.MoveDist(1, 2, Xdistance=3)  # given twice


def test_dir_and_help_show_the_members_with_their_parameters(stage):
    import inspect
    import pydoc

    members = {"Xpos", "Ypos", "Xspeed", "Yspeed", "ErrorMsg", "ReceivedStr", "Connect",
               "Disconnect", "RefreshPos", "StopMove", "Move", "SetCurPosAs", "MoveHome",
               "MoveDist", "MoveToPos"}
    assert members <= set(dir(stage))
    assert str(inspect.signature(stage.Connect)) == \
        "(CommPort: int, ConnectionSettings: str = '9600,o,7,1') -> bool"
    assert str(inspect.signature(stage.Move)) == ("(moveX: bool = True, moveY: bool = True, "
                                                  "positiveX: bool = True, positiveY: bool = True)"
                                                  " -> bool")
    text = pydoc.render_doc(stage, renderer=pydoc.plaintext)
    assert ("MoveDist(self, Xdistance: float, Ydistance: float, "
            "WaitForMoveToBeFinished: bool = True) -> bool") in text
    assert "X speed in controller units" in text  # the member's summary from the table


def test_the_stage_class_itself_shows_its_members_and_their_summaries():
    import pydoc

    text = pydoc.render_doc(brelvon.Stage, renderer=pydoc.plaintext)
    for line in ("Connect(self, CommPort: int, ConnectionSettings: str = '9600,o,7,1') -> bool",
                 "Opens COM<CommPort> with the settings text; True when it failed.",
                 "Move(self, moveX: bool = True, moveY: bool = True, positiveX: bool = True, "
                 "positiveY: bool = True) -> bool",
                 "Xpos", "X position in controller units"):
        assert line in text, line


def test_the_typed_members_are_the_ones_the_runtime_describes(stage):
    import inspect

    kinds = {bool: "bool", int: "int", float: "float", str: "str"}
    described = {m.name: m for m in stage._members.values()}
    assert list(described) == list(brelvon.Stage.MEMBER_NAMES)
    for name, member in described.items():
        declared = inspect.getattr_static(brelvon.Stage, name)
        if member.is_property:
            assert isinstance(declared, property) and declared.fset is not None, name
            result = inspect.signature(declared.fget).return_annotation
            assert result.__name__ == kinds[brelvon.automation._ANNOTATIONS[member.kind]], name
            continue
        parameters = list(inspect.signature(declared).parameters.values())[1:]
        assert [(p.name, p.annotation, p.default) for p in parameters] == [
            (p.name, brelvon.automation._ANNOTATIONS[p.kind],
             p.default if p.optional else inspect.Parameter.empty)
            for p in member.parameters], name


@pytest.mark.parametrize("call", [
    lambda s: s.Connect(),
    lambda s: s.SetCurPosAs(1, 2, 3),
    lambda s: s.MoveDist(1, 2, Speed=3),
    lambda s: s.connect(1, "9600,o,7,1", "extra"),   # through the name in any case
])
def test_the_typed_stage_refuses_a_wrong_call_as_python_does(stage, call):
    with pytest.raises(TypeError):
        call(stage)
    assert stage.ErrorMsg == ""  # never reached the runtime


@pytest.mark.parametrize("call, member", [
    (lambda s: s.RefreshPos(), "RefreshPos"),
    (lambda s: setattr(s, "Xspeed", 40000), "Xspeed"),
    (lambda s: s.Connect(70000), "Connect"),
    (lambda s: s.Teleport, "Teleport"),
])
def test_every_failure_of_a_stage_call_carries_the_member_and_error_msg(call, member):
    s = brelvon.Stage()
    s.ErrorMsg = "before"
    with pytest.raises(brelvon.AutomationError) as caught:
        call(s)
    assert caught.value.member == member
    # ErrorMsg as the stage has it right after the call: RefreshPos empties it first.
    assert caught.value.ErrorMsg == s.ErrorMsg and caught.value.ErrorMsg is not None


def test_a_generic_object_leaves_error_msg_unset():
    with pytest.raises(brelvon.AutomationError) as caught:
        brelvon.automation.create("BRELVON.Stage").RefreshPos()
    assert (caught.value.member, caught.value.ErrorMsg) == ("RefreshPos", None)


def test_the_version_is_the_project_one():
    build = os.environ.get("BRELVON_BUILD_DIR")
    if not build:
        pytest.skip("BRELVON_BUILD_DIR is not set")
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        version = [line.split("=", 1)[1].strip() for line in cache
                   if line.startswith("CMAKE_PROJECT_VERSION:")]
    assert brelvon.__version__ == version[0]
    assert brelvon.automation.library_path.endswith(f".so.{version[0].split('.')[0]}")


def test_creating_an_unregistered_class_says_so():
    with pytest.raises(brelvon.AutomationError) as caught:
        brelvon.automation.create("No.Such.Class")
    assert caught.value.name == "AUT_E_CLASSNOTREG"
    assert "No.Such.Class" in str(caught.value)


def test_a_class_without_type_information_is_reached_by_name_alone():
    build = os.environ.get("BRELVON_BUILD_DIR")
    server = os.path.join(build or "", "tests", "servers", "AutTestServer.dll")
    if not os.path.isfile(server):
        pytest.skip("the runtime's test server is not built")
    subprocess.run([os.path.join(os.environ["BRELVON_BIN_DIR"], "regsvr32"), "/s", server],
                   check=True, timeout=30)
    server = brelvon.automation.create("Aut.TestServer")
    assert server.Square(3) == 9.0
    assert server.square(1.5) == 2.25  # names match without regard to case
    with pytest.raises(brelvon.AutomationError) as caught:
        server.Square(-1)
    assert (caught.value.name, caught.value.number, caught.value.description) == \
        ("AUT_E_EXCEPTION", 5, "Square - negative value")
    with pytest.raises(brelvon.UnknownMemberError):
        server.Cube(2)
