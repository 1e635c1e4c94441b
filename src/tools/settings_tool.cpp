#include "tools/settings_tool.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "shell/command_line.h"
#include "store/registry_store.h"

namespace veltrax::tools {
namespace {

using platform::reg::kCurrentUser;

constexpr const char* kUsage =
    "usage: veltrax-settings [--key KEY] list\n"
    "       veltrax-settings [--key KEY] get NAME\n"
    "       veltrax-settings [--key KEY] set NAME VALUE [--dword]\n"
    "       veltrax-settings [--key KEY] delete NAME\n"
    "       veltrax-settings --help | --version\n"
    "KEY is a key path under the user's root; it is \"Software\\Veltrax\" unless given.\n";

constexpr const char* kMore =
    "\n"
    "Reads and changes the settings Veltrax keeps for this user ($VELTRAX_HOME, else\n"
    "$XDG_CONFIG_HOME/veltrax). --dword stores a number value instead of text.\n"
    "\n"
    "exit status: 0 done, 1 no such key or value, 2 bad command line, 3 the store\n"
    "cannot be read or written (busy or damaged).\n";

struct Command {
    std::string key = kVeltraxKey;
    bool dword = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> words;
};

std::optional<Command> parse(const std::vector<std::string>& args, std::ostream& err) {
    Command command;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--dword") {
            command.dword = true;
        } else if (options && (arg == "--help" || arg == "-h")) {
            command.help = true;
        } else if (options && arg == "--version") {
            command.version = true;
        } else if (options && arg == "--key") {
            if (i + 1 == args.size()) {
                err << "veltrax-settings: --key needs a key path\n";
                return std::nullopt;
            }
            command.key = args[++i];
        } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            err << "veltrax-settings: unknown option " << arg << "\n";
            return std::nullopt;
        } else {
            command.words.push_back(arg);
        }
    }
    return command;
}

std::string typeName(std::uint32_t type) {
    switch (type) {
        case platform::reg::kTypeString:
            return "REG_SZ";
        case platform::reg::kTypeDword:
            return "REG_DWORD";
        case platform::reg::kTypeBinary:
            return "REG_BINARY";
        default:
            return "type " + std::to_string(type);
    }
}

std::string shownValue(const ListedValue& value) {
    if (value.type == platform::reg::kTypeDword) {
        return std::to_string(dwordValue(value.data));
    }
    std::string text(value.data.begin(), value.data.end());
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

int list(const Command& command, ValueLister& lister, std::ostream& out, std::ostream& err) {
    std::vector<ListedValue> values;
    const long listed = lister.listValues(kCurrentUser, command.key, values);
    if (listed == platform::reg::kFileNotFound) {
        err << "veltrax-settings: no key " << command.key << "\n";
        return kExitMissing;
    }
    if (listed != platform::reg::kSuccess) {
        err << "veltrax-settings: cannot read " << lister.storeName() << " (error " << listed
            << ")\n";
        return kExitStore;
    }
    for (const auto& value : values) {
        out << value.name << '\t' << typeName(value.type) << '\t' << shownValue(value) << '\n';
    }
    return kExitOk;
}

int set(const Command& command, platform::Registry& front, std::ostream& err) {
    const auto& name = command.words[1];
    const auto& text = command.words[2];
    std::vector<std::uint8_t> data;
    std::uint32_t type = platform::reg::kTypeString;
    if (command.dword) {
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
            err << "veltrax-settings: --dword needs a whole number from 0 to 4294967295, not \""
                << text << "\"\n";
            return kExitUsage;
        }
        type = platform::reg::kTypeDword;
        for (int i = 0; i < 4; ++i) {
            data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        }
    } else {
        data.assign(text.begin(), text.end());
        data.push_back(0);
    }
    platform::RegKey key = 0;
    long status = front.createKey(kCurrentUser, command.key, platform::reg::kKeyWrite, key);
    if (status == platform::reg::kSuccess) {
        status = front.setValue(key, name, type, data);
        front.closeKey(key);
    }
    if (status != platform::reg::kSuccess) {
        err << "veltrax-settings: cannot write " << command.key << "\\" << name << " (error "
            << status << ")\n";
        return kExitStore;
    }
    return kExitOk;
}

}  // namespace

int runSettingsTool(const std::vector<std::string>& args, ValueLister& lister,
                    platform::Registry& front, std::ostream& out, std::ostream& err) {
    auto command = parse(args, err);
    if (!command) {
        err << kUsage;
        return kExitUsage;
    }
    if (command->help) {
        out << kUsage << kMore;
        return kExitOk;
    }
    if (command->version) {
        out << versionText("veltrax-settings");
        return kExitOk;
    }
    const auto& words = command->words;
    const std::string verb = words.empty() ? "" : words[0];
    const std::size_t expected = verb == "list"                        ? 1
                                 : verb == "set"                       ? 3
                                 : (verb == "get" || verb == "delete") ? 2
                                                                       : 0;
    if (expected == 0 || words.size() != expected || (command->dword && verb != "set")) {
        if (!verb.empty() && expected == 0) {
            err << "veltrax-settings: unknown command " << verb << "\n";
        }
        err << kUsage;
        return kExitUsage;
    }
    if (verb == "list") {
        return list(*command, lister, out, err);
    }
    if (verb == "get") {
        const auto value = readValue(front, kCurrentUser, command->key, words[1]);
        if (value.outcome == ValueText::Outcome::Failed) {
            err << "veltrax-settings: cannot read " << lister.storeName() << " (error "
                << value.status << "): the store is busy or damaged\n";
            return kExitStore;
        }
        if (value.outcome == ValueText::Outcome::Missing) {
            err << "veltrax-settings: no value " << words[1] << " under " << command->key << "\n";
            return kExitMissing;
        }
        out << value.text << '\n';
        return kExitOk;
    }
    if (verb == "set") {
        return set(*command, front, err);
    }
    platform::RegKey key = 0;
    long status = front.openKey(kCurrentUser, command->key, platform::reg::kKeyDeleteAccess, key);
    if (status == platform::reg::kSuccess) {
        status = front.deleteValue(key, words[1]);
        front.closeKey(key);
    }
    if (status == platform::reg::kFileNotFound) {
        err << "veltrax-settings: no value " << words[1] << " under " << command->key << "\n";
        return kExitMissing;
    }
    if (status != platform::reg::kSuccess) {
        err << "veltrax-settings: cannot delete " << words[1] << " (error " << status << ")\n";
        return kExitStore;
    }
    return kExitOk;
}

}  // namespace veltrax::tools
