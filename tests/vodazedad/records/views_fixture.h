/*
 * Builds a throwaway installation, a registry in its own temporary folder, a profile on that
 * registry and a LogsScreen over the installation's location and the profile. The helpers make
 * scan log entries, with or without a report file on disk, and startup entries, and append them to
 * the installation's scan log, so a test can fill the log before reading it through logs. Members
 * are built in declaration order: the registry before the profile that holds it, and both before
 * the screen.
 */
#pragma once

#include "common/records/infection_log.h"
#include "common/records/quarantine_index.h"
#include "common/records/scan_log.h"
#include "common/settings/profile.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/common/records/record_fixture.h"
#include "vodazedad/records/logs_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vz::records::test {

// An installation with its Reports/ and Quarantine/ folders, a user profile of its own
// and the logs screen over both.
struct Screens {
    // Stores the ShowInfoReports setting in the Options section of the test profile; a failed
    // write fails the test.
    void setShowInfoReports(int value)
    {
        ASSERT_TRUE(profile.writeInt(settings::Options, settings::ShowInfoReports, value).ok());
    }

    // A scan entry whose report file exists.
    ScanLogEntry scanWithReport(int minute, std::string task, int resultCode = 6 * 16)
    {
        // The sample time with only its minute replaced, so entries in one test differ by minute
        // and their report names differ too.
        LocalDateTime start = sampleTime();
        start.minute = minute;
        auto report = createScanReport(inst.location, start);
        EXPECT_TRUE(report.ok());
        ScanLogEntry e = scan(minute, std::move(task), resultCode);
        // Points the entry at the report just created, or at an empty path if creating it failed.
        e.reportPath = report.valueOr("");
        return e;
    }

    // A scan entry naming a report that was never written.
    ScanLogEntry scan(int minute, std::string task, int resultCode = 6 * 16, long warnings = 0, long infections = 0)
    {
        LocalDateTime start = sampleTime();
        start.minute = minute;
        ScanLogEntry e;
        // The path a report for this start would have; no file is created there.
        e.reportPath = inst.location.reportPath(start);
        e.dateTime = stamps::recordDateTime(start);
        e.resultCode = resultCode;
        e.task = std::move(task);
        e.duration = "00:03";
        e.warnings = warnings;
        e.infections = infections;
        return e;
    }

    static ScanLogEntry startup(int minute)
    {
        LocalDateTime when = sampleTime();
        when.minute = minute;
        return startupEntry(when);
    }

    void append(const ScanLogEntry& e) { ASSERT_TRUE(appendScanLogEntry(inst.location, e).ok()); }

    Installation inst;
    vz::test::TempDir registryFolder;
    // A folder apart from the installation's, so settings written in a test do not land in the
    // installation's folders.
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(registryFolder.path()));
    Profile profile { *registry };
    LogsScreen logs { inst.location, profile };
};

} // namespace vz::records::test
