#include "platform/win32/text_encoding.h"

#include <windows.h>

namespace veltrax::platform::win32 {
namespace {

std::wstring toWide(UINT codePage, std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string fromWide(UINT codePage, std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        length, nullptr, nullptr);
    return text;
}

// Bytes in a UTF-8 sequence that starts with this byte; 1 for anything else.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    return toWide(CP_UTF8, utf8);
}

std::string narrow(std::wstring_view wide) {
    return fromWide(CP_UTF8, wide);
}

std::string toSystemCodePage(std::string_view utf8) {
    return fromWide(CP_ACP, toWide(CP_UTF8, utf8));
}

std::string fromSystemCodePage(std::string_view text) {
    return fromWide(CP_UTF8, toWide(CP_ACP, text));
}

std::string SystemCodePageStream::convert(std::string_view utf8) {
    m_pending.append(utf8);
    // Find where the last complete character ends.
    std::size_t end = m_pending.size();
    for (std::size_t back = 1; back <= 3 && back <= m_pending.size(); ++back) {
        const auto byte = static_cast<unsigned char>(m_pending[m_pending.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            if (sequenceLength(byte) > back) {
                end = m_pending.size() - back;
            }
            break;
        }
    }
    std::string converted = toSystemCodePage(std::string_view(m_pending).substr(0, end));
    m_pending.erase(0, end);
    return converted;
}

std::string SystemCodePageStream::finish() {
    std::string rest = toSystemCodePage(m_pending);
    m_pending.clear();
    return rest;
}

}  // namespace veltrax::platform::win32
