/*
 * Matches addresses against list boxes and against the exclusion text. isInList searches a list
 * box one range at a time and yields between ranges. The exclusion helpers split Text2's text at
 * semicolons and test each piece as a case-insensitive substring of the address. CheckExclusions
 * also adds the address to lstWhiteList for every piece that matches.
 */
#include "engine/url_lists.h"

#include <algorithm>
#include <vector>

#include "engine/text_utils.h"

namespace veltrax {
namespace {

std::string withoutCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair is dropped whole, so "a\r\nb" becomes "ab"; a lone CR or LF stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> exclusionPieces(const std::string& exclusions) {
    // Starts with one empty piece and adds one per ";" of the wrapped text: "ab;cd" gives "",
    // "ab", "cd", "". The empty end pieces never match.
    std::vector<std::string> pieces(1);
    for (const char c : ";" + withoutCrLf(exclusions) + ";") {
        if (c == ';') {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

bool exclusionMatches(const std::string& piece, const std::string& address) {
    return text::characterCount(piece) > 2 &&
           text::toLower(address).find(text::toLower(piece)) != std::string::npos;
}

bool excluded(const std::string& exclusions, const std::string& address) {
    const auto pieces = exclusionPieces(exclusions);
    return std::any_of(pieces.begin(), pieces.end(),
                       [&](const std::string& piece) { return exclusionMatches(piece, address); });
}

bool isInList(ActivityLog& log, platform::Runtime& runtime, const platform::ListBox& list,
              std::string_view text) {
    log.WriteLog("Veltrax - isInList: started, parsing " + std::string(text), 5);
    // The count is taken once; entries are read afresh, a range at a time,
    // since the list may change while we yield between ranges.
    const int count = list.count();
    // Searches the ranges [0, 1024), [1024, 2048) and so on, with the last one clipped to count:
    // 2500 entries take three searches. Entries added past count during a yield are not searched.
    for (int first = 0; first < count; first += kSearchRange) {
        if (list.find(text, first, std::min(count, first + kSearchRange)) >= 0) {
            return true;
        }
        runtime.yield();
    }
    // Last, the position just past the end, which reads as "".
    if (text.empty()) {
        return true;
    }
    runtime.yield();
    return false;
}

bool CheckExclusions(EngineContext& ctx, const std::string& txtTask) {
    bool answer = false;
    try {
        for (const auto& piece : exclusionPieces(ctx.controls.Text2.text())) {
            if (exclusionMatches(piece, txtTask)) {
                ctx.log.WriteLog(
                    "Veltrax - Exclusion found in list, PopUp allowed: " + text::toLower(txtTask),
                    4);
                // Matching does not stop at the first hit, so two matching names add the address
                // twice.
                answer = true;
                ctx.controls.lstWhiteList.addItem(txtTask);
            }
            ctx.runtime.yield();
        }
    } catch (const platform::Error& error) {
        ctx.log.ReportError(kCheckExclusionsLabel, error.failure());
    }
    return answer;
}

}  // namespace veltrax
