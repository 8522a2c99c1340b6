// Placeholder until the Qt form lands: lets the library and its tests link.
#include <stdexcept>

#include "dll/MainForm.h"

std::unique_ptr<MainForm> createPlatformMainForm()
{
    throw std::runtime_error("The platform form is not available");
}
