// SPDX-License-Identifier: MIT
/* The automation runtime: a small binary standard for in-process automation servers.
 *
 * Values travel as AutVariant; objects are tables of function pointers in a fixed order (base
 * object, then dispatch, then the object's own entries); results are AutStatus codes. A server
 * library exports AutDllGetClassObject-shaped entry points; clients create objects by their
 * creation identifier through the per-user registry and call members by name.
 *
 * Usable from C and C++. Text is UTF-8 and owned by the runtime's allocator (aut_text_*). */
#ifndef AUTOMATION_AUTOMATION_H
#define AUTOMATION_AUTOMATION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUT_API __attribute__((visibility("default")))

/* ---- status codes ---------------------------------------------------------------------- */
typedef int32_t AutStatus;
#define AUT_SUCCEEDED(s) ((AutStatus)(s) >= 0)
#define AUT_FAILED(s) ((AutStatus)(s) < 0)

#define AUT_S_OK ((AutStatus)0)
#define AUT_S_FALSE ((AutStatus)1)
#define AUT_E_NOTIMPL ((AutStatus)0x80004001)
#define AUT_E_NOINTERFACE ((AutStatus)0x80004002)
#define AUT_E_POINTER ((AutStatus)0x80004003)
#define AUT_E_FAIL ((AutStatus)0x80004005)
#define AUT_E_ACCESSDENIED ((AutStatus)0x80070005)
#define AUT_E_OUTOFMEMORY ((AutStatus)0x8007000E)
#define AUT_E_INVALIDARG ((AutStatus)0x80070057)
#define AUT_E_NOAGGREGATION ((AutStatus)0x80040110)
#define AUT_E_CLASSNOTAVAILABLE ((AutStatus)0x80040111)
#define AUT_E_CLASSNOTREG ((AutStatus)0x80040154)
#define AUT_E_MEMBERNOTFOUND ((AutStatus)0x80020003)
#define AUT_E_PARAMNOTFOUND ((AutStatus)0x80020004)
#define AUT_E_TYPEMISMATCH ((AutStatus)0x80020005)
#define AUT_E_UNKNOWNNAME ((AutStatus)0x80020006)
#define AUT_E_EXCEPTION ((AutStatus)0x80020009)
#define AUT_E_OVERFLOW ((AutStatus)0x8002000A)
#define AUT_E_BADPARAMCOUNT ((AutStatus)0x8002000E)
#define AUT_E_PARAMNOTOPTIONAL ((AutStatus)0x8002000F)
#define AUT_E_CANTLOADLIBRARY ((AutStatus)0x80029C4A)
#define AUT_E_REGISTRY ((AutStatus)0x80040201) /* registration could not be written or removed */

/* A short fixed description of a status code ("Type mismatch", "Class not registered", ...);
 * never NULL. */
AUT_API const char* aut_status_text(AutStatus status);

/* ---- text -------------------------------------------------------------------------------- */
/* A text is a char* to UTF-8 characters, always followed by a NUL, with its byte length stored
 * as a 32-bit unsigned count (native byte order) in the 4 bytes just before the characters,
 * inside the same allocation. The length, not the NUL, ends it: a text may hold NULs. Only
 * texts made by these calls may be passed where a text is expected (variants, exception
 * information, the texts a server hands out or takes). */
/* A copy of the NUL-terminated utf8; NULL gives "". NULL when out of memory. */
AUT_API char* aut_text_alloc(const char* utf8);
/* A copy of exactly length bytes of utf8, NULs included; NULL utf8 gives "". NULL when out of
 * memory or when length does not fit in 32 bits. */
AUT_API char* aut_text_alloc_len(const char* utf8, size_t length);
/* The byte length of a text (without the closing NUL); 0 for NULL. */
AUT_API size_t aut_text_length(const char* text);
/* Frees a text; NULL is ignored. */
AUT_API void aut_text_free(char* text);

/* ---- variants ---------------------------------------------------------------------------- */
typedef int16_t AutBool; /* True is -1, False 0 */
#define AUT_TRUE ((AutBool)-1)
#define AUT_FALSE ((AutBool)0)

typedef enum AutKind {
    AUT_KIND_EMPTY = 0,
    AUT_KIND_I2 = 2,     /* signed 16-bit */
    AUT_KIND_I4 = 3,     /* signed 32-bit */
    AUT_KIND_R8 = 5,     /* double */
    AUT_KIND_TEXT = 8,   /* owned UTF-8 text */
    AUT_KIND_ERROR = 10, /* a status code as a value */
    AUT_KIND_BOOL = 11,
    AUT_KIND_MISSING = 0x400 /* an omitted optional argument */
} AutKind;

typedef struct AutVariant {
    uint16_t kind; /* AutKind */
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        AutBool boolean;
        int16_t i2;
        int32_t i4;
        double r8;
        char* text;
        AutStatus error;
    } u;
} AutVariant;

AUT_API void aut_variant_init(AutVariant* v);  /* makes it empty */
AUT_API void aut_variant_clear(AutVariant* v); /* frees owned text, makes it empty */
AUT_API AutStatus aut_variant_copy(AutVariant* destination, const AutVariant* source);
/* Converts by the standard automation rules. destination may equal source. On failure
 * (AUT_E_TYPEMISMATCH, AUT_E_OVERFLOW, AUT_E_OUTOFMEMORY) destination is left unchanged.
 * - Text to a number, under the current regional settings (LC_NUMERIC, LC_MONETARY): blanks
 *   around it; a sign before or after the digits, or parentheses around them for a negative
 *   number; the currency sign ("$" where the setting has none) before or after; thousands
 *   separators ("," where the setting has none, "." where the decimal separator is ",")
 *   anywhere among the whole digits; one decimal separator; an exponent (e or E). Or &H/&O
 *   with hexadecimal/octal digits: an unsigned pattern of at most 32 bits, taken as signed at
 *   the target's width (&HFFFF into 16 bits is -1). A valid number too large for the target
 *   (1e400 into a double) is AUT_E_OVERFLOW; anything else that is no number is a mismatch.
 * - Into 16 and 32 bits: rounded half to even; AUT_E_OVERFLOW outside the range.
 * - Text to Boolean: "True", "False", "#TRUE#", "#FALSE#" in any case, without blanks; else a
 *   number as above, True when not 0. A number to Boolean: True (-1) when not 0.
 * - A Boolean to a number or to text converts as its stored 16-bit value: True is -1 and
 *   "-1", False 0 and "0". Only AUT_VARIANT_ALPHABOOL gives "True"/"False" (see below).
 * - A number to text: its default text form (15 significant digits, regional separator).
 * - Anything converts to AUT_KIND_EMPTY, giving empty; empty converts to 0, "" and False;
 *   missing and error values convert only to themselves otherwise. */
AUT_API AutStatus aut_variant_change_type(AutVariant* destination, const AutVariant* source,
                                          uint16_t kind);

/* Flags of aut_variant_change_type_flags. */
#define AUT_VARIANT_ALPHABOOL 0x0002 /* a Boolean converts to the text "True" or "False" */
/* aut_variant_change_type with flags (other bits are ignored); flags 0 is
 * aut_variant_change_type itself. Hosts that show values to people (autocall, the C++ client's
 * Variant::toText) pass AUT_VARIANT_ALPHABOOL. */
AUT_API AutStatus aut_variant_change_type_flags(AutVariant* destination, const AutVariant* source,
                                                uint16_t flags, uint16_t kind);

/* The decimal separator of the current regional settings (the process's LC_NUMERIC). */
AUT_API char aut_decimal_separator(void);

/* ---- identifiers ------------------------------------------------------------------------- */
typedef struct AutGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} AutGuid;

AUT_API extern const AutGuid AUT_IID_NULL;
AUT_API extern const AutGuid AUT_IID_UNKNOWN;
AUT_API extern const AutGuid AUT_IID_DISPATCH;
AUT_API extern const AutGuid AUT_IID_CLASSFACTORY;

AUT_API int aut_guid_equal(const AutGuid* a, const AutGuid* b);
/* The size of an identifier's text, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", with its NUL. */
#define AUT_GUID_TEXT_SIZE 39
/* The braced form (upper case) into a buffer of at least AUT_GUID_TEXT_SIZE bytes. */
AUT_API void aut_guid_to_text(const AutGuid* guid, char* buffer);
/* Parses the braced form (either case); returns 0 on success, -1 on malformed text. */
AUT_API int aut_guid_from_text(const char* text, AutGuid* guid);

/* ---- interfaces -------------------------------------------------------------------------- */
typedef struct AutUnknown AutUnknown;
typedef struct AutUnknownVtbl {
    AutStatus (*QueryInterface)(AutUnknown* self, const AutGuid* iid, void** object);
    uint32_t (*AddRef)(AutUnknown* self);
    uint32_t (*Release)(AutUnknown* self);
} AutUnknownVtbl;
struct AutUnknown {
    const AutUnknownVtbl* vtbl;
};

/* Invoke flags */
#define AUT_DISPATCH_METHOD 0x1
#define AUT_DISPATCH_PROPERTYGET 0x2
#define AUT_DISPATCH_PROPERTYPUT 0x4

/* Arguments of a call by name, in DECLARATION order: args[0] is the first parameter. A property
 * write passes the new value as its one argument. A trailing optional argument may be left out
 * (count smaller) or passed as AUT_KIND_MISSING. */
typedef struct AutDispParams {
    AutVariant* args;
    uint32_t count;
} AutDispParams;

/* Filled by Invoke when it returns AUT_E_EXCEPTION. Strings are runtime-owned text. */
typedef struct AutExcepInfo {
    int32_t number;    /* the error number of the failure (e.g. the serial port's 8018) */
    char* source;      /* e.g. "BRELVON.Stage" */
    char* description; /* the failure's description */
    AutStatus status;  /* a status code for the failure, or 0 */
} AutExcepInfo;
AUT_API void aut_excepinfo_clear(AutExcepInfo* info); /* frees the texts, zeroes the rest */

typedef struct AutDispatch AutDispatch;
typedef struct AutDispatchVtbl {
    AutStatus (*QueryInterface)(AutDispatch* self, const AutGuid* iid, void** object);
    uint32_t (*AddRef)(AutDispatch* self);
    uint32_t (*Release)(AutDispatch* self);
    AutStatus (*GetTypeInfoCount)(AutDispatch* self, uint32_t* count);
    AutStatus (*GetTypeInfo)(AutDispatch* self, uint32_t index, uint32_t locale, void** typeInfo);
    /* Names are matched without regard to ASCII case; an unknown one gives -1 (MEMBERID_NIL) in
     * ids and AUT_E_UNKNOWNNAME. */
    AutStatus (*GetIDsOfNames)(AutDispatch* self, const char* const* names, uint32_t count,
                               int32_t* ids);
    /* result may be NULL; exception may be NULL; argumentError receives the index (declaration
     * order) of the argument that failed conversion. */
    AutStatus (*Invoke)(AutDispatch* self, int32_t id, uint16_t flags, AutDispParams* params,
                        AutVariant* result, AutExcepInfo* exception, uint32_t* argumentError);
} AutDispatchVtbl;
struct AutDispatch {
    const AutDispatchVtbl* vtbl;
};

/* ---- type information ------------------------------------------------------------------
 * What a dispatch object tells about its members, for clients that list them and show their
 * parameters: GetTypeInfoCount gives 1 and GetTypeInfo(0, ...) an AutTypeInfo with one
 * reference (an object without it gives 0 and AUT_E_NOTIMPL). The descriptions are constant
 * data of the server, valid while the AutTypeInfo is held. */
#define AUT_PARAM_OPTIONAL 0x1

typedef struct AutParamDesc {
    const char* name;
    uint16_t kind;           /* AutKind the argument is converted to */
    uint16_t flags;          /* AUT_PARAM_OPTIONAL */
    const char* defaultText; /* an optional parameter's default, plain C text ("True"); else NULL */
} AutParamDesc;

typedef struct AutMemberDesc {
    const char* name;
    int32_t id;
    uint16_t flags; /* AUT_DISPATCH_METHOD, or AUT_DISPATCH_PROPERTYGET | _PROPERTYPUT */
    uint16_t kind;  /* the property's kind, or the kind of a method's result */
    uint32_t paramCount;
    const AutParamDesc* params; /* in declaration order */
} AutMemberDesc;

typedef struct AutTypeInfo AutTypeInfo;
typedef struct AutTypeInfoVtbl {
    AutStatus (*QueryInterface)(AutTypeInfo* self, const AutGuid* iid, void** object);
    uint32_t (*AddRef)(AutTypeInfo* self);
    uint32_t (*Release)(AutTypeInfo* self);
    AutStatus (*GetMemberCount)(AutTypeInfo* self, uint32_t* count);
    /* AUT_E_INVALIDARG for an index at or past the count. */
    AutStatus (*GetMember)(AutTypeInfo* self, uint32_t index, const AutMemberDesc** member);
} AutTypeInfoVtbl;
struct AutTypeInfo {
    const AutTypeInfoVtbl* vtbl;
};

AUT_API extern const AutGuid AUT_IID_TYPEINFO;

/* For servers: a type information object over a member table that outlives it, holding a
 * reference to owner (the object it describes, may be NULL) until its last release. */
AUT_API AutStatus aut_typeinfo_create(const AutMemberDesc* members, uint32_t count,
                                      AutUnknown* owner, AutTypeInfo** typeInfo);

typedef struct AutClassFactory AutClassFactory;
typedef struct AutClassFactoryVtbl {
    AutStatus (*QueryInterface)(AutClassFactory* self, const AutGuid* iid, void** object);
    uint32_t (*AddRef)(AutClassFactory* self);
    uint32_t (*Release)(AutClassFactory* self);
    /* outer must be NULL (AUT_E_NOAGGREGATION otherwise). */
    AutStatus (*CreateInstance)(AutClassFactory* self, AutUnknown* outer, const AutGuid* iid,
                                void** object);
    AutStatus (*LockServer)(AutClassFactory* self, int32_t lock);
} AutClassFactoryVtbl;
struct AutClassFactory {
    const AutClassFactoryVtbl* vtbl;
};

/* The four entry points a server library exports, by these names. */
typedef AutStatus (*AutDllGetClassObjectFn)(const AutGuid* clsid, const AutGuid* iid,
                                            void** object);
typedef AutStatus (*AutDllCanUnloadNowFn)(void); /* AUT_S_OK: may unload; AUT_S_FALSE: not */
typedef AutStatus (*AutDllRegisterServerFn)(void);
typedef AutStatus (*AutDllUnregisterServerFn)(void);
#define AUT_ENTRY_GETCLASSOBJECT "DllGetClassObject"
#define AUT_ENTRY_CANUNLOADNOW "DllCanUnloadNow"
#define AUT_ENTRY_REGISTERSERVER "DllRegisterServer"
#define AUT_ENTRY_UNREGISTERSERVER "DllUnregisterServer"
/* The ELF section that holds a server library's version block: NUL-terminated "Key=Value"
 * strings that regsvr32 --version-info reads without loading the file. */
#define AUT_VERSION_SECTION ".aut_version"

/* ---- registry ---------------------------------------------------------------------------- */
/* Per user: $AUTOMATION_REGISTRY if set, else ${XDG_DATA_HOME:-$HOME/.local/share}/automation.
 * Machine-wide: $AUTOMATION_SYSTEM_REGISTRY if set, else /var/lib/automation; read after the
 * user's, so a user's entry overrides the machine's, and trusted only when it, its folders and
 * its entries are owned by root and writable by nobody else. A key is "<section>/<name>" with
 * section one of "clsid", "progid", "typelib", "interface"; names are a braced identifier or a
 * dotted creation identifier. An entry is a list of name=value fields, no duplicate names.
 * Writers are serialised by an exclusive flock on a lock file, and readers (creation by
 * identifier included) hold it shared, so they never see a transaction half applied; a commit
 * keeps a journal that puts every entry back should its writer die half way, so a reader never
 * sees half of one then either. On failure *error (if not NULL) receives a runtime-owned message
 * that says which entry and why. */
typedef struct AutRegistryField {
    const char* name;
    const char* value;
} AutRegistryField;

typedef enum AutRegistryScope { AUT_REGISTRY_USER = 1, AUT_REGISTRY_MACHINE = 2 } AutRegistryScope;

/* Which registry this process's writes and transactions go to from now on (the user's until
 * set); reads always look in the user's, then the machine's. */
AUT_API void aut_registry_set_write_scope(AutRegistryScope scope);
/* Where a registration tool writes unless told: the machine's registry when run as root
 * without AUTOMATION_REGISTRY, the user's otherwise. */
AUT_API AutRegistryScope aut_registry_default_scope(void);
/* The root folder of one registry into *path (runtime-owned), whether it exists or not;
 * AUT_E_REGISTRY with *error saying why when there is none (no home folder, a relative path). */
AUT_API AutStatus aut_registry_folder(AutRegistryScope scope, char** path, char** error);

/* Each of write and remove is a transaction of its own. Removing an absent key succeeds. */
AUT_API AutStatus aut_registry_write(const char* key, const AutRegistryField* fields, size_t count,
                                     char** error);
AUT_API AutStatus aut_registry_remove(const char* key, char** error);
/* Reads one value of an entry into *value (runtime-owned). An absent key or field gives
 * AUT_E_CLASSNOTREG; a refused entry (others may write it, malformed) AUT_E_ACCESSDENIED or
 * AUT_E_FAIL with *error saying why. */
AUT_API AutStatus aut_registry_read_field(const char* key, const char* field, char** value,
                                          char** error);
/* As aut_registry_read_field, in one registry only. */
AUT_API AutStatus aut_registry_read_field_in(AutRegistryScope scope, const char* key,
                                             const char* field, char** value, char** error);

/* A transaction: several writes and removes that readers and other transactions see all at
 * once or not at all (a class's registration, for example). Begin waits until no other
 * transaction runs and no reader reads, then holds the registry's lock until commit or
 * rollback, so keep it short and end it on every path. Changes are staged; a key's last change
 * counts; reads through the transaction see its staged changes. A transaction belongs to the
 * thread that began it; while it is open, that thread's plain reads see the registry as last
 * committed, and its plain writes, removes and a second begin fail with AUT_E_FAIL instead of
 * waiting for themselves. */
typedef struct AutRegistryTransaction AutRegistryTransaction;
/* Creates the registry folder if need be. Fails like aut_registry_write. */
AUT_API AutStatus aut_registry_transaction_begin(AutRegistryTransaction** transaction,
                                                 char** error);
/* Stage a change; a bad key or field fails at once with AUT_E_INVALIDARG. */
AUT_API AutStatus aut_registry_transaction_write(AutRegistryTransaction* transaction,
                                                 const char* key, const AutRegistryField* fields,
                                                 size_t count, char** error);
AUT_API AutStatus aut_registry_transaction_remove(AutRegistryTransaction* transaction,
                                                  const char* key, char** error);
/* As aut_registry_read_field, of the registry as the transaction leaves it. */
AUT_API AutStatus aut_registry_transaction_read_field(AutRegistryTransaction* transaction,
                                                      const char* key, const char* field,
                                                      char** value, char** error);
/* Applies every staged change and ends the transaction (transaction is freed either way). On
 * failure no entry has changed. */
AUT_API AutStatus aut_registry_transaction_commit(AutRegistryTransaction* transaction,
                                                  char** error);
/* Ends the transaction without a change and frees it; NULL is ignored. */
AUT_API void aut_registry_transaction_rollback(AutRegistryTransaction* transaction);

/* The message of this thread's last registry call if it failed, as a runtime-owned copy; NULL
 * when it succeeded (or there was none). Lets a registration tool say why a server's
 * DllRegisterServer failed. */
AUT_API char* aut_registry_error_text(void);

/* Registered fields the runtime itself reads:
 *   progid/<id>:   clsid={...}
 *   clsid/{...}:   server=<absolute library path>, threading=Apartment, progid=<id>
 * Server libraries may write more (typelib, interface entries) for other clients. */

/* ---- creation ---------------------------------------------------------------------------- */
/* Creation identifier -> class identifier -> registered absolute library path; loads exactly
 * that file (never a search), asks DllGetClassObject for the factory, creates, and queries iid.
 * Failure: AUT_E_CLASSNOTREG (not registered, or a refused entry) with *description naming the
 * identifier and why, or the status the server returned. */
AUT_API AutStatus aut_create_instance_by_progid(const char* progid, const AutGuid* iid,
                                                void** object, char** description);
AUT_API AutStatus aut_create_instance(const AutGuid* clsid, const AutGuid* iid, void** object,
                                      char** description);
/* Whether creation would load the server library at path: AUT_S_OK, or AUT_E_CLASSNOTREG with
 * *reason (runtime-owned) saying why it is refused (not absolute or canonical, reached through a
 * link, in a folder others may write, another user's). Loads nothing. */
AUT_API AutStatus aut_library_check(const char* path, char** reason);
/* Unloads every loaded server library whose DllCanUnloadNow says no object and no lock remain. */
AUT_API void aut_free_unused_libraries(void);

#ifdef __cplusplus
}
#endif

#endif /* AUTOMATION_AUTOMATION_H */
