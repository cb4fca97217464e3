#pragma once

#include "vodazedad/shell/command_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

// The steps of the windowed program's start, each done by the program (or a test).
class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    // The handle at offset 0 of the instance section when it is still a window; 0 for
    // none or a stale handle of an instance that is gone.
    virtual std::uint32_t runningWindow() = 0;
    // A second start: copy the command line into the section, bring the window to the
    // front and send it the command (none without a switch). False when the window could
    // not be reached after all: this start then does its own work.
    virtual bool handOver(std::uint32_t window, const std::string& commandLine, std::optional<std::uint32_t> command) = 0;

    virtual void writeInfoChannelValues() = 0;
    virtual void loadOptions() = 0;
    virtual void loadSkin() = 0;
    virtual void startLanguage() = 0; // and the help-file path, and the texts of the schedules
    virtual void showSplash() = 0;    // modal: 2000 ms or a click
    virtual bool startEngine() = 0;   // shows its own message on failure
    virtual int runInfoChannel() = 0; // -1 ends the program
    virtual void writeStartupRecord() = 0;
    virtual void loadSchedules() = 0;
    virtual void runMainWindow() = 0; // until it closes
    virtual void clearWindowHandle() = 0;
};

enum class StartOutcome {
    HandedOver,         // a second start: the running instance has the command line
    EndedByInfoChannel, // the information channel answered -1
    EngineFailed,       // no main window
    Closed,             // the main window ran and closed
};

// The start in its fixed order: instance, information channel values, options, skin,
// language, splash (none for "-sigupdate"), engine, information channel, then with an
// engine the start-up record, the schedules and the main window.
StartOutcome runStartup(StartupSteps& steps, std::string_view commandLine);

} // namespace vz
