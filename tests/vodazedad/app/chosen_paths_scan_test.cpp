// The scan form's scan in the main window: exactly the chosen paths, and chosen paths
// that arrive while a scan runs wait for it.
#include "tests/vodazedad/app/window_fixture.h"

#include "common/records/scan_log.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/main_window.h"
#include "vodazedad/app/scan_runner.h"

#include <QSignalSpy>
#include <QTest>

namespace vz::app {

namespace {

class ChosenPathsScanTest : public test_support::WindowFixture {};

std::vector<std::string> scanTasks(const std::string& appDir)
{
    std::vector<std::string> tasks;
    auto log = records::readScanLog(records::RecordLocation(appDir));
    if (log)
        for (const auto& e : *log)
            if (e.isScan())
                tasks.push_back(e.task);
    return tasks;
}

} // namespace

TEST_F(ChosenPathsScanTest, ScansExactlyThePathsAndQueuesThoseThatComeMeanwhile)
{
    vz::test::TempDir folder, other, later;
    folder.write("a.txt", "a");
    folder.write("sub/b.txt", "b");
    other.write("left out.txt", "not chosen");
    const std::string file = other.write("my file;1.txt", "chosen");
    later.write("c.txt", "c");

    MainWindow window(services, quarantineFiles);
    QSignalSpy finished(&window, &MainWindow::scanFinished);
    std::vector<long> handled;
    QObject::connect(&window, &MainWindow::scanFinished, [&] { handled.push_back(window.runner().lastOutcome().filesHandled); });
    window.scanChosenPaths({ folder.path(), file });
    EXPECT_EQ(window.currentScreen(), screen::Scanning);
    EXPECT_TRUE(window.busy());
    // A second "Scan with" while the first runs: kept, scanned once the first has ended.
    window.scanChosenPaths({ later.path() });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 120'000));

    EXPECT_EQ(scanTasks(appDir()), (std::vector<std::string> { folder.path() + "; " + file, later.path() }));
    // The folder's two files and the chosen file, never its neighbour; then the later one.
    EXPECT_EQ(handled, (std::vector<long> { 3, 1 }));
    EXPECT_EQ(window.currentScreen(), screen::Report);
    EXPECT_EQ(settings.LoadStatistics().scanCount, 2); // stored like a folder scan's
    std::vector<std::string> folders;
    for (const auto& s : windows.sent)
        if (s.code == service_command::ScanFolder && !s.payload.empty())
            folders.push_back(s.payload);
    EXPECT_EQ(folders, (std::vector<std::string> { folder.path(), file, later.path() }));
}

} // namespace vz::app
