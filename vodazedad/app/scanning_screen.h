#pragma once

#include "vodazedad/shell/followed_scan_screen.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vz::app {

class ContentBox;
class ScanRunner;
class SkinSet;

// The marker that circles while a target runs.
class ScanMarker : public QWidget {
    Q_OBJECT
public:
    explicit ScanMarker(QWidget* parent = nullptr);
    void setMarker(std::optional<scan::AnimationMarker> marker);
    void setColour(const QColor& c) { m_colour = c, update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<scan::AnimationMarker> m_marker;
    QColor m_colour = QColor(0x2f, 0x9e, 0x74);
};

// The Scanning screen: status line, both bars, both panels, the marker and Cancel,
// following the running scan on a timer.
class ScanningScreen : public QWidget {
    Q_OBJECT
public:
    ScanningScreen(ScanRunner& runner, QWidget* parent = nullptr);
    void applySkin(const SkinSet& skin);
    // Shows one snapshot (the timer calls it; tests and screenshots too).
    void show(const ScanScreenSnapshot& s);
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void follow();

    ScanRunner& m_runner;
    QTimer m_timer;
    QLabel* m_status;
    QProgressBar* m_total;
    QProgressBar* m_task;
    ContentBox* m_progressBox;
    ContentBox* m_statsBox;
    ContentBox* m_activityBox;
    QLabel* m_statsLabels;
    QLabel* m_statsValues;
    QLabel* m_activity;
    ScanMarker* m_marker;
    QPushButton* m_cancel;
};

} // namespace vz::app
