# SPDX-License-Identifier: MIT
"""A client of the automation runtime: objects created by their creation identifier, members
reached by name.

    import brelvon.automation as automation
    stage = automation.create("BRELVON.Stage")
    stage.Xspeed = 2000                  # a property write
    failed = stage.MoveDist(100, -50)    # a method; trailing optional arguments left out
    stage.MoveDist(100, -50, WaitForMoveToBeFinished=False)

Values convert by the runtime's own rules (the member's declared kinds decide): bool is the
runtime's Boolean, int a 32-bit integer (a wider one goes as a double), float a double, str a
text, and None an omitted optional argument. A failed call raises AutomationError.
"""

import ctypes
import inspect
import threading
from typing import TYPE_CHECKING, Any, Optional

from . import _runtime as rt
from ._runtime import STATUS_NAMES  # noqa: F401  (the status codes, by their C names)

__all__ = ["AutomationError", "UnknownMemberError", "Object", "create", "library_path"]

library_path = rt.library_path

_INT32 = range(-2**31, 2**31)
_ANNOTATIONS = {rt.KIND_BOOL: bool, rt.KIND_I2: int, rt.KIND_I4: int, rt.KIND_R8: float,
                rt.KIND_TEXT: str}


class AutomationError(Exception):
    """A failed automation call or creation.

    status is the runtime's status code (unsigned, e.g. 0x80020005), name its C name
    ("AUT_E_TYPEMISMATCH") and description the runtime's text for it or, when the member
    raised a failure (AUT_E_EXCEPTION), the member's own description with its error number
    and source. member and argument say which call and which argument (a parameter name, or
    its position when the object does not tell its names) failed. ErrorMsg is a Stage's
    ErrorMsg right after the failed call (None for other objects)."""

    ErrorMsg: Optional[str] = None

    def __init__(self, status, description, *, number=0, source="", member=None, argument=None):
        status = rt.unsigned(status)
        name = STATUS_NAMES.get(status, f"0x{status:08X}")
        where = (member or "") + (f" argument {argument}" if argument is not None else "")
        detail = f"{name} 0x{status:08X}" + (f", error {number}" if number else "")
        super().__init__(f"{where}: {description} ({detail})" if where
                         else f"{description} ({detail})")
        # After the base: AttributeError's own initialisation sets a name of its own.
        self.status, self.name, self.description = status, name, description
        self.number, self.source, self.member, self.argument = number, source, member, argument


class UnknownMemberError(AutomationError, AttributeError):
    """The object has no member by that name (AUT_E_UNKNOWNNAME); also an AttributeError, so
    that hasattr() and getattr() with a default work."""


def _error(status, member, argument=None):
    status = rt.unsigned(status)
    kind = UnknownMemberError if status == rt.AUT_E_UNKNOWNNAME else AutomationError
    return kind(status, rt.status_text(_signed(status)), member=member, argument=argument)


def _signed(status):
    return status - 2**32 if status >= 2**31 else status


_EXCEPTION = rt.AUT_E_EXCEPTION - 2**32


def _clear(variant):
    # Only a text owns memory; the other kinds need no call into the runtime.
    if variant.kind == rt.KIND_TEXT:
        rt.lib.aut_variant_clear(variant)


# ---- values ----------------------------------------------------------------------------------

def _decode(data):
    # Controller replies need not be UTF-8: unknown bytes survive a write back unchanged.
    return data.decode("utf-8", "surrogateescape")


def _put_value(variant, value):
    """Fills a variant (empty, or one this call owns) from a Python value."""
    if value is None:
        variant.kind = rt.KIND_MISSING
    elif isinstance(value, bool):  # before int: bool is an int in Python
        variant.kind = rt.KIND_BOOL
        variant.u.boolean = -1 if value else 0
    elif isinstance(value, int):
        if value in _INT32:
            variant.kind = rt.KIND_I4
            variant.u.i4 = value
        else:  # the runtime's range checks decide, as for any large number
            try:
                variant.u.r8 = float(value)
            except OverflowError:
                raise AutomationError(rt.AUT_E_OVERFLOW,
                                      rt.status_text(_signed(rt.AUT_E_OVERFLOW))) from None
            variant.kind = rt.KIND_R8
    elif isinstance(value, float):
        variant.kind = rt.KIND_R8
        variant.u.r8 = value
    elif isinstance(value, str):
        variant.u.text = rt.new_text(value.encode("utf-8", "surrogateescape"))
        variant.kind = rt.KIND_TEXT
    else:
        raise TypeError(f"{type(value).__name__} has no automation kind: "
                        "pass bool, int, float, str or None")


def _get_value(variant):
    kind = variant.kind
    if kind in (rt.KIND_EMPTY, rt.KIND_MISSING):
        return None
    if kind == rt.KIND_BOOL:
        return variant.u.boolean != 0
    if kind == rt.KIND_I2:
        return variant.u.i2
    if kind == rt.KIND_I4:
        return variant.u.i4
    if kind == rt.KIND_R8:
        return variant.u.r8
    if kind == rt.KIND_TEXT:
        return _decode(rt.read_text(variant.u.text))
    if kind == rt.KIND_ERROR:
        return rt.unsigned(variant.u.error)
    raise AutomationError(rt.AUT_E_TYPEMISMATCH, f"a value of unknown kind {kind}")


def _text_as(text, kind):
    """A default given as text, converted to its parameter's kind by the runtime."""
    source, converted = rt.Variant(), rt.Variant()
    _put_value(source, text)
    try:
        if rt.failed(rt.lib.aut_variant_change_type(converted, source, kind)):
            return text
        return _get_value(converted)
    finally:
        rt.lib.aut_variant_clear(source)
        rt.lib.aut_variant_clear(converted)


# ---- member descriptions ---------------------------------------------------------------------

class Parameter:
    """A parameter as the object describes it."""

    __slots__ = ("name", "kind", "optional", "default")

    def __init__(self, desc):
        self.name = desc.name.decode()
        self.kind = desc.kind
        self.optional = bool(desc.flags & rt.PARAM_OPTIONAL)
        self.default = (_text_as(desc.defaultText.decode(), desc.kind)
                        if self.optional and desc.defaultText is not None else None)


class Member:
    """A member as the object describes it: name, dispatch id, kind and parameters."""

    __slots__ = ("name", "id", "is_property", "kind", "parameters")

    def __init__(self, desc):
        self.name = desc.name.decode()
        self.id = desc.id
        self.is_property = not desc.flags & rt.DISPATCH_METHOD
        self.kind = desc.kind
        self.parameters = tuple(Parameter(desc.params[i]) for i in range(desc.paramCount))

    def key(self):
        return (self.name, self.id, self.is_property, self.kind,
                tuple((p.name, p.kind, p.optional, p.default) for p in self.parameters))

    def signature(self):
        params = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        for p in self.parameters:
            default = p.default if p.optional else inspect.Parameter.empty
            params.append(inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                            default=default,
                                            annotation=_ANNOTATIONS.get(p.kind, object)))
        return inspect.Signature(params, return_annotation=_ANNOTATIONS.get(self.kind, object))


def _describe(dispatch):
    """The members the object tells of, or None when it has no type information."""
    vtbl = dispatch.contents.vtbl.contents
    count = ctypes.c_uint32(0)
    if rt.failed(vtbl.GetTypeInfoCount(dispatch, ctypes.byref(count))) or count.value == 0:
        return None
    info = rt._TypeInfoP()
    if rt.failed(vtbl.GetTypeInfo(dispatch, 0, 0, ctypes.byref(info))) or not info:
        return None
    try:
        ivtbl = info.contents.vtbl.contents
        if rt.failed(ivtbl.GetMemberCount(info, ctypes.byref(count))):
            return None
        members = []
        for index in range(count.value):
            desc = ctypes.POINTER(rt.MemberDesc)()
            if rt.failed(ivtbl.GetMember(info, index, ctypes.byref(desc))) or not desc:
                return None
            members.append(Member(desc.contents))
        return tuple(members)
    finally:
        ivtbl.Release(info)


def _method(member):
    def call(self, *args, **kwargs):
        return self._call(member.name, args, kwargs)

    call.__name__ = call.__qualname__ = member.name
    call.__signature__ = member.signature()
    result = _ANNOTATIONS.get(member.kind, object).__name__
    lines = [f"Calls {member.name} by name and returns its {result} result."]
    for p in member.parameters:
        lines.append(f"    {p.name}: {_ANNOTATIONS.get(p.kind, object).__name__}"
                     + (f", optional, default {p.default!r}" if p.optional else ""))
    call.__doc__ = "\n".join(lines)
    return call


def _property(member):
    kind = _ANNOTATIONS.get(member.kind, object).__name__
    return property(lambda self: self._get(member.name),
                    doc=f"{member.name}: {kind} (read and write)")


_classes = {}
_classes_lock = threading.Lock()


def _class_for(base, name, members):
    """A class with the described members as methods and properties, shared by objects of one
    description."""
    if members is None:
        return base
    key = (base, name, tuple(m.key() for m in members))
    with _classes_lock:
        cls = _classes.get(key)
        if cls is None:
            namespace = {m.name: (_property(m) if m.is_property else _method(m)) for m in members}
            namespace["_members"] = {m.name.lower(): m for m in members}
            namespace["__doc__"] = (f"{name}: an automation object; its members are reached "
                                    "by name.\n\n" + (base.__doc__ or ""))
            cls = type(name.rpartition(".")[2] or name, (base,), namespace)
            cls.__module__ = base.__module__
            _classes[key] = cls
        return cls


# ---- objects ---------------------------------------------------------------------------------

class Object:
    """An automation object, reached by member name: properties as attributes, methods as
    calls. Holds one reference to the object until it is garbage. Calls from any thread are
    allowed; the runtime carries them over to the thread that created the object."""

    _members = {}
    # A class whose members are declared in Python takes no class made from the description.
    _static_members = False

    def __init__(self, *args, **kwargs):
        raise TypeError("automation objects are made by brelvon.automation.create(progid)")

    @classmethod
    def _adopt(cls, dispatch, progid):
        members = _describe(dispatch)
        self = object.__new__(cls if cls._static_members else _class_for(cls, progid, members))
        if cls._static_members:
            object.__setattr__(self, "_members", {m.name.lower(): m for m in members or ()})
        object.__setattr__(self, "_dispatch", dispatch)
        object.__setattr__(self, "_progid", progid)
        object.__setattr__(self, "_ids", {})
        object.__setattr__(self, "_vtbl", dispatch.contents.vtbl.contents)
        return self

    def __del__(self):
        dispatch = self.__dict__.get("_dispatch")
        if dispatch:
            self.__dict__["_dispatch"] = None
            self.__dict__["_vtbl"].Release(dispatch)

    def __repr__(self):
        return f"<automation object {self._progid}>"

    def __dir__(self):
        return sorted(set(super().__dir__()) | {m.name for m in self._members.values()})

    # Hidden from type checkers: a typed class (brelvon.Stage) declares its members, and a name
    # it lacks is then an error before the script runs.
    if not TYPE_CHECKING:
        def __getattr__(self, name):
            # Members the object does not describe: a property read, or else a method to call.
            if name.startswith("_"):
                raise AttributeError(name)
            member = self._members.get(name.lower())
            if member is not None and not member.is_property:
                return getattr(self, member.name)
            try:
                return self._get(name)
            except AutomationError as error:
                if member is not None or error.status not in (rt.AUT_E_MEMBERNOTFOUND,
                                                              rt.AUT_E_BADPARAMCOUNT):
                    raise
            return lambda *args, **kwargs: self._call(name, args, kwargs)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self._put(name, value)

    # ---- calls by name -----------------------------------------------------------------------

    def _ids_of(self, member, keywords=()):
        """The member's dispatch id and the positions of the keyword parameters, by the
        runtime (names match without regard to case)."""
        key = (member.lower(), *keywords)
        found = self._ids.get(key)
        if found is not None:
            return found
        names = [member, *keywords]
        raw = (ctypes.c_char_p * len(names))(*(n.encode() for n in names))
        ids = (ctypes.c_int32 * len(names))()
        status = self._vtbl.GetIDsOfNames(self._dispatch, raw, len(names), ids)
        if rt.failed(status):
            unknown = [n for n, i in zip(names, ids) if i == -1]
            which = member if ids[0] == -1 else f"{member} keyword {', '.join(unknown[:1])}"
            raise _error(status, which)
        found = (ids[0], tuple(ids[1:]))
        self._ids[key] = found
        return found

    def _invoke(self, member, flags, args, kwargs=None):
        kwargs = kwargs or {}
        dispatch_id, positions = self._ids_of(member, tuple(kwargs))
        count = max([len(args), *(p + 1 for p in positions)])
        values = (rt.Variant * max(count, 1))()
        for i in range(count):
            values[i].kind = rt.KIND_MISSING
        result, exception, argument = rt.Variant(), rt.ExcepInfo(), ctypes.c_uint32(0)
        try:
            for i, value in enumerate(args):
                _put_value(values[i], value)
            for (name, value), position in zip(kwargs.items(), positions):
                if position < len(args):
                    raise TypeError(f"{member}() got multiple values for argument {name!r}")
                _put_value(values[position], value)
            params = rt.DispParams(values, count)
            status = self._vtbl.Invoke(
                self._dispatch, dispatch_id, flags, ctypes.byref(params), ctypes.byref(result),
                ctypes.byref(exception), ctypes.byref(argument))
            return self._outcome(member, status, result, exception, argument.value)
        finally:
            for i in range(count):
                _clear(values[i])

    def _outcome(self, member, status, result, exception, argument=0):
        """The call's value, or its failure raised; frees what the runtime handed out."""
        try:
            if status == _EXCEPTION:
                description = _decode(rt.read_text(exception.description))
                raise AutomationError(
                    status, description or rt.status_text(status), number=exception.number,
                    source=_decode(rt.read_text(exception.source)), member=member)
            if status < 0:
                raise _error(status, member, self._argument_name(member, status, argument))
            return _get_value(result)
        finally:
            _clear(result)
            if exception.source or exception.description:
                rt.lib.aut_excepinfo_clear(exception)

    def _argument_name(self, member, status, index):
        described = self._members.get(member.lower())
        if rt.unsigned(status) not in (rt.AUT_E_TYPEMISMATCH, rt.AUT_E_OVERFLOW) or (
                described is not None and described.is_property):
            return None
        if described is not None and index < len(described.parameters):
            return f"{index + 1} ({described.parameters[index].name})"
        return str(index + 1)

    def _call(self, member, args, kwargs):
        return self._invoke(member, rt.DISPATCH_METHOD, args, kwargs)

    def _get(self, member):
        # The most frequent call, on its own short path: no arguments to convert.
        dispatch_id = self._ids_of(member)[0]
        result, exception = rt.Variant(), rt.ExcepInfo()
        status = self._vtbl.Invoke(self._dispatch, dispatch_id, rt.DISPATCH_PROPERTYGET, None,
                                   ctypes.byref(result), ctypes.byref(exception), None)
        return self._outcome(member, status, result, exception)

    def _put(self, member, value):
        self._invoke(member, rt.DISPATCH_PROPERTYPUT, (value,))


def _create_dispatch(progid):
    pointer, description = ctypes.c_void_p(), ctypes.c_void_p()
    status = rt.lib.aut_create_instance_by_progid(progid.encode(), ctypes.byref(rt.IID_DISPATCH),
                                                  ctypes.byref(pointer), ctypes.byref(description))
    text = _decode(rt.take_text(description.value))
    if rt.failed(status) or not pointer.value:
        status = status if rt.failed(status) else rt.AUT_E_POINTER
        # The runtime's description names the identifier already.
        raise AutomationError(status, text or rt.status_text(_signed(status)),
                              member=None if text else progid)
    return ctypes.cast(pointer, rt._DispatchP)


def create(progid: str, cls: Any = Object) -> Any:
    """A new object of the class registered under the creation identifier progid, owned by the
    calling thread. Raises AutomationError (AUT_E_CLASSNOTREG with the reason, ...)."""
    return cls._adopt(_create_dispatch(progid), progid)
