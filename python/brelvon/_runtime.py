# SPDX-License-Identifier: MIT
"""The runtime's C interface (platform/automation/automation.h) declared for ctypes."""

import ctypes
import os
import sysconfig

from ._version import SONAME

LIBRARY_VARIABLE = "BRELVON_AUTOMATION_LIBRARY"
# The runtime by its SONAME: libautomation.so without the version is the development package's.
_LIBRARY_NAME = SONAME

# Status codes, as the C header names them.
STATUS_NAMES = {
    0x00000000: "AUT_S_OK",
    0x00000001: "AUT_S_FALSE",
    0x80004001: "AUT_E_NOTIMPL",
    0x80004002: "AUT_E_NOINTERFACE",
    0x80004003: "AUT_E_POINTER",
    0x80004005: "AUT_E_FAIL",
    0x80070005: "AUT_E_ACCESSDENIED",
    0x8007000E: "AUT_E_OUTOFMEMORY",
    0x80070057: "AUT_E_INVALIDARG",
    0x80040110: "AUT_E_NOAGGREGATION",
    0x80040111: "AUT_E_CLASSNOTAVAILABLE",
    0x80040154: "AUT_E_CLASSNOTREG",
    0x80020003: "AUT_E_MEMBERNOTFOUND",
    0x80020004: "AUT_E_PARAMNOTFOUND",
    0x80020005: "AUT_E_TYPEMISMATCH",
    0x80020006: "AUT_E_UNKNOWNNAME",
    0x80020009: "AUT_E_EXCEPTION",
    0x8002000A: "AUT_E_OVERFLOW",
    0x8002000E: "AUT_E_BADPARAMCOUNT",
    0x8002000F: "AUT_E_PARAMNOTOPTIONAL",
    0x80029C4A: "AUT_E_CANTLOADLIBRARY",
    0x80040201: "AUT_E_REGISTRY",
}
globals().update({name: code for code, name in STATUS_NAMES.items()})

KIND_EMPTY, KIND_I2, KIND_I4, KIND_R8, KIND_TEXT, KIND_ERROR, KIND_BOOL = 0, 2, 3, 5, 8, 10, 11
KIND_MISSING = 0x400

DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 0x1, 0x2, 0x4
PARAM_OPTIONAL = 0x1


def unsigned(status):
    return status & 0xFFFFFFFF


def failed(status):
    return status < 0


class Guid(ctypes.Structure):
    _fields_ = [("data1", ctypes.c_uint32), ("data2", ctypes.c_uint16),
                ("data3", ctypes.c_uint16), ("data4", ctypes.c_uint8 * 8)]


class _Value(ctypes.Union):
    # Text stays a bare pointer: it is runtime-owned and read with its length.
    _fields_ = [("boolean", ctypes.c_int16), ("i2", ctypes.c_int16), ("i4", ctypes.c_int32),
                ("r8", ctypes.c_double), ("text", ctypes.c_void_p), ("error", ctypes.c_int32)]


class Variant(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint16), ("reserved1", ctypes.c_uint16),
                ("reserved2", ctypes.c_uint16), ("reserved3", ctypes.c_uint16), ("u", _Value)]


class DispParams(ctypes.Structure):
    _fields_ = [("args", ctypes.POINTER(Variant)), ("count", ctypes.c_uint32)]


class ExcepInfo(ctypes.Structure):
    _fields_ = [("number", ctypes.c_int32), ("source", ctypes.c_void_p),
                ("description", ctypes.c_void_p), ("status", ctypes.c_int32)]


class ParamDesc(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("kind", ctypes.c_uint16), ("flags", ctypes.c_uint16),
                ("defaultText", ctypes.c_char_p)]


class MemberDesc(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("id", ctypes.c_int32), ("flags", ctypes.c_uint16),
                ("kind", ctypes.c_uint16), ("paramCount", ctypes.c_uint32),
                ("params", ctypes.POINTER(ParamDesc))]


_Status = ctypes.c_int32


class Dispatch(ctypes.Structure):
    pass


class TypeInfo(ctypes.Structure):
    pass


_DispatchP = ctypes.POINTER(Dispatch)
_TypeInfoP = ctypes.POINTER(TypeInfo)


def _base_entries(self_type):
    """The base object's entries that begin every interface's table."""
    return [("QueryInterface", ctypes.CFUNCTYPE(_Status, self_type, ctypes.POINTER(Guid),
                                                ctypes.POINTER(ctypes.c_void_p))),
            ("AddRef", ctypes.CFUNCTYPE(ctypes.c_uint32, self_type)),
            ("Release", ctypes.CFUNCTYPE(ctypes.c_uint32, self_type))]


class DispatchVtbl(ctypes.Structure):
    _fields_ = _base_entries(_DispatchP) + [
        ("GetTypeInfoCount", ctypes.CFUNCTYPE(_Status, _DispatchP,
                                              ctypes.POINTER(ctypes.c_uint32))),
        ("GetTypeInfo", ctypes.CFUNCTYPE(_Status, _DispatchP, ctypes.c_uint32, ctypes.c_uint32,
                                         ctypes.POINTER(_TypeInfoP))),
        ("GetIDsOfNames", ctypes.CFUNCTYPE(_Status, _DispatchP, ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32))),
        ("Invoke", ctypes.CFUNCTYPE(_Status, _DispatchP, ctypes.c_int32, ctypes.c_uint16,
                                    ctypes.POINTER(DispParams), ctypes.POINTER(Variant),
                                    ctypes.POINTER(ExcepInfo), ctypes.POINTER(ctypes.c_uint32))),
    ]


Dispatch._fields_ = [("vtbl", ctypes.POINTER(DispatchVtbl))]


class TypeInfoVtbl(ctypes.Structure):
    _fields_ = _base_entries(_TypeInfoP) + [
        ("GetMemberCount", ctypes.CFUNCTYPE(_Status, _TypeInfoP, ctypes.POINTER(ctypes.c_uint32))),
        ("GetMember", ctypes.CFUNCTYPE(_Status, _TypeInfoP, ctypes.c_uint32,
                                       ctypes.POINTER(ctypes.POINTER(MemberDesc)))),
    ]


TypeInfo._fields_ = [("vtbl", ctypes.POINTER(TypeInfoVtbl))]


def _package_folder():
    return os.path.dirname(os.path.abspath(__file__))


def candidate_folders():
    """Where the runtime is looked for, in order, when the environment does not name it."""
    package = _package_folder()
    tree = os.path.dirname(package)  # <build>/python or <prefix>/lib/python3/dist-packages
    folders = [os.path.join(os.path.dirname(tree), "bin")]  # the build folder: <build>/bin
    # An installed tree: <prefix>/lib/python3/dist-packages/brelvon -> <prefix>/lib...
    lib = os.path.dirname(os.path.dirname(tree))
    prefix = os.path.dirname(lib)
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(os.path.join(prefix, "lib", multiarch))
    folders += [os.path.join(prefix, "lib"), os.path.join(prefix, "lib", "brelvon")]
    return [os.path.normpath(f) for f in folders]


def _library_in(folder):
    path = os.path.join(folder, _LIBRARY_NAME)
    return path if os.path.isfile(path) else None


def find_library():
    """The path of libautomation: $BRELVON_AUTOMATION_LIBRARY (the file, or its folder), else
    the build folder or the installed tree around this package, else its SONAME alone for the
    system's loader (/usr/lib/<multiarch> for the Debian package). Raises ImportError saying
    where it looked."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        found = _library_in(named) if os.path.isdir(named) else named
        if found and os.path.isfile(found):
            return found
        raise ImportError(f"brelvon: {LIBRARY_VARIABLE}={named} names no {_LIBRARY_NAME}")
    for folder in candidate_folders():
        found = _library_in(folder)
        if found:
            return found
    return _LIBRARY_NAME


def _load():
    path = find_library()
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        if path != _LIBRARY_NAME:
            raise ImportError(f"brelvon: {path} could not be loaded: {error}") from error
        raise ImportError(
            f"brelvon: {_LIBRARY_NAME} of the automation runtime was not found. Looked in: "
            + ", ".join(candidate_folders()) + " and the system's library path. Install "
            f"libautomation1, or set {LIBRARY_VARIABLE} to the library or its folder."
        ) from error
    if path == _LIBRARY_NAME:
        path = _loaded_path(lib) or path
    lib.aut_status_text.restype = ctypes.c_char_p
    lib.aut_status_text.argtypes = [ctypes.c_int32]
    lib.aut_text_alloc_len.restype = ctypes.c_void_p
    lib.aut_text_alloc_len.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.aut_text_free.restype = None
    lib.aut_text_free.argtypes = [ctypes.c_void_p]
    lib.aut_variant_init.restype = None
    lib.aut_variant_init.argtypes = [ctypes.POINTER(Variant)]
    lib.aut_variant_clear.restype = None
    lib.aut_variant_clear.argtypes = [ctypes.POINTER(Variant)]
    lib.aut_variant_change_type.restype = ctypes.c_int32
    lib.aut_variant_change_type.argtypes = [ctypes.POINTER(Variant), ctypes.POINTER(Variant),
                                            ctypes.c_uint16]
    lib.aut_excepinfo_clear.restype = None
    lib.aut_excepinfo_clear.argtypes = [ctypes.POINTER(ExcepInfo)]
    lib.aut_create_instance_by_progid.restype = ctypes.c_int32
    lib.aut_create_instance_by_progid.argtypes = [ctypes.c_char_p, ctypes.POINTER(Guid),
                                                  ctypes.POINTER(ctypes.c_void_p),
                                                  ctypes.POINTER(ctypes.c_void_p)]
    # Texts that carry their length read with it (embedded NULs kept); older runtimes end
    # every text at its first NUL.
    length = getattr(lib, "aut_text_length", None)
    if length is not None:
        length.restype = ctypes.c_size_t
        length.argtypes = [ctypes.c_void_p]
    return path, lib, length


def _loaded_path(lib):
    """Where the loader found lib, from the process's own map of its loaded files."""
    try:
        address = ctypes.cast(lib.aut_status_text, ctypes.c_void_p).value
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                start, end = (int(x, 16) for x in fields[0].split("-"))
                if start <= address < end and len(fields) == 6:
                    return fields[5].strip()
    except (OSError, ValueError, AttributeError):
        pass
    return None


library_path, lib, _text_length = _load()
IID_DISPATCH = Guid.in_dll(lib, "AUT_IID_DISPATCH")


def read_text(pointer):
    """The runtime-owned text at pointer as bytes (None reads as empty)."""
    if not pointer:
        return b""
    if _text_length is not None:
        return ctypes.string_at(pointer, _text_length(pointer))
    return ctypes.string_at(pointer)


def take_text(pointer):
    """Reads and frees a runtime-owned text."""
    try:
        return read_text(pointer)
    finally:
        if pointer:
            lib.aut_text_free(pointer)


def new_text(data):
    """A runtime-owned copy of bytes (embedded NULs kept where the runtime keeps them)."""
    pointer = lib.aut_text_alloc_len(data, len(data))
    if not pointer:
        raise MemoryError("the automation runtime could not allocate a text")
    return pointer


def status_text(status):
    return lib.aut_status_text(status).decode("utf-8", "replace")
