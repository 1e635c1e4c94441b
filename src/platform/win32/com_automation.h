#pragma once

// The browser automation of the Windows shell: the ShellWindows collection,
// each window as IWebBrowser2, documents read by name through IDispatch.
// The thread that uses it must have entered a single-threaded apartment.

#include <memory>

#include "platform/shellwindows/automation.h"

namespace veltrax::platform::win32 {

std::unique_ptr<shellwindows::Automation> makeComAutomation();

}  // namespace veltrax::platform::win32
