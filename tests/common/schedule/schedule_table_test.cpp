/*
 * Saves and loads the whole schedule table through a registry kept in a fresh temporary folder.
 * Each entry is stored as the three values pathN, flagsN and onceN under the scheduler key. The
 * tests cover the values each entry writes, the defaults for missing or mistyped values, and the
 * first load that stores the update entry only when nothing was stored before. They also cover the
 * list of per-value failures when writing cannot succeed, and the last-update stamp. The fixture's
 * two helpers plant a raw value of any type and read back a stored string.
 */
#include "common/schedule/schedule_table.h"

#include "common/schedule/last_update.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vz::schedule {

namespace {

class ScheduleTableTest : public ::testing::Test {
protected:
    // Creates the scheduler key when needed. The ASSERTs only return from this helper, so a failed
    // write shows as a test failure but lets the test go on.
    void setValue(std::string_view name, const RegValue& value)
    {
        auto key = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE((*key)->set(name, value).ok());
    }

    // Gives nullopt when the key, the value or its string type is missing, so comparing the result
    // with a string also checks the type.
    std::optional<std::string> stored(std::string_view name)
    {
        auto key = registry->openKey(Hive::LocalMachine, settings::SchedulerKey, KeyAccess::Read);
        if (!key)
            return std::nullopt;
        auto v = (*key)->query(name);
        if (!v || v->type != RegType::String)
            return std::nullopt;
        return v->text;
    }

    // Declared before registry so the folder exists when the registry is opened in it, since
    // members are built in declaration order.
    test::TempDir dir;
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
};

// Entry 1 is the default update entry and entry 2 sets every field. Entry 7 has a path and a once
// date but its once flag stays false. All other entries keep their defaults.
ScheduleTable sampleTable()
{
    ScheduleTable t;
    t[1] = defaultUpdateEntry("Signatures Update");
    t[2].active = true;
    t[2].path = "/home/ann; /srv/share";
    t[2].dayFlags[2] = true;
    t[2].dayFlags[6] = true;
    t[2].hour = 9;
    t[2].minute = 30;
    t[2].once = true;
    t[2].onceDay = 24;
    t[2].onceMonth = 12;
    t[2].onceYear = 2026;
    t[2].onceHour = 18;
    t[2].onceMinute = 5;
    t[7].path = "/data"; // inactive, no days
    t[7].onceYear = 2027; // a date without its flag
    t[7].onceMonth = 1;
    t[7].onceDay = 2;
    return t;
}

} // namespace

TEST_F(ScheduleTableTest, TableRoundTripsThroughTheRegistryFormat)
{
    const ScheduleTable table = sampleTable();
    EXPECT_TRUE(saveScheduleTable(*registry, table).empty());

    EXPECT_EQ(stored("path2"), "/home/ann; /srv/share");
    // Worked value: the active '1', day flags "00100010" (flags 2 and 6), then "09" and "30".
    EXPECT_EQ(stored("flags2"), "1001000100930");
    EXPECT_EQ(stored("once2"), "1241220261805");
    EXPECT_EQ(stored("flags7"), "0000000000000");
    // The date of entry 7 is written although its once flag is '0': day "02", month "01", year
    // "2027", hour and minute zero.
    EXPECT_EQ(stored("once7"), "0020120270000");
    // Entries that were never set are written too, with an empty path and an all-zero once text.
    EXPECT_EQ(stored("path0"), "");
    EXPECT_EQ(stored("once9"), "0000000000000");

    // A plain load gives back the saved table exactly, once fields included.
    EXPECT_EQ(loadScheduleTable(*registry), table);

    // The service's load leaves the once fields alone.
    ScheduleTable withoutOnce = table;
    // Clears the once fields to their defaults, because a load with OnceFields::Skip must leave
    // them so even though once2 and once7 hold dates.
    for (auto& e : withoutOnce) {
        e.once = false;
        e.onceDay = e.onceMonth = e.onceYear = e.onceHour = e.onceMinute = 0;
    }
    EXPECT_EQ(loadScheduleTable(*registry, OnceFields::Skip), withoutOnce);
}

TEST_F(ScheduleTableTest, MissingKeyAndValuesGiveTheDefaults)
{
    // With no scheduler key at all, every entry keeps its defaults.
    EXPECT_EQ(loadScheduleTable(*registry), ScheduleTable {});

    // One entry half written, one with values of the wrong type, one with a short flags value.
    setValue("path3", RegValue::string("/only/a/path"));
    // Values of DWORD type where strings belong are ignored, so entry 4 stays fully default, its
    // path included.
    setValue("path4", RegValue::dword(7));
    setValue("flags4", RegValue::dword(1));
    setValue("once4", RegValue::dword(1));
    setValue("path5", RegValue::string("/short"));
    // The short "1001" sets active and day flag 2 and clears everything else, and the empty once5
    // gives no date.
    setValue("flags5", RegValue::string("1001"));
    setValue("once5", RegValue::string(""));

    ScheduleTable expected;
    expected[3].path = "/only/a/path";
    expected[5].path = "/short";
    expected[5].active = true;
    expected[5].dayFlags[2] = true;
    EXPECT_EQ(loadScheduleTable(*registry), expected);
}

TEST_F(ScheduleTableTest, FirstLoadWritesTheUpdateEntryOnce)
{
    // The registry starts empty, so the update entry is built from the given path text, saved, and
    // reported as saved.
    FirstLoad first = firstLoadScheduleTable(*registry, "Signaturen");
    EXPECT_TRUE(first.saveFailures.empty());
    EXPECT_TRUE(first.defaultsSaved);
    EXPECT_EQ(stored("path1"), "Signaturen");
    // Active, day flag 1 of flags 0 to 7, code 5, minute 12.
    EXPECT_EQ(stored("flags1"), "1010000000512");
    EXPECT_EQ(first.table[UpdateEntry], defaultUpdateEntry("Signaturen"));
    // The hour 5 matches the "05" that flags1 holds at positions 9 and 10.
    EXPECT_EQ(first.table[UpdateEntry].hour, 5);

    // Once written, the table is what the user made of it.
    ScheduleTable changed = first.table;
    changed[UpdateEntry].active = false;
    changed[UpdateEntry].hour = 8;
    ASSERT_TRUE(saveScheduleTable(*registry, changed).empty());
    // The second first load finds stored values, returns them unchanged and saves no defaults.
    FirstLoad again = firstLoadScheduleTable(*registry, "Signaturen");
    EXPECT_EQ(again.table, changed);
    EXPECT_FALSE(again.defaultsSaved);

    // A table with only a scan schedule has been written before as well.
    ScheduleTable scansOnly;
    scansOnly[FirstScanEntry].path = "/home";
    ASSERT_TRUE(saveScheduleTable(*registry, scansOnly).empty());
    // Only a scan entry is stored, yet the table still counts as written, so the update entry is
    // not added back.
    EXPECT_EQ(firstLoadScheduleTable(*registry, "Signaturen").table, scansOnly);
}

TEST_F(ScheduleTableTest, EachValueThatCannotBeWrittenIsReported)
{
    // The machine hive's folder would have to be made under a plain file.
    const std::string notAFolder = dir.write("plain-file", "x");
    // The folder under a plain file can never be made, so every write fails.
    auto broken = platform::openRegistry(platform::RegistryLocation::inFolder(notAFolder + "/registry"));
    std::vector<Error> failures = saveScheduleTable(*broken, sampleTable());
    // Ten entries times three values gives 30 failures. They come in entry order with path, flags
    // and once for each entry, which puts path0 first, flags0 second and once9 last.
    ASSERT_EQ(failures.size(), 30u);
    EXPECT_NE(failures[0].detail.find("path0"), std::string::npos) << failures[0].text();
    EXPECT_NE(failures[1].detail.find("flags0"), std::string::npos) << failures[1].text();
    EXPECT_NE(failures[29].detail.find("once9"), std::string::npos) << failures[29].text();

    // Nothing can be read, so defaults are tried. All 30 failures are reported and defaultsSaved
    // is still set, yet the returned table is the default one without the update entry.
    FirstLoad first = firstLoadScheduleTable(*broken, "Signatures Update");
    EXPECT_EQ(first.saveFailures.size(), 30u);
    EXPECT_TRUE(first.defaultsSaved);
    EXPECT_EQ(first.table, ScheduleTable {});
}

TEST_F(ScheduleTableTest, LastUpdateStamp)
{
    EXPECT_EQ(readLastUpdate(*registry), "");
    // Worked stamp: year, month, day, hour and minute as yyyymmddhhmm give "202602030405". The
    // seconds and the seventh field do not appear.
    LocalDateTime finished { 2026, 2, 3, 4, 5, 59, 2 };
    ASSERT_TRUE(writeLastUpdate(*registry, finished).ok());
    EXPECT_EQ(stored("lastupdate"), "202602030405");
    EXPECT_EQ(readLastUpdate(*registry), "202602030405");
    // A value of DWORD type reads as an empty stamp, whatever its number.
    setValue("lastupdate", RegValue::dword(202602030));
    EXPECT_EQ(readLastUpdate(*registry), "");
}

} // namespace vz::schedule
