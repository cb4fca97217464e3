/*
 * Paints a skinned panel. A title strip of TitleHeight pixels holds the header picture, the title
 * with a one-pixel shadow and an optional 16-pixel icon on the left or right. Below it the body is
 * filled with the skin's two colours as a gradient, or with their mean. A grey outline is drawn
 * around everything. The colours and the header come only from applySkin, and the minimum width
 * grows to fit the title. makeStatisticsBox builds a small box of this kind with a column of
 * labels and a bold column of values.
 */
#include "vodazedad/app/content_box.h"

#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace vz::app {

ContentBox::ContentBox(const QString& title, Style style, QWidget* parent)
    : QWidget(parent), m_title(title), m_style(style)
{
    // The top margin keeps child layouts below the title strip.
    setContentsMargins(12, TitleHeight + 10, 12, 10);
    setAccessibleName(title);
}

void ContentBox::setTitle(const QString& title)
{
    m_title = title;
    setAccessibleName(title);
    // updateGeometry is needed because minimumSizeHint depends on the title's width.
    updateGeometry();
    update();
}

void ContentBox::setIcon(const QPixmap& icon, bool atRight)
{
    m_icon = icon;
    m_iconAtRight = atRight;
    updateGeometry();
    update();
}

int ContentBox::titleLeft() const
{
    // 32 clears an icon drawn at the left (x 8 to 24, with its plate); otherwise the text starts
    // at 10.
    return !m_icon.isNull() && !m_iconAtRight ? 32 : 10;
}

int ContentBox::titleWidth() const
{
    const QFontMetrics metrics(uiFont(9, QFont::Bold));
    // One pixel for the shadow drawn beside the text.
    return titleLeft() + metrics.horizontalAdvance(m_title) + 1 + titleRightMargin();
}

QSize ContentBox::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    size.setWidth(std::max(size.width(), titleWidth()));
    return size;
}

void ContentBox::applySkin(const SkinSet& skin)
{
    // Large uses "header", Small uses "smallheader", and any other style uses
    // "smallinactiveheader".
    const char* key = m_style == Style::Large ? "header" : m_style == Style::Small ? "smallheader" : "smallinactiveheader";
    m_header = skin.picture(key);
    m_titleColour = skin.colour("rgbHeaderText");
    m_shadowColour = skin.colour("rgbHeaderTextShadow");
    m_top = skin.colour("rgbBMVTop");
    m_bottom = skin.colour("rgbBMVBottom");
    update();
}

void ContentBox::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    const QRect all = rect();
    const QRect body(0, TitleHeight, all.width(), all.height() - TitleHeight);
    if (m_body == Body::Gradient) {
        // One line per pixel row, each channel interpolated linearly.
        QLinearGradient fill(0, body.top(), 0, body.bottom());
        fill.setColorAt(0, m_top);
        fill.setColorAt(1, m_bottom);
        g.fillRect(body, fill);
    } else {
        // Each channel is the integer mean of the two colours: for example, red 200 and 101 give
        // 150.
        g.fillRect(body, QColor((m_top.red() + m_bottom.red()) / 2, (m_top.green() + m_bottom.green()) / 2,
                             (m_top.blue() + m_bottom.blue()) / 2));
    }
    if (!m_header.isNull())
        g.drawPixmap(QRect(0, 0, all.width(), TitleHeight), m_header, QRect(0, 0, std::min(all.width(), m_header.width()), m_header.height()));
    g.setPen(QColor(167, 167, 167));
    g.setBrush(Qt::NoBrush);
    // Shrunk by one pixel so the one-pixel outline stays inside the widget.
    g.drawRect(all.adjusted(0, 0, -1, -1));

    if (!m_icon.isNull()) {
        // 16 pixels square, 8 pixels in from the left edge or 26 in from the right.
        QRect iconBox = m_iconAtRight ? QRect(all.width() - 26, 5, 16, 16) : QRect(8, 5, 16, 16);
        // A light plate under the icon keeps it readable on any title bar.
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(255, 255, 255, 225));
        g.drawRoundedRect(QRectF(iconBox).adjusted(-2, -2, 2, 2), 4, 4);
        // Only the plate is antialiased; the icon and the texts are drawn without it.
        g.setRenderHint(QPainter::Antialiasing, false);
        g.drawPixmap(iconBox, m_icon);
    }
    g.setFont(uiFont(9, QFont::Bold));
    const int textLeft = titleLeft();
    QRect titleBox(textLeft, 0, all.width() - textLeft - titleRightMargin(), TitleHeight);
    // Cut with an ellipsis to fit between the text's left edge and the right margin.
    const QString shown = g.fontMetrics().elidedText(m_title, Qt::ElideRight, titleBox.width());
    g.setPen(m_shadowColour);
    // The shadow is drawn first, one pixel down and right, so the text covers it.
    g.drawText(titleBox.translated(1, 1), Qt::AlignVCenter | Qt::AlignLeft, shown);
    g.setPen(m_titleColour);
    g.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

StatisticsBox makeStatisticsBox(const QString& title, QWidget* parent)
{
    StatisticsBox stats;
    stats.box = new ContentBox(title, ContentBox::Style::Small, parent);
    auto* row = new QHBoxLayout(stats.box);
    stats.labels = new QLabel(stats.box);
    stats.values = new QLabel(stats.box);
    QFont bold = stats.values->font();
    bold.setBold(true);
    stats.values->setFont(bold);
    for (auto* l : { stats.labels, stats.values }) {
        // Plain text, so labels and values are never read as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    row->addWidget(stats.labels);
    // Stretch 1 gives any extra width to the values column.
    row->addWidget(stats.values, 1);
    return stats;
}

} // namespace vz::app
