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
    auto content = file.files.readAll(file.path);
    if (!content) {
        return;
    }
    try {
        for (const auto& field : readWhitelistFields(*content)) {
            if (!field.empty() && !isInList(file.log, file.runtime, lstWhiteList, field)) {
                lstWhiteList.addItem(field);
            }
            file.runtime.yield();
        }
    } catch (const platform::Error&) {
        // Entries read so far stay; the load ends quietly.
    }
}

void SaveWhiteList(WhitelistFile& file, const platform::ListBox& lstWhiteList) {
    try {
        auto writer = file.files.replace(file.path);
        const int count = lstWhiteList.count();
        for (int i = 0; i < count; ++i) {
            writer->write(whitelistLine(lstWhiteList.item(i)) + "\r\n");
            file.runtime.yield();
        }
        writer->commit();
    } catch (const platform::Error& error) {
        file.log.ReportError(kSaveWhiteListLabel, error.failure());
    }
}

}  // namespace veltrax
