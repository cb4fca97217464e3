/*
 * Builds the main screen: a grid with the logo, the Guard and automatic-update state boxes, the
 * signature and statistics figures, and the task links, all repainted from settings, the engine,
 * the registry and the Guard service. A GuardStatusAsker asks the service, at once when the screen
 * shows and then every AskIntervalMs while it stays shown; each answer comes through changed and
 * reruns paintState. paintState turns the facts into views, merges them into one protection state,
 * and emits protectionChanged only when that state's level or reason changes. An event filter
 * sizes the wrapped labels and the signature values again on every resize.
 */
#include "vodazedad/app/main_screen.h"

#include "common/date_time.h"
#include "common/files.h"
#include "common/lang/local_text.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/glyphs.h"
#include "vodazedad/app/guard_status_asker.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/shell/guard_switch.h"
#include "vodazedad/shell/preferences_page.h"
#include "vodazedad/shell/protection_status.h"

#include <QPainter>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace vz::app {

namespace {

QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

// A plain-text label wrapping at the left top; for the filtered labels, fitHeight sets its height
// later.
QLabel* wrappedLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// Fixed colours used for state words, problems and the logo in every skin, whatever its palette.
const QColor Good(0x2f, 0x9e, 0x5a);
const QColor Bad(0xd0, 0x45, 0x38);

QColor toneColour(StatusTone tone, const QColor& waiting)
{
    // Only Waiting takes the colour passed in, which paintState makes the skin's grey.
    switch (tone) {
    case StatusTone::Good: return Good;
    case StatusTone::Bad: return Bad;
    case StatusTone::Waiting: break;
    }
    return waiting;
}

// A skin icon at the given size in device-independent pixels, sharp on a 2x display.
QPixmap iconAt(const QPixmap& icon, int size)
{
    // A null icon is handed back unscaled. Otherwise the bitmap is scaled to size times the ratio
    // and marked with that ratio: 32 at a ratio of 2 gives a 64-pixel bitmap drawn in 32 pixels.
    if (icon.isNull())
        return icon;
    const qreal ratio = icon.devicePixelRatio();
    QPixmap scaled = icon.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// A text label in a colour of its own, whatever the skin's palette.
void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

} // namespace

QString engineVersionText(int major, int minor, int buildHigh, int buildLow)
{
    // A major number of 6 or more is shown 5 lower, and the build is ten times its high part plus
    // its low part: (7, 2, 3, 4) gives "2.2.34".
    int a = major >= 6 ? major - 5 : major;
    return QString("%1.%2.%3").arg(a).arg(minor).arg(10 * buildHigh + buildLow);
}

QString lastFullScanText(const std::string& stamp)
{
    // Day and month are padded to two digits, the year is shown as it is; a stamp that does not
    // parse, such as an empty one, shows the catalog's "Never".
    auto t = stamps::parseRegistryStamp(stamp);
    if (!t)
        return text("never", "Never");
    return QString("%1.%2.%3").arg(t->day, 2, 10, QChar('0')).arg(t->month, 2, 10, QChar('0')).arg(t->year);
}

MainScreen::MainScreen(AppServices& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_asker(new GuardStatusAsker(services.windows, this)), m_askTimer(this)
{
    connect(m_asker, &GuardStatusAsker::changed, this, &MainScreen::paintState);
    m_askTimer.setInterval(AskIntervalMs);
    connect(&m_askTimer, &QTimer::timeout, m_asker, &GuardStatusAsker::ask);
    setAccessibleName(text("Main Screen", "Main Screen"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);

    m_logo = new QLabel(this);
    m_logo->setAccessibleName("VodaZedad");
    grid->addWidget(m_logo, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // Guard and automatic updates: a state word that switches, an icon, an explanation.
    auto stateBox = [this](ContentBox*& box, const QString& title, QLabel*& icon, LinkButton*& state, QLabel*& explanation) {
        box = new ContentBox(title, ContentBox::Style::Large, this);
        auto* row = new QHBoxLayout(box);
        row->setSpacing(12);
        icon = new QLabel(box);
        icon->setFixedSize(32, 32);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* col = new QVBoxLayout;
        col->setSpacing(4);
        state = new LinkButton(QString(), box);
        state->setPixelSize(14);
        col->addWidget(state, 0, Qt::AlignLeft);
        explanation = wrappedLabel(box);
        col->addWidget(explanation);
        col->addStretch(1);
        row->addLayout(col, 1);
    };
    stateBox(m_guardBox, text("VodaZedad Guard", "VodaZedad Guard"), m_guardIcon, m_guardState, m_guardText);
    stateBox(m_updatesBox, text("Automatic Signature Updates", "Automatic Signature Updates"), m_updatesIcon, m_updatesState,
        m_updatesText);
    connect(m_guardState, &LinkButton::clicked, this, &MainScreen::toggleGuard);
    connect(m_updatesState, &LinkButton::clicked, this, &MainScreen::toggleUpdates);
    grid->addWidget(m_guardBox, 1, 0);
    grid->addWidget(m_updatesBox, 2, 0);

    // Signatures and statistics: labels beside their values.
    auto figures = [this](ContentBox*& box, const QString& title, QLabel*& labels, QLabel*& values) {
        box = new ContentBox(title, ContentBox::Style::Small, this);
        auto* row = new QHBoxLayout(box);
        row->setSpacing(14);
        labels = wrappedLabel(box);
        values = wrappedLabel(box);
        QFont bold = values->font();
        bold.setBold(true);
        values->setFont(bold);
        values->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(labels, 0);
        row->addWidget(values, 1);
    };
    figures(m_statsBox, text("stats", "Statistics"), m_statsLabels, m_statsValues);
    // The definitions: their figures, and under them what is wrong with them.
    m_sigBox = new ContentBox(text("sigs", "Signatures"), ContentBox::Style::Small, this);
    auto* sigColumn = new QVBoxLayout(m_sigBox);
    sigColumn->setSpacing(8);
    auto* sigRow = new QHBoxLayout;
    sigRow->setSpacing(14);
    // Short names, never broken; the values take what is left.
    m_sigLabels = new QLabel(m_sigBox);
    m_sigLabels->setTextFormat(Qt::PlainText);
    m_sigLabels->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_sigValues = new QLabel(m_sigBox);
    // An ignored width keeps a long origin from widening the box and the grid; showFigures
    // shortens it to whatever width the label gets.
    m_sigValues->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_sigValues->installEventFilter(this);
    m_sigValues->setTextFormat(Qt::PlainText);
    m_sigValues->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = m_sigValues->font();
    bold.setBold(true);
    m_sigValues->setFont(bold);
    m_sigValues->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sigRow->addWidget(m_sigLabels, 0);
    sigRow->addWidget(m_sigValues, 1);
    sigColumn->addLayout(sigRow);
    auto* problemRow = new QHBoxLayout;
    problemRow->setSpacing(6);
    m_sigProblemIcon = new QLabel(m_sigBox);
    m_sigProblemIcon->setFixedSize(16, 16);
    m_sigProblems = wrappedLabel(m_sigBox);
    problemRow->addWidget(m_sigProblemIcon, 0, Qt::AlignTop);
    problemRow->addWidget(m_sigProblems, 1);
    sigColumn->addLayout(problemRow);
    sigColumn->addStretch(1);
    // These three labels get a height fitted to their width on every resize.
    for (QLabel* wrapped : { m_guardText, m_updatesText, m_sigProblems })
        wrapped->installEventFilter(this);
    grid->addWidget(m_sigBox, 1, 1);
    grid->addWidget(m_statsBox, 2, 1);

    m_tasksBox = new ContentBox(text("tasks", "Tasks"), ContentBox::Style::SmallInactive, this);
    auto* tasks = new QGridLayout(m_tasksBox);
    tasks->setHorizontalSpacing(24);
    tasks->setVerticalSpacing(6);
    // The order matters: applySkin gives each link its icon by the same index.
    const struct {
        const char* key;
        const char* english;
        std::uint32_t command;
    } taskLinks[] = {
        { "check for updates", "Check for Updates", main_command::SignatureUpdate },
        { "System scannen", "Scan Entire System", command::ScanComputer },
        { "Speicher scannen", "Scan Memory", command::ScanMemory },
        { "Systembereiche scannen", "Scan System Areas", command::ScanSystemAreas },
        { "Laufwerke scannen", "Scan Hard Drives", command::ScanHardDrives },
        { "Wechselmedien scannen", "Scan Removables", command::ScanRemovables },
        { "CD/DVD scannen", "Scan CDs/DVDs", command::ScanCDs },
        { "Verzeichnisse scannen", "Scan Folders", command::ScanFolders },
    };
    int i = 0;
    for (const auto& t : taskLinks) {
        auto* link = new LinkButton(text(t.key, t.english), m_tasksBox);
        const std::uint32_t id = t.command;
        connect(link, &LinkButton::clicked, this, [this, id] { emit command(id); });
        // Row i % 4, column i / 4: the eight links form two columns of four, the fifth at the top
        // of the right column.
        tasks->addWidget(link, i % 4, i / 4, Qt::AlignLeft);
        m_taskLinks.push_back(link);
        ++i;
    }
    grid->addWidget(m_tasksBox, 3, 0, 1, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    // The empty fifth row takes all spare height, so the boxes stay at the top.
    grid->setRowStretch(4, 1);
    // Painted once with no skin and no answer yet: the Guard box shows its asking state and no
    // icons.
    paintState();
}

// Stores the skin, gives every box and task link its icon and colour, sets the palette, then
// repaints; the palette comes first because paintState reads its text colour for the signature
// values.
void MainScreen::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    showLogo();
    for (ContentBox* box : { m_guardBox, m_updatesBox, m_sigBox, m_statsBox, m_tasksBox })
        box->applySkin(skin);
    m_guardBox->setIcon(skin.icon("guard.PNG"));
    m_updatesBox->setIcon(skin.icon("download.PNG"));
    m_sigBox->setIcon(skin.icon("components.PNG"));
    m_statsBox->setIcon(skin.icon("line-chart.PNG"));
    m_tasksBox->setIcon(skin.icon("wrench.PNG"));
    const char* taskIcons[] = { "download.PNG", "workplace2.PNG", "cpu_view.PNG", "components.PNG", "harddisk.PNG",
        "disk_blue.PNG", "cd.PNG", "folder_view.PNG" };
    // taskIcons has one entry for each of the eight links, in the same order as taskLinks.
    for (std::size_t i = 0; i < m_taskLinks.size(); ++i) {
        m_taskLinks[i]->setColour(skin.colour("rgbGreyText"));
        m_taskLinks[i]->setLinkIcon(skin.icon(taskIcons[i]));
    }
    setPalette(contentPalette(skin, QApplication::palette()));
    paintState();
}

MainScreen::~MainScreen() = default;

bool MainScreen::guardAnswered() const
{
    return m_asker->answered();
}

void MainScreen::showEvent(QShowEvent* e)
{
    // Asks at once rather than waiting a whole interval for the first answer.
    QWidget::showEvent(e);
    m_asker->ask();
    m_askTimer.start();
}

void MainScreen::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // No asking while the screen is hidden; showEvent starts the timer again.
    m_askTimer.stop();
}

void MainScreen::refresh()
{
    // Only a visible screen asks; the repaint uses the last answer either way.
    if (isVisible())
        m_asker->ask();
    paintState();
}

void MainScreen::paintState()
{
    const QColor waiting = m_skin ? m_skin->colour("rgbGreyText") : QColor(Qt::gray);
    // Sets the word, its colour and the explanation, and, with a skin, the tone's icon: the box's
    // own for Good, a warning for Bad, a clock for Waiting.
    auto showState = [&](const StateView& view, const QString& box, LinkButton* state, QLabel* explanation, QLabel* icon,
                         const char* goodIcon) {
        const QString word = QString::fromStdString(view.word);
        state->setText(word);
        state->setColour(toneColour(view.tone, waiting));
        state->setAccessibleName(box + ": " + word);
        explanation->setText(QString::fromStdString(view.explanation));
        fitHeight(explanation);
        if (m_skin) {
            const char* name = view.tone == StatusTone::Good ? goodIcon : view.tone == StatusTone::Bad ? "warning.PNG" : "lock_time.PNG";
            icon->setPixmap(iconAt(m_skin->largeIcon(name), 32));
        }
    };
    const StateView guard = m_asker->answered() ? guardView(m_asker->status()) : guardViewWhileAsking();
    UpdateFacts updateFacts = readUpdateFacts(m_services.settings.profile(), [](const std::string& folder) { return files::isDirectory(folder); });
    // The service is counted as running until the asker's first answer; after that it is running
    // exactly when the answer holds a status.
    updateFacts.serviceRunning = !m_asker->answered() || m_asker->status().has_value();
    // The updates view is built first because the merged protection state needs it.
    const StateView updates = updatesView(updateFacts);
    showState(updates, text("Automatic Signature Updates", "Automatic Signature Updates"), m_updatesState, m_updatesText,
        m_updatesIcon, "downloadBIG.PNG");

    // While an update replaces the engine, its figures are the last ones read.
    if (!m_engineFrozen)
        m_info = m_services.engine.infoRecord();
    const auto& info = m_info;
    const schedule::UpdateState updateState = schedule::readUpdateState(m_services.registry);
    // Definitions are judged from the engine's date and count, the update state's source and last
    // failure, and the current time.
    const DefinitionsView definitions = definitionsView(DefinitionsFacts { info.definitionsYear, info.definitionsMonth,
        info.definitionsDay, info.knownViruses, updateState.definitionsFrom, updateState.lastFailed, updateState.reason,
        m_services.clock.now() });
    // One state from the three boxes: the Guard box claims protection only when it
    // holds, and the window's title says it.
    const ProtectionState whole = protectionState(guard, definitions, info.knownViruses, updates);
    // The Guard box is shown only now because its view depends on the merged state.
    showState(guardBoxView(guard, whole), text("VodaZedad Guard", "VodaZedad Guard"), m_guardState, m_guardText, m_guardIcon, "lock_ok.PNG");
    // The logo is redrawn and the signal sent only on a change, not on every paint.
    if (whole.level != m_protection.level || whole.reason != m_protection.reason) {
        m_protection = whole;
        showLogo();
        emit protectionChanged(QString::fromStdString(protectionWords(whole.level)), QString::fromStdString(whole.reason));
    }
    // Three label lines to match the three values: count, date and the source set by showFigures.
    m_sigLabels->setText(text("knownthreats", "Known threats:\nLast update:") + "\n" + text("definitionsfrom", "Source:"));
    // The count is written with the user's locale, thousands separators included.
    m_sigFigures = QLocale().toString(definitions.signatures) + "\n" + QString::fromStdString(definitions.date);
    m_origin = QString::fromStdString(definitions.from);
    showFigures();
    // Set again on every paint, so the values return to the palette's colour once the tone is no
    // longer Bad.
    setTextColour(m_sigValues, definitions.tone == StatusTone::Bad ? Bad : palette().color(QPalette::WindowText));
    QStringList problems;
    for (const std::string& problem : definitions.problems)
        problems << QString::fromStdString(problem);
    m_sigProblems->setText(problems.join('\n'));
    fitHeight(m_sigProblems);
    setTextColour(m_sigProblems, Bad);
    // Text and icon are hidden together when there is no problem.
    m_sigProblems->setVisible(!problems.isEmpty());
    m_sigProblemIcon->setVisible(!problems.isEmpty());
    if (m_skin)
        m_sigProblemIcon->setPixmap(iconAt(m_skin->icon("warning.PNG"), 16));

    ScanStatistics totals = m_services.settings.LoadStatistics();
    std::string last = m_services.settings.profile().readString(settings::Options, settings::LastFullScan, "");
    m_statsLabels->setText(text("statsinfo", "Last full scan:\nEngine version:\nScans performed:\nInfections found:\nInfections removed:"));
    // The values follow the order of the five label lines above.
    m_statsValues->setText(QStringList { lastFullScanText(last),
        engineVersionText(info.engineMajor, info.engineMinor, info.engineBuildHigh, info.engineBuildLow),
        QString::number(totals.scanCount), QString::number(totals.foundCount), QString::number(totals.removedCount) }
                               .join('\n'));
}

void MainScreen::showLogo()
{
    // The name and tooltip are set even without a skin; only the picture needs one.
    const QString words = QString::fromStdString(protectionWords(m_protection.level));
    m_logo->setAccessibleName(m_protection.reason.empty() ? "VodaZedad: " + words : "VodaZedad: " + words + ": " + QString::fromStdString(m_protection.reason));
    m_logo->setToolTip(m_logo->accessibleName());
    if (!m_skin)
        return;
    QPixmap logo = m_skin->picture("Logo");
    const bool atRisk = m_protection.level == Protection::AtRisk;
    // Other levels keep the skin's logo unchanged.
    if (atRisk || m_protection.level == Protection::NotProtected) {
        // The skin's logo has its shield in this box (of its 260 x 64): it is drawn
        // again in the colour of the state, with no tick.
        QPainter g(&logo);
        g.setRenderHint(QPainter::Antialiasing);
        const QRectF shieldBox(4, 6, 52, 52);
        // Clear empties the shield's box to transparency first, so the skin's shield cannot show
        // through the new glyph.
        g.setCompositionMode(QPainter::CompositionMode_Clear);
        g.fillRect(shieldBox, Qt::transparent);
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QColor tone = atRisk ? QColor(0xe0, 0x8a, 0x00) : Bad;
        drawGlyph(g, "guard_alert", shieldBox, GlyphColours { tone, tone.darker(150), Qt::white });
    }
    m_logo->setPixmap(logo);
}

bool MainScreen::eventFilter(QObject* watched, QEvent* e)
{
    // The signature values are shortened again rather than fitted; any other filtered label gets
    // its height fitted. The event is never consumed.
    if (e->type() == QEvent::Resize) {
        if (watched == m_sigValues)
            showFigures();
        else if (auto* label = qobject_cast<QLabel*>(watched))
            fitHeight(label);
    }
    return QWidget::eventFilter(watched, e);
}

void MainScreen::fitHeight(QLabel* label)
{
    // The grid sizes its rows by hints a wrapped text takes at another width: it is
    // given the height it needs at the width it got, no line cut off and none to spare.
    // (QLabel's own height for a width never goes below its minimum: measured here.)
    if (label->width() <= 0)
        return;
    const QMargins m = label->contentsMargins();
    const QRect room(0, 0, label->width() - m.left() - m.right() - 2 * label->margin(), QWIDGETSIZE_MAX);
    // At a width of 300 with no margins, text wrapping to three lines of 16 pixels gets 48; an
    // empty text gets only its margins.
    const int needed = label->text().isEmpty() ? 0 : label->fontMetrics().boundingRect(room, Qt::TextWordWrap | label->alignment(), label->text()).height();
    label->setFixedHeight(needed + m.top() + m.bottom() + 2 * label->margin());
}

void MainScreen::showFigures()
{
    // The origin is a folder or a web address of any length: its middle gives way to
    // the box's width, the whole is the tool tip.
    m_sigValues->setText(m_sigFigures + "\n" + m_sigValues->fontMetrics().elidedText(m_origin, Qt::ElideMiddle, m_sigValues->width()));
    m_sigValues->setToolTip(m_origin);
}

void MainScreen::toggleGuard()
{
    // Uses the services' guard object when there is one, otherwise the switch over settings and
    // windows.
    if (m_services.guard)
        m_services.guard->ToggleGuard();
    else
        ToggleGuard(m_services.settings, m_services.windows);
    // The service's answer from after the switch tells what it did.
    m_asker->askAfresh();
    // Repaints at once; the service's own answer arrives later through the asker.
    paintState();
}

void MainScreen::toggleUpdates()
{
    switchAutomaticUpdates(m_services.settings.profile(), m_services.intervals);
    // The schedules are stored again either way, which tells the guard service.
    m_services.intervals.storeUpdateInterval(m_services.intervals.updateInterval());
    // Repaints so the updates box shows the new setting at once.
    paintState();
}

} // namespace vz::app
