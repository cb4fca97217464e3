/*
 * Drives the Preferences page over a settings store kept in a registry in a temporary folder. Test
 * doubles record which mail-protection programs are started, keep the update interval code in
 * memory and hold the clock still. Each test calls create first, which stores the missing defaults
 * and runs the program that matches the protection level. It then moves sliders, ticks boxes or
 * restores defaults, and checks both the stored options and the page's view.
 */
#include "vodazedad/shell/preferences_page.h"

#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"
#include "tests/vodazedad/shell/recording_service_window.h"
#include "tests/vodazedad/shell/schedule_fixture.h"

#include <gtest/gtest.h>

namespace vz {

namespace {

// Records each program and its working folder in call order and always reports success, so a test
// can tell which of the install or uninstall programs a level change ran.
struct RecordingLauncher final : ProgramLauncher {
    Result<void> startHidden(const std::string& program, const std::vector<std::string>&, const std::string& folder) override
    {
        started.push_back(program);
        folders.push_back(folder);
        return Success {};
    }
    std::vector<std::string> started;
    std::vector<std::string> folders;
};

// Keeps the interval code and the automatic-updates flag in memory. The code starts at 5, which
// the tests show as "once a day", and stores counts every write of either kind.
struct MemoryIntervalStore final : UpdateIntervalStore {
    int updateInterval() const override { return code; }
    void storeUpdateInterval(int c) override
    {
        code = c;
        ++stores;
    }
    void storeAutomaticUpdates(bool on, int c) override
    {
        active = on;
        code = c;
        ++stores;
    }
    bool active = true;
    int code = 5;
    int stores = 0;
};

class PreferencesPageTest : public ::testing::Test {
protected:
    int optionInt(std::string_view name, int def = -99) { return settings.profile().readInt(settings::Options, name, def); }

    test::TempDir dir;
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    test::RecordingUserInterface ui;
    SettingsStore settings { *registry, ui, "Vodazedad" };
    RecordingLauncher launcher;
    MailProtection mail { launcher, ui, "/opt/vodazedad/", "Vantrelo Vodazedad" };
    MemoryIntervalStore intervals;
    test::StoppedClock clock;
    bool visualEffects = false;
    PreferencesPage page { settings, mail, intervals, clock, visualEffects };
};

} // namespace

TEST_F(PreferencesPageTest, CreatingThePageStoresEveryMissingValueWithItsDefault)
{
    page.create();
    EXPECT_EQ(optionInt(settings::Level), 1);
    EXPECT_EQ(optionInt(settings::Action), 1);
    EXPECT_EQ(optionInt(settings::HeuristicLevel), 1);
    // create stores the interval once, keeping the starting code 5.
    EXPECT_EQ(intervals.stores, 1);
    EXPECT_EQ(intervals.code, 5);
    // Level 1 is not Maximum Protection, so create runs the uninstall program, started in the
    // install folder.
    ASSERT_EQ(launcher.started, std::vector<std::string> { "/opt/vodazedad/uninstallLSP" });
    EXPECT_EQ(launcher.folders[0], "/opt/vodazedad/");
    EXPECT_TRUE(ui.shown.empty());

    const auto& v = page.view();
    EXPECT_EQ(v.levelPosition, 1);
    EXPECT_EQ(v.levelName, "Recommended");
    EXPECT_EQ(v.levelDescription, "All files except email databases are scanned");
    EXPECT_EQ(v.updatePosition, 4);
    EXPECT_EQ(v.intervalText, "once a day");
    EXPECT_TRUE(v.intervalControlsEnabled);
    EXPECT_EQ(v.heuristicName, "High");
    EXPECT_TRUE(v.macroBoxesEnabled);
    EXPECT_TRUE(v.officeMacros);
    EXPECT_FALSE(v.removeAllMacros);
    EXPECT_TRUE(v.shellIntegration);
    EXPECT_FALSE(v.visualEffects); // 0 is the page's default
}

TEST_F(PreferencesPageTest, LeavingMaximumProtectionRemovesTheInterceptorAndWarnsOnce)
{
    ASSERT_TRUE(settings.profile().writeInt(settings::Options, settings::Level, 2).ok());
    page.create();
    // Level 2 is Maximum Protection, so create runs the install program instead, and no message is
    // shown.
    EXPECT_EQ(launcher.started.back(), "/opt/vodazedad/installLSP");
    EXPECT_EQ(page.view().levelName, "Maximum Protection");
    EXPECT_TRUE(ui.shown.empty());

    page.moveLevelSlider(1);
    EXPECT_EQ(launcher.started.back(), "/opt/vodazedad/uninstallLSP");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Please restart your mail client for the changes to take effect.");
    EXPECT_EQ(ui.shown[0].caption, "Vantrelo Vodazedad");
    EXPECT_EQ(ui.shown[0].icon, MessageIcon::Information);

    // Other sliders handle the level again (the remover runs again) without a warning;
    // moving between levels 0 and 1 never warns.
    page.moveHeuristicSlider(2);
    page.moveLevelSlider(2);
    // Four runs: install at create, then uninstall for the move to level 1, for the heuristic
    // slider and for position 2, which stores level 0. Only leaving level 2 brought the one
    // message.
    EXPECT_EQ(launcher.started.size(), 4u);
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(optionInt(settings::Level), 0);
    EXPECT_EQ(page.view().levelName, "High Speed");
}

TEST_F(PreferencesPageTest, SliderPositionsMapToTheirValues)
{
    page.create();
    struct HeuristicCase {
        int position, level;
        const char* name;
        bool macros;
    } heuristics[] = { { 0, 1, "High", true }, { 1, 2, "Medium", true }, { 2, 3, "Low", true }, { 3, 0, "Off", false } };
    for (const auto& c : heuristics) {
        page.moveHeuristicSlider(c.position);
        EXPECT_EQ(optionInt(settings::HeuristicLevel), c.level);
        EXPECT_EQ(page.view().heuristicName, c.name);
        EXPECT_EQ(page.view().macroBoxesEnabled, c.macros);
    }
    struct UpdateCase {
        int position, code;
        const char* text;
    } updates[] = { { 1, 8, "once a week" }, { 4, 5, "once a day" }, { 8, 1, "every hour" }, { 9, 0, "Never check for Updates" } };
    for (const auto& c : updates) {
        page.moveUpdateSlider(c.position);
        EXPECT_EQ(intervals.code, c.code);
        EXPECT_EQ(page.view().intervalText, c.text);
    }
}

TEST_F(PreferencesPageTest, RestoreDefaultsPerGroup)
{
    page.create();
    page.chooseAction(2);
    page.moveLevelSlider(0);
    page.moveUpdateSlider(9);
    page.moveHeuristicSlider(3);
    page.setOfficeMacros(false);
    page.setRemoveAllMacros(true);
    page.setShellIntegration(false);
    // Shell integration reads back as the character '0' or '1', not as a number.
    EXPECT_EQ(settings.ReadShellIntegration(), '0');

    // Each restore is checked right after its call, against the defaults: action and level 1, code
    // 5, heuristic level 1 with office macros on and all-macros off, and shell integration '1'.
    page.restoreScanDefaults();
    EXPECT_EQ(optionInt(settings::Action), 1);
    EXPECT_EQ(page.view().action, 1);
    EXPECT_EQ(optionInt(settings::Level), 1);
    page.restoreUpdateDefaults();
    EXPECT_EQ(intervals.code, 5);
    page.restoreHeuristicDefaults();
    EXPECT_EQ(optionInt(settings::HeuristicLevel), 1);
    EXPECT_EQ(optionInt(settings::HeuristicMacros), 1);
    EXPECT_EQ(optionInt(settings::HeuristicAllMacros), 0);
    page.restoreOtherDefaults();
    EXPECT_EQ(settings.ReadShellIntegration(), '1');
    EXPECT_TRUE(page.view().shellIntegration);
}

TEST_F(PreferencesPageTest, CheckBoxesWriteAtOnce)
{
    page.create();
    page.setShowInfoReports(true);
    EXPECT_EQ(optionInt(settings::ShowInfoReports), 1);
    page.setVisualEffects(true);
    // The page sets the bool it holds by reference as well as the stored option, so the owner of
    // that bool sees the change at once.
    EXPECT_TRUE(visualEffects);
    EXPECT_EQ(optionInt(settings::VisualEffects), 1);
    page.setVisualEffects(false);
    EXPECT_FALSE(visualEffects);
    EXPECT_EQ(optionInt(settings::VisualEffects), 0);
}

TEST_F(PreferencesPageTest, AutomaticUpdatesSwitch)
{
    ASSERT_TRUE(settings.profile().writeInt(settings::Options, settings::AutoUpdate, 0).ok());
    page.create();
    EXPECT_FALSE(page.view().intervalControlsEnabled);

    intervals.code = 0;
    // The free function flips AutoUpdate in the profile and passes the new state and a code to
    // storeAutomaticUpdates. Switching on from code 0 stores 5, switching off keeps the code, and
    // switching on again keeps a code other than 0, here 2.
    switchAutomaticUpdates(settings.profile(), intervals);
    EXPECT_EQ(optionInt(settings::AutoUpdate), 1);
    EXPECT_EQ(intervals.code, 5); // switched on while "never": once a day
    EXPECT_TRUE(intervals.active);
    switchAutomaticUpdates(settings.profile(), intervals);
    EXPECT_EQ(optionInt(settings::AutoUpdate), 0);
    EXPECT_EQ(intervals.code, 5);
    EXPECT_FALSE(intervals.active);
    intervals.code = 2;
    switchAutomaticUpdates(settings.profile(), intervals);
    EXPECT_EQ(intervals.code, 2);
}

TEST_F(PreferencesPageTest, TheUpdateLocationIsTheAdministratorsToChange)
{
    // Gives nullopt when the machine key or its UpdateSource value is missing, so a removed value
    // is told apart from an empty one.
    auto machineValue = [&]() -> std::optional<std::string> {
        auto key = registry->openKey(Hive::LocalMachine, settings::MachineKey, KeyAccess::Read);
        if (!key)
            return std::nullopt;
        auto value = (*key)->query(settings::UpdateSource);
        return value ? std::optional(value->text) : std::nullopt;
    };
    page.create();
    EXPECT_FALSE(page.view().updateSourceEditable) << "no one is an administrator until told";
    EXPECT_EQ(page.view().updateSource, "");
    // With no machine or user location set, this folder is shown as the default.
    EXPECT_EQ(page.view().updateSourceDefault, "/var/lib/clamav");
    EXPECT_FALSE(page.setUpdateSource("https://updates.example.org/vz"));
    EXPECT_EQ(machineValue(), std::nullopt);

    page.setAdministrator(true);
    EXPECT_TRUE(page.view().updateSourceEditable);
    struct Step {
        const char* typed;
        std::optional<std::string> stored;
    };
    // Each typed text is stored at once with its surrounding blanks trimmed. Text that is empty or
    // only blanks removes the value, and the view then shows an empty location.
    const Step steps[] = {
        { "h", "h" },
        { "https://updates.example.org/vz ", "https://updates.example.org/vz" },
        { "  /srv/signatures", "/srv/signatures" },
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(page.setUpdateSource(step.typed)) << step.typed;
        EXPECT_EQ(machineValue(), step.stored) << step.typed;
        EXPECT_EQ(page.view().updateSource, step.stored.value_or("")) << step.typed;
    }
    // Without the machine's value the user's own location applies, and is shown so.
    ASSERT_TRUE(settings.profile().writeString(settings::Settings, settings::SigPath, "https://own.example.org/vz"));
    page.readUpdateGroup();
    // With the machine value absent, the default shown follows the user's own SigPath.
    EXPECT_EQ(page.view().updateSourceDefault, "https://own.example.org/vz");

    // A machine hive this program may not write: the failure comes back, nothing changes.
    test::WriteRefusingRegistry readOnly(*registry);
    // The wrapper refuses writes, so setUpdateSource returns false even for an administrator, and
    // the machine value stays absent.
    SettingsStore refused { readOnly, ui, "Vodazedad" };
    PreferencesPage refusedPage { refused, mail, intervals, clock, visualEffects };
    refusedPage.setAdministrator(true);
    EXPECT_FALSE(refusedPage.setUpdateSource("/srv/other"));
    EXPECT_EQ(machineValue(), std::nullopt);
}

} // namespace vz
