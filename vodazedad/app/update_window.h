#pragma once

#include "vodazedad/shell/followed_update_progress.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vz::app {

class SkinSet;

// The signature update's progress window: a small notification window of its own at
// the bottom right of the screen's work area, always on top, showing the stage text
// with its position on a bar of 0 to 5 and a bar for each download. It follows the
// update through snapshots on a timer and closes itself once the update asks for it.
// A failed update turns it into an error notice (error icon, the bar in the error
// colour, why in the user's words with the technical detail below) that stays until
// the user closes it.
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    using Source = std::function<update::UpdateProgressSnapshot()>;
    static constexpr int PollMilliseconds = 100;
    static constexpr int RightMargin = 3;   // from the work area's right edge
    static constexpr int BottomMargin = 10; // from its bottom edge

    UpdateWindow(const SkinSet& skin, Source source, bool fadeIn);

    // Reads the update's state now (the timer does it every PollMilliseconds).
    void follow();
    // Where the window belongs on its screen: the bottom right of the work area.
    void placeAtCorner();

    QString stageText() const;
    int stagePosition() const;
    int downloadCount() const { return int(m_rows.size()); }
    bool closing() const { return m_closing; }
    bool showsFailure() const { return m_failed; }
    QString failureText() const;
    QString detailText() const;
    QPushButton* closeButton() const { return m_close; }

signals:
    // The window has closed after the update's end: by itself after a run that
    // worked, by its Close button after a failure.
    void closedItself();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Row {
        QLabel* name;
        QLabel* amount;
        QProgressBar* bar;
    };
    void moveToCorner();
    void showSnapshot(const update::UpdateProgressSnapshot& s);
    void showFailure(update::UpdateFailure failure, const std::string& detail);
    void closeNow();

    Source m_source;
    QColor m_top, m_bottom, m_border, m_accent;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_stage;
    QProgressBar* m_stageBar;
    QLabel* m_reason;  // a note, or the detail of a failure
    QLabel* m_failure; // why the update failed, in the user's words
    QPushButton* m_close;
    QVBoxLayout* m_downloads;
    std::vector<Row> m_rows;
    QTimer m_poll;
    QColor m_errorText, m_errorBar;
    bool m_closing = false;
    bool m_failed = false;
};

// A download's amount as the window shows it: "1.5 MB of 4.0 MB", or what came so far.
QString downloadAmountText(std::uint64_t received, std::optional<std::uint64_t> total);

} // namespace vz::app
