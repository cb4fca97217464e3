#include "common/schedule/update_state.h"

#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vz::schedule {
namespace {

TEST(UpdateLocation, TheMachinesValueFirstThenTheUsersThenTheDistributions)
{
    test::TempDir dir;
    auto registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    EXPECT_EQ(machineUpdateSource(*registry), "");
    EXPECT_TRUE(writeMachineUpdateSource(*registry, "")) << "nothing to remove is no failure";

    struct Step {
        const char* write; // nothing: the value is left as it is
        const char* sigPath;
        const char* machine;
        const char* location;
    };
    const Step steps[] = {
        { nullptr, "", "", "/var/lib/clamav" },
        { nullptr, "https://own.example.org/vz", "", "https://own.example.org/vz" },
        { "/srv/signatures", "https://own.example.org/vz", "/srv/signatures", "/srv/signatures" },
        { "https://updates.example.org/vz", "", "https://updates.example.org/vz", "https://updates.example.org/vz" },
        { "", "https://own.example.org/vz", "", "https://own.example.org/vz" },
        { "", "", "", "/var/lib/clamav" },
    };
    for (const Step& s : steps) {
        if (s.write) {
            ASSERT_TRUE(writeMachineUpdateSource(*registry, s.write)) << s.write;
        }
        EXPECT_EQ(machineUpdateSource(*registry), s.machine);
        EXPECT_EQ(updateLocation(*registry, s.sigPath), s.location) << s.machine << " / " << s.sigPath;
    }
    auto key = registry->openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::Read);
    ASSERT_TRUE(key);
    EXPECT_FALSE((*key)->query(settings::UpdateSource)) << "an empty location removes the value";
}

} // namespace
} // namespace vz::schedule
