// SPDX-License-Identifier: MIT
/* BRELVON: the in-process automation server of the MCP4 stage control library.
 *
 * One creatable class, Stage ("BRELVON.Stage"), with one dual interface, _Stage: callable by
 * name through the dispatch entries (GetIDsOfNames, Invoke) or directly through the entries of
 * _StageVtbl. Usable from C and C++; values and status codes are those of the automation
 * runtime (platform/automation/automation.h). */
#ifndef BRELVON_BRELVON_H
#define BRELVON_BRELVON_H

#include <stdint.h>

#include "dll/Identifiers.h"
#include "platform/automation/automation.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BRELVON_API __attribute__((visibility("default")))

/* The class, interface and type library identifiers and the version texts: dll/Identifiers.h,
 * shared with the Windows build. */

/* ---- _Stage, the direct form -------------------------------------------------------------
 * The base object entries, the four dispatch entries, then one entry per member in the order
 * of the member table, dll/StageMembers.h, which also gives each member's dispatch id (each
 * property read before its write; the library checks this order when it is built). Every entry
 * returns a status and hands its value back through its last parameter, which must not be NULL
 * (AUT_E_POINTER).
 *
 * - Property reads: *result receives the value; text is runtime-owned (aut_text_free).
 * - Property writes: the new value by value. Text, here and in ConnectionSettings, is a runtime
 *   text (aut_text_alloc*), read to its stored length; NULL is the empty text.
 * - Methods: parameters by reference, in and out, but never written. An optional parameter
 *   given as a NULL pointer takes its default; a required one given as NULL is AUT_E_POINTER.
 *   *result is AUT_TRUE when the operation FAILED (the reason is then in ErrorMsg).
 * - RefreshPos returns AUT_E_EXCEPTION when the port fails under it; called by name (Invoke)
 *   the exception information carries the port's description and error number.
 *
 * - GetTypeInfo(0) hands out the member table as an AutTypeInfo: names, parameters, defaults.
 *
 * The object belongs to the thread that created it: a call from another thread is carried over
 * to that thread, and the caller waits for it. */
typedef struct _Stage _Stage;
typedef struct _StageVtbl {
    AutStatus (*QueryInterface)(_Stage* self, const AutGuid* iid, void** object);
    uint32_t (*AddRef)(_Stage* self);
    uint32_t (*Release)(_Stage* self);

    AutStatus (*GetTypeInfoCount)(_Stage* self, uint32_t* count);
    AutStatus (*GetTypeInfo)(_Stage* self, uint32_t index, uint32_t locale, void** typeInfo);
    AutStatus (*GetIDsOfNames)(_Stage* self, const char* const* names, uint32_t count,
                               int32_t* ids);
    AutStatus (*Invoke)(_Stage* self, int32_t id, uint16_t flags, AutDispParams* params,
                        AutVariant* result, AutExcepInfo* exception, uint32_t* argumentError);

    AutStatus (*get_Xpos)(_Stage* self, double* result);
    AutStatus (*put_Xpos)(_Stage* self, double value);
    AutStatus (*get_Ypos)(_Stage* self, double* result);
    AutStatus (*put_Ypos)(_Stage* self, double value);
    AutStatus (*get_Xspeed)(_Stage* self, int16_t* result);
    AutStatus (*put_Xspeed)(_Stage* self, int16_t value);
    AutStatus (*get_Yspeed)(_Stage* self, int16_t* result);
    AutStatus (*put_Yspeed)(_Stage* self, int16_t value);
    AutStatus (*get_ErrorMsg)(_Stage* self, char** result);
    AutStatus (*put_ErrorMsg)(_Stage* self, const char* value);
    AutStatus (*get_ReceivedStr)(_Stage* self, char** result);
    AutStatus (*put_ReceivedStr)(_Stage* self, const char* value);
    /* ConnectionSettings: optional, "9600,o,7,1" */
    AutStatus (*Connect)(_Stage* self, int16_t* CommPort, char** ConnectionSettings,
                         AutBool* result);
    AutStatus (*Disconnect)(_Stage* self, AutBool* result);
    AutStatus (*RefreshPos)(_Stage* self, AutBool* result);
    AutStatus (*StopMove)(_Stage* self, AutBool* result);
    /* all four optional, True */
    AutStatus (*Move)(_Stage* self, AutBool* moveX, AutBool* moveY, AutBool* positiveX,
                      AutBool* positiveY, AutBool* result);
    AutStatus (*SetCurPosAs)(_Stage* self, double* newXvalue, double* newYvalue, AutBool* result);
    AutStatus (*MoveHome)(_Stage* self, AutBool* result);
    /* WaitForMoveToBeFinished: optional, True */
    AutStatus (*MoveDist)(_Stage* self, double* Xdistance, double* Ydistance,
                          AutBool* WaitForMoveToBeFinished, AutBool* result);
    AutStatus (*MoveToPos)(_Stage* self, AutBool* WaitForMoveToBeFinished, AutBool* result);
} _StageVtbl;

struct _Stage {
    const _StageVtbl* vtbl;
};

/* ---- server entry points ----------------------------------------------------------------- */
/* Hands out the class factory of Stage; AUT_E_CLASSNOTAVAILABLE for any other class. */
BRELVON_API AutStatus DllGetClassObject(const AutGuid* clsid, const AutGuid* iid, void** object);
/* AUT_S_OK when no object, factory reference or lock remains; AUT_S_FALSE otherwise. */
BRELVON_API AutStatus DllCanUnloadNow(void);
/* Records the class, creation identifier, type library and interface of this file (its own
 * canonical path) in the per-user registry; AUT_E_REGISTRY when that fails. */
BRELVON_API AutStatus DllRegisterServer(void);
/* Removes exactly what DllRegisterServer records; AUT_E_REGISTRY when that fails. */
BRELVON_API AutStatus DllUnregisterServer(void);

#ifdef __cplusplus
}

namespace brelvon {
inline constexpr AutGuid kLibraryId = BRELVON_LIBID_INIT;
inline constexpr AutGuid kStageInterfaceId = BRELVON_IID_STAGE_INIT;
inline constexpr AutGuid kStageClassId = BRELVON_CLSID_STAGE_INIT;
}  // namespace brelvon
#endif

#endif /* BRELVON_BRELVON_H */
