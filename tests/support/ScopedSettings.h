#pragma once
// Gives the tracker settings (process-wide) the values a test names for a
// set of keys, the other keys of that set removed, and puts back what was
// there before when it goes out of scope.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TrackerConfig.h"

namespace support {

// A setting: section and key.
using SettingKey = std::pair<std::string, std::string>;

class ScopedSettings {
public:
    ScopedSettings(std::vector<SettingKey> keys, const std::map<SettingKey, std::string>& values)
        : m_keys(std::move(keys)) {
        for (const SettingKey& key : m_keys) {
            if (const ConfigFile::Key* k = Config().GetKey(key.second, key.first))
                m_saved[key] = k->value;
            Config().DeleteKey(key.second, key.first);
        }
        for (const auto& entry : values)
            Config().SetString(entry.second, entry.first.second, entry.first.first);
    }
    ~ScopedSettings() {
        for (const SettingKey& key : m_keys) {
            Config().DeleteKey(key.second, key.first);
            auto saved = m_saved.find(key);
            if (saved != m_saved.end())
                Config().SetString(saved->second, key.second, key.first);
        }
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    static ConfigFile& Config() { return TrackerConfig::Inst().GetConfigFile(); }
    std::vector<SettingKey> m_keys;
    std::map<SettingKey, std::string> m_saved;
};

}  // namespace support
