/*
 * Builds the Scan screen: one large box holds the full-scan link and a second holds the selective
 * links in a two-column grid, each link with its picture and description. A table drives
 * construction; each row's full flag picks the box and the grid cell. A click is re-emitted as
 * linkCommand carrying that row's command. Entries keep each row's icon name and widgets, so
 * applySkin can set pictures later and link() can find a button by its command.
 */
#include "vodazedad/app/scan_links_screen.h"

#include "common/lang/local_text.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/main_commands.h"
#include "vodazedad/app/skin_set.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vz::app {

namespace {

// Converts LocalText's result for the key and its English text into a QString.
QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

} // namespace

ScanLinksScreen::ScanLinksScreen(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(14);
    m_full = new ContentBox(text("Full Scan", "Full Scan"), ContentBox::Style::Large, this);
    m_selective = new ContentBox(text("Selective Scan", "Selective Scan"), ContentBox::Style::Large, this);
    auto* fullGrid = new QGridLayout(m_full);
    auto* selectiveGrid = new QGridLayout(m_selective);
    // Columns 0 and 2 hold the fixed 32-pixel pictures; stretching columns 1 and 3 splits the
    // spare width equally between the two text columns.
    for (auto* g : { fullGrid, selectiveGrid }) {
        g->setHorizontalSpacing(12);
        g->setVerticalSpacing(10);
        g->setColumnStretch(1, 1);
        g->setColumnStretch(3, 1);
    }

    // Per link: its command, key and English for the link text, key and English for the
    // description, the icon file name that applySkin resolves later, and whether it belongs in the
    // full-scan box.
    const struct {
        std::uint32_t command;
        const char* key;
        const char* english;
        const char* descriptionKey;
        const char* description;
        const char* icon;
        bool full;
    } links[] = {
        { command::LinkScanComputer, "Scan Computer", "Scan Computer", "fullscan",
            "Performs a full scan of all harddrives.\nThis can take a long time to complete.", "workplace32.PNG", true },
        { command::LinkRemovables, "Scan Removable Drives", "Scan Removable Drives", "scanremovables",
            "Scan all your removable drives.", "disk_blue32.PNG", false },
        { command::LinkCDs, "Scan CD-ROMs", "Scan CD-ROMs", "scanCDs", "Scan all CD- and DVD drives.", "cd32.PNG", false },
        { command::LinkFolders, "Scan Folders", "Scan Folders", "scanfolders", "Scan one or more selected folders.",
            "folder_view32.PNG", false },
        { command::LinkMemory, "Scan Memory", "Scan Memory", "scanmemory", "Scan all files in memory", "cpu_view32.PNG", false },
        { command::LinkSystemAreas, "Scan System Areas", "Scan System Areas", "scansysareas",
            "Scan memory and important system folders", "components32.PNG", false },
        { command::LinkHardDrives, "Scan All Hard Drives", "Scan all Hard Drives", "scanalldrives",
            "Scans all your local hard drives for infections", "harddisk32.PNG", false },
    };
    // Counts only selective links, so their grid positions are not shifted by the full-scan row.
    int selectiveIndex = 0;
    for (const auto& l : links) {
        QWidget* box = l.full ? m_full : m_selective;
        auto* picture = new QLabel(box);
        picture->setFixedSize(32, 32);
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        auto* link = new LinkButton(text(l.key, l.english), box);
        link->setPixelSize(13);
        auto* description = new QLabel(text(l.descriptionKey, l.description), box);
        description->setWordWrap(true);
        description->setTextFormat(Qt::PlainText);
        // Screen readers get the description's text along with the link.
        link->setAccessibleDescription(description->text());
        cell->addWidget(link, 0, Qt::AlignLeft);
        cell->addWidget(description);
        QGridLayout* grid = l.full ? fullGrid : selectiveGrid;
        // Worked cells: selective index 0 goes to row 0, column 0; index 1 to row 0, column 2;
        // index 2 to row 1, column 0; index 5 to row 2, column 2. The full link takes row 0,
        // column 0 of its own grid. The picture sits at col and its text at col + 1.
        int row = l.full ? 0 : selectiveIndex / 2;
        int col = l.full ? 0 : (selectiveIndex % 2) * 2;
        if (!l.full)
            ++selectiveIndex;
        grid->addWidget(picture, row, col, Qt::AlignTop);
        grid->addLayout(cell, row, col + 1);
        // The id is copied into the lambda because l refers into a local array that is gone once
        // the constructor returns.
        const std::uint32_t id = l.command;
        connect(link, &LinkButton::clicked, this, [this, id] { emit linkCommand(id); });
        // The entry holds raw pointers; the widgets belong to their box through Qt parenting.
        m_entries.push_back({ l.command, l.icon, link, picture, description });
    }
    page->addWidget(m_full);
    page->addWidget(m_selective);
    // Keeps both boxes at the top when the screen is taller than they need.
    page->addStretch(1);
}

void ScanLinksScreen::applySkin(const SkinSet& skin)
{
    m_full->applySkin(skin);
    m_selective->applySkin(skin);
    m_full->setIcon(skin.icon("workplace2.PNG"));
    m_selective->setIcon(skin.icon("folder_view.PNG"));
    // Every link gets the same grey text colour; each picture is looked up by the icon name kept
    // from the table.
    for (auto& e : m_entries) {
        e.link->setColour(skin.colour("rgbGreyText"));
        e.picture->setPixmap(skin.icon(e.icon));
    }
    setPalette(contentPalette(skin, QApplication::palette()));
}

// Linear search returning the first matching entry, or nullptr when no link has that command.
LinkButton* ScanLinksScreen::link(std::uint32_t linkCommand) const
{
    for (const auto& e : m_entries) {
        if (e.command == linkCommand)
            return e.link;
    }
    return nullptr;
}

} // namespace vz::app
