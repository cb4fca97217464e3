/*
 * Builds the infection alert window from the session's alert texts and choices, and turns its
 * three ways out (OK, the window's close, Escape) into one answer. The head band and the
 * found-group show the texts and the folder, file and virus name. The action group's radio buttons
 * come from alertChoices and are recorded with their AlertChoice in m_choices, which currentChoice
 * and choose search. Every way out goes through answer, whose m_done flag lets the callback run at
 * most once. withdraw sets the flag without calling it, so a later close answers nothing.
 */
#include "service/agent/alert_dialog.h"

#include "service/agent/icon_view.h"
#include "service/agent/tray_icons.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vz::agent {

namespace {

// Converts UTF-8 using the string's explicit length, so a string holding a zero byte is not cut
// short there.
QString qt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A value shown whole up to a width; a longer one keeps both ends, and its tip tells
// it all.
QLabel* valueLabel(const std::string& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QString full = qt(text);
    // Room for about 64 average characters in the label's own font; with a 7-pixel average width
    // the limit is 448 pixels, and a longer value is cut in its middle.
    const int limit = label->fontMetrics().averageCharWidth() * 64;
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, limit));
    // The tooltip is set only when eliding changed the text, so a short value has none.
    if (label->text() != full)
        label->setToolTip(full);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text, so a file or virus name holding markup characters is shown as written and not
    // rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The window flags give a title bar with minimise and close but no maximise button, and no
// stay-on-top flag is set.
AlertDialog::AlertDialog(const service::AlertInputs& inputs, std::function<void(service::AlertChoice)> chosen, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_chosen(std::move(chosen))
{
    // Together with the next call, this keeps the dialog from blocking input to any other window,
    // its parent included.
    setModal(false);
    setWindowModality(Qt::NonModal);
    // Every visible text comes from alertTexts, so the wording is decided in the session layer,
    // not here.
    const service::AlertTexts texts = service::alertTexts(inputs);
    setWindowTitle(qt(texts.title));
    setWindowIcon(trayIcon(service::TrayIcon::Alert));
    setObjectName("alert");

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The head: the alert's shield and what happened, on a pale red band.
    auto* head = new QFrame(this);
    head->setObjectName("alertHead");
    head->setStyleSheet("#alertHead { background: #fbe9e7; border-bottom: 1px solid #e6b8b1; }");
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(18, 16, 18, 16);
    headLayout->setSpacing(14);
    headLayout->addWidget(new IconView(trayIcon(service::TrayIcon::Alert), 48, head), 0, Qt::AlignTop);
    auto* headTexts = new QVBoxLayout();
    headTexts->setSpacing(4);
    auto* headline = new QLabel(qt(texts.headline), head);
    headline->setObjectName("headline");
    QFont bold = headline->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    headline->setFont(bold);
    headline->setStyleSheet("color: rgb(150, 0, 0);");
    // One line: the dialog is as wide as the headline needs.
    headline->setWordWrap(false);
    auto* warning = new QLabel(qt(texts.warning), head);
    warning->setStyleSheet("color: #202020;");
    headTexts->addWidget(headline);
    headTexts->addWidget(warning);
    headLayout->addLayout(headTexts, 1);
    root->addWidget(head);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(18, 14, 18, 16);
    body->setSpacing(12);

    auto* found = new QGroupBox(qt(texts.infoGroup), this);
    auto* foundGrid = new QGridLayout(found);
    foundGrid->setHorizontalSpacing(14);
    foundGrid->setVerticalSpacing(4);
    const QStringList labels = qt(texts.labels).split('\n');
    // The row order is folder, file, virus name; it must match the order of the lines in
    // texts.labels.
    const std::string* values[] = { &inputs.folder, &inputs.file, &inputs.virusName };
    for (int row = 0; row < 3; ++row) {
        // Fewer than three lines in texts.labels leaves the remaining labels blank instead of
        // indexing past the list.
        auto* label = new QLabel(row < labels.size() ? labels[row] : QString(), found);
        label->setStyleSheet("color: #505050;");
        foundGrid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        QLabel* value = valueLabel(*values[row], found);
        // Only the virus name, in row 2, is bold.
        if (row == 2) {
            QFont strong = value->font();
            strong.setBold(true);
            value->setFont(strong);
        }
        foundGrid->addWidget(value, row, 1);
    }
    foundGrid->setColumnStretch(1, 1);
    body->addWidget(found);

    auto* actions = new QGroupBox(qt(texts.actionGroup), this);
    auto* actionGrid = new QGridLayout(actions);
    actionGrid->setHorizontalSpacing(28);
    actionGrid->setVerticalSpacing(6);
    // Holds the next free row in each of the two columns; item.column indexes this array, so it
    // must be 0 or 1.
    int rows[2] = { 0, 0 };
    for (const service::AlertChoiceItem& item : service::alertChoices(inputs)) {
        auto* button = new QRadioButton(qt(item.text), actions);
        button->setEnabled(item.enabled);
        // Radio buttons sharing the group box are mutually exclusive, so if several items arrive
        // checked, the last one checked wins.
        button->setChecked(item.checked);
        // Each item goes below the previous one in its column: two items in column 0 and one in
        // column 1 land at (0,0), (1,0) and (0,1).
        actionGrid->addWidget(button, rows[item.column]++, item.column);
        // Items without a choice still get a button but are not recorded, so currentChoice and
        // choose never see them.
        if (item.choice)
            m_choices.push_back({ *item.choice, button });
    }
    // Stretch on the empty third column keeps the two button columns at their natural widths,
    // pushed to the left.
    actionGrid->setColumnStretch(2, 1);
    body->addWidget(actions);

    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(qt(texts.ok), this);
    ok->setObjectName("ok");
    // Enter must not end the alert: OK is never the default button.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    // At least 14 average character widths, so a short OK label still gives a button wide enough
    // to hit.
    ok->setMinimumWidth(ok->fontMetrics().averageCharWidth() * 14);
    connect(ok, &QPushButton::clicked, this, [this] { pressOk(); });
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    body->addLayout(buttons);
    root->addLayout(body);

    setSizeGripEnabled(false);
    // The fixed-size constraint sizes the window to its contents and stops resizing; with the
    // headline unwrapped, a long headline widens the whole window.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Returns the first recorded button that is checked; when none is (no preset, or the checked
// button has no choice), it falls back to PresetAlertChoice.
service::AlertChoice AlertDialog::currentChoice() const
{
    for (const Choice& c : m_choices) {
        if (c.button->isChecked())
            return c.choice;
    }
    return service::PresetAlertChoice;
}

// Disabled buttons are skipped, so code cannot force a choice the session disabled; a choice
// absent from m_choices also returns false.
bool AlertDialog::choose(service::AlertChoice choice)
{
    for (const Choice& c : m_choices) {
        if (c.choice == choice && c.button->isEnabled()) {
            c.button->setChecked(true);
            return true;
        }
    }
    return false;
}

void AlertDialog::pressOk()
{
    answer(currentChoice(), QDialog::Accepted);
}

// The first way out wins: a later OK or close returns here at once. The callback runs before
// done(), so it gets the answer before the window hides.
void AlertDialog::answer(service::AlertChoice choice, int result)
{
    if (m_done)
        return;
    m_done = true;
    if (m_chosen)
        m_chosen(choice);
    done(result);
}

// Sets m_done without calling m_chosen, so any later OK, Escape or window close gives no answer.
void AlertDialog::withdraw()
{
    m_done = true;
    done(QDialog::Rejected);
}

void AlertDialog::reject()
{
    // Escape: as the window's close.
    answer(service::PresetAlertChoice, QDialog::Rejected);
}

// Both Return keys are consumed before QDialog sees them, so they cannot press a default button;
// every other key, Escape included, goes on to QDialog.
void AlertDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Answers before QDialog closes the window; after OK or withdraw, m_done makes this call do
// nothing.
void AlertDialog::closeEvent(QCloseEvent* event)
{
    answer(service::PresetAlertChoice, QDialog::Rejected);
    QDialog::closeEvent(event);
}

} // namespace vz::agent
