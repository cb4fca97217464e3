/*
 * Builds the About box as a fixed-size column. The skin's about picture sits at the top. Below it
 * come the version line and a note on the engine and the Qt version, both in the skin's About text
 * colour, and an OK button that accepts the dialog. The dialog's background takes the colour of
 * the picture's bottom-middle pixel, so the texts continue the picture's own backdrop.
 */
#include "vodazedad/app/about_dialog.h"

#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/shell/program_links.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz::app {

AboutDialog::AboutDialog(const SkinSet& skin, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(ProgramTitle.data(), int(ProgramTitle.size())));
    auto* layout = new QVBoxLayout(this);
    // No margin at the top or sides, so the picture reaches the dialog's edges; 12 pixels stay
    // below the button.
    layout->setContentsMargins(0, 0, 0, 12);
    auto* picture = new QLabel(this);
    picture->setPixmap(skin.picture("about"));
    picture->setAccessibleName("VodaZedad");
    layout->addWidget(picture);
    auto* version = new QLabel(QString("Version %1").arg(QString::fromUtf8(ProgramVersion.data(), int(ProgramVersion.size()))), this);
    QPalette pal = version->palette();
    pal.setColor(QPalette::WindowText, skin.colour("rgbAboutText"));
    version->setPalette(pal);
    version->setFont(uiFont(10, QFont::Bold));
    version->setContentsMargins(16, 8, 16, 0);
    layout->addWidget(version);
    auto* note = new QLabel(tr("Scan engine based on libclamav. Qt %1.").arg(qVersion()), this);
    note->setContentsMargins(16, 0, 16, 0);
    // The note uses the version line's palette, so both texts have the skin's About colour.
    note->setPalette(pal);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setContentsMargins(16, 4, 16, 0);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // The skin's colours for the button, and the picture's own background behind the
    // texts too.
    QPalette back = contentPalette(skin, QApplication::palette());
    QImage img = skin.picture("about").toImage();
    // A skin without the picture leaves the content palette's window colour in place.
    if (!img.isNull())
        back.setColor(QPalette::Window, img.pixelColor(img.width() / 2, img.height() - 1));
    setPalette(back);
    setAutoFillBackground(true);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace vz::app
