#pragma once

#include "vodazedad/shell/protection_status.h"

#include "vodazedad/app/app_services.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace vz::app {

class ContentBox;
class GuardStatusAsker;
class LinkButton;
class SkinSet;

// The Main Screen: guard, automatic updates, signatures, statistics and tasks, and the
// skin's logo. Guard, updates and signatures say what is so (vodazedad/shell's
// protection status): the guard service is asked for its state when the screen shows
// and every AskInterval while it shows.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int AskIntervalMs = 5000;

    MainScreen(AppServices& services, QWidget* parent = nullptr);
    ~MainScreen() override;
    void applySkin(const SkinSet& skin);
    // Reads every value again (update state, statistics, engine figures) and, while
    // shown, asks the guard service again.
    void refresh();
    // While the signature update stops and starts the engine on its thread, the engine's
    // figures are not read.
    void freezeEngineFigures(bool on) { m_engineFrozen = on; }
    // The guard service has answered (or is known to be missing) since the last change.
    bool guardAnswered() const;

    // The whole protection as last painted.
    const ProtectionState& protection() const { return m_protection; }

signals:
    // A task link: the main window's command for it.
    void command(std::uint32_t id);
    // The whole protection changed: its words and the first reason (empty when protected).
    void protectionChanged(const QString& words, const QString& reason);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void paintState();
    // The header's logo, its shield in the colour of the whole protection.
    void showLogo();
    void showFigures();
    void fitHeight(QLabel* label);
    void toggleGuard();
    void toggleUpdates();

    AppServices& m_services;
    const SkinSet* m_skin = nullptr;
    QLabel* m_logo;
    ContentBox* m_guardBox;
    ContentBox* m_updatesBox;
    ContentBox* m_sigBox;
    ContentBox* m_statsBox;
    ContentBox* m_tasksBox;
    QLabel* m_guardIcon;
    LinkButton* m_guardState;
    QLabel* m_guardText;
    QLabel* m_updatesIcon;
    LinkButton* m_updatesState;
    QLabel* m_updatesText;
    QLabel* m_sigLabels;
    QLabel* m_sigValues;
    QLabel* m_sigProblemIcon;
    QLabel* m_sigProblems;
    QLabel* m_statsLabels;
    QLabel* m_statsValues;
    std::vector<LinkButton*> m_taskLinks;
    QString m_sigFigures; // the count and the date
    QString m_origin;     // where the definitions came from, whole
    engine::EngineInfoRecord m_info {};
    bool m_engineFrozen = false;
    GuardStatusAsker* m_asker;
    QTimer m_askTimer;
    ProtectionState m_protection { Protection::Checking, "-" };
};

// The engine version as the Main Screen shows it: a.b.c, a the major version less 5
// when it is 6 or more, c ten times the first build byte plus the second.
QString engineVersionText(int major, int minor, int buildHigh, int buildLow);
// Options lastfullscan (yyyymmddhhmm) as day.month.year; "Never" when unset or no time.
QString lastFullScanText(const std::string& stamp);

} // namespace vz::app
