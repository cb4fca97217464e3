#pragma once

#include <QIcon>
#include <QWidget>

namespace vz::agent {

// A picture of the agent's own drawing at a fixed size, painted from the icon's
// sizes at whatever pixel ratio the screen (or a screenshot) has: sharp at 2x too,
// where a label's pixmap made at 1x would be blurred.
class IconView final : public QWidget {
public:
    IconView(QIcon icon, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
};

} // namespace vz::agent
