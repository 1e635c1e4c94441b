#pragma once

// Gives the per-user logon entry its Linux meaning: writing the "Veltrax"
// value under the Run key also writes an XDG autostart entry, and deleting it
// removes that entry. Everything else passes through to the store below.

#include <map>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace veltrax::platform::xdg {

class AutostartRegistry final : public Registry {
public:
    // The answer to a logon entry that no autostart entry can hold exactly: a
    // control character, text that is not UTF-8, a path that is not a full
    // one or holds "=" or "%", or quotes that cannot be told from the path's
    // own (ERROR_INVALID_DATA).
    static constexpr long kInvalidData = 13;

    // desktopFile: where the autostart entry lives, usually
    // $XDG_CONFIG_HOME/autostart/veltrax.desktop.
    AutostartRegistry(Registry& inner, std::string desktopFile);

    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                 RegKey& key) override;
    long queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                    std::vector<std::uint8_t>& data, std::uint32_t& size) override;
    long createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                   RegKey& key) override;
    long setValue(RegKey key, const std::string& name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override;
    long deleteValue(RegKey key, const std::string& name) override;
    long closeKey(RegKey key) override;
    std::optional<DamagedStore> setAsideIfDamaged() override { return m_inner.setAsideIfDamaged(); }

private:
    void track(long status, std::uint32_t root, const std::string& subKey, RegKey key);
    bool isLogonEntry(RegKey key, const std::string& name) const;

    Registry& m_inner;
    std::string m_desktopFile;
    std::map<RegKey, bool> m_runKeys;
};

// The program path held by a logon entry's data, without the quotes that
// guard blanks; nothing when the data is not one full path a desktop entry
// can hold exactly.
std::optional<std::string> commandPath(const std::string& entryData);

// The command quoted by the desktop-entry rules, ready for "Exec=".
std::string desktopExec(const std::string& programPath);

// The whole autostart entry for a program: the application-menu entry with
// the program's path in Exec.
std::string desktopEntry(const std::string& programPath);

}  // namespace veltrax::platform::xdg
