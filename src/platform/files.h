#pragma once

// Whole-file reads, appends and replacing writes. A replacing write goes to a
// new file beside the old one, which takes the old one's place only at commit:
// a write that fails or is abandoned leaves the old file as it was.
//
// Contents are the program's text (UTF-8); an adapter whose system keeps
// files in another encoding converts at this edge.

#include <memory>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace veltrax::platform {

class ReplacingWrite {
public:
    // Destroying an uncommitted write discards it.
    virtual ~ReplacingWrite() = default;
    // These throw platform::Error.
    virtual void write(std::string_view bytes) = 0;
    virtual void commit() = 0;
};

// The failure number of a file that does not exist (ENOENT, ERROR_FILE_NOT_FOUND).
inline constexpr long kNoSuchFile = 2;

class Files {
public:
    virtual ~Files() = default;

    // The whole file into content. A read that fails part-way leaves in
    // content what was read before the failure.
    virtual Result<void> readAll(const std::string& path, std::string& content) = 0;
    virtual bool exists(const std::string& path) = 0;
    // Adds bytes at the end of the file, creating it (and a missing folder,
    // which only its owner may use) first.
    virtual Result<void> append(const std::string& path, std::string_view bytes) = 0;
    // Throws platform::Error when the new file cannot be started. A path that
    // is a symbolic link is replaced at the link's target, so that the link
    // stays, when the adapter finds link and target safe to write (on POSIX:
    // the user's own, in a folder no other account may change).
    virtual std::unique_ptr<ReplacingWrite> replace(const std::string& path) = 0;
};

}  // namespace veltrax::platform
