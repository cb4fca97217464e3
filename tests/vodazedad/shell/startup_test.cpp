/*
 * Tests runStartup against a recorder that notes each startup step as it is called and gives
 * chosen answers. The tests fix the order of the steps, which steps a command line skips, where an
 * engine failure or an info-channel answer of -1 ends the run, and how a second start hands its
 * command line to the running window. When that window cannot be reached, the second start does
 * all the work itself.
 */
#include "vodazedad/shell/startup.h"

#include <gtest/gtest.h>

namespace vz {

namespace {

// Writes down every step in order, with chosen answers.
struct RecordingSteps final : StartupSteps {
    // The comma operator records the step and then returns window. Zero means no running instance
    // was found, and the tests set 77 to get a hand-over.
    std::uint32_t runningWindow() override { return say("instance"), window; }
    bool handOver(std::uint32_t w, const std::string& line, std::optional<std::uint32_t> command) override
    {
        // Records "handover WINDOW LINE COMMAND"; an empty line leaves two spaces, and no command
        // number writes "none".
        say("handover " + std::to_string(w) + " " + line + " " + (command ? std::to_string(*command) : "none"));
        return handOverReaches;
    }
    void writeInfoChannelValues() override { say("inet values"); }
    void loadOptions() override { say("options"); }
    void loadSkin() override { say("skin"); }
    void startLanguage() override { say("language"); }
    void showSplash() override { say("splash"); }
    bool startEngine() override { return say("engine"), engineStarts; }
    int runInfoChannel() override { return say("info channel"), infoAnswer; }
    void writeStartupRecord() override { say("startup record"); }
    void loadSchedules() override { say("schedules"); }
    void runMainWindow() override { say("main window"); }
    void clearWindowHandle() override { say("clear handle"); }

    void say(std::string step) { steps.push_back(std::move(step)); }
    std::vector<std::string> steps;
    std::uint32_t window = 0;
    bool handOverReaches = true;
    bool engineStarts = true;
    int infoAnswer = 0;
};

using Steps = std::vector<std::string>;
// The loading steps that every run which is not handed over begins with.
const Steps Loading = { "instance", "inet values", "options", "skin", "language" };

// Appends b to a copy of a, so that expected step lists can share the Loading prefix.
Steps join(Steps a, const Steps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Startup, StepsRunInTheirOrder)
{
    RecordingSteps s;
    // An empty command line runs every step, and the run ends Closed after the window handle is
    // cleared.
    EXPECT_EQ(runStartup(s, ""), StartOutcome::Closed);
    EXPECT_EQ(s.steps, join(Loading, { "splash", "engine", "info channel", "startup record", "schedules", "main window", "clear handle" }));
}

TEST(Startup, SignatureUpdateShowsNoSplash)
{
    RecordingSteps s;
    // "-sigupdate" skips only the splash; every other step still runs.
    EXPECT_EQ(runStartup(s, "-sigupdate"), StartOutcome::Closed);
    EXPECT_EQ(s.steps, join(Loading, { "engine", "info channel", "startup record", "schedules", "main window", "clear handle" }));
}

TEST(Startup, EngineFailureStillRunsTheInfoChannelThenEnds)
{
    RecordingSteps s;
    s.engineStarts = false;
    // When the engine fails, the info channel still runs, then startup stops before the startup
    // record.
    EXPECT_EQ(runStartup(s, ""), StartOutcome::EngineFailed);
    EXPECT_EQ(s.steps, join(Loading, { "splash", "engine", "info channel" }));
}

TEST(Startup, InfoChannelMinusOneEndsAtOnce)
{
    RecordingSteps s;
    s.infoAnswer = -1;
    // An info-channel answer of -1 ends the run right after that step.
    EXPECT_EQ(runStartup(s, ""), StartOutcome::EndedByInfoChannel);
    EXPECT_EQ(s.steps, join(Loading, { "splash", "engine", "info channel" }));
}

TEST(Startup, SecondStartHandsOverAndEnds)
{
    struct Case {
        const char* line;
        const char* handOver;
    };
    // The expected command numbers are 6019 for "-startschedule…", 6020 for "-scheduler" and 6021
    // for "-sigupdate". Other lines hand over with no command.
    const Case cases[] = {
        { "", "handover 77  none" },
        { "-h", "handover 77 -h none" },
        { "-startschedule/data", "handover 77 -startschedule/data 6019" },
        { "-scheduler", "handover 77 -scheduler 6020" },
        { "-sigupdate", "handover 77 -sigupdate 6021" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingSteps s;
        s.window = 77;
        EXPECT_EQ(runStartup(s, c.line), StartOutcome::HandedOver);
        EXPECT_EQ(s.steps, (Steps { "instance", c.handOver }));
    }
}

TEST(Startup, HandOverThatReachesNoWindowDoesItsOwnWork)
{
    // The window went between the probe and the hand-over: nothing was handed over.
    RecordingSteps s;
    s.window = 77;
    s.handOverReaches = false;
    // The hand-over fails, so the run goes on through the whole startup and ends Closed.
    EXPECT_EQ(runStartup(s, "-startschedule/data"), StartOutcome::Closed);
    EXPECT_EQ(s.steps,
        join({ "instance", "handover 77 -startschedule/data 6019", "inet values", "options", "skin", "language" },
            { "splash", "engine", "info channel", "startup record", "schedules", "main window", "clear handle" }));
}

} // namespace vz
