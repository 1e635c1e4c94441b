#pragma once

// What a response's headers tell of the document before the browser has
// rendered anything.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/media_type.h"

namespace veltrax::platform::cdp {

// What a main frame's response will be, from its headers alone.
enum class ResponseKind {
    Page,      // typed as a page
    NotPage,   // typed as something the browser shows, or saves, without a page's script
    Download,  // the server asks the browser to save it, whatever its type
    // Untyped, typed as unknown, or typed more than once: the browser decides
    // by what it reads (or which type it picks), which only its commit tells.
    Unknown,
};

// `headers`: Fetch's list of {name, value}. Anything that is not that list
// tells nothing, as an untyped response. `type`: the one type named, if any.
ResponseKind responseKind(const nlohmann::json& headers, std::string* type = nullptr);

}  // namespace veltrax::platform::cdp
