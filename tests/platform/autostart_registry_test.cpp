#include "platform/xdg/autostart_registry.h"
#include "platform/xdg/menu_entry.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/activity_log.h"
#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/posix/posix_files.h"
#include "store/registry_store.h"
#include "support/temp_folder.h"

namespace veltrax::platform::xdg {
namespace {

using ::testing::HasSubstr;

// How a desktop reads an Exec value back into a program path: the value's
// own escapes first, then the argument's quoting, then %% as %. Nothing when
// the value is not one argument written by those rules.
std::optional<std::string> execProgram(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
            case 's':
                unescaped += ' ';
                break;
            case 'n':
                unescaped += '\n';
                break;
            case 't':
                unescaped += '\t';
                break;
            case 'r':
                unescaped += '\r';
                break;
            case '\\':
                unescaped += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (!unescaped.empty() && unescaped.front() == '"') {
        if (unescaped.size() < 2 || unescaped.back() != '"') {
            return std::nullopt;
        }
        const std::string inside = unescaped.substr(1, unescaped.size() - 2);
        for (std::size_t i = 0; i < inside.size(); ++i) {
            char c = inside[i];
            if (c == '\\') {
                if (++i == inside.size() ||
                    std::string_view("\"`$\\").find(inside[i]) == std::string_view::npos) {
                    return std::nullopt;
                }
                c = inside[i];
            } else if (std::string_view("\"`$").find(c) != std::string_view::npos) {
                return std::nullopt;  // must have been escaped
            }
            argument += c;
        }
    } else {
        if (unescaped.find_first_of(kReserved) != std::string::npos) {
            return std::nullopt;
        }
        argument = unescaped;
    }
    std::string program;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '%') {
            if (i + 1 == argument.size() || argument[i + 1] != '%') {
                return std::nullopt;  // a field code
            }
            ++i;
        }
        program += argument[i];
    }
    if (program.find('=') != std::string::npos) {
        return std::nullopt;
    }
    return program;
}

TEST(DesktopExecTest, EveryReservedCharacterReadsBackAsItself) {
    for (const std::string path :
         {"/usr/bin/veltrax", "/home/me/My Apps/veltrax", "/opt/a$b/veltrax", "/opt/50%/veltrax",
          "/opt/q\"uote/veltrax", "/opt/back\\slash/veltrax", "/opt/tick`/veltrax",
          "/opt/it's/veltrax", "/opt/<>~|&;*?#()/veltrax", "/opt/%%u/veltrax",
          "/home/J\xC3\xBCrgen/veltrax", "/opt/all \"$`\\'<>~|&;*?#()%/veltrax"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(execProgram(desktopExec(path)), path) << desktopExec(path);
    }
}

TEST(DesktopExecTest, QuotesAndEscapesByTheDesktopEntryRules) {
    EXPECT_EQ(desktopExec("/usr/bin/veltrax"), "/usr/bin/veltrax");
    EXPECT_EQ(desktopExec("/home/me/My Apps/veltrax"), "\"/home/me/My Apps/veltrax\"");
    EXPECT_EQ(desktopExec("/opt/a$b/veltrax"), "\"/opt/a\\\\$b/veltrax\"");
    EXPECT_EQ(desktopExec("/opt/50%/veltrax"), "/opt/50%%/veltrax");
    EXPECT_EQ(commandPath("\"/home/me/My Apps/veltrax\""), "/home/me/My Apps/veltrax");
    EXPECT_EQ(commandPath("/usr/bin/veltrax"), "/usr/bin/veltrax");
}

class AutostartRegistryTest : public ::testing::Test {
protected:
    std::string desktopFile() const { return folder.file("autostart/veltrax.desktop"); }

    test::TempFolder folder;
    fake::MemoryRegistry memory;
    AutostartRegistry registry{memory, desktopFile()};
    LogSwitches switches;
    fake::FakeRuntime runtime;
    platform::posix::PosixFiles files;
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, registry};
};

TEST_F(AutostartRegistryTest, WritingTheLogonEntryInstallsAnAutostartEntry) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue,
                          logonEntryData("/home/me/My Apps"));
    const auto entry = test::readFile(desktopFile());
    EXPECT_THAT(entry, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(entry, HasSubstr("\nExec=\"/home/me/My Apps/veltrax\"\n"));
    EXPECT_EQ(store.RegGetValueText(reg::kCurrentUser, kRunKey, kRunValue),
              "\"/home/me/My Apps/veltrax\"");

    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    EXPECT_THAT(test::readFile(desktopFile()), HasSubstr("\nExec=/opt/v/veltrax\n"));

    EXPECT_EQ(store.RegDelValue(reg::kCurrentUser,
                                "software\\microsoft\\windows\\currentversion\\run", "VELTRAX"),
              reg::kSuccess);
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
}

TEST_F(AutostartRegistryTest, AutostartEntryIsTheMenuEntryWithTheProgramsPath) {
    const auto entry = desktopEntry("/home/me/My Apps/veltrax");
    std::string expected = kMenuEntry;
    const auto exec = expected.find("\nExec=veltrax\n");
    ASSERT_NE(exec, std::string::npos);
    expected.replace(exec, 14, "\nExec=\"/home/me/My Apps/veltrax\"\n");
    EXPECT_EQ(entry, expected + "X-GNOME-Autostart-enabled=true\n");
    EXPECT_THAT(entry, HasSubstr("\nIcon=veltrax\n"));
}

TEST_F(AutostartRegistryTest, OtherValuesLeaveTheDesktopAlone) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, "Other", "/usr/bin/other");
    store.RegSetValueText(reg::kCurrentUser, kVeltraxKey, kRunValue, "/usr/bin/veltrax");
    store.RegSetValueText(reg::kLocalMachine, kRunKey, kRunValue, "/usr/bin/veltrax");
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
    EXPECT_EQ(memory.openHandles(), 0);
}

TEST_F(AutostartRegistryTest, LogonEntryWithAControlCharacterIsRefusedWhole) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    const auto before = test::readFile(desktopFile());
    for (const std::string& place :
         {std::string("/opt/a\nHidden=true"), std::string("/opt/a\rExec=evil"),
          std::string("/opt/\x01x"), std::string("/opt/a\0b", 8), std::string("/opt/\x1F"),
          std::string("/opt/a\x7F")}) {
        EXPECT_NE(
            store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData(place)),
            reg::kSuccess);
        EXPECT_EQ(test::readFile(desktopFile()), before);
        EXPECT_EQ(store.RegGetValueText(reg::kCurrentUser, kRunKey, kRunValue), "/opt/v/veltrax");
    }
}

// A logon entry whose program path a desktop could not read back as written
// is refused whole, and the entry in place stays as it was.
TEST_F(AutostartRegistryTest, ProgramPathThatNoEntryCanHoldIsRefusedWhole) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    const auto before = test::readFile(desktopFile());
    for (const std::string& data :
         {logonEntryData("/home/me/My \"Apps\""),     // the quotes cannot be told from the path's
          std::string("\"/opt/my apps/veltrax"),      // no closing quote
          std::string("\"/opt/v/veltrax\" --other"),  // more than a program
          logonEntryData("/opt/caf\xE9"),             // not UTF-8
          logonEntryData("/opt/\xC3"),                // cut short inside a character
          logonEntryData("/opt/\xED\xA0\x80"),        // the first surrogate, U+D800
          logonEntryData("/opt/\xED\xBF\xBF"),        // the last, U+DFFF
          logonEntryData("/opt/\xED\xA0\xBD\xED\xB8\x80"),  // a pair, as CESU-8 has it
          logonEntryData("/opt/a=b"),                       // no "=" in a program's path
          logonEntryData("/opt/50%"),                       // GLib looks for "50%%" first
          logonEntryData("opt/v")}) {                       // not a full path: looked up in PATH
        SCOPED_TRACE(data);
        EXPECT_EQ(store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, data),
                  AutostartRegistry::kInvalidData);
        EXPECT_EQ(test::readFile(desktopFile()), before);
        EXPECT_EQ(store.RegGetValueText(reg::kCurrentUser, kRunKey, kRunValue), "/opt/v/veltrax");
    }
    // Quotes alone (no blank) or a blank alone are written, and read back; so
    // are the characters just outside the surrogates (U+D7FF, U+E000) and "~".
    for (const std::string& place :
         {std::string("/opt/q\"uote"), std::string("/opt/my apps"),
          std::string("/home/J\xC3\xBCrgen"), std::string("/opt/\xED\x9F\xBF"),
          std::string("/opt/\xEE\x80\x80"), std::string("/opt/a~")}) {
        SCOPED_TRACE(place);
        ASSERT_EQ(
            store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData(place)),
            reg::kSuccess);
        const auto entry = test::readFile(desktopFile());
        const auto exec = entry.find("\nExec=");
        ASSERT_NE(exec, std::string::npos);
        const auto end = entry.find('\n', exec + 1);
        EXPECT_EQ(execProgram(entry.substr(exec + 6, end - exec - 6)), place + "/veltrax");
    }
}

// The launcher most desktops start autostart entries with (GLib's, behind
// "gio launch") starts the very program the entry names, however odd its
// folder, and the entry passes the desktop's own validator.
TEST_F(AutostartRegistryTest, SystemsOwnLauncherStartsTheProgramTheEntryNames) {
    if (!std::filesystem::exists("/usr/bin/gio")) {
        GTEST_SKIP() << "GLib's gio is not installed";
    }
    const std::string ran = folder.file("ran");
    for (const std::string name :
         {"plain", "my apps", "q\"uote $`\\'~|&;*?#()<>", "all of \" them", "J\xC3\xBCrgen"}) {
        SCOPED_TRACE(name);
        const std::string place = folder.file("programs/" + name);
        std::filesystem::create_directories(test::fsPath(place));
        std::filesystem::remove(ran);
        const std::string program = place + "/veltrax";
        test::writeFile(program, "#!/bin/sh\necho \"$0\" >'" + ran + ".new' && mv '" + ran +
                                     ".new' '" + ran + "'\n");
        std::filesystem::permissions(test::fsPath(program), std::filesystem::perms::owner_all);
        const long written =
            store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData(place));
        if (name.find(' ') != std::string::npos && name.find('"') != std::string::npos) {
            EXPECT_EQ(written, AutostartRegistry::kInvalidData);
            continue;
        }
        ASSERT_EQ(written, reg::kSuccess);
        if (std::filesystem::exists("/usr/bin/desktop-file-validate")) {
            EXPECT_EQ(std::system(("desktop-file-validate '" + desktopFile() + "'").c_str()), 0);
        }
        ASSERT_EQ(std::system(("gio launch '" + desktopFile() + "'").c_str()), 0);
        // The launcher starts the program and returns: wait for what it writes.
        for (int i = 0; i < 3000 && !std::filesystem::exists(ran); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(test::readFile(ran), program + "\n");
    }
}

TEST_F(AutostartRegistryTest, EntryIsWrittenWholeWithoutFollowingAPlantedTemporaryLink) {
    std::filesystem::create_directories(folder.file("autostart"));
    test::writeFile(folder.file("precious"), "keep me");
    std::filesystem::create_symlink(folder.file("precious"), desktopFile() + ".tmp");
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    EXPECT_EQ(test::readFile(folder.file("precious")), "keep me");
    EXPECT_THAT(test::readFile(desktopFile()), HasSubstr("\nExec=/opt/v/veltrax\n"));
    // Nothing but the entry and the planted link is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder.file("autostart"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace veltrax::platform::xdg
