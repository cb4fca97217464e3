#pragma once

#include "vodazedad/app/app_services.h"
#include "vodazedad/shell/preferences_page.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace vz::app {

class ContentBox;
class LinkButton;
class SkinSet;

// The Preferences screen: the widgets of the Preferences page model. Every control
// writes its value the moment it changes; the widgets then show the model's view.
class PreferencesScreen : public QWidget {
    Q_OBJECT
public:
    PreferencesScreen(AppServices& services, PreferencesPage& page, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    // Shows the model's view (after any change, and when the screen is entered).
    void showView();

    QSlider* levelSlider() const { return m_level; }
    QSlider* updateSlider() const { return m_update; }
    QSlider* heuristicSlider() const { return m_heuristic; }
    QCheckBox* autostartBox() const { return m_autostart; }
    QCheckBox* automaticUpdatesBox() const { return m_autoUpdate; }
    QLabel* nextUpdateLabel() const { return m_nextUpdate; }
    QLineEdit* updateSourceField() const { return m_updateSource; }
    QLabel* updateSourceNote() const { return m_updateSourceNote; }

private:
    void setAutostart(bool on);
    void setUpdateSource(const QString& typed);

    AppServices& m_services;
    PreferencesPage& m_page;
    bool m_showing = false;
    std::vector<ContentBox*> m_boxes;
    std::vector<LinkButton*> m_links;
    QSlider* m_level;
    QLabel* m_levelName;
    QLabel* m_levelText;
    QRadioButton* m_quarantine;
    QRadioButton* m_clean;
    QRadioButton* m_delete;
    QSlider* m_update;
    QLabel* m_intervalText;
    QLabel* m_updateText;
    QCheckBox* m_autoUpdate;
    QLabel* m_nextUpdateLabel;
    QLabel* m_nextUpdate;
    // The words beside each slider's top and bottom end.
    std::array<QLabel*, 2> m_levelEnds {};
    std::array<QLabel*, 2> m_updateEnds {};
    std::array<QLabel*, 2> m_heuristicEnds {};
    QLineEdit* m_updateSource;
    QLabel* m_updateSourceNote;
    QSlider* m_heuristic;
    QLabel* m_heuristicName;
    QLabel* m_heuristicText;
    QCheckBox* m_macros;
    QCheckBox* m_allMacros;
    QCheckBox* m_shell;
    QCheckBox* m_infoReports;
    QCheckBox* m_effects;
    QCheckBox* m_autostart;
};

// "Next update:" as the page shows it: the date and time in the locale's short form, or
// why there is none.
QString nextUpdateText(const PreferencesView& view);

} // namespace vz::app
