// SPDX-License-Identifier: MIT
#include "dll/MainForm.h"

namespace {

// Deliberately never deleted at thread exit: the form, its timer and its open port live until
// the process ends, and a Qt form must not be torn down after its application object is gone.
thread_local MainForm* threadForm = nullptr;

}  // namespace

MainForm& MainForm::current()
{
    if (threadForm == nullptr) threadForm = createPlatformMainForm().release();
    return *threadForm;
}

void MainForm::install(std::unique_ptr<MainForm> form)
{
    delete threadForm;
    threadForm = form.release();
}
