#include "settings/whitelist_file.h"

#include "engine/url_lists.h"

namespace veltrax {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool endsField(char c) {
    return c == ',' || c == '\r' || c == '\n';
}

}  // namespace

std::vector<std::string> readWhitelistFields(std::string_view content) {
    bool lastFieldEnded = false;
    return readWhitelistFields(content, lastFieldEnded);
}

std::vector<std::string> readWhitelistFields(std::string_view content, bool& lastFieldEnded) {
    lastFieldEnded = true;
    std::vector<std::string> fields;
    std::size_t pos = 0;
    const std::size_t size = content.size();
    while (pos < size) {
        while (pos < size && isBlank(content[pos])) {
            ++pos;
        }
        std::string field;
        if (pos < size && content[pos] == '"') {
            // Runs to the next double quote. Two double quotes in a row stand
            // for one inside the entry, which only the program's own saves write.
            ++pos;
            while (pos < size) {
                if (content[pos] != '"') {
                    field += content[pos++];
                } else if (pos + 1 < size && content[pos + 1] == '"') {
                    field += '"';
                    pos += 2;
                } else {
                    ++pos;
                    break;
                }
            }
            // Whatever follows the closing quote up to the field's end is dropped.
            while (pos < size && !endsField(content[pos])) {
                ++pos;
            }
        } else {
            const std::size_t start = pos;
            while (pos < size && !endsField(content[pos])) {
                ++pos;
            }
            field = content.substr(start, pos - start);
        }
        fields.push_back(std::move(field));
        lastFieldEnded = pos < size;
        if (pos < size) {
            // Past the comma or the line end; CR LF is one line end.
            const bool crLf = content[pos] == '\r' && pos + 1 < size && content[pos + 1] == '\n';
            pos += crLf ? 2 : 1;
        }
    }
    return fields;
}

std::string whitelistLine(const std::string& entry) {
    const bool needsQuotes = entry.find_first_of(",\r\n") != std::string::npos ||
                             (!entry.empty() && (isBlank(entry.front()) || entry.front() == '"'));
    if (!needsQuotes) {
        return entry;
    }
    std::string line = "\"";
    for (const char c : entry) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    return line + "\"";
}

void LoadWhiteList(WhitelistFile& file, platform::ListBox& lstWhiteList) {
    std::string content;
    const auto read = file.files.readAll(file.path, content);
    if (!read && read.failure().number == platform::kNoSuchFile) {
        file.load = WhitelistLoad::Missing;
        return;
    }
    bool lastFieldEnded = true;
    auto fields = readWhitelistFields(content, lastFieldEnded);
    if (!read) {
        // Keep what was read before the failure, but not a field it cut short.
        file.readFailure = read.failure();
        if (!lastFieldEnded && !fields.empty()) {
            fields.pop_back();
        }
    }
    // The list holds the file only once every field is in: until then a save
    // (the unload's, inside one of the yields below) must not replace it.
    try {
        for (const auto& field : fields) {
            // Every field goes through the test, an empty one too: it is
            // always found, so it adds nothing, but it is looked up (and logged).
            if (!isInList(file.log, file.runtime, lstWhiteList, field)) {
                if (unloadBegun(file.lifecycle)) {
                    break;
                }
                lstWhiteList.addItem(field);
            }
            file.runtime.yield();
            if (unloadBegun(file.lifecycle)) {
                break;
            }
        }
    } catch (const platform::Error&) {
        // Entries read so far stay; the load ends quietly, and the list is not the file's.
        file.load = WhitelistLoad::Interrupted;
        return;
    }
    if (!read) {
        file.load = WhitelistLoad::Failed;
    } else {
        file.load =
            unloadBegun(file.lifecycle) ? WhitelistLoad::Interrupted : WhitelistLoad::Complete;
    }
}

void SaveWhiteList(WhitelistFile& file, const platform::ListBox& lstWhiteList) {
    switch (file.load) {
        case WhitelistLoad::NotYet:
        case WhitelistLoad::Interrupted:
            // The list does not hold the file's entries: the file stays as it is.
            return;
        case WhitelistLoad::Failed:
            file.log.ReportError(
                kSaveWhiteListLabel,
                {file.readFailure.number,
                 "Whitelst.txt was not read completely at start (" + file.readFailure.description +
                     "); it is kept as it was, not replaced",
                 file.readFailure.source});
            return;
        case WhitelistLoad::Complete:
        case WhitelistLoad::Missing:
            break;
    }
    // A save that the unload interrupts leaves it to the unload's own save.
    const bool byUnload = unloadBegun(file.lifecycle);
    try {
        auto writer = file.files.replace(file.path);
        const int count = lstWhiteList.count();
        for (int i = 0; i < count; ++i) {
            writer->write(whitelistLine(lstWhiteList.item(i)) + "\r\n");
            file.runtime.yield();
            if (!byUnload && unloadBegun(file.lifecycle)) {
                return;
            }
        }
        writer->commit();
    } catch (const platform::Error& error) {
        file.log.ReportError(kSaveWhiteListLabel, error.failure());
    }
}

}  // namespace veltrax
