#include "platform/win32/system_error.h"

#include <windows.h>

#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {

std::string errorDescription(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Error " + std::to_string(error);
    }
    std::string text = narrow(std::wstring_view(buffer, length));
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

Failure systemFailure(unsigned long error) {
    return {static_cast<long>(error), errorDescription(error), "Veltrax"};
}

}  // namespace veltrax::platform::win32
