#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace vz::app {

class SkinSet;

// A content box of the screens: a title bar from the skin's header picture with the
// title and its shadow, an optional 16 x 16 icon, and a body filled with the skin's
// vertical gradient (or the average of its two colours), framed in grey.
class ContentBox : public QWidget {
    Q_OBJECT
public:
    enum class Style { Large, Small, SmallInactive };
    enum class Body { Gradient, Flat };

    ContentBox(const QString& title, Style style, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setIcon(const QPixmap& icon, bool atRight = false);
    void setBody(Body body) { m_body = body, update(); }
    void applySkin(const SkinSet& skin);
    QString title() const { return m_title; }

    // The width the title bar needs to show the whole title beside its icon; the box
    // is never laid out narrower (minimumSizeHint), so a title is never cut off.
    int titleWidth() const;
    QSize minimumSizeHint() const override;

    // The area below the title bar, for the box's layout.
    static constexpr int TitleHeight = 26;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int titleLeft() const;
    int titleRightMargin() const { return m_iconAtRight ? 30 : 10; }

    QString m_title;
    Style m_style;
    Body m_body = Body::Gradient;
    QPixmap m_header;
    QPixmap m_icon;
    bool m_iconAtRight = false;
    QColor m_titleColour, m_shadowColour, m_top, m_bottom;
};

// A small statistics box: a column of names beside a column of bold values, each one
// plain text, as the scanning and the report screens show their figures.
struct StatisticsBox {
    ContentBox* box = nullptr;
    QLabel* labels = nullptr;
    QLabel* values = nullptr;
};
StatisticsBox makeStatisticsBox(const QString& title, QWidget* parent);

} // namespace vz::app
