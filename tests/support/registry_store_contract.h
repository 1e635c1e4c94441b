#pragma once

// The rules every registry store keeps, whichever store is below: the cases
// are in tests/settings/registry_store_contract.cpp, and each store's tests
// instantiate them with INSTANTIATE_TEST_SUITE_P(Name, RegistryStoreTest, ...).

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "diagnostics/activity_log.h"
#include "platform/fake/fake_runtime.h"
#include "platform/registry.h"
#include "store/registry_store.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax::test {

// Makes the store a case runs on, fresh for each case; destroying it may clean up.
using RegistryBackend = std::function<std::unique_ptr<platform::Registry>(const TempFolder&)>;

class RegistryStoreTest : public ::testing::TestWithParam<RegistryBackend> {
protected:
    RegistryStoreTest() : registry(GetParam()(folder)) {
        switches.LogOn = true;
        switches.LogLevel = 5;
    }
    std::string logText() const { return readFile(folder.file("Veltrax.Log")); }

    // Puts a value as another program would.
    void put(const std::string& path, const std::string& name, std::uint32_t type,
             std::vector<std::uint8_t> data) {
        using namespace platform::reg;
        platform::RegKey key = 0;
        ASSERT_EQ(registry->createKey(kCurrentUser, path, kKeyWrite, key), kSuccess);
        ASSERT_EQ(registry->setValue(key, name, type, data), kSuccess);
        registry->closeKey(key);
    }

    TempFolder folder;
    std::unique_ptr<platform::Registry> registry;
    LogSwitches switches;
    platform::fake::FakeRuntime runtime;
    PlatformFiles files;
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, *registry};
};

}  // namespace veltrax::test
