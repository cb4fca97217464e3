#pragma once

#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/shell/recording_service_window.h"
#include "vodazedad/shell/schedules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vz::test {

// Stands for a machine hive this user may read but not write: every key opens for
// reading, none can be created.
class WriteRefusingRegistry final : public Registry {
public:
    explicit WriteRefusingRegistry(Registry& inner) : m_inner(inner) {}
    Result<std::unique_ptr<RegistryKey>> openKey(Hive hive, std::string_view path, KeyAccess) override
    {
        return m_inner.openKey(hive, path, KeyAccess::Read);
    }
    Result<std::unique_ptr<RegistryKey>> createKey(Hive, std::string_view path) override
    {
        return Error::fromErrno("createKey", 13, std::string(path));
    }

private:
    Registry& m_inner;
};

// The schedule table in a registry of the test's own, with the service window and the
// message boxes recorded.
class ScheduleFixture : public ::testing::Test {
protected:
    static constexpr const char* Title = "Vantrelo Vodazedad";

    // A value of the schedule table's key; "<missing>" when there is none.
    std::string stored(const std::string& name) const
    {
        auto key = registry->openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
        if (!key)
            return "<missing>";
        auto value = (*key)->query(name);
        return value ? value->text : "<missing>";
    }

    void store(const std::string& name, const std::string& text)
    {
        auto key = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(name, RegValue::string(text)));
    }

    // A scan entry as the registry holds it.
    void storeEntry(int k, const std::string& path, const std::string& flags, const std::string& once = "")
    {
        store("path" + std::to_string(k), path);
        store("flags" + std::to_string(k), flags);
        store("once" + std::to_string(k), once);
    }

    TempDir dir;
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    RecordingUserInterface ui;
    RecordingServiceWindow windows;
    StoppedClock clock;
    Schedules schedules { *registry, windows, ui, Title };
};

} // namespace vz::test
