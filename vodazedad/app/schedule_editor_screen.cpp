/*
 * Builds the schedule editor for one scan entry: a header box, a grid of four boxes (days, time, a
 * specific date, folders) and a row with the activate and Back buttons. Every control handler
 * writes its value into the ScheduleEditor model, shows an error box when the model refuses it,
 * and then calls showView, which rewrites every widget from the model's view. While showView runs,
 * m_showing is set, so the widget changes it makes do not reach the handlers and are not stored
 * again. applySkin gives icons to the boxes by position in m_boxes, so the boxes must keep their
 * creation order.
 */
#include "vodazedad/app/schedule_editor_screen.h"

#include "vodazedad/app/content_box.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace vz::app {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// A box title is painted, not a label: its "&&" is one "&".
QString boxTitle(const std::string& s)
{
    return qs(s).replace("&&", "&");
}

// A word-wrapped, top-left label; plain text format means any markup characters in the text are
// shown as written.
QLabel* wrapped(const std::string& s, QWidget* parent)
{
    auto* l = new QLabel(qs(s), parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The name becomes the accessible name, because these pickers have no label of their own beside
// them.
QTimeEdit* timeEdit(const QString& name, QWidget* parent)
{
    auto* t = new QTimeEdit(parent);
    t->setDisplayFormat("HH:mm");
    t->setAccessibleName(name);
    t->setMinimumWidth(96);
    return t;
}

} // namespace

ScheduleEditorScreen::ScheduleEditorScreen(AppServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_model(services.schedules, services.clock)
{
    const ScheduleEditorTexts texts = scheduleEditorTexts();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);
    // Each box is recorded in m_boxes in creation order: header, days, time, specific date,
    // folders. applySkin pairs that order with its icon list.
    auto box = [this](const QString& title, ContentBox::Style style) {
        auto* b = new ContentBox(title, style, this);
        m_boxes.push_back(b);
        return b;
    };

    // The breadcrumb names the screen; this box says what state the schedule is in.
    m_header = box(QString(), ContentBox::Style::Large);
    auto* headerLayout = new QVBoxLayout(m_header);
    headerLayout->addWidget(wrapped(texts.explanation, m_header));
    page->addWidget(m_header);

    auto* grid = new QGridLayout;
    grid->setSpacing(12);

    auto* days = box(qs(texts.daysGroup), ContentBox::Style::Small);
    auto* daysGrid = new QGridLayout(days);
    // Days 0 to 3 fill column 0, rows 0 to 3. Days 4 to 6 fill column 1, rows 0 to 2. For example,
    // d = 5 goes to row 5 % 4 = 1, column 5 / 4 = 1.
    for (int d = 0; d < 7; ++d) {
        m_days[std::size_t(d)] = new QCheckBox(qs(texts.dayNames[std::size_t(d)]), days);
        daysGrid->addWidget(m_days[std::size_t(d)], d % 4, d / 4);
    }
    // The stretches on column 1 and row 4 take up the spare space, so the check boxes stay packed
    // in the top left corner.
    daysGrid->setColumnStretch(1, 1);
    daysGrid->setRowStretch(4, 1);

    auto* time = box(qs(texts.timeGroup), ContentBox::Style::Small);
    auto* timeLayout = new QVBoxLayout(time);
    timeLayout->addWidget(wrapped(texts.timeText, time));
    m_time = timeEdit(qs(texts.timeGroup), time);
    timeLayout->addWidget(m_time, 0, Qt::AlignLeft);
    timeLayout->addStretch(1);

    auto* specific = box(boxTitle(texts.specificGroup), ContentBox::Style::Small);
    auto* specificLayout = new QVBoxLayout(specific);
    specificLayout->addWidget(wrapped(texts.specificText, specific));
    auto* dateRow = new QHBoxLayout;
    // The date picker's check box: the schedule runs once, on that date.
    m_dateChecked = new QCheckBox(specific);
    // The date check box, date picker and once-time picker all use the box title as their
    // accessible name, so screen readers announce them as one group.
    m_dateChecked->setAccessibleName(boxTitle(texts.specificGroup));
    m_date = new QDateEdit(specific);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat("dd.MM.yyyy");
    m_date->setAccessibleName(boxTitle(texts.specificGroup));
    m_onceTime = timeEdit(boxTitle(texts.specificGroup), specific);
    dateRow->addWidget(m_dateChecked);
    dateRow->addWidget(m_date);
    dateRow->addWidget(m_onceTime);
    dateRow->addStretch(1);
    specificLayout->addLayout(dateRow);
    specificLayout->addStretch(1);

    auto* scan = box(qs(texts.scanGroup), ContentBox::Style::Small);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(wrapped(texts.selectPath, scan));
    // One row per folder; Remove and the Delete key take the selected ones out.
    m_folders = new QListWidget(scan);
    m_folders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_folders->setAccessibleName(boxTitle(texts.scanGroup));
    m_folders->setMinimumHeight(60);
    scanLayout->addWidget(m_folders, 1);
    auto* folderButtons = new QHBoxLayout;
    m_removeFolder = new QPushButton(qs(texts.removeFolder), scan);
    m_removeFolder->setMinimumWidth(110);
    m_addFolder = new QPushButton(qs(texts.addFolder), scan);
    m_addFolder->setMinimumWidth(110);
    folderButtons->addStretch(1);
    folderButtons->addWidget(m_removeFolder);
    folderButtons->addWidget(m_addFolder);
    scanLayout->addLayout(folderButtons);
    // WidgetShortcut fires only while the folder list has focus, so Delete typed into another
    // control is not affected. No slot is given here; activated is connected further down.
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_folders, nullptr, nullptr, Qt::WidgetShortcut);

    grid->addWidget(days, 0, 0);
    grid->addWidget(time, 0, 1);
    grid->addWidget(specific, 1, 0);
    grid->addWidget(scan, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    page->addLayout(grid, 1);

    auto* buttons = new QHBoxLayout;
    m_activate = new QPushButton(this);
    m_activate->setMinimumWidth(110);
    m_back = new QPushButton(qs(texts.back), this);
    m_back->setMinimumWidth(110);
    buttons->addWidget(m_activate);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    page->addLayout(buttons);

    // Every control stores at once; the view is then shown again from the model.
    auto report = [this](const Result<void>& done) {
        // On failure only a message box is shown. The handler still calls showView afterwards, so
        // the widget returns to the value the model kept.
        if (!done)
            m_services.ui.messageBox(done.error().text(), m_services.schedules.caption(), MessageIcon::Error,
                MessageButtons::Ok);
    };
    for (int d = 0; d < 7; ++d) {
        connect(m_days[std::size_t(d)], &QCheckBox::toggled, this, [this, d, report](bool on) {
            if (m_showing)
                return;
            report(m_model.setDay(d, on));
            showView();
        });
    }
    connect(m_time, &QTimeEdit::timeChanged, this, [this, report](QTime t) {
        if (m_showing)
            return;
        report(m_model.setTime(t.hour(), t.minute()));
        showView();
    });
    // setDateChecked returns no result, so this handler reports nothing. The view it shows next
    // enables or disables the weekly controls and the date pickers.
    connect(m_dateChecked, &QCheckBox::toggled, this, [this](bool on) {
        if (m_showing)
            return;
        m_model.setDateChecked(on);
        showView();
    });
    connect(m_date, &QDateEdit::dateChanged, this, [this, report](QDate d) {
        if (m_showing)
            return;
        report(m_model.setDate(d.year(), d.month(), d.day()));
        showView();
    });
    connect(m_onceTime, &QTimeEdit::timeChanged, this, [this, report](QTime t) {
        if (m_showing)
            return;
        report(m_model.setOnceTime(t.hour(), t.minute()));
        showView();
    });
    connect(m_addFolder, &QPushButton::clicked, this, [this] { addFolder(); });
    connect(m_removeFolder, &QPushButton::clicked, this, &ScheduleEditorScreen::removeSelectedFolders);
    connect(deleteKey, &QShortcut::activated, this, &ScheduleEditorScreen::removeSelectedFolders);
    // Remove is enabled only while at least one row is selected. showView disables it again each
    // time the list is rebuilt.
    connect(m_folders, &QListWidget::itemSelectionChanged, this,
        [this] { m_removeFolder->setEnabled(!m_folders->selectedItems().isEmpty()); });
    // switchActive returns no result to report; the button text and the header state come from the
    // view afterwards.
    connect(m_activate, &QPushButton::clicked, this, [this] {
        m_model.switchActive();
        showView();
    });
    connect(m_back, &QPushButton::clicked, this, &ScheduleEditorScreen::back);
}

void ScheduleEditorScreen::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    // The five icons match the five boxes by index: header, days, time, specific date, folders.
    const char* icons[] = { "alarmclock.PNG", "date-time.PNG", "clock.PNG", "lock_time.PNG", "folder_view.PNG" };
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        m_boxes[i]->applySkin(skin);
        m_boxes[i]->setIcon(skin.icon(icons[i]));
    }
    m_addFolder->setIcon(QIcon(skin.icon("add2.PNG")));
    m_removeFolder->setIcon(QIcon(skin.icon("delete2.PNG")));
    // Disabled days and time (a date is set) show as such: contentPalette greys them.
    setPalette(contentPalette(skin, QApplication::palette()));
    // This redraws from the model so the newly skinned widgets show current values.
    showView();
}

Result<void> ScheduleEditorScreen::open(int entry)
{
    // On failure the widgets keep what they showed, and the error goes back to the caller, which
    // shows it.
    auto opened = m_model.open(entry);
    if (opened)
        showView();
    return opened;
}

void ScheduleEditorScreen::showView()
{
    // The flag stays set until the last widget is updated. The setChecked, setTime and setDate
    // calls below emit the signals connected in the constructor, and the handlers return early
    // while the flag is set.
    m_showing = true;
    const ScheduleEditorView& v = m_model.view();
    m_header->setTitle(qs(v.stateText));
    for (int d = 0; d < 7; ++d) {
        // Each day's check box takes the model's checked state, and is enabled only while
        // weeklyEnabled holds.
        m_days[std::size_t(d)]->setChecked(v.days[std::size_t(d)]);
        m_days[std::size_t(d)]->setEnabled(v.weeklyEnabled);
    }
    m_time->setTime(QTime(v.hour, v.minute));
    m_time->setEnabled(v.weeklyEnabled);
    m_dateChecked->setChecked(v.dateChecked);
    m_date->setDate(QDate(v.year, v.month, v.day));
    // The date is enabled only when its check box is ticked. The once-time picker follows its own
    // flag from the view.
    m_date->setEnabled(v.dateChecked);
    m_onceTime->setTime(QTime(v.onceHour, v.onceMinute));
    m_onceTime->setEnabled(v.onceTimeEnabled);
    // The list is rebuilt from scratch. The tooltip repeats the full path for rows that are too
    // narrow to show it.
    m_folders->clear();
    for (const std::string& folder : v.folders) {
        auto* item = new QListWidgetItem(qs(folder), m_folders);
        item->setToolTip(qs(folder));
    }
    // The rebuilt list has no selection, so Remove starts disabled.
    m_removeFolder->setEnabled(false);
    m_activate->setText(qs(v.activateText));
    m_showing = false;
}

void ScheduleEditorScreen::removeSelectedFolders()
{
    std::vector<int> rows;
    // The row numbers come in the order the items were selected, not sorted. They are passed to
    // the model as they are.
    for (QListWidgetItem* item : m_folders->selectedItems())
        rows.push_back(m_folders->row(item));
    // The view is redrawn only when the model reports that it removed something.
    if (m_model.removeFolders(rows))
        showView();
}

void ScheduleEditorScreen::addFolder()
{
    const std::string title(PickDirectoryTitle);
    std::optional<std::string> chosen;
    // When AppServices supplies a chooseFolder function, it replaces the file dialog.
    if (m_services.chooseFolder) {
        chosen = m_services.chooseFolder(title);
    } else {
        QString folder = QFileDialog::getExistingDirectory(this, QString::fromStdString(title));
        // An empty string from the dialog means it was cancelled; chosen stays empty and nothing
        // is added.
        if (!folder.isEmpty())
            chosen = folder.toStdString();
    }
    // The view is redrawn only when the model accepts the folder.
    if (chosen && m_model.addFolder(*chosen))
        showView();
}

} // namespace vz::app
