#pragma once

// The core's texts are bytes: 8-bit text from files, UTF-8 from the browser.
// Widgets show them decoded, and shortened when very long; the bytes
// themselves are kept where they are needed again.

#include <QString>
#include <string_view>

namespace veltrax::platform::qt {

// Entries longer than this show shortened: laying out a line of megabytes
// would hold the window for seconds.
inline constexpr int kShownCharacters = 500;
// Message boxes show more: error records run to several lines.
inline constexpr int kBoxCharacters = 4000;

// The bytes as UTF-8 when they are UTF-8, else as Latin-1, cut to
// maxCharacters with an ellipsis.
QString shownText(std::string_view bytes, int maxCharacters = kShownCharacters);

}  // namespace veltrax::platform::qt
