/*
 * Checks the Win32 registry backend twice: against the shared registry-store contract, and against
 * what the system itself records. IsolatedRegistry passes every call straight to a Win32Registry,
 * while its ScratchUserRoot member gives each case a current-user root of its own. The fixture
 * builds a RegistryStore over that registry, with an activity log that writes into a temp folder.
 * The cases write through the store or the settings tool. They then read the value back both
 * through the store and directly with the wide API (systemText).
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/registry_store_contract.h"
#include "support/scratch_user_root.h"
#include "tools/settings_tool.h"
#include "tools/win32_value_lister.h"

namespace veltrax::platform::win32 {
namespace {

using namespace reg;
using test::RegistryStoreTest;

// The real registry with the user's root moved to a fresh key of its own, so
// that each case starts empty and leaves nothing behind.
class IsolatedRegistry final : public Registry {
public:
    // The overrides add nothing of their own; the isolation comes from m_root, which lives exactly
    // as long as this object.
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                 RegKey& key) override {
        return m_registry.openKey(root, subKey, access, key);
    }
    long queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                    std::vector<std::uint8_t>& data, std::uint32_t& size) override {
        return m_registry.queryValue(key, name, type, data, size);
    }
    long createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                   RegKey& key) override {
        return m_registry.createKey(root, subKey, access, key);
    }
    long setValue(RegKey key, const std::string& name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override {
        return m_registry.setValue(key, name, type, data);
    }
    long deleteValue(RegKey key, const std::string& name) override {
        return m_registry.deleteValue(key, name);
    }
    long closeKey(RegKey key) override { return m_registry.closeKey(key); }

    // Hands out the unwrapped Win32Registry for code that takes that type itself, as the value
    // lister does.
    Win32Registry& real() { return m_registry; }

private:
    // Declared before m_registry, so it is built before the registry and destroyed after it;
    // swapping the two would let the registry live outside the scratch root.
    test::ScratchUserRoot m_root;
    Win32Registry m_registry;
};

// The factory ignores the contract's TempFolder: each case gets a new IsolatedRegistry, and with
// it a new scratch root.
INSTANTIATE_TEST_SUITE_P(Win32, RegistryStoreTest,
                         ::testing::Values(test::RegistryBackend(
                             [](const test::TempFolder&) -> std::unique_ptr<Registry> {
                                 return std::make_unique<IsolatedRegistry>();
                             })));

// What the system itself holds, read through its wide functions.
std::wstring systemText(const wchar_t* path, const wchar_t* name) {
    // RegGetValueW takes the size in bytes, 1024 here for 512 wide characters, and restricts the
    // read to REG_SZ.
    wchar_t buffer[512] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        // An absent value, a value of another type and one too long for the buffer all read as
        // this marker; the deletion check compares against it.
        return L"<missing>";
    }
    return buffer;
}

class Win32RegistryTest : public ::testing::Test {
protected:
    IsolatedRegistry registry;
    test::TempFolder folder;
    LogSwitches switches;
    fake::FakeRuntime runtime;
    test::PlatformFiles files;
    // The members are initialised in declaration order, so switches, runtime, files and folder
    // must come before log, and log and registry before store.
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, registry};
};

TEST_F(Win32RegistryTest, TextIsKeptInTheSystemCodePage) {
    // Code page 1252 has ü but not 漢, which the system then holds as '?'.
    store.RegSetValueText(kCurrentUser, kVeltraxKey, "exclude", "jürgen.test;漢.test");
    // Read with the wide API, ü comes back as U+00FC; only the character the code page lacks was
    // lost.
    EXPECT_EQ(systemText(L"Software\\Veltrax", L"exclude"), L"j\u00fcrgen.test;?.test");
    // The store gives back UTF-8, and the '?' is now the stored text, so 漢 cannot be recovered by
    // reading again.
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, kVeltraxKey, "exclude"), "jürgen.test;?.test");
}

TEST_F(Win32RegistryTest, LogonEntryAndStartPageAreTheSystemsOwnValues) {
    store.RegSetValueText(kCurrentUser, kRunKey, kRunValue, logonEntryData("C:\\Tools"));
    // Whatever logonEntryData builds, the system holds a plain path to the executable.
    EXPECT_EQ(systemText(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Veltrax"),
              L"C:\\Tools\\veltrax.exe");
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, kRunValue), kSuccess);
    EXPECT_EQ(systemText(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Veltrax"),
              L"<missing>");

    // The browser writes its start page with its own (wide) calls.
    const std::wstring page = L"http://start.test/\u00e9t\u00e9";
    // The byte count covers the closing null: the 21 characters plus 1, times 2 bytes, is 44.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\Main",
                    L"Start Page", REG_SZ, page.c_str(),
                    static_cast<DWORD>(page.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, kBrowserMainKey, "Start Page"),
              "http://start.test/été");
}

TEST_F(Win32RegistryTest, SettingsToolWorksOnTheRegistry) {
    tools::Win32ValueLister lister(registry.real());
    std::ostringstream out;
    std::ostringstream err;
    const auto run = [&](const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return tools::runSettingsTool(args, lister, registry, out, err);
    };
    // The scratch root starts empty, so list reports missing rather than an empty list.
    EXPECT_EQ(run({"list"}), tools::kExitMissing);
    EXPECT_EQ(run({"set", "timer", "250"}), tools::kExitOk);
    EXPECT_EQ(run({"set", "Hotkey", "5", "--dword"}), tools::kExitOk);
    // Set as "Hotkey" and read as "HOTKEY": the lookup ignores case.
    EXPECT_EQ(run({"get", "HOTKEY"}), tools::kExitOk);
    EXPECT_EQ(out.str(), "005\n");
    EXPECT_EQ(run({"list"}), tools::kExitOk);
    // Each listed line is the name, the type and the data, separated by tabs.
    EXPECT_EQ(out.str(), "Hotkey\tREG_DWORD\t5\ntimer\tREG_SZ\t250\n");
    EXPECT_EQ(systemText(L"Software\\Veltrax", L"timer"), L"250");
    EXPECT_EQ(run({"delete", "timer"}), tools::kExitOk);
    // Deleting a name that is already gone is reported as missing, not as success.
    EXPECT_EQ(run({"delete", "timer"}), tools::kExitMissing);
    EXPECT_EQ(run({"get", "timer"}), tools::kExitMissing);
    // A non-number given with --dword is a usage error.
    EXPECT_EQ(run({"set", "hotkey", "x", "--dword"}), tools::kExitUsage);
}

}  // namespace
}  // namespace veltrax::platform::win32
