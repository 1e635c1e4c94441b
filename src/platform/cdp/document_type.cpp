/*
 * Classifies a main frame's response from Fetch's header list. A Content-Disposition asking to
 * save decides at once as a download. Otherwise every Content-Type value, split at unquoted
 * commas, is reduced to its media type and gathered. Exactly one distinct valid type that is not a
 * sniffing placeholder then decides page or not-page through isPageType. Anything else is unknown.
 */
#include "platform/cdp/document_type.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

namespace veltrax::platform::cdp {
namespace {

using Json = nlohmann::json;

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
        // values.
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A header's value split at its commas, except those inside quotes.
std::vector<std::string_view> listed(std::string_view value) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A comma inside a quoted parameter does not split, so `text/html; a="x,y", text/plain`
        // yields two parts.
        if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ',' && !quoted) {
            out.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always pushed, so an empty value or a trailing comma adds an empty part,
    // which isValidType then rejects.
    out.push_back(value.substr(start));
    return out;
}

bool isValidType(const std::string& type) {
    const auto slash = type.find('/');
    // Exactly one slash with text on both sides: "text/html" passes, but "text/", "/html" and
    // "a/b/c" fail.
    return slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
           type.find('/', slash + 1) == std::string::npos;
}

// The types from which the browser works out what a document is by reading it.
bool isSniffed(const std::string& type) {
    return type == "unknown/unknown" || type == "application/unknown" || type == "*/*";
}

// The browser saves a response whose disposition is anything but inline; a
// value that names no disposition (only parameters) leaves it inline.
bool asksToSave(std::string_view value) {
    // "attachment; filename=x" gives "attachment" and saves. "filename=x" holds '=' and stays
    // inline, as do an empty value and " Inline ".
    const std::string kind = lower(trimmed(value.substr(0, value.find(';'))));
    return !kind.empty() && kind.find('=') == std::string::npos && kind != "inline";
}

}  // namespace

ResponseKind responseKind(const Json& headers, std::string* type) {
    if (!headers.is_array()) {
        return ResponseKind::Unknown;
    }
    // A set, so the same type sent twice counts once, while "text/html" beside "text/plain" counts
    // as two and ends as Unknown.
    std::set<std::string> types;
    for (const auto& header : headers) {
        const auto name = header.is_object() ? header.find("name") : header.end();
        const auto value = header.is_object() ? header.find("value") : header.end();
        if (name == header.end() || value == header.end() || !name->is_string() ||
            !value->is_string()) {
            continue;
        }
        const std::string key = lower(name->get_ref<const std::string&>());
        const auto& text = value->get_ref<const std::string&>();
        if (key == "content-disposition" && asksToSave(text)) {
            return ResponseKind::Download;
        }
        if (key == "content-type") {
            for (const auto part : listed(text)) {
                std::string named = mediaType(std::string(part));
                if (isValidType(named)) {
                    types.insert(std::move(named));
                }
            }
        }
    }
    if (types.size() != 1 || isSniffed(*types.begin())) {
        return ResponseKind::Unknown;
    }
    if (type != nullptr) {
        *type = *types.begin();
    }
    return isPageType(*types.begin()) ? ResponseKind::Page : ResponseKind::NotPage;
}

}  // namespace veltrax::platform::cdp
