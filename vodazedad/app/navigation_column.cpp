/*
 * Draws and lays out the navigation column. Each entry is a checkable button painted by hand, and
 * the column keeps all entries in one exclusive button group keyed by screen number, so a click
 * emits chosen with that number and select checks the matching entry. Entries are stacked Spacing
 * pixels apart in the order they are added. applySkin gives each entry its icon by that same
 * index, the Tab picture and both text colours, then centres it again in the column's current
 * width.
 */
#include "vodazedad/app/navigation_column.h"

#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QPainter>

namespace vz::app {

NavigationEntry::NavigationEntry(const QString& name, QWidget* parent) : QAbstractButton(parent)
{
    setText(name);
    setAccessibleName(name);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // All painting below uses fixed 104 by 72 coordinates, matching sizeHint, so this size and
    // those numbers must change together.
    setFixedSize(104, 72);
}

void NavigationEntry::setLook(const QPixmap& icon, const QPixmap& tab, const QColor& inactive, const QColor& active)
{
    m_icon = icon;
    m_tab = tab;
    m_inactive = inactive;
    m_active = active;
    update();
}

void NavigationEntry::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    // While a scan runs the entries cannot be chosen, and look it.
    if (!isEnabled() && !isChecked())
        g.setOpacity(0.45);
    // A checked entry lies on the Tab picture; if the skin has none, it falls through to the hover
    // or focus highlight instead.
    if (isChecked() && !m_tab.isNull()) {
        g.drawPixmap(QRect(0, 0, 104, 72), m_tab);
    } else if (m_hover || hasFocus()) {
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(255, 255, 255, 22));
        g.drawRoundedRect(QRectF(2.5, 2.5, 99, 67), 9, 9);
    }
    // The icon is centred horizontally: (104 - 32) / 2 = 36 pixels from the left, above the name
    // band starting at y 44.
    if (!m_icon.isNull())
        g.drawPixmap(QRect((104 - 32) / 2, 9, 32, 32), m_icon);
    QFont f = uiFont(8.5, isChecked() ? QFont::Bold : QFont::Normal);
    g.setFont(f);
    g.setPen(isChecked() ? m_active : m_inactive);
    g.drawText(QRect(2, 44, 100, 22), Qt::AlignCenter, text());
    // The dotted focus ring is drawn only on unchecked entries; a checked one already stands out
    // by its tab and bold text.
    if (hasFocus() && !isChecked()) {
        g.setPen(QPen(m_inactive, 1, Qt::DotLine));
        g.drawRoundedRect(QRectF(3.5, 3.5, 97, 65), 8, 8);
    }
}

void NavigationEntry::enterEvent(QEnterEvent* e)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void NavigationEntry::leaveEvent(QEvent* e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

NavigationColumn::NavigationColumn(QWidget* parent) : QWidget(parent)
{
    m_group.setExclusive(true);
    connect(&m_group, &QButtonGroup::idClicked, this, &NavigationColumn::chosen);
    setAccessibleName(tr("Navigation"));
}

NavigationEntry* NavigationColumn::addEntry(int screen, const QString& name)
{
    auto* entry = new NavigationEntry(name, this);
    // The column may still be 104 pixels wide or less here, so the entry then sits 12 pixels in
    // until applySkin centres it. The third entry (index 2) goes to y = 156.
    entry->move((width() > 104 ? (width() - 104) / 2 : 12), int(m_entries.size()) * Spacing);
    m_group.addButton(entry, screen);
    m_entries.push_back(entry);
    setMinimumHeight(int(m_entries.size()) * Spacing);
    return entry;
}

void NavigationColumn::select(int screen)
{
    if (auto* b = m_group.button(screen))
        b->setChecked(true);
}

void NavigationColumn::applySkin(const SkinSet& skin, const std::vector<const char*>& iconFiles)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Entries beyond the end of iconFiles get an empty pixmap and are drawn with no icon.
        m_entries[i]->setLook(i < iconFiles.size() ? skin.largeIcon(iconFiles[i]) : QPixmap {}, skin.picture("Tab"),
            skin.colour("rgbInactiveTabText"), skin.colour("rgbActiveTabText"));
        // Centres each entry in the present width: a 120-pixel column puts it at x 8.
        m_entries[i]->move((width() - 104) / 2, int(i) * Spacing);
    }
}

} // namespace vz::app
