#pragma once

#include <QDialog>

namespace vz::app {

class SkinSet;

// The About box: the skin's about picture and "Version 1.11" in the skin's About colour.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const SkinSet& skin, QWidget* parent = nullptr);
};

} // namespace vz::app
