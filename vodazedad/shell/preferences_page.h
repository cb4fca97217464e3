#pragma once

#include "common/date_time.h"
#include "common/settings/settings_store.h"
#include "vodazedad/shell/mail_protection.h"
#include "vodazedad/shell/update_interval_store.h"

#include <optional>
#include <string>

namespace vz {

// The words beside a slider's two ends, top and bottom.
struct SliderEnds {
    std::string top;
    std::string bottom;
};

// What the Preferences page's controls show.
struct PreferencesView {
    SliderEnds levelEnds;     // thorough at the top, fast at the bottom
    SliderEnds updateEnds;    // once a week at the top, never at the bottom
    SliderEnds heuristicEnds; // high at the top, off at the bottom

    // Scan settings: slider positions top to bottom are levels 2, 1, 0.
    int levelPosition = 1;
    std::string levelName;
    std::string levelDescription;
    int action = 1; // the radio buttons: 1 quarantine, 0 clean, 2 delete

    // Scheduled Signature Updates: positions 1 to 9, position p is frequency code 9 - p.
    int updatePosition = 4;
    std::string intervalText;
    std::string updateDescription;
    bool intervalControlsEnabled = true; // while automatic updates are on
    bool automaticUpdates = true;        // Options\AutoUpdate
    // "Next update:": when the guard service will run the automatic update
    // (next_update.h); nothing while automatic updates are off or "never", and then
    // noNextUpdate says so.
    std::optional<LocalDateTime> nextUpdate;
    std::string noNextUpdate;
    // The machine's update location (UpdateSource; empty when not set) and what is
    // used without it; only the installation's administrators may change it.
    std::string updateSource;
    std::string updateSourceDefault;
    bool updateSourceEditable = false;

    // Heuristics: positions top to bottom are heuristic levels 1, 2, 3, 0.
    int heuristicPosition = 0;
    std::string heuristicName;
    std::string heuristicDescription;
    bool macroBoxesEnabled = true; // while the heuristic level is not 0
    bool officeMacros = true;
    bool removeAllMacros = false;

    // Other Settings.
    bool shellIntegration = true;
    bool showInfoReports = false;
    bool visualEffects = false;
};

// The Preferences page without its widgets: every control writes its value the moment
// it changes; moving any slider, and creating the page, handles all three slider
// groups again (texts, stored values, the mail interceptor run).
class PreferencesPage {
public:
    // `visualEffects` is the program's in-memory switch of the fade effects.
    PreferencesPage(SettingsStore& settings, MailProtection& mail, UpdateIntervalStore& intervals, const Clock& clock,
        bool& visualEffects);

    // Created together with the main window, at every start of the program.
    void create();

    void moveLevelSlider(int position);
    void chooseAction(int action);
    void moveUpdateSlider(int position);
    // The automatic-updates switch, as on the Main Screen.
    void switchAutomaticUpdates();
    // Shows the update group again from the stored values, without writing anything:
    // the Main Screen or the tray may have switched automatic updates meanwhile.
    void readUpdateGroup();
    // Whether this program runs as one of the installation's administrators (see
    // common/administrators.h): only they may change machine-wide settings here.
    void setAdministrator(bool administrator);
    // The machine's update location, stored trimmed as it is typed; an empty text
    // removes it. Refused for anyone but an administrator.
    Result<void> setUpdateSource(std::string_view location);
    void moveHeuristicSlider(int position);
    void setOfficeMacros(bool on);
    void setRemoveAllMacros(bool on);
    void setShellIntegration(bool on);
    void setShowInfoReports(bool on);
    void setVisualEffects(bool on);

    void restoreScanDefaults();
    void restoreUpdateDefaults();
    void restoreHeuristicDefaults();
    void restoreOtherDefaults();

    const PreferencesView& view() const { return m_view; }

    static int levelForPosition(int position) { return 2 - position; }
    static int positionForLevel(int level) { return 2 - level; }
    static int intervalForPosition(int position) { return 9 - position; }
    static int positionForInterval(int code) { return 9 - code; }
    static int heuristicForPosition(int position);
    static int positionForHeuristic(int level);

private:
    void handleSliders();
    void showSliderEnds();
    void showUpdateGroup(int code);
    void showNextUpdate();

    SettingsStore& m_settings;
    MailProtection& m_mail;
    UpdateIntervalStore& m_intervals;
    const Clock& m_clock;
    bool& m_visualEffects;
    bool m_administrator = false;
    PreferencesView m_view;
};

// The switch of automatic updates (Main Screen and Preferences page): flips AutoUpdate
// and sets the update entry's active flag to the same state, so the two never differ
// after a switch; switched on while the interval is "never", the interval becomes
// once a day. The schedule table is saved (and the service told) once.
void switchAutomaticUpdates(Profile& profile, UpdateIntervalStore& intervals);

} // namespace vz
