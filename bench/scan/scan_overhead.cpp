// Measures what the scan job costs beyond its two unavoidable parts: the walk of the
// tree and one engine test per file. Prints the three times and the ratio
//   job / (walk + tests)
// which the job's counting pass, records and progress must keep under 1.10.
//
//   scan_overhead INSTALLATION_FOLDER TREE [ROUNDS]
#include "common/date_time.h"
#include "common/engine/engine_records.h"
#include "common/files.h"
#include "common/folder.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/registry/sqlite_registry.h"
#include "vodazedad/scan/engine_file_tester.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/scan/folder_walker.h"
#include "vodazedad/scan/scan_job.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace vz;

namespace {

// A screen that draws nothing, so the job's time holds no drawing. It holds a reference to main's
// state pointer, which is filled in only after the job exists.
class QuietScreen final : public scan::ScanScreen {
public:
    // Takes the pointer by reference because the job needs the screen before its state can be
    // known.
    explicit QuietScreen(const scan::ScanJobState*& state) : m_state(state) {}
    void setScanning(bool) override { }
    void setStatusLine(const std::string&) override { }
    void setTargetsBar(std::uint32_t, std::uint32_t) override { }
    void setFilesBar(std::uint32_t, std::uint32_t) override { }
    void showPanels(const scan::ProgressPanel&, const scan::ProgressPanel&) override { }
    void setMarker(std::optional<scan::AnimationMarker>) override { }
    void dispatchMessages() override { }
    // As the command-line scanner does: the pause ends once the worker is done.
    void pause(std::uint32_t ms) override
    {
        // Waits in 2 ms steps only while a worker is active, and returns at once while the state
        // is still null. For example, pause(100) with a worker ending after 10 ms returns after
        // about 10 ms.
        for (std::uint32_t waited = 0; waited < ms && m_state && m_state->activeWorkers.load() > 0; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::optional<std::string> browseForFolder(const std::string&) override { return std::nullopt; }
    void openReport(const std::string&) override { }
    void showHomeScreen() override { }

private:
    const scan::ScanJobState*& m_state;
};

// Answers every message box with Ok without showing it.
class SilentUi final : public UserInterface {
public:
    MessageAnswer messageBox(std::string_view, std::string_view, MessageIcon, MessageButtons) override { return MessageAnswer::Ok; }
};

// No other window receives anything: a send yields no reply and a post reports failure.
class NoWindows final : public WindowChannel {
public:
    std::optional<std::uint32_t> sendCopyData(std::string_view, const std::vector<std::uint8_t>&) override { return std::nullopt; }
    bool postCommand(std::string_view, std::uint32_t) override { return false; }
};

// Seconds of steady time since the given point.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INSTALLATION_FOLDER TREE [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::string app = argv[1];
    // Keeps the installation folder with one trailing slash.
    if (app.back() != '/')
        app += '/';
    std::string tree = argv[2];
    // Three rounds by default. Each measurement keeps its shortest time over all rounds.
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    SilentUi ui;
    platform::DynamicLibraryLoader loader;
    // A fresh engine for each measurement: the engine remembers content it found clean,
    // and one measurement must not warm the next.
    auto freshEngine = [&]() {
        // Each call starts a new session, and a start failure ends the whole program with 2.
        auto session = std::make_unique<scan::EngineSession>(loader, ui, app);
        if (session->start(scan::ShowMessage::No) != 0) {
            std::fprintf(stderr, "the engine of %s did not start\n", app.c_str());
            std::exit(2);
        }
        return session;
    };
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    Profile profile(*registry);
    // The same options from the profile drive both the bare tests and the job, so the two do equal
    // work per file.
    auto options = scan::jobOptions(profile);

    // The minima start at 1e9 so the first round replaces them. With zero rounds they stay there,
    // and the ratio prints 0.5.
    double bestWalk = 1e9, bestTests = 1e9, bestJob = 1e9;
    long files = 0;
    for (int round = 0; round < rounds; ++round) {
        // The walk alone, gathering the files.
        std::atomic<bool> abort { false };
        std::vector<std::string> list;
        auto t0 = std::chrono::steady_clock::now();
        auto treeFolder = files::Folder::open(tree);
        if (!treeFolder) {
            std::fprintf(stderr, "%s\n", treeFolder.error().text().c_str());
            return 2;
        }
        // Collects every file path the walker reports. Walk errors are dropped, and abort is never
        // set.
        scan::FolderWalker(abort, std::nullopt).walk(std::make_shared<const files::Folder>(std::move(*treeFolder)), tree,
            [&](const std::shared_ptr<const files::Folder>&, const std::string&, const std::string& p, bool) { list.push_back(p); },
            [](const std::string&, const Error&) {});
        bestWalk = std::min(bestWalk, seconds(t0));
        // The file count printed is that of the last round's walk.
        files = static_cast<long>(list.size());

        // One engine test per file.
        auto testSession = freshEngine();
        scan::EngineFileTester tester(*testSession->engine());
        t0 = std::chrono::steady_clock::now();
        for (const auto& p : list) {
            // Records are made as the job would make them; a file with no record is not tested.
            auto record = engine::makeFileTestRecord(p, options.options, options.tempFileName);
            if (record)
                tester.testFile(*record);
        }
        bestTests = std::min(bestTests, seconds(t0));

        // The whole job, with its records in a scratch installation folder.
        std::string scratch = "/tmp/vz-bench-app-" + std::to_string(::getpid());
        // The folders may remain from an earlier round whose removal failed, so their creation
        // errors are ignored.
        ignoreError(files::makeFolder(scratch), "left from an earlier round");
        ignoreError(files::makeFolder(scratch + "/Reports"), "left from an earlier round");
        ignoreError(files::makeFolder(scratch + "/Quarantine"), "left from an earlier round");
        auto jobSession = freshEngine();
        scan::EngineFileTester jobTester(*jobSession->engine());
        // Stays null until the job exists, so any pause before then returns at once.
        const scan::ScanJobState* state = nullptr;
        QuietScreen screen(state);
        NoWindows windows;
        SystemClock clock;
        scan::ScanJob job(scan::ScanJobContext { scratch + "/", profile, jobTester, screen, ui, windows, clock, {},
            scan::ProtectedFiles("/usr", {}), "bench", 3, nullptr, {} });
        // From here on, pause can see the job's worker count and end early.
        state = &job.state();
        ScanStatistics totals;
        t0 = std::chrono::steady_clock::now();
        job.run(std::vector<std::string> { tree }, 6, totals);
        bestJob = std::min(bestJob, seconds(t0));
        // Removes the scratch records each round through the shell, with the path in single
        // quotes.
        if (std::system(("rm -rf '" + scratch + "'").c_str()) != 0)
            std::fprintf(stderr, "the scratch records %s were not removed\n", scratch.c_str());
    }
    // The ratio divides best times that may come from different rounds.
    std::printf("files %ld\nwalk %.3f s\nengine tests %.3f s\nscan job %.3f s\nratio job/(walk+tests) %.3f\n", files, bestWalk,
        bestTests, bestJob, bestJob / (bestWalk + bestTests));
    return 0;
}
