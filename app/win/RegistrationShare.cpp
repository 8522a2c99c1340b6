// SPDX-License-Identifier: MIT
#include "app/win/RegistrationShare.h"

namespace app::win {

namespace {

// Sets up the named mutex and mapping through which running instances share one count. The
// header's constructor and leave change that count between lock and unlock.
constexpr wchar_t kMutexName[] = L"Local\\BRELVON.Stage.Test_BRELVON.lock";
constexpr wchar_t kMappingName[] = L"Local\\BRELVON.Stage.Test_BRELVON.share";

}  // namespace

void RegistrationShare::open()
{
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(State),
                                  kMappingName);
    // A new mapping is zeroed: no instance, not ours.
    if (mapping_ != nullptr)
        state_ = static_cast<State*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

void RegistrationShare::lock()
{
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, 30000);  // abandoned counts as taken
}

void RegistrationShare::unlock()
{
    if (mutex_ != nullptr) ReleaseMutex(mutex_);
}

RegistrationShare::~RegistrationShare()
{
    // Still counts this instance out, but unregisters nothing. Otherwise the count would stay one
    // too high and the last of the remaining instances would not see it reach zero.
    if (!left_) leave([] {});
    if (state_ != nullptr) UnmapViewOfFile(state_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace app::win
