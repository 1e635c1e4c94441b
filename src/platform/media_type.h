#pragma once

// What a document's type says, the same for every window source.

#include <string>

namespace veltrax::platform {

// One type as a header names it, without its parameters and blanks, in lower
// case: "Text/HTML ; charset=utf-8" -> "text/html".
inline std::string mediaType(const std::string& value) {
    std::string out;
    for (const char c : value.substr(0, value.find(';'))) {
        if (c != ' ' && c != '\t') {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return out;
}

// A document the browser renders as a page, running its script: HTML, XHTML,
// and an SVG document shown in a window of its own (unlike the picture an
// image element shows).
inline bool isPageType(const std::string& type) {
    return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml";
}

}  // namespace veltrax::platform
