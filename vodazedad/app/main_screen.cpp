#include "vodazedad/app/main_screen.h"

#include "common/date_time.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/shell/guard_switch.h"
#include "vodazedad/shell/preferences_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vz::app {

namespace {

QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

QLabel* wrappedLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

} // namespace

QString engineVersionText(int major, int minor, int buildHigh, int buildLow)
{
    int a = major >= 6 ? major - 5 : major;
    return QString("%1.%2.%3").arg(a).arg(minor).arg(10 * buildHigh + buildLow);
}

QString lastFullScanText(const std::string& stamp)
{
    auto t = stamps::parseRegistryStamp(stamp);
    if (!t)
        return text("never", "Never");
    return QString("%1.%2.%3").arg(t->day, 2, 10, QChar('0')).arg(t->month, 2, 10, QChar('0')).arg(t->year);
}

MainScreen::MainScreen(AppServices& services, QWidget* parent) : QWidget(parent), m_services(services)
{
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
    figures(m_sigBox, text("sigs", "Signatures"), m_sigLabels, m_sigValues);
    figures(m_statsBox, text("stats", "Statistics"), m_statsLabels, m_statsValues);
    grid->addWidget(m_sigBox, 1, 1);
    grid->addWidget(m_statsBox, 2, 1);

    m_tasksBox = new ContentBox(text("tasks", "Tasks"), ContentBox::Style::SmallInactive, this);
    auto* tasks = new QGridLayout(m_tasksBox);
    tasks->setHorizontalSpacing(24);
    tasks->setVerticalSpacing(6);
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
        tasks->addWidget(link, i % 4, i / 4, Qt::AlignLeft);
        m_taskLinks.push_back(link);
        ++i;
    }
    grid->addWidget(m_tasksBox, 3, 0, 1, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(4, 1);
    refresh();
}

void MainScreen::applySkin(const SkinSet& skin)
{
    m_skin = &skin;
    m_logo->setPixmap(skin.picture("Logo"));
    for (ContentBox* box : { m_guardBox, m_updatesBox, m_sigBox, m_statsBox, m_tasksBox })
        box->applySkin(skin);
    m_guardBox->setIcon(skin.icon("guard.PNG"));
    m_updatesBox->setIcon(skin.icon("download.PNG"));
    m_sigBox->setIcon(skin.icon("components.PNG"));
    m_statsBox->setIcon(skin.icon("line-chart.PNG"));
    m_tasksBox->setIcon(skin.icon("wrench.PNG"));
    const char* taskIcons[] = { "download.PNG", "workplace2.PNG", "cpu_view.PNG", "components.PNG", "harddisk.PNG",
        "disk_blue.PNG", "cd.PNG", "folder_view.PNG" };
    for (std::size_t i = 0; i < m_taskLinks.size(); ++i) {
        m_taskLinks[i]->setColour(skin.colour("rgbGreyText"));
        m_taskLinks[i]->setLinkIcon(skin.icon(taskIcons[i]));
    }
    setPalette(contentPalette(skin, QApplication::palette()));
    refresh();
}

void MainScreen::refresh()
{
    const bool guard = guardIsActive(m_services.settings);
    const bool updates = m_services.settings.profile().readInt(settings::Options, settings::AutoUpdate, settings::DefaultAutoUpdate) == 1;
    const QString on = text("active", "Active");
    const QString off = text("inactive", "Deactived");
    QColor good(0x2f, 0x9e, 0x5a), bad(0xd0, 0x45, 0x38);

    m_guardState->setText(guard ? on : off);
    m_guardState->setColour(guard ? good : bad);
    m_guardState->setAccessibleName(text("VodaZedad Guard", "VodaZedad Guard") + ": " + (guard ? on : off));
    m_guardText->setText(guard ? text("guardactive", "The automatic VirusGuard is activated.\nYour system is now automatically protected against infections.")
                               : text("guardinactive", "The automatic VirusGuard is deactivated.\nYour system is not protected against infections.\nWe recommend that you activate VirusGuard."));
    m_updatesState->setText(updates ? on : off);
    m_updatesState->setColour(updates ? good : bad);
    m_updatesState->setAccessibleName(text("Automatic Signature Updates", "Automatic Signature Updates") + ": " + (updates ? on : off));
    m_updatesText->setText(updates ? text("dlactive", "Automatic Virus Signature updates are activated.\nYour system will automatically check for new signature updates and download them for you.")
                                   : text("dlinactive", "Automatic Virus Signature updates are deactivated.\nYou must check for new signature updates and download them yourself.\nFor optimum protection it is recommended to activate the automatic download of signature files."));
    if (m_skin) {
        m_guardIcon->setPixmap(m_skin->largeIcon(guard ? "lock_ok.PNG" : "warning.PNG").scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_updatesIcon->setPixmap(m_skin->icon(updates ? "downloadBIG.PNG" : "warning.PNG").scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    // While an update replaces the engine, its figures are the last ones read.
    if (!m_engineFrozen)
        m_info = m_services.engine.infoRecord();
    const auto& info = m_info;
    m_sigLabels->setText(text("knownthreats", "Known threats:\nLast update:"));
    m_sigValues->setText(QString::asprintf("%d\n%02d.%02d.%4d", int(info.knownViruses), info.definitionsDay,
        info.definitionsMonth, int(info.definitionsYear)));

    ScanStatistics totals = m_services.settings.LoadStatistics();
    std::string last = m_services.settings.profile().readString(settings::Options, settings::LastFullScan, "");
    m_statsLabels->setText(text("statsinfo", "Last full scan:\nEngine version:\nScans performed:\nInfections found:\nInfections removed:"));
    m_statsValues->setText(QStringList { lastFullScanText(last),
        engineVersionText(info.engineMajor, info.engineMinor, info.engineBuildHigh, info.engineBuildLow),
        QString::number(totals.scanCount), QString::number(totals.foundCount), QString::number(totals.removedCount) }
                               .join('\n'));
}

void MainScreen::toggleGuard()
{
    if (m_services.guard)
        m_services.guard->ToggleGuard();
    else
        ToggleGuard(m_services.settings, m_services.windows);
    refresh();
}

void MainScreen::toggleUpdates()
{
    switchAutomaticUpdates(m_services.settings.profile(), m_services.intervals);
    // The schedules are stored again either way, which tells the guard service.
    m_services.intervals.storeUpdateInterval(m_services.intervals.updateInterval());
    refresh();
}

} // namespace vz::app
