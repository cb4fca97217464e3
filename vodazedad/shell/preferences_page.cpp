/*
 * Backs the Preferences page. create() reads each setting into the view, and every control change
 * writes its setting at once and refreshes the view. handleSliders() is the common path of the
 * three sliders: it stores the level, action, update interval and heuristic level, applies mail
 * protection and refreshes their texts. The update group also reads the machine's update source
 * and the next update time. Restore-default calls reuse the same setters, so defaults are stored
 * the same way as user choices.
 */
#include "vodazedad/shell/preferences_page.h"

#include "common/lang/local_text.h"
#include "common/result.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "common/text.h"
#include "vodazedad/shell/next_update.h"

#include <algorithm>
#include <cerrno>

namespace vz {

namespace {

// Settings are written the moment a control changes; a hive that refuses writes was
// already reported when the program opened it, and the control keeps showing the
// value chosen.
constexpr const char* SettingWrittenOnChange = "a refused write was reported when the settings were opened";

// This is the interval code chosen when restoring defaults, or when turning updates on with no
// interval.
constexpr int OnceADay = 5;

struct TextPair {
    const char* nameKey;
    const char* name;
    const char* descriptionKey;
    const char* description;
};

// Indexed by the stored scan level 0 to 2; each entry pairs a translation key with its fallback
// text.
constexpr TextPair LevelTexts[] = {
    { "speed0", "High Speed", "level0", "To reduce scan time, archives and email databases are not scanned" },
    { "speed1", "Recommended", "level1", "All files except email databases are scanned" },
    { "speed2", "Maximum Protection", "level2", "All files, system memory and email databases are scanned" },
};

// Indexed by heuristic level 0 to 3, not by slider position.
constexpr TextPair HeuristicTexts[] = {
    { "hlevel0", "Off", "heuristic0", "No Heuristic scanning" },
    { "hlevel1", "High", "heuristichigh", "High level heuristics" },
    { "hlevel2", "Medium", "heuristicmedium", "Medium level heuristics" },
    { "hlevel3", "Low", "heuristiclow", "Low level heuristics" },
};

// Heuristic slider positions top to bottom.
constexpr int HeuristicByPosition[] = { 1, 2, 3, 0 };

} // namespace

int PreferencesPage::heuristicForPosition(int position)
{
    // Out-of-range positions are pinned, so position 7 reads as 3 and gives level 0 (Off).
    return HeuristicByPosition[std::clamp(position, 0, 3)];
}

int PreferencesPage::positionForHeuristic(int level)
{
    // An unknown level maps to position 0, which is level 1 (High).
    for (int p = 0; p < 4; ++p) {
        if (HeuristicByPosition[p] == level)
            return p;
    }
    return 0;
}

PreferencesPage::PreferencesPage(SettingsStore& settings, MailProtection& mail, UpdateIntervalStore& intervals,
    const Clock& clock, bool& visualEffects)
    : m_settings(settings)
    , m_mail(mail)
    , m_intervals(intervals)
    , m_clock(clock)
    , m_visualEffects(visualEffects)
{
}

void PreferencesPage::create()
{
    Profile& p = m_settings.profile();
    using namespace settings;
    // Stored values are clamped before they become positions, so a stored level of 9 is taken as
    // 2.
    m_view.levelPosition = positionForLevel(std::clamp(p.readInt(Options, Level, DefaultLevel), 0, 2));
    m_view.action = p.readInt(Options, Action, DefaultAction);
    // Interval codes outside 0 to 8 are pinned the same way before the position is chosen.
    m_view.updatePosition = positionForInterval(std::clamp(m_intervals.updateInterval(), 0, 8));
    m_view.heuristicPosition = positionForHeuristic(p.readInt(Options, HeuristicLevel, DefaultHeuristicLevel));
    m_view.officeMacros = p.readInt(Options, HeuristicMacros, DefaultHeuristicMacros) != 0;
    m_view.removeAllMacros = p.readInt(Options, HeuristicAllMacros, DefaultHeuristicAllMacros) != 0;
    m_view.shellIntegration = SettingsStore::shellIntegrationOn(m_settings.ReadShellIntegration());
    m_view.showInfoReports = p.readInt(Options, ShowInfoReports, DefaultShowInfoReports) != 0;
    m_view.visualEffects = p.readInt(Options, VisualEffects, DefaultVisualEffectsOnPreferences) != 0;
    // The shared visual effects flag follows the stored value at once.
    m_visualEffects = m_view.visualEffects;
    // Runs the slider path once so the texts are shown. It also writes back the values just read,
    // clamped ones included.
    handleSliders();
}

void PreferencesPage::handleSliders()
{
    Profile& p = m_settings.profile();
    using namespace settings;

    int level = levelForPosition(m_view.levelPosition);
    ignoreError(p.writeInt(Options, Level, level), SettingWrittenOnChange);
    ignoreError(p.writeInt(Options, Action, m_view.action), SettingWrittenOnChange);
    m_view.levelName = LocalText(LevelTexts[level].nameKey, LevelTexts[level].name);
    m_view.levelDescription = LocalText(LevelTexts[level].descriptionKey, LevelTexts[level].description);
    // Mail protection is reapplied on every slider change, not only when the level moves.
    m_mail.ApplyMailProtection(level);

    int interval = intervalForPosition(m_view.updatePosition);
    m_intervals.storeUpdateInterval(interval);
    showUpdateGroup(interval);

    int heuristic = heuristicForPosition(m_view.heuristicPosition);
    ignoreError(p.writeInt(Options, HeuristicLevel, heuristic), SettingWrittenOnChange);
    showSliderEnds();
    m_view.heuristicName = LocalText(HeuristicTexts[heuristic].nameKey, HeuristicTexts[heuristic].name);
    m_view.heuristicDescription = LocalText(HeuristicTexts[heuristic].descriptionKey, HeuristicTexts[heuristic].description);
    // The macro boxes are enabled only when heuristics are on, that is, at any level other than 0.
    m_view.macroBoxesEnabled = heuristic != 0;
}

void PreferencesPage::showSliderEnds()
{
    // These are the labels at each slider's ends; the heuristic slider has High at the top and Off
    // at the bottom, matching HeuristicByPosition.
    m_view.levelEnds = { LocalText("levelthorough", "Thorough"), LocalText("levelfast", "Fast") };
    m_view.updateEnds = { LocalText("updweekly", "Weekly"), LocalText("never", "Never") };
    m_view.heuristicEnds = { LocalText(HeuristicTexts[1].nameKey, HeuristicTexts[1].name),
        LocalText(HeuristicTexts[0].nameKey, HeuristicTexts[0].name) };
}

void PreferencesPage::moveLevelSlider(int position)
{
    m_view.levelPosition = std::clamp(position, 0, 2);
    handleSliders();
}

void PreferencesPage::chooseAction(int action)
{
    m_view.action = action;
    ignoreError(m_settings.profile().writeInt(settings::Options, settings::Action, action), SettingWrittenOnChange);
}

void PreferencesPage::moveUpdateSlider(int position)
{
    // Update positions run from 1 to 9, unlike the level slider's 0 to 2.
    m_view.updatePosition = std::clamp(position, 1, 9);
    handleSliders();
}

void PreferencesPage::switchAutomaticUpdates()
{
    // After the shared switch stores the new state, the view rereads the interval, which may now
    // be OnceADay.
    vz::switchAutomaticUpdates(m_settings.profile(), m_intervals);
    int code = std::clamp(m_intervals.updateInterval(), 0, 8);
    m_view.updatePosition = positionForInterval(code);
    showUpdateGroup(code);
}

void PreferencesPage::readUpdateGroup()
{
    int code = std::clamp(m_intervals.updateInterval(), 0, 8);
    m_view.updatePosition = positionForInterval(code);
    showUpdateGroup(code);
}

void PreferencesPage::setAdministrator(bool administrator)
{
    m_administrator = administrator;
    m_view.updateSourceEditable = administrator;
}

Result<void> PreferencesPage::setUpdateSource(std::string_view location)
{
    // Without administrator rights, nothing is written and a permission error naming UpdateSource
    // is returned.
    if (!m_administrator)
        return Error::fromErrno("set the update location", EACCES, std::string(settings::UpdateSource));
    Registry& registry = m_settings.profile().registry();
    const Result<void> written = schedule::writeMachineUpdateSource(registry, text::trim(location));
    // The view rereads the machine value whether or not the write succeeded, so it shows what is
    // actually stored.
    m_view.updateSource = schedule::machineUpdateSource(registry);
    return written;
}

void PreferencesPage::showUpdateGroup(int code)
{
    m_view.intervalText = updateIntervalText(code);
    m_view.updateDescription = LocalText("sigupddescription",
        "Specify how often you want to automatically check for signature updates");
    // Only a stored 1 counts as on, and the interval controls follow that.
    m_view.automaticUpdates
        = m_settings.profile().readInt(settings::Options, settings::AutoUpdate, settings::DefaultAutoUpdate) == 1;
    m_view.intervalControlsEnabled = m_view.automaticUpdates;
    m_view.updateSource = schedule::machineUpdateSource(m_settings.profile().registry());
    // What applies without the machine's value: the user's location, else the
    // distribution's folder.
    const std::string own = m_settings.profile().readString(settings::Settings, settings::SigPath, "");
    m_view.updateSourceDefault = own.empty() ? std::string(settings::DefaultUpdateSource) : own;
    showNextUpdate();
}

void PreferencesPage::showNextUpdate()
{
    m_view.nextUpdate = nextAutomaticUpdate(m_settings.profile().registry(), m_clock.now());
    // The placeholder text is cleared when a time exists and set otherwise.
    m_view.noNextUpdate = m_view.nextUpdate ? std::string {} : LocalText("nonextupdate", "none, automatic updates are off");
}

void PreferencesPage::moveHeuristicSlider(int position)
{
    m_view.heuristicPosition = std::clamp(position, 0, 3);
    handleSliders();
}

void PreferencesPage::setOfficeMacros(bool on)
{
    m_view.officeMacros = on;
    ignoreError(m_settings.profile().writeInt(settings::Options, settings::HeuristicMacros, on ? 1 : 0), SettingWrittenOnChange);
}

void PreferencesPage::setRemoveAllMacros(bool on)
{
    m_view.removeAllMacros = on;
    ignoreError(m_settings.profile().writeInt(settings::Options, settings::HeuristicAllMacros, on ? 1 : 0), SettingWrittenOnChange);
}

void PreferencesPage::setShellIntegration(bool on)
{
    // Unlike the other switches, the view changes only when the write succeeds.
    if (m_settings.WriteShellIntegration(on ? "1" : "0"))
        m_view.shellIntegration = on;
}

void PreferencesPage::setShowInfoReports(bool on)
{
    m_view.showInfoReports = on;
    ignoreError(m_settings.profile().writeInt(settings::Options, settings::ShowInfoReports, on ? 1 : 0), SettingWrittenOnChange);
}

void PreferencesPage::setVisualEffects(bool on)
{
    m_view.visualEffects = on;
    m_visualEffects = on;
    ignoreError(m_settings.profile().writeInt(settings::Options, settings::VisualEffects, on ? 1 : 0), SettingWrittenOnChange);
}

void PreferencesPage::restoreScanDefaults()
{
    // The action is set first, then the level slider moves, and its handleSliders pass writes both
    // again.
    chooseAction(settings::DefaultAction);
    moveLevelSlider(positionForLevel(settings::DefaultLevel));
}

void PreferencesPage::restoreUpdateDefaults()
{
    // Moving to the once-a-day position stores the interval through handleSliders.
    moveUpdateSlider(positionForInterval(OnceADay));
}

void PreferencesPage::restoreHeuristicDefaults()
{
    // The position is set directly, so handleSliders at the end writes the default heuristic level
    // only once.
    m_view.heuristicPosition = positionForHeuristic(settings::DefaultHeuristicLevel);
    setOfficeMacros(settings::DefaultHeuristicMacros != 0);
    setRemoveAllMacros(settings::DefaultHeuristicAllMacros != 0);
    handleSliders();
}

void PreferencesPage::restoreOtherDefaults()
{
    // Only shell integration is restored; visual effects and info reports keep their values.
    setShellIntegration(true);
}

void switchAutomaticUpdates(Profile& profile, UpdateIntervalStore& intervals)
{
    // A stored 1 becomes 0, and anything else becomes 1.
    int on = profile.readInt(settings::Options, settings::AutoUpdate, settings::DefaultAutoUpdate) == 1 ? 0 : 1;
    ignoreError(profile.writeInt(settings::Options, settings::AutoUpdate, on), SettingWrittenOnChange);
    int code = intervals.updateInterval();
    // Turning updates on with interval code 0 stores OnceADay instead; any other code is kept.
    if (on && code == 0)
        code = OnceADay;
    intervals.storeAutomaticUpdates(on != 0, code);
}

} // namespace vz
