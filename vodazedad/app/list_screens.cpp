/*
 * Builds the Report, Logs and Quarantine screens, each a column of Qt widgets around one tree list
 * that shows a records model's ReportList. ReportListWidget::fill is how rows reach a list: it
 * rebuilds headers, rows, ticks, icons, row tints and column widths from the model, and ticked
 * reads the checked rows back as indices in the model's row order. Each screen keeps the SkinSet
 * pointer from its last applySkin; it is null until the first call, so icons and tints appear only
 * after that. Actions copy the widget's ticks into the model, let the model act, then refill the
 * list from the model's new state.
 */
#include "vodazedad/app/list_screens.h"

#include "common/administrators.h"
#include "common/lang/local_text.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/list_look.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/records/log_rows.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vz::app {

namespace {

// Looks up a catalog text by key, with the English given as the fallback, and hands it back as a
// QString.
QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The list pictures by their index (records::ListImage).
const char* listIcon(int image)
{
    // Seven file names in the order of the model's image indexes; any index outside 0 to 6 gives
    // null, and the row then gets no icon.
    static const char* icons[] = { "check.PNG", "cpu_view.PNG", "delete.PNG", "warning.PNG", "help.PNG", "cd.PNG",
        "folder_view.PNG" };
    return image >= 0 && image < 7 ? icons[image] : nullptr;
}

QTreeWidget* makeList(QWidget* parent, const QString& name)
{
    // Each screen's list: flat rows with no expand arrows, alternating backgrounds, one height for
    // every row, several rows selectable at once, and the last column stretched until fill decides
    // otherwise.
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setAlternatingRowColors(true);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAccessibleName(name);
    list->header()->setStretchLastSection(true);
    giveListItsLook(list);
    return list;
}

QPalette boxPalette(const SkinSet& skin, QPalette)
{
    return contentPalette(skin, QApplication::palette());
}

// The words a user outside the installation's administrators gets instead of a list
// that only looks empty: the records and the quarantine are the administrators'.
QLabel* administratorsNote(const QString& text, QWidget* parent)
{
    // Hidden at first; each screen's refresh shows it only to users who are not administrators.
    // Plain text, so a translated catalog text is never read as markup.
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setFrameShape(QFrame::StyledPanel);
    note->setMargin(8);
    note->setAccessibleName(text);
    note->hide();
    return note;
}

// Every %s in the catalog text is replaced, so a translation may put the group's name anywhere or
// more than once; a text without %s shows no name.
QString administratorsOnly(std::string_view key, std::string_view english)
{
    // The group's name goes in by replacement: a catalog's text is no format string.
    return qs(LocalText(key, english)).replace("%s", QString::fromUtf8(AdministratorsGroup.data(), int(AdministratorsGroup.size())));
}

QPushButton* button(const QString& label, QWidget* parent)
{
    auto* b = new QPushButton(label, parent);
    // Keeps every button of a row at least this wide, whatever the length of its label in the
    // current language.
    b->setMinimumWidth(96);
    return b;
}

} // namespace

// Rebuilds the list from scratch. clear drops the old items, so ticks made on screen are lost
// unless ticked was read first. Rows go in at the top level in the model's order, which is what
// lets ticked hand back indices the model understands. A row with fewer texts than columns leaves
// the rest blank.
void ReportListWidget::fill(QTreeWidget* view, const records::ReportList& list, const SkinSet* skin, bool tickable)
{
    view->clear();
    QStringList headers;
    for (const auto& c : list.columns())
        headers << qs(c.title);
    view->setColumnCount(int(headers.size()));
    view->setHeaderLabels(headers);
    for (const auto& row : list.rows()) {
        auto* item = new QTreeWidgetItem(view);
        for (std::size_t i = 0; i < row.texts.size(); ++i) {
            item->setText(int(i), qs(row.texts[i]));
            // A text the column shortens can still be read whole.
            if (!row.texts[i].empty())
                item->setToolTip(int(i), qs(row.texts[i]));
        }
        // Only a tickable list gets check boxes; in the other lists every item reports Unchecked,
        // so ticked returns nothing for them.
        if (tickable)
            item->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
        // An icon needs both a skin and an index that listIcon knows.
        if (skin && listIcon(row.image))
            item->setIcon(0, QIcon(skin->icon(listIcon(row.image))));
        // A scan's colour is its row's background, as in the HTML export; on a dark list
        // it is a tint, so the text stays readable. The one colour the export gives every
        // infection and quarantine row is left out: on screen it made every row look
        // selected.
        if (row.colour.size() == 6 && row.colour != records::RowColour::Entry) {
            QColor c(QString("#") + qs(row.colour));
            const QColor base = view->palette().color(QPalette::Base);
            // On a dark base the colour is mixed one part to three of the base: ff0000 on a base
            // of (32, 32, 32) becomes (87, 24, 24). A light base keeps the colour as given.
            if (c.isValid() && base.lightness() < 128)
                c = QColor((c.red() + 3 * base.red()) / 4, (c.green() + 3 * base.green()) / 4, (c.blue() + 3 * base.blue()) / 4);
            // A colour Qt cannot parse leaves the row with the list's own background.
            if (c.isValid())
                for (int i = 0; i < view->columnCount(); ++i)
                    item->setBackground(i, c);
        }
        // The note replaces the tooltip set above for column 0, so the first column's tip is the
        // note, not its text.
        if (!row.note.empty())
            item->setToolTip(0, qs(row.note));
    }
    // Column widths from the model. A column of paths takes the list's spare width (its
    // texts are shortened in the middle); without one, the last column takes it.
    const auto& columns = list.columns();
    const bool hasPaths = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return c.holdsPaths; });
    // Widths are worked out against at least 600 pixels, even while the viewport is narrower.
    const int width = std::max(view->viewport()->width(), 600);
    QHeaderView* header = view->header();
    header->setStretchLastSection(!hasPaths);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = int(i);
        if (columns[i].holdsPaths) {
            // Every path column gets Stretch, so several of them share the spare width between
            // them.
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const bool last = i + 1 == columns.size();
        // The last column without any path column is left to the header's stretch set above.
        if (last && !hasPaths)
            continue; // stretched
        // As wide as the model says, or as its texts need, up to a third of the list.
        const int given = columns[i].takesRest ? 120 : std::max(60, columns[i].widthIn(width));
        view->resizeColumnToContents(column);
        // The content width plus 8 is kept between the model's width and a third of the list. With
        // a width of 900, a given 100 and texts needing 350, 358 is cut to 300; texts needing 40
        // give 48, raised to 100.
        view->setColumnWidth(column, std::clamp(view->columnWidth(column) + 8, given, std::max(given, width / 3)));
    }
}

// Top-level row indices whose column-0 box is checked, in row order; since fill adds rows in the
// model's order, they are the model's row indices.
std::vector<std::size_t> ReportListWidget::ticked(QTreeWidget* view)
{
    std::vector<std::size_t> out;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        if (view->topLevelItem(i)->checkState(0) == Qt::Checked)
            out.push_back(std::size_t(i));
    }
    return out;
}

// Summary and statistics share the top row 3 to 2; below them are the tab bar, the list that takes
// the spare height, and Back.
ReportScreen::ReportScreen(QWidget* parent) : QWidget(parent)
{
    auto texts = records::reportScreenTexts();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_summaryBox = new ContentBox(qs(texts.title), ContentBox::Style::Large, this);
    auto* summaryLayout = new QVBoxLayout(m_summaryBox);
    m_summary = new QLabel(m_summaryBox);
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summaryLayout->addWidget(m_summary);
    const StatisticsBox stats = makeStatisticsBox(text("Statistics", "Statistics"), this);
    m_statsBox = stats.box;
    m_statsLabels = stats.labels;
    m_statsValues = stats.values;
    top->addWidget(m_summaryBox, 3);
    top->addWidget(m_statsBox, 2);
    page->addLayout(top);

    m_tabs = new QTabBar(this);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    // Three tabs without text: open gives them the report's titles.
    for (int i = 0; i < 3; ++i)
        m_tabs->addTab(QString());
    page->addWidget(m_tabs);
    m_list = makeList(this, qs(texts.title));
    page->addWidget(m_list, 1);
    // Tab index i shows report tab i + 1. The tab bar emits this only when its index really
    // changes.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index + 1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_back = button(qs(texts.backButton), this);
    buttons->addWidget(m_back);
    page->addLayout(buttons);
    connect(m_back, &QPushButton::clicked, this, &ReportScreen::back);
}

// The palette is set before the refill because fill reads the list's Base colour to tint rows; the
// refill also brings the new skin's icons.
void ReportScreen::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    m_summaryBox->applySkin(skin);
    m_statsBox->applySkin(skin);
    m_summaryBox->setIcon(skin.icon("text_code_add.PNG"));
    m_statsBox->setIcon(skin.icon("line-chart.PNG"));
    setPalette(boxPalette(skin, palette()));
    showTab(m_view.currentTab());
}

// Reads the report, fills the summary and statistics, names the tabs and shows tab 1. showTab(1)
// is called directly because setCurrentIndex(0) sends no signal when the first tab is already
// current, and the list must still show the new report.
void ReportScreen::open(const std::string& reportPath)
{
    m_view.open(reportPath);
    m_summary->setText(qs(m_view.summary()));
    auto stats = m_view.statistics();
    m_statsBox->setTitle(qs(stats.title));
    m_statsLabels->setText(qs(stats.labels));
    m_statsValues->setText(qs(stats.values));
    auto titles = m_view.tabTitles();
    for (int i = 0; i < 3; ++i)
        m_tabs->setTabText(i, qs(titles[std::size_t(i)]));
    m_tabs->setCurrentIndex(0);
    showTab(1);
}

void ReportScreen::selectTab(int tab)
{
    // Out-of-range numbers are clamped: 0 shows tab 1, 7 shows tab 3. Going through the tab bar
    // lets its signal fill the list; choosing the tab already shown refills nothing.
    m_tabs->setCurrentIndex(std::clamp(tab, 1, 3) - 1);
}

void ReportScreen::showTab(int tab)
{
    // The model switches to the tab first, so list() then gives that tab's rows; report lists have
    // no ticks.
    m_view.showTab(tab);
    ReportListWidget::fill(m_list, m_view.list(), m_skin, false);
}

// The model reads its records from the application folder's record location and the settings
// profile.
LogsScreenWidget::LogsScreenWidget(AppServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_model(records::RecordLocation(services.appDir), services.settings.profile())
{
    auto texts = records::logsScreenTexts();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    m_box = new ContentBox(qs(texts.title), ContentBox::Style::Large, this);
    auto* inner = new QVBoxLayout(m_box);
    inner->setSpacing(8);
    auto* description = new QLabel(qs(texts.description), m_box);
    description->setWordWrap(true);
    inner->addWidget(description);
    m_tabs = new QTabBar(m_box);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->addTab(qs(texts.scansTab));
    m_tabs->addTab(qs(texts.infectionsTab));
    m_tabs->addTab(qs(texts.quarantineTab));
    inner->addWidget(m_tabs);
    m_notAdministrator = administratorsNote(administratorsOnly("logsadminonly",
        "Only the administrators of Vantrelo Vodazedad (root and the members of the group %s) can see the scan logs. "
        "Your own scans are not recorded here."), m_box);
    inner->addWidget(m_notAdministrator);
    m_list = makeList(m_box, qs(texts.title));
    inner->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    m_selectAll = button(qs(texts.selectAllButton), m_box);
    m_delete = button(qs(texts.deleteButton), m_box);
    m_export = button(qs(texts.exportButton), m_box);
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    buttons->addWidget(m_export);
    buttons->addWidget(m_delete);
    inner->addLayout(buttons);
    page->addWidget(m_box);

    // Tab index i maps to ViewMode i + 1, which relies on the order the three tabs were added
    // above.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int i) { show(records::ViewMode(i + 1)); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        // The widget's ticks are passed to the model one by one before the delete; a failure goes
        // to a message box, and the list is refilled either way so it shows what is really left.
        for (std::size_t row : ReportListWidget::ticked(m_list))
            m_model.setTicked(row, true);
        if (auto done = m_model.deleteTicked(); !done)
            m_services.ui.messageBox(done.error().text(), "Vantrelo VodaZedad", MessageIcon::Error, MessageButtons::Ok);
        ReportListWidget::fill(m_list, m_model.list(), m_skin, true);
    });
    connect(m_export, &QPushButton::clicked, this, [this] { exportList(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The clicked row's index is handed to the model; a row with no report behind it gives
        // nothing and no signal.
        if (auto report = m_model.reportToOpen(std::size_t(m_list->indexOfTopLevelItem(item))))
            emit openReport(*report);
    });
}

void LogsScreenWidget::exportList()
{
    const std::string title = LocalText("export", "Export");
    std::optional<std::string> path;
    // When the services supply chooseExportFile it chooses the path and no dialog opens; otherwise
    // a save dialog for HTML files does. Cancelling either one leaves no path and nothing is
    // written.
    if (m_services.chooseExportFile) {
        path = m_services.chooseExportFile(title);
    } else {
        QString chosen = QFileDialog::getSaveFileName(this, QString::fromStdString(title), QString(), "HTML (*.html *.htm)");
        if (!chosen.isEmpty())
            path = chosen.toStdString();
    }
    if (!path)
        return;
    // The model writes the list as HTML with every text escaped.
    if (auto written = m_model.exportTo(*path); !written)
        m_services.ui.messageBox(written.error().text(), "Vantrelo VodaZedad", MessageIcon::Error, MessageButtons::Ok);
}

// Stores the skin, then refreshes so the list is refilled with its icons and the tints of the new
// palette.
void LogsScreenWidget::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    m_box->applySkin(skin);
    m_box->setIcon(skin.icon("line-chart.PNG"));
    setPalette(boxPalette(skin, palette()));
    refresh();
}

void LogsScreenWidget::refresh()
{
    // The note follows the administrator flag on each refresh; the current tab is then shown again
    // from the model.
    m_notAdministrator->setVisible(!m_services.administrator);
    show(records::ViewMode(m_tabs->currentIndex() + 1));
}

void LogsScreenWidget::show(records::ViewMode mode)
{
    m_model.showLogs(mode);
    // The scans and infections views are tickable for Delete; the quarantine view shows rows
    // without check boxes.
    ReportListWidget::fill(m_list, m_model.list(), m_skin, mode != records::ViewMode::Quarantine);
}

// The model works on the given quarantine files at the application folder's record location.
QuarantineScreenWidget::QuarantineScreenWidget(AppServices& services, records::QuarantineFiles& files, QWidget* parent)
    : QWidget(parent), m_services(services), m_model(records::RecordLocation(services.appDir), files)
{
    auto texts = records::quarantineScreenTexts();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    m_box = new ContentBox(qs(texts.title), ContentBox::Style::Large, this);
    auto* inner = new QVBoxLayout(m_box);
    auto* description = new QLabel(qs(texts.description), m_box);
    description->setWordWrap(true);
    inner->addWidget(description);
    m_notAdministrator = administratorsNote(administratorsOnly("quarantineadminonly",
        "Only the administrators of Vantrelo Vodazedad (root and the members of the group %s) can see, restore and "
        "delete quarantined files. Ask one of them to bring back a file of yours."), m_box);
    inner->addWidget(m_notAdministrator);
    m_list = makeList(m_box, qs(texts.title));
    inner->addWidget(m_list, 1);
    m_outcome = new QLabel(m_box);
    m_outcome->setWordWrap(true);
    m_outcome->setTextFormat(Qt::PlainText);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_outcome->setAccessibleName(qs(texts.title));
    m_outcome->hide();
    inner->addWidget(m_outcome);
    auto* buttons = new QHBoxLayout;
    auto* selectAll = button(qs(texts.selectAllButton), m_box);
    // The buttons stay local: they are reached only through their lambdas, and restoreTicked and
    // deleteTicked run the same act.
    auto* restore = button(qs(texts.restoreButton), m_box);
    auto* del = button(qs(texts.deleteButton), m_box);
    buttons->addWidget(selectAll);
    buttons->addStretch(1);
    buttons->addWidget(restore);
    buttons->addWidget(del);
    inner->addLayout(buttons);
    page->addWidget(m_box);
    connect(selectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    });
    // act(true) restores the ticked items, act(false) deletes them.
    connect(restore, &QPushButton::clicked, this, [this] { act(true); });
    connect(del, &QPushButton::clicked, this, [this] { act(false); });
}

void QuarantineScreenWidget::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    m_box->applySkin(skin);
    m_box->setIcon(skin.icon("jar_new.PNG"));
    setPalette(boxPalette(skin, palette()));
    refresh();
}

// Clears the outcome of the last action, so it stays visible only until the next refresh or skin
// change.
void QuarantineScreenWidget::refresh()
{
    m_notAdministrator->setVisible(!m_services.administrator);
    m_outcome->clear();
    m_outcome->hide();
    m_model.showQuarantineList();
    ReportListWidget::fill(m_list, m_model.list(), m_skin, true);
}

// Passes the ticks to the model, runs the restore or the delete, and refills the list with what
// remains.
void QuarantineScreenWidget::act(bool restore)
{
    for (std::size_t row : ReportListWidget::ticked(m_list))
        m_model.setTicked(row, true);
    auto result = restore ? m_model.restoreTicked() : m_model.deleteTicked();
    // An index error goes to a message box, but the refill and the kept list below still happen.
    if (result.indexError)
        m_services.ui.messageBox(result.indexError->text(), "Vantrelo VodaZedad", MessageIcon::Error, MessageButtons::Ok);
    // The rows the action left in place carry their reason as a note, and the screen
    // names them with it below the list.
    ReportListWidget::fill(m_list, m_model.list(), m_skin, true);
    QStringList lines;
    for (const auto& kept : result.kept)
        lines << qs(kept.entry.formerPath) + ": " + qs(kept.reason);
    m_outcome->setText(lines.join("\n"));
    // Hidden when the action left nothing behind.
    m_outcome->setVisible(!lines.isEmpty());
    if (m_skin && !lines.isEmpty()) {
        QPalette p = m_outcome->palette();
        // A skin whose grey text is dark gets a dark red, any other a light red, so the lines stay
        // readable on either ground. Without a skin the label keeps the palette it had.
        p.setColor(QPalette::WindowText, m_skin->colour("rgbGreyText").lightness() < 128 ? QColor(0xb0, 0x2a, 0x1e) : QColor(0xff, 0x8a, 0x70));
        m_outcome->setPalette(p);
    }
}

QString QuarantineScreenWidget::outcomeText() const
{
    // Empty after a refresh, or when the last action left nothing in place.
    return m_outcome->text();
}

} // namespace vz::app
