#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace veltrax {

inline constexpr const char* kWhitelistFileName = "Whitelst.txt";
inline constexpr std::string_view kSaveWhiteListLabel = "Veltrax.exe - Func: SaveWhiteList()";

// The whitelist file and what reaches it.
struct WhitelistFile {
    ActivityLog& log;
    platform::Runtime& runtime;
    platform::Files& files;
    std::string path;
};

// Every field of the file, empty ones included: fields end at a comma or a
// line end, blanks before a field are skipped, and a field that begins with a
// double quote runs to the next double quote (two in a row stand for one).
std::vector<std::string> readWhitelistFields(std::string_view content);

// An entry as one line of the file (without its line end). Entries that the
// reader would change or split are written in double quotes, doubling any
// double quote inside.
std::string whitelistLine(const std::string& entry);

// Appends the file's entries that the list does not hold yet.
void LoadWhiteList(WhitelistFile& file, platform::ListBox& lstWhiteList);

// Replaces the file with every entry of the list; a failure is reported and
// leaves the previous file as it was.
void SaveWhiteList(WhitelistFile& file, const platform::ListBox& lstWhiteList);

}  // namespace veltrax
