/*
 * Decides whether veltrax-browser may start the browser; each check gives one refusal sentence, or
 * an empty string to go ahead. refuseArguments looks at the user's own arguments. refuseLauncher
 * looks at what a Chromium launcher would add: two environment variables and, for launchers named
 * chromium or chromium-browser, the files of a settings folder. Launcher text is split by
 * shellWords, and each word is reduced by switchName to the name Chromium reads.
 */
#include "tools/browser/launch_rules.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace veltrax::browser {
namespace {

constexpr std::string_view kOwnLink =
    ": veltrax-browser links the browser to Veltrax itself, privately; leave out the "
    "--remote-debugging options.";

// The switch's name as Chromium reads it: after "--" or "-", before "=".
std::optional<std::string_view> switchName(std::string_view word) {
    // rfind at position 0 is a prefix test, and "--" is tried first, so
    // "--remote-debugging-port=9222" loses both dashes and a word with no leading dash gives
    // nullopt.
    if (word.rfind("--", 0) == 0) {
        word.remove_prefix(2);
    } else if (word.rfind('-', 0) == 0) {
        word.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    // With no '=', find gives npos and substr keeps the whole rest of the word.
    return word.substr(0, word.find('='));
}

// The words a shell makes of `text`, near enough for finding switches: split
// at blanks and quotes, comments left out.
std::vector<std::string> shellWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool comment = false;
    for (const char c : text) {
        if (c == '\n') {
            comment = false;
        }
        if (comment) {
            continue;
        }
        // A '#' opens a comment only at a word's start, so "a#b" stays one word; the comment lasts
        // to the newline.
        if (c == '#' && word.empty()) {
            comment = true;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

std::string firstDebuggingSwitch(const std::string& text) {
    for (const auto& word : shellWords(text)) {
        if (isDebuggingSwitch(word)) {
            return word;
        }
    }
    return {};
}

}  // namespace

bool isDebuggingSwitch(std::string_view word) {
    const auto name = switchName(word);
    constexpr std::string_view kDebugging = "remote-debugging";
    // The size test keeps std::equal inside the name, and only the name's letters are lower-cased,
    // so "--Remote-Debugging-Pipe" matches while "--remote" does not.
    return name && name->size() >= kDebugging.size() &&
           std::equal(kDebugging.begin(), kDebugging.end(), name->begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isNoSandbox(std::string_view word) {
    // An empty optional compares unequal, and any "=value" is already cut, so "--no-sandbox=1"
    // counts but "--No-Sandbox" does not.
    return switchName(word) == "no-sandbox";
}

std::string refuseArguments(const std::vector<std::string>& arguments, bool root) {
    for (const auto& argument : arguments) {
        // A debugging switch is refused before the root rule is looked at; as root, a single
        // --no-sandbox anywhere in the arguments lifts that refusal.
        if (isDebuggingSwitch(argument)) {
            return argument + std::string(kOwnLink);
        }
    }
    if (root && std::none_of(arguments.begin(), arguments.end(),
                             [](const std::string& argument) { return isNoSandbox(argument); })) {
        return "running as root, the browser has no sandbox, and a page that breaks into it "
               "would act as root; run veltrax-browser as your own user, or pass --no-sandbox "
               "to take that risk knowingly.";
    }
    return {};
}

std::string refuseLauncher(const std::string& browser, const Getenv& env,
                           const std::string& settingsFolder) {
    for (const char* variable : {"CHROMIUM_FLAGS", "CHROMIUM_USER_FLAGS"}) {
        if (const auto flags = env(variable)) {
            if (const auto found = firstDebuggingSwitch(*flags); !found.empty()) {
                return std::string(variable) + " holds " + found + std::string(kOwnLink);
            }
        }
    }
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name;
    // "/usr/bin/chromium" gives "chromium".
    const std::string name = browser.substr(browser.rfind('/') + 1);
    if (name != "chromium" && name != "chromium-browser") {
        return {};
    }
    DIR* folder = ::opendir(settingsFolder.c_str());
    if (folder == nullptr) {
        return {};
    }
    std::string refusal;
    // The launcher sources every file there but its README and dpkg's leftovers.
    while (const dirent* entry = ::readdir(folder)) {
        const std::string file = entry->d_name;
        if (file == "." || file == ".." || file == "README" ||
            file.find(".dpkg") != std::string::npos) {
            continue;
        }
        const std::string path = std::string(settingsFolder).append("/").append(file);
        std::ifstream in(path, std::ios::binary);
        // Only the first 64 KiB of each file are read; a file that cannot be opened reads nothing,
        // so gcount is 0 and the text is empty.
        std::string text(std::size_t{64} * 1024, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        if (const auto found = firstDebuggingSwitch(text); !found.empty()) {
            refusal = path;
            refusal.append(" gives every chromium ")
                .append(found)
                .append(
                    ", which opens the browser to other programs and accounts; "
                    "veltrax-browser does not start it so.");
            // The first file found with a switch is the one named, in readdir's order; break
            // rather than return lets closedir run.
            break;
        }
    }
    ::closedir(folder);
    return refusal;
}

}  // namespace veltrax::browser
