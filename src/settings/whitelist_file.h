#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/activity_log.h"
#include "engine/shared_state.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace veltrax {

inline constexpr const char* kWhitelistFileName = "Whitelst.txt";
inline constexpr std::string_view kSaveWhiteListLabel = "Veltrax.exe - Func: SaveWhiteList()";

// What the load at start made of the file. Only a list that holds the whole
// file (or a file that does not exist) may replace it.
enum class WhitelistLoad {
    NotYet,       // not loaded (yet): the list is not the file's
    Complete,     // every field was read
    Missing,      // there is no file; the first save creates it
    Failed,       // the file exists but could not be read completely
    Interrupted,  // an exit came during the load
};

// The whitelist file and what reaches it.
struct WhitelistFile {
    ActivityLog& log;
    platform::Runtime& runtime;
    platform::Files& files;
    std::string path;
    // The program's life: an exit during a load or a save stops it.
    const Lifecycle& lifecycle;
    WhitelistLoad load = WhitelistLoad::NotYet;
    // Why the file could not be read completely, when it could not.
    platform::Failure readFailure{};
};

// Every field of the file, empty ones included: fields end at a comma or a
// line end, blanks before a field are skipped, and a field that begins with a
// double quote runs to the next double quote (two in a row stand for one).
// lastFieldEnded tells whether the last field was followed by its comma or
// line end (a file cut short may end inside a field).
std::vector<std::string> readWhitelistFields(std::string_view content, bool& lastFieldEnded);
std::vector<std::string> readWhitelistFields(std::string_view content);

// An entry as one line of the file (without its line end). Entries that the
// reader would change or split are written in double quotes, doubling any
// double quote inside.
std::string whitelistLine(const std::string& entry);

// Appends the file's entries that the list does not hold yet. A read that
// fails part-way keeps the entries read before it. Stops when an exit comes
// inside one of its yields.
void LoadWhiteList(WhitelistFile& file, platform::ListBox& lstWhiteList);

// Replaces the file with every entry of the list; a failure is reported and
// leaves the previous file as it was. A list that does not hold the whole
// file never replaces it: after a failed read the error record is written
// instead, and after an interrupted load nothing happens.
void SaveWhiteList(WhitelistFile& file, const platform::ListBox& lstWhiteList);

}  // namespace veltrax
