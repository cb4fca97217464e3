// The machine's update state and location in the registry, the back-off after a failed
// update, and the stamp of a folder of signature databases.
#include "common/files.h"
#include "common/schedule/database_folder.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vz::schedule {
namespace {

using namespace std::chrono_literals;

// An empty registry has no last try. After one outcome and an origin are written, every part comes
// back through readUpdateState.
TEST(UpdateState, OutcomesAndOriginAreKeptAndReadBack)
{
    test::TempDir hive;
    auto registry = platform::openRegistry(platform::RegistryLocation::inFolder(hive.path()));
    ASSERT_TRUE(registry);
    EXPECT_FALSE(readUpdateState(*registry).lastTry) << "nothing tried yet";

    const LocalDateTime when { 2026, 12, 13, 8, 30, 0, 0 };
    ASSERT_TRUE(writeUpdateOutcome(*registry, when, true, "the folder is empty").ok());
    // The second argument is kept as builtFrom exactly as given.
    ASSERT_TRUE(writeDefinitionsOrigin(*registry, "/var/lib/clamav", "0123456789abcdef").ok());
    UpdateState state = readUpdateState(*registry);
    ASSERT_TRUE(state.lastTry);
    // The try time reads back to the minute, as the yyyymmddhhmm stamp shows.
    EXPECT_EQ(stamps::registryStamp(*state.lastTry), "202612130830");
    EXPECT_TRUE(state.lastFailed);
    EXPECT_EQ(state.reason, "the folder is empty");
    EXPECT_EQ(state.definitionsFrom, "/var/lib/clamav");
    EXPECT_EQ(state.builtFrom, "0123456789abcdef");

    // A success clears the failed flag and drops the reason passed along with it.
    ASSERT_TRUE(writeUpdateOutcome(*registry, when, false, "ignored after a success").ok());
    state = readUpdateState(*registry);
    EXPECT_FALSE(state.lastFailed);
    EXPECT_TRUE(state.reason.empty());
}

// After a failure, the next try waits for the longer of one hour and the interval. Worked with a
// failure at 08:00: an interval of 3600s allows 09:00 but not 08:59. An interval of 86400s refuses
// 09:00 and allows 08:00 the next day. An interval of 60s still waits out the hour.
TEST(UpdateState, AFailedUpdateIsTriedAgainAfterAnHourOrTheLongerInterval)
{
    const LocalDateTime failedAt { 2026, 12, 13, 8, 0, 0, 0 };
    UpdateState failed;
    failed.lastTry = failedAt;
    failed.lastFailed = true;
    UpdateState worked = failed;
    worked.lastFailed = false;
    struct Case {
        const char* name;
        const UpdateState& state;
        LocalDateTime now;
        std::chrono::seconds interval;
        bool allowed;
    };
    // A success, no try at all, or a now earlier than the last try each allow an update at once.
    const Case cases[] = {
        { "a minute after a failure", failed, { 2026, 12, 13, 8, 1, 0, 0 }, 3600s, false },
        { "59 minutes after", failed, { 2026, 12, 13, 8, 59, 0, 0 }, 3600s, false },
        { "an hour after", failed, { 2026, 12, 13, 9, 0, 0, 0 }, 3600s, true },
        { "an hour after, interval of a day", failed, { 2026, 12, 13, 9, 0, 0, 0 }, 86400s, false },
        { "a day after, interval of a day", failed, { 2026, 12, 14, 8, 0, 0, 0 }, 86400s, true },
        { "a shorter interval waits the hour still", failed, { 2026, 12, 13, 8, 30, 0, 0 }, 60s, false },
        { "after a success", worked, { 2026, 12, 13, 8, 1, 0, 0 }, 3600s, true },
        { "a try in the future: the clock went back", failed, { 2026, 12, 12, 8, 0, 0, 0 }, 3600s, true },
        { "nothing tried", UpdateState {}, { 2026, 12, 13, 8, 1, 0, 0 }, 3600s, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryAllowed(c.state, c.now, c.interval), c.allowed) << c.name;
}

// The machine's stored source wins over the user's sigPath, and with both empty the location is
// the default folder.
TEST(UpdateLocation, TheMachinesValueFirstThenTheUsersThenTheDistributions)
{
    test::TempDir dir;
    auto registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    EXPECT_EQ(machineUpdateSource(*registry), "");
    // Writing an empty source when no value is stored still reports success.
    EXPECT_TRUE(writeMachineUpdateSource(*registry, "")) << "nothing to remove is no failure";

    struct Step {
        const char* write; // nothing: the value is left as it is
        const char* sigPath;
        const char* machine;
        const char* location;
    };
    // In order, the steps check: nothing stored, then the user path alone. Next a machine folder
    // overrides the user path, and a machine web location stands alone. Clearing the machine value
    // brings the user path back, and clearing everything gives the default folder.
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
    // After the last step the machine key must hold no value at all, rather than an empty string.
    auto key = registry->openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::Read);
    ASSERT_TRUE(key);
    EXPECT_FALSE((*key)->query(settings::UpdateSource)) << "an empty location removes the value";

    for (const char* web : { "http://a", "https://a/b" })
        EXPECT_TRUE(isWebLocation(web)) << web;
    for (const char* folder : { "/var/lib/clamav", "ftp://a", "file:///x", "HTTP://a" })
        EXPECT_FALSE(isWebLocation(folder)) << folder;
}

TEST(DatabaseFolder, TheStampFollowsTheDatabasesOnly)
{
    test::TempDir folder;
    // An existing empty folder gives a result with zero databases, unlike a missing folder, which
    // gives none.
    auto empty = readDatabaseFolder(folder.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->databases, 0u);

    // Of these five entries only main.cvd and local.hdb count. The .dat file is no database name,
    // the dot-prefixed file is hidden, and sub.ndb is a folder.
    folder.write("main.cvd", "container");
    folder.write("local.hdb", "hashes");
    folder.write("freshclam.dat", "updater state");
    folder.write(".hidden.ndb", "a publisher's file in writing");
    folder.mkdir("sub.ndb");
    auto first = readDatabaseFolder(folder.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->databases, 2u);
    // The stamp is sixteen characters long.
    EXPECT_EQ(first->stamp.size(), 16u);

    // Rewriting the updater's state file leaves the stamp unchanged because that file is not
    // counted.
    folder.write("freshclam.dat", "the updater ran again");
    EXPECT_EQ(readDatabaseFolder(folder.path())->stamp, first->stamp) << "the updater's own state is no database";
    // The same size, another time: a replaced database.
    std::this_thread::sleep_for(20ms);
    // "HASHES" has the same six bytes as "hashes", so a stamp taken from names and sizes alone
    // would not change. The wait before the write gives the file time room to differ.
    folder.write("local.hdb", "HASHES");
    const std::string replaced = readDatabaseFolder(folder.path())->stamp;
    EXPECT_NE(replaced, first->stamp);
    // A new database file changes the stamp again.
    folder.write("daily.cld", "new");
    EXPECT_NE(readDatabaseFolder(folder.path())->stamp, replaced);

    EXPECT_FALSE(readDatabaseFolder(folder.file("missing")));
    // Extensions match regardless of case, as daily.CLD shows. A bare extension, a dot-prefixed
    // name and a trailing ".part" are all rejected.
    for (const char* name : { "main.cvd", "daily.CLD", "x.cud", "a.ndb", "b.hsb", "c.ign2", "d.yara" })
        EXPECT_TRUE(isSignatureDatabaseName(name)) << name;
    for (const char* name : { "freshclam.dat", "mirrors.dat", ".cvd", "x.cvd.part", "notes.txt", ".x.ndb" })
        EXPECT_FALSE(isSignatureDatabaseName(name)) << name;
}

} // namespace
} // namespace vz::schedule
