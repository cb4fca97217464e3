#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QWidget>

#include <vector>

namespace vz::app {

class SkinSet;

// One entry of the navigation column: its icon above its name, on the skin's Tab
// picture while selected.
class NavigationEntry : public QAbstractButton {
    Q_OBJECT
public:
    NavigationEntry(const QString& name, QWidget* parent = nullptr);
    void setLook(const QPixmap& icon, const QPixmap& tab, const QColor& inactive, const QColor& active);
    QSize sizeHint() const override { return { 104, 72 }; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPixmap m_icon, m_tab;
    QColor m_inactive, m_active;
    bool m_hover = false;
};

// The navigation column: one entry per screen the user chooses, 78 pixels apart.
class NavigationColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int Spacing = 78;
    explicit NavigationColumn(QWidget* parent = nullptr);
    NavigationEntry* addEntry(int screen, const QString& name);
    void select(int screen);
    void applySkin(const SkinSet& skin, const std::vector<const char*>& iconFiles);

signals:
    void chosen(int screen);

private:
    QButtonGroup m_group;
    std::vector<NavigationEntry*> m_entries;
};

} // namespace vz::app
