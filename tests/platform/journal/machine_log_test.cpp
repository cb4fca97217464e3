// The machine's log on sockets of the test's own: the journal's native protocol, and
// syslog where no journal listens.
#include "platform/journal/machine_log.h"

#include "tests/support/datagram_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vz::platform {
namespace {

using Listener = test::DatagramListener;

SystemLogEntry detection()
{
    return { SystemLogEntry::Priority::Warning, "Eicar-Test-Signature found in /home/ann/a\nb: the open was refused",
        { { "path", "/home/ann/a\nb" }, { "virus", "Eicar-Test-Signature" }, { "action", "denied" }, { "user", "1000" } } };
}

TEST(MachineLog, TheJournalGetsTheFieldsAndALineEndInAValueStaysInItsField)
{
    test::TempDir dir;
    Listener journal(dir.file("journal"));
    ASSERT_TRUE(journal.bound);
    test::ScopedEnv socket("VODAZEDAD_JOURNAL_SOCKET", dir.file("journal"));
    MachineLog log("QelAVSrv");
    log.write(detection());
    auto got = journal.receive();
    ASSERT_TRUE(got);
    // Plain fields as NAME=value lines; a value with a line end in the binary form:
    // the name, its length as 64-bit little-endian, the bytes.
    EXPECT_NE(got->find("PRIORITY=4\n"), std::string::npos);
    EXPECT_NE(got->find("SYSLOG_IDENTIFIER=QelAVSrv\n"), std::string::npos);
    EXPECT_NE(got->find("VODAZEDAD_VIRUS=Eicar-Test-Signature\n"), std::string::npos);
    EXPECT_NE(got->find("VODAZEDAD_ACTION=denied\n"), std::string::npos);
    EXPECT_NE(got->find("VODAZEDAD_USER=1000\n"), std::string::npos);
    const std::string path = "/home/ann/a\nb";
    std::string binary = "VODAZEDAD_PATH\n";
    binary += static_cast<char>(path.size());
    binary += std::string(7, '\0');
    binary += path + "\n";
    EXPECT_NE(got->find(binary), std::string::npos);
    EXPECT_EQ(got->find("VODAZEDAD_PATH=/home"), std::string::npos) << "a line end would end the field";
}

TEST(MachineLog, WithoutAJournalSyslogGetsOnePrintableLine)
{
    test::TempDir dir;
    Listener syslog(dir.file("log"));
    ASSERT_TRUE(syslog.bound);
    test::ScopedEnv journal("VODAZEDAD_JOURNAL_SOCKET", dir.file("no-journal-here"));
    test::ScopedEnv socket("VODAZEDAD_SYSLOG_SOCKET", dir.file("log"));
    MachineLog log("QelAVSrv");
    log.write(detection());
    auto got = syslog.receive();
    ASSERT_TRUE(got);
    // Facility daemon (3), priority warning (4): 28.
    EXPECT_EQ(got->rfind("<28>QelAVSrv[" + std::to_string(::getpid()) + "]: Eicar-Test-Signature found in /home/ann/a\\nb", 0), 0u) << *got;
    EXPECT_NE(got->find(" VODAZEDAD_PATH=/home/ann/a\\nb "), std::string::npos) << *got;
    EXPECT_EQ(got->find('\n'), std::string::npos) << "one line";
    // Nobody listening anywhere: nothing is thrown, nothing waits.
    test::ScopedEnv none("VODAZEDAD_SYSLOG_SOCKET", dir.file("nobody"));
    MachineLog("QelAVSrv").write(detection());
}

} // namespace
} // namespace vz::platform
