/*
 * Shows the Schedule screen as a stacked layout with two pages: the list of scan schedules and a
 * ScheduleEditorScreen. The ScheduleList model holds the rows. fill clears the tree and rebuilds
 * it from the model after every change, and m_filling keeps that rebuild from being stored back as
 * user check changes. A click on the status column toggles a schedule. Double-click, New and Edit
 * open the editor page, and the editor's back signal returns the model and shows the list page
 * again.
 */
#include "vodazedad/app/schedule_screen.h"

#include "common/lang/local_text.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/list_look.h"
#include "vodazedad/app/schedule_editor_screen.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vz::app {

namespace {

// The text is looked up under the key, and the English text is given as the fallback.
QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

QPushButton* button(const QString& label, QWidget* parent)
{
    auto* b = new QPushButton(label, parent);
    b->setMinimumWidth(96);
    return b;
}

} // namespace

ScheduleScreenWidget::ScheduleScreenWidget(AppServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_model(services.schedules)
{
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);

    m_listPage = new QWidget(this);
    auto* page = new QVBoxLayout(m_listPage);
    page->setContentsMargins(0, 0, 0, 0);
    m_box = new ContentBox(text("Schedule Automatic Scans", "Schedule Automatic Scans"), ContentBox::Style::Large, m_listPage);
    auto* inner = new QVBoxLayout(m_box);
    inner->setSpacing(8);
    auto* description = new QLabel(text("schedulelist",
                                        "Scans that run on their own on the days and at the time you choose. Tick a "
                                        "schedule to edit or delete it; click its status to switch it on or off."),
        m_box);
    description->setWordWrap(true);
    inner->addWidget(description);

    m_list = new QTreeWidget(m_box);
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAccessibleName(text("Schedule", "Schedule"));
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionsMovable(false);
    // A style sheet here would keep the skin's palette off the list.
    giveListItsLook(m_list);
    QStringList headers;
    for (const auto& c : ScheduleList::columns())
        headers << qs(c.title);
    m_list->setHeaderLabels(headers);
    // Every column except the last gets the model's width plus 8, with 32 as the least. A width of
    // 20 gives 32 and a width of 100 gives 108. The last column stretches to fill the rest.
    for (std::size_t i = 0; i + 1 < ScheduleList::columns().size(); ++i)
        m_list->setColumnWidth(int(i), std::max(ScheduleList::columns()[i].width + 8, 32));
    inner->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_selectAll = button(text("Select All", "Select All"), m_box);
    m_new = button(text("New", "New"), m_box);
    m_edit = button(text("Edit", "Edit"), m_box);
    m_delete = button(text("Delete", "Delete"), m_box);
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    buttons->addWidget(m_new);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    inner->addLayout(buttons);
    page->addWidget(m_box);
    m_pages->addWidget(m_listPage);

    m_editor = new ScheduleEditorScreen(services, this);
    m_pages->addWidget(m_editor);

    // itemChanged also fires while fill sets check states, icons and texts, so the m_filling flag
    // and the column-0 test let through only check boxes the user ticks.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (!m_filling && column == 0)
            m_model.setChecked(m_list->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
    });
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) { clicked(item, column); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0)
            return; // the check box's own column
        // Rows with no editable entry give no value, so the double click does nothing.
        if (auto entry = m_model.entryOfRow(m_list->indexOfTopLevelItem(item)))
            openEditor(*entry);
    });
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        m_model.selectAll();
        fill();
    });
    connect(m_new, &QPushButton::clicked, this, [this] {
        // New and Edit open the editor only when the model gives an entry number. Otherwise the
        // list page stays as it is.
        if (auto entry = m_model.newSchedule())
            openEditor(*entry);
    });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (auto entry = m_model.editSchedule())
            openEditor(*entry);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        m_model.deleteChecked();
        fill();
    });
    connect(m_editor, &ScheduleEditorScreen::back, this, [this] {
        // The model is told the editor closed before the list is refilled, so the rows show what
        // the editor saved.
        m_model.returnFromEditor();
        fill();
        m_pages->setCurrentWidget(m_listPage);
    });
}

void ScheduleScreenWidget::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    m_box->applySkin(skin);
    m_box->setIcon(skin.icon("alarmclock.PNG"));
    m_new->setIcon(QIcon(skin.icon("add2.PNG")));
    m_edit->setIcon(QIcon(skin.icon("edit.PNG")));
    m_delete->setIcon(QIcon(skin.icon("delete2.PNG")));
    m_editor->applySkin(skin);
    // The palette is set after the editor is skinned; fill then adds status icons, which need
    // m_skin.
    setPalette(contentPalette(skin, QApplication::palette()));
    fill();
}

void ScheduleScreenWidget::refresh()
{
    m_model.refresh();
    fill();
    // Entering the screen always shows the list page, even if the editor was open when the screen
    // was left.
    m_pages->setCurrentWidget(m_listPage);
}

void ScheduleScreenWidget::openEditor(int entry)
{
    // On failure the error box is shown and the list page stays current.
    if (auto opened = m_editor->open(entry); !opened) {
        m_services.ui.messageBox(opened.error().text(), m_services.schedules.caption(), MessageIcon::Error, MessageButtons::Ok);
        return;
    }
    m_pages->setCurrentWidget(m_editor);
}

bool ScheduleScreenWidget::editing() const
{
    return m_pages->currentWidget() == m_editor;
}

void ScheduleScreenWidget::fill()
{
    m_filling = true;
    m_list->clear();
    const QString active = text("active", "Active");
    const QString inactive = text("inactive", "Deactived");
    for (const ScheduleRow& row : m_model.rows()) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        const bool on = row.status == ScheduleStatusImage::Active;
        // Before applySkin, m_skin is null and rows get no status icon; the tooltip and accessible
        // text are still set.
        if (m_skin)
            item->setIcon(StatusColumn, QIcon(m_skin->icon(on ? "check.PNG" : "clock_stop.PNG")));
        // The picture says it to the eye; screen readers and tool tips get the word.
        item->setToolTip(StatusColumn, on ? active : inactive);
        item->setData(StatusColumn, Qt::AccessibleTextRole, on ? active : inactive);
        // Columns 2 to 4 hold days, time and path, following the column order in the header.
        item->setText(2, qs(row.days));
        item->setText(3, qs(row.time));
        item->setText(4, qs(row.path));
        item->setToolTip(4, qs(row.path));
    }
    m_filling = false;
}

void ScheduleScreenWidget::clicked(QTreeWidgetItem* item, int column)
{
    // The second click of a double click arrives after the editor opened: it must not
    // switch the entry behind the editor's back.
    if (column != StatusColumn || editing())
        return;
    // The toggle is addressed by row index, and fill redraws the icon from the model's new status.
    m_model.toggleStatus(m_list->indexOfTopLevelItem(item));
    fill();
}

} // namespace vz::app
