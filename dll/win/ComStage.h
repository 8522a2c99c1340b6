// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <atomic>

#include "BRELVON_h.h"  // the interface widl made from the member table
#include "dll/Stage.h"
#include "dll/StageMembers.h"

namespace brelvon {

struct ComSurface;

// The Stage COM object: IDispatch over the member table, and the dual interface's direct form
// (the entries widl declared from the same table), both running the one binding per member.
// A direct entry's failure is its own code with the description in the thread's error
// information (ISupportErrorInfo says so). Apartment-threaded: COM brings calls from other
// threads to the creating one.
class ComStage final : public _Stage, public ISupportErrorInfo {
public:
    // A new object, handed out as iid; E_NOINTERFACE for an interface it does not have.
    static HRESULT create(REFIID iid, void** object);
    // Live objects of this module (for DllCanUnloadNow).
    static long liveObjects();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // True for _Stage: its direct entries set the error information when they fail.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    HRESULT STDMETHODCALLTYPE get_Xpos(double* result) override;
    HRESULT STDMETHODCALLTYPE put_Xpos(double value) override;
    HRESULT STDMETHODCALLTYPE get_Ypos(double* result) override;
    HRESULT STDMETHODCALLTYPE put_Ypos(double value) override;
    HRESULT STDMETHODCALLTYPE get_Xspeed(short* result) override;
    HRESULT STDMETHODCALLTYPE put_Xspeed(short value) override;
    HRESULT STDMETHODCALLTYPE get_Yspeed(short* result) override;
    HRESULT STDMETHODCALLTYPE put_Yspeed(short value) override;
    HRESULT STDMETHODCALLTYPE get_ErrorMsg(BSTR* result) override;
    HRESULT STDMETHODCALLTYPE put_ErrorMsg(BSTR value) override;
    HRESULT STDMETHODCALLTYPE get_ReceivedStr(BSTR* result) override;
    HRESULT STDMETHODCALLTYPE put_ReceivedStr(BSTR value) override;
    HRESULT STDMETHODCALLTYPE Connect(short* CommPort, BSTR* ConnectionSettings,
                                      VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE Disconnect(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE RefreshPos(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE StopMove(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE Move(VARIANT_BOOL* moveX, VARIANT_BOOL* moveY,
                                   VARIANT_BOOL* positiveX, VARIANT_BOOL* positiveY,
                                   VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE SetCurPosAs(double* newXvalue, double* newYvalue,
                                          VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE MoveHome(VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE MoveDist(double* Xdistance, double* Ydistance,
                                       VARIANT_BOOL* WaitForMoveToBeFinished,
                                       VARIANT_BOOL* result) override;
    HRESULT STDMETHODCALLTYPE MoveToPos(VARIANT_BOOL* WaitForMoveToBeFinished,
                                        VARIANT_BOOL* result) override;

private:
    friend struct ComSurface;  // the direct form's entries (DirectForm.h)

    ComStage();
    ~ComStage();
    IUnknown& self() { return *static_cast<_Stage*>(this); }

    std::atomic<ULONG> references_{1};
    Stage stage_;
};

}  // namespace brelvon
