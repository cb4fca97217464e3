/*
 * Shows a running scan: a progress box with an activity marker, a status line and two bars, a
 * statistics box, a current-activity box and a Cancel button. The scan thread pushes nothing here:
 * from the runner's started signal, a 120 ms timer pulls a snapshot and writes it into the
 * widgets. On finished the timer stops and one last snapshot is shown, so the final counts appear.
 * Cancel calls the runner and stays disabled until the next start.
 */
#include "vodazedad/app/scanning_screen.h"

#include "common/lang/local_text.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/scan_runner.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz::app {

namespace {

QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

// A 32-bit range for a progress bar that holds int.
void setBar(QProgressBar* bar, std::uint32_t range, std::uint32_t position)
{
    // Worked example: a range of 3,000,000,000 exceeds 0x7fffffff, so div = 1 + 1 = 2 and the bar
    // runs 0 to 1,500,000,000; a range that fits keeps div 1. The position is clamped to the range
    // before dividing. A range of 0 gives 0 to 0, which Qt draws as a busy bar.
    const std::uint32_t max = 0x7fffffff;
    std::uint32_t div = range > max ? range / max + 1 : 1;
    bar->setRange(0, int(range / div));
    bar->setValue(int(std::min(position, range) / div));
}

} // namespace

ScanMarker::ScanMarker(QWidget* parent) : QWidget(parent)
{
    // Fixed at 40 by 40, so the centre used in paintEvent is (20, 20).
    setFixedSize(40, 40);
    setAccessibleName(tr("Scan activity"));
}

void ScanMarker::setMarker(std::optional<scan::AnimationMarker> marker)
{
    m_marker = marker;
    update();
}

void ScanMarker::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    QPointF centre(20, 20);
    // A faint ring of radius 12, drawn in the skin colour at alpha 60 of 255; with no marker it is
    // all that is drawn.
    g.setPen(QPen(QColor(m_colour.red(), m_colour.green(), m_colour.blue(), 60), 2));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(centre, 12, 12);
    if (!m_marker)
        return;
    // The job's marker circles (20, 64) with radius 12; drawn here around our centre.
    QPointF at(m_marker->x - 20 + centre.x(), m_marker->y - 64 + centre.y());
    g.setPen(Qt::NoPen);
    g.setBrush(m_colour);
    g.drawEllipse(at, 4.5, 4.5);
}

ScanningScreen::ScanningScreen(ScanRunner& runner, QWidget* parent) : QWidget(parent), m_runner(runner)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);

    auto* progress = new ContentBox(text("Scanning...", "Scanning..."), ContentBox::Style::Large, this);
    auto* grid = new QGridLayout(progress);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    m_marker = new ScanMarker(progress);
    m_status = new QLabel(progress);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    QFont statusFont = uiFont(10, QFont::Bold);
    m_status->setFont(statusFont);
    grid->addWidget(m_marker, 0, 0, Qt::AlignLeft);
    grid->addWidget(m_status, 0, 1);
    auto* totalLabel = new QLabel(text("totalprogress", "Total progress:"), progress);
    auto* taskLabel = new QLabel(text("taskprogress", "Current task progress:"), progress);
    m_total = new QProgressBar(progress);
    m_task = new QProgressBar(progress);
    for (auto* bar : { m_total, m_task }) {
        bar->setTextVisible(true);
        bar->setMinimumHeight(20);
    }
    // The buddies give keyboard focus to the bars; the same texts name the bars for screen
    // readers.
    totalLabel->setBuddy(m_total);
    taskLabel->setBuddy(m_task);
    m_total->setAccessibleName(totalLabel->text());
    m_task->setAccessibleName(taskLabel->text());
    grid->addWidget(totalLabel, 1, 0, 1, 2);
    grid->addWidget(m_total, 2, 0, 1, 2);
    grid->addWidget(taskLabel, 3, 0, 1, 2);
    grid->addWidget(m_task, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    page->addWidget(progress);

    auto* panels = new QHBoxLayout;
    panels->setSpacing(12);
    // makeStatisticsBox returns the box together with two labels, one for the row labels and one
    // for their values, which show fills separately.
    const StatisticsBox stats = makeStatisticsBox(text("Statistics", "Statistics"), this);
    m_statsBox = stats.box;
    m_statsLabels = stats.labels;
    m_statsValues = stats.values;
    m_activityBox = new ContentBox(text("Current activity", "Current activity"), ContentBox::Style::Small, this);
    auto* activityRow = new QVBoxLayout(m_activityBox);
    m_activity = new QLabel(m_activityBox);
    m_activity->setTextFormat(Qt::PlainText);
    m_activity->setWordWrap(true);
    m_activity->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Selectable so the user can mark the shown text with the mouse.
    m_activity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    activityRow->addWidget(m_activity);
    // The statistics and activity boxes share the row's width in a 2 to 3 ratio.
    panels->addWidget(m_statsBox, 2);
    panels->addWidget(m_activityBox, 3);
    page->addLayout(panels, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(text("cancelscan", "Cancel"), this);
    m_cancel->setMinimumWidth(110);
    // As the default button, Cancel is what Enter presses on this screen.
    m_cancel->setDefault(true);
    buttons->addWidget(m_cancel);
    page->addLayout(buttons);
    // Disabled at once so a second click sends no second cancel; the started handler enables it
    // again.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_runner.cancel();
        m_cancel->setEnabled(false);
    });

    m_progressBox = progress;
    m_timer.setInterval(120);
    connect(&m_timer, &QTimer::timeout, this, &ScanningScreen::follow);
    connect(&m_runner, &ScanRunner::started, this, [this] {
        m_cancel->setEnabled(true);
        m_timer.start();
        // Shows the first snapshot immediately instead of waiting for the first 120 ms tick.
        follow();
    });
    connect(&m_runner, &ScanRunner::finished, this, [this] {
        m_timer.stop();
        // The timer is stopped before this last pull, so no later tick follows the final snapshot.
        follow();
        m_cancel->setEnabled(false);
    });
}

void ScanningScreen::applySkin(const SkinSet& skin)
{
    for (ContentBox* box : { m_progressBox, m_statsBox, m_activityBox })
        box->applySkin(skin);
    m_progressBox->setIcon(skin.icon("folder_view.PNG"));
    m_statsBox->setIcon(skin.icon("line-chart.PNG"));
    m_activityBox->setIcon(skin.icon("cpu_view.PNG"));
    m_marker->setColour(skin.colour("rgbGreyText"));
    setPalette(contentPalette(skin, QApplication::palette()));
}

void ScanningScreen::follow()
{
    show(m_runner.snapshot());
}

void ScanningScreen::show(const ScanScreenSnapshot& s)
{
    m_status->setText(QString::fromStdString(s.statusLine));
    setBar(m_total, s.targetsRange, s.targetsPosition);
    setBar(m_task, s.filesRange, s.filesPosition);
    // An empty title in the snapshot falls back to the localised default; the same holds for the
    // activity box below.
    m_statsBox->setTitle(QString::fromStdString(s.statistics.title.empty() ? LocalText("Statistics", "Statistics") : s.statistics.title));
    m_statsLabels->setText(QString::fromStdString(s.statistics.labels));
    m_statsValues->setText(QString::fromStdString(s.statistics.text));
    m_activityBox->setTitle(QString::fromStdString(s.activity.title.empty() ? LocalText("Current activity", "Current activity") : s.activity.title));
    m_activity->setText(QString::fromStdString(s.activity.text));
    // A snapshot without a marker leaves only the ring drawn.
    m_marker->setMarker(s.marker);
}

} // namespace vz::app
