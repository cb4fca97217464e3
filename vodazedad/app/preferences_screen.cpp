/*
 * Builds the preferences screen as four content boxes in a two by two grid: scan settings,
 * scheduled signature updates, heuristics and other settings. The screen keeps no settings of its
 * own. Every control change goes through a wrapper that makes one PreferencesPage call and then
 * runs showView. showView rereads the page's view and sets every control from it, including the
 * slider end words, names, descriptions and enabled states. While it does so, the m_showing flag
 * makes the wrapper drop the signals those updates raise. The update location and start at logon
 * are written through the services, with a warning box when writing fails.
 */
#include "vodazedad/app/preferences_screen.h"

#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "vodazedad/shell/program_links.h"
#include "vodazedad/app/content_box.h"
#include "vodazedad/app/link_button.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QDateTime>
#include <QLocale>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace vz::app {

namespace {

// Passes the key and the English text to LocalText and turns the result into a QString.
QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

// Builds a stepped vertical slider with positions 0 to positions - 1. With 9 positions the range
// is 0 to 8, and the minimum height is max(70, 9 * 14) = 126 pixels.
QSlider* verticalSlider(int positions, const QString& name, QWidget* parent)
{
    auto* s = new QSlider(Qt::Vertical, parent);
    s->setRange(0, positions - 1);
    s->setInvertedAppearance(true); // position 0 at the top
    // Keys and the wheel are reversed as well, to go with the flipped appearance.
    s->setInvertedControls(true);
    s->setTickPosition(QSlider::TicksRight);
    s->setTickInterval(1);
    // A page step of 1 makes a click on the groove move one position, like an arrow key.
    s->setPageStep(1);
    s->setMinimumHeight(std::max(70, positions * 14));
    s->setAccessibleName(name);
    return s;
}

// A slider with the words for its two ends above and below it.
struct SliderColumn {
    QVBoxLayout* layout;
    QLabel* top;
    QLabel* bottom;
};

// Both end labels start empty, and showView fills them from the view's SliderEnds. The returned
// layout has no parent, so the caller must add it to a layout that will own it.
SliderColumn sliderColumn(QSlider* slider, QWidget* parent)
{
    auto end = [parent] {
        auto* l = new QLabel(parent);
        l->setFont(uiFont(8));
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    SliderColumn c { new QVBoxLayout, end(), end() };
    c.layout->setSpacing(2);
    c.layout->addWidget(c.top, 0, Qt::AlignHCenter);
    c.layout->addWidget(slider, 1, Qt::AlignHCenter);
    c.layout->addWidget(c.bottom, 0, Qt::AlignHCenter);
    return c;
}

QLabel* nameLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFont(uiFont(10, QFont::Bold));
    return l;
}

QLabel* textLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

} // namespace

PreferencesScreen::PreferencesScreen(AppServices& services, PreferencesPage& page, QWidget* parent)
    : QWidget(parent), m_services(services), m_page(page)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    // Boxes are recorded in creation order. applySkin picks each box's icon by that order, so the
    // four boxes must keep this sequence.
    auto box = [this](const QString& title) {
        auto* b = new ContentBox(title, ContentBox::Style::Small, this);
        m_boxes.push_back(b);
        return b;
    };
    // Each Restore Defaults link is kept so that applySkin can colour it and give it its icon.
    auto defaultsLink = [this](QWidget* parent) {
        auto* l = new LinkButton(text("restore defaults", "Restore Defaults"), parent);
        m_links.push_back(l);
        return l;
    };

    // Scan settings.
    auto* scan = box(text("Scan settings", "Scan settings"));
    auto* scanGrid = new QGridLayout(scan);
    // Three scan levels, positions 0 to 2, passed to the page unchanged.
    m_level = verticalSlider(3, text("Scan settings", "Scan settings"), scan);
    m_levelName = nameLabel(scan);
    m_levelText = textLabel(scan);
    m_quarantine = new QRadioButton(text("quarantinefiles", "Move infected files into quarantine"), scan);
    m_clean = new QRadioButton(text("cleanfiles", "Clean infected files"), scan);
    m_delete = new QRadioButton(text("deletefiles", "Delete infected files"), scan);
    // Button ids are the action numbers the page uses: quarantine 1, clean 0, delete 2. The checks
    // in showView compare against the same numbers.
    auto* actions = new QButtonGroup(this);
    actions->addButton(m_quarantine, 1);
    actions->addButton(m_clean, 0);
    actions->addButton(m_delete, 2);
    const SliderColumn levelColumn = sliderColumn(m_level, scan);
    m_levelEnds = { levelColumn.top, levelColumn.bottom };
    // The slider column spans rows 0 to 2 beside the name and text. Row 2 is otherwise empty and
    // takes the spare height.
    scanGrid->addLayout(levelColumn.layout, 0, 0, 3, 1);
    scanGrid->addWidget(m_levelName, 0, 1);
    scanGrid->addWidget(m_levelText, 1, 1);
    auto* radios = new QVBoxLayout;
    radios->addWidget(m_quarantine);
    radios->addWidget(m_clean);
    radios->addWidget(m_delete);
    scanGrid->addLayout(radios, 3, 0, 1, 2);
    auto* scanDefaults = defaultsLink(scan);
    scanGrid->addWidget(scanDefaults, 4, 0, 1, 2, Qt::AlignRight);
    scanGrid->setColumnStretch(1, 1);
    scanGrid->setRowStretch(2, 1);

    // Scheduled Signature Updates.
    auto* updates = box(text("Scheduled Signature Updates", "Scheduled Signature Updates"));
    auto* updatesGrid = new QGridLayout(updates);
    // Nine update positions. The slider counts 0 to 8 while the page counts 1 to 9, so every write
    // adds one and every read subtracts one.
    m_update = verticalSlider(9, text("Scheduled Signature Updates", "Scheduled Signature Updates"), updates);
    m_intervalText = nameLabel(updates);
    m_updateText = textLabel(updates);
    // The same switch as the Main Screen's state word: AutoUpdate and the update entry.
    m_autoUpdate = new QCheckBox(text("Automatic Signature Updates", "Automatic Signature Updates"), updates);
    // When the guard service will run the update: its schedule, shown, not set here.
    m_nextUpdateLabel = new QLabel(text("nextsigupdoccurence", "Next update:"), updates);
    m_nextUpdate = new QLabel(updates);
    m_nextUpdate->setTextFormat(Qt::PlainText);
    m_nextUpdate->setWordWrap(true);
    QFont bold = m_nextUpdate->font();
    bold.setBold(true);
    m_nextUpdate->setFont(bold);
    m_nextUpdate->setAccessibleName(m_nextUpdateLabel->text());
    auto* nextRow = new QHBoxLayout;
    nextRow->addWidget(m_nextUpdateLabel);
    nextRow->addWidget(m_nextUpdate, 1);
    // The machine's update location: a folder of signature databases or a web address.
    auto* sourceLabel = new QLabel(text("updatesource", "Update location:"), updates);
    m_updateSource = new QLineEdit(updates);
    m_updateSource->setAccessibleName(sourceLabel->text());
    sourceLabel->setBuddy(m_updateSource);
    // The label above its field, so that a web address has the box's width.
    auto* sourceRow = new QVBoxLayout;
    sourceRow->setSpacing(4);
    sourceRow->addWidget(sourceLabel);
    sourceRow->addWidget(m_updateSource);
    m_updateSourceNote = textLabel(updates);
    // This note is shown only while the view says the location cannot be edited.
    m_updateSourceNote->setText(text("updatesourcenote", "Only administrators of Vantrelo Vodazedad may change the update location."));
    m_updateSourceNote->setFont(uiFont(8));
    const SliderColumn updateColumn = sliderColumn(m_update, updates);
    m_updateEnds = { updateColumn.top, updateColumn.bottom };
    updatesGrid->addLayout(updateColumn.layout, 0, 0, 4, 1);
    updatesGrid->addWidget(m_intervalText, 0, 1, Qt::AlignTop);
    updatesGrid->addWidget(m_updateText, 1, 1);
    updatesGrid->addWidget(m_autoUpdate, 2, 1);
    updatesGrid->addLayout(nextRow, 3, 1);
    updatesGrid->addLayout(sourceRow, 4, 0, 1, 2);
    updatesGrid->addWidget(m_updateSourceNote, 5, 0, 1, 2);
    auto* updatesDefaults = defaultsLink(updates);
    updatesGrid->addWidget(updatesDefaults, 6, 0, 1, 2, Qt::AlignRight);
    updatesGrid->setColumnStretch(1, 1);
    updatesGrid->setRowStretch(1, 1);

    // Heuristics.
    auto* heuristics = box(text("heuristics", "Heuristics"));
    auto* heuristicsGrid = new QGridLayout(heuristics);
    m_heuristic = verticalSlider(4, text("heuristics", "Heuristics"), heuristics);
    m_heuristicName = nameLabel(heuristics);
    m_heuristicText = textLabel(heuristics);
    m_macros = new QCheckBox(text("officemacros", "Heuristic MS Office macro scanning"), heuristics);
    m_allMacros = new QCheckBox(text("removeall", "Remove all macros if an infected or suspicious macro is found"), heuristics);
    const SliderColumn heuristicColumn = sliderColumn(m_heuristic, heuristics);
    m_heuristicEnds = { heuristicColumn.top, heuristicColumn.bottom };
    heuristicsGrid->addLayout(heuristicColumn.layout, 0, 0, 3, 1);
    heuristicsGrid->addWidget(m_heuristicName, 0, 1);
    heuristicsGrid->addWidget(m_heuristicText, 1, 1);
    heuristicsGrid->addWidget(m_macros, 3, 0, 1, 2);
    heuristicsGrid->addWidget(m_allMacros, 4, 0, 1, 2);
    auto* heuristicsDefaults = defaultsLink(heuristics);
    heuristicsGrid->addWidget(heuristicsDefaults, 5, 0, 1, 2, Qt::AlignRight);
    heuristicsGrid->setColumnStretch(1, 1);
    heuristicsGrid->setRowStretch(2, 1);

    // Other Settings.
    auto* other = box(text("other settings", "Other Settings"));
    auto* otherLayout = new QVBoxLayout(other);
    m_shell = new QCheckBox(text("shellintegration", "Offer \"Scan with Vodazedad\" in file managers"), other);
    m_infoReports = new QCheckBox(text("showinforeports", "Show Info-Reports"), other);
    m_effects = new QCheckBox(text("visualeffects", "Fade In / Out effects"), other);
    otherLayout->addWidget(m_shell);
    otherLayout->addWidget(m_infoReports);
    otherLayout->addWidget(m_effects);
    // Start at logon: the machine's autostart entry, which Options AutoLoad mirrors.
    m_autostart = new QCheckBox(text("autostart", "Start with every desktop session (all users)"), other);
    // Hidden unless both the guard service and an autostart entry exist; setAutostart does nothing
    // without them either.
    m_autostart->setVisible(m_services.guard && m_services.autostart);
    otherLayout->addWidget(m_autostart);
    otherLayout->addStretch(1);
    auto* otherDefaults = defaultsLink(other);
    otherLayout->addWidget(otherDefaults, 0, Qt::AlignRight);

    grid->addWidget(scan, 0, 0);
    grid->addWidget(updates, 0, 1);
    grid->addWidget(heuristics, 1, 0);
    grid->addWidget(other, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Every control writes at once; the view is then shown again from the model.
    auto after = [this](auto fn) {
        return [this, fn](auto... args) {
            if (m_showing)
                return;
            fn(args...);
            showView();
        };
    };
    connect(m_level, &QSlider::valueChanged, this, after([this](int p) { m_page.moveLevelSlider(p); }));
    // Slider position 0 is written as page position 1.
    connect(m_update, &QSlider::valueChanged, this, after([this](int p) { m_page.moveUpdateSlider(p + 1); }));
    connect(m_autoUpdate, &QCheckBox::toggled, this, after([this](bool) { m_page.switchAutomaticUpdates(); }));
    // textEdited fires only on user typing, not on setText from showView, so redrawing does not
    // write the field back.
    connect(m_updateSource, &QLineEdit::textEdited, this, after([this](const QString& typed) { setUpdateSource(typed); }));
    connect(m_heuristic, &QSlider::valueChanged, this, after([this](int p) { m_page.moveHeuristicSlider(p); }));
    // idClicked passes the button id, which is the action number assigned above.
    connect(actions, &QButtonGroup::idClicked, this, after([this](int id) { m_page.chooseAction(id); }));
    connect(m_macros, &QCheckBox::toggled, this, after([this](bool on) { m_page.setOfficeMacros(on); }));
    connect(m_allMacros, &QCheckBox::toggled, this, after([this](bool on) { m_page.setRemoveAllMacros(on); }));
    connect(m_shell, &QCheckBox::toggled, this, after([this](bool on) { m_page.setShellIntegration(on); }));
    connect(m_infoReports, &QCheckBox::toggled, this, after([this](bool on) { m_page.setShowInfoReports(on); }));
    connect(m_effects, &QCheckBox::toggled, this, after([this](bool on) { m_page.setVisualEffects(on); }));
    connect(m_autostart, &QCheckBox::toggled, this, after([this](bool on) { setAutostart(on); }));
    connect(scanDefaults, &LinkButton::clicked, this, after([this](auto...) { m_page.restoreScanDefaults(); }));
    connect(updatesDefaults, &LinkButton::clicked, this, after([this](auto...) { m_page.restoreUpdateDefaults(); }));
    connect(heuristicsDefaults, &LinkButton::clicked, this, after([this](auto...) { m_page.restoreHeuristicDefaults(); }));
    connect(otherDefaults, &LinkButton::clicked, this, after([this](auto...) { m_page.restoreOtherDefaults(); }));
    // Fills every control from the page before the screen is first shown.
    showView();
}

void PreferencesScreen::applySkin(const SkinSet& skin)
{
    // Icons follow box order: scan, updates, heuristics, other. There are exactly four names,
    // matching the four boxes the constructor creates.
    const char* icons[] = { "gear.PNG", "download.PNG", "cpu_view.PNG", "wrench.PNG" };
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        m_boxes[i]->applySkin(skin);
        m_boxes[i]->setIcon(skin.icon(icons[i]));
    }
    for (auto* l : m_links) {
        l->setColour(skin.colour("rgbGreyText"));
        l->setLinkIcon(skin.icon("redo.PNG"));
    }
    // The content colours come from the skin, laid over the application's palette.
    setPalette(contentPalette(skin, QApplication::palette()));
}

void PreferencesScreen::showView()
{
    // m_showing stays set for the whole refresh, so the setValue and setChecked calls below do not
    // loop back into the page.
    m_showing = true;
    const PreferencesView& v = m_page.view();
    m_level->setValue(v.levelPosition);
    m_levelName->setText(QString::fromStdString(v.levelName));
    m_levelText->setText(QString::fromStdString(v.levelDescription));
    m_quarantine->setChecked(v.action == 1);
    m_clean->setChecked(v.action == 0);
    m_delete->setChecked(v.action == 2);
    // Page position 1 to 9 becomes slider position 0 to 8.
    m_update->setValue(v.updatePosition - 1);
    m_intervalText->setText(QString::fromStdString(v.intervalText));
    m_update->setEnabled(v.intervalControlsEnabled);
    m_intervalText->setEnabled(v.intervalControlsEnabled);
    m_updateText->setText(QString::fromStdString(v.updateDescription));
    m_autoUpdate->setChecked(v.automaticUpdates);
    m_nextUpdate->setText(nextUpdateText(v));
    // Without a next update time, the label and the value are greyed out, and the value shows the
    // view's noNextUpdate text.
    m_nextUpdate->setEnabled(v.nextUpdate.has_value());
    m_nextUpdateLabel->setEnabled(v.nextUpdate.has_value());
    const std::pair<std::array<QLabel*, 2>*, const SliderEnds*> ends[] = {
        { &m_levelEnds, &v.levelEnds }, { &m_updateEnds, &v.updateEnds }, { &m_heuristicEnds, &v.heuristicEnds } };
    for (const auto& [labels, words] : ends) {
        (*labels)[0]->setText(QString::fromStdString(words->top));
        (*labels)[1]->setText(QString::fromStdString(words->bottom));
    }
    // The text being typed stays as typed; the stored value is that text trimmed.
    const QString source = QString::fromStdString(v.updateSource);
    // The comparison uses the trimmed text. If "x" is stored and " x " is typed, the spaces and
    // cursor stay. A stored value that differs, for example after Restore Defaults, replaces the
    // field.
    if (m_updateSource->text().trimmed() != source)
        m_updateSource->setText(source);
    m_updateSource->setPlaceholderText(QString::fromStdString(v.updateSourceDefault));
    m_updateSource->setReadOnly(!v.updateSourceEditable);
    m_updateSourceNote->setVisible(!v.updateSourceEditable);
    m_heuristic->setValue(v.heuristicPosition);
    m_heuristicName->setText(QString::fromStdString(v.heuristicName));
    m_heuristicText->setText(QString::fromStdString(v.heuristicDescription));
    m_macros->setChecked(v.officeMacros);
    m_allMacros->setChecked(v.removeAllMacros);
    m_macros->setEnabled(v.macroBoxesEnabled);
    m_allMacros->setEnabled(v.macroBoxesEnabled);
    m_shell->setChecked(v.shellIntegration);
    m_infoReports->setChecked(v.showInfoReports);
    m_effects->setChecked(v.visualEffects);
    // The visual effects choice is copied into the shared services on every refresh, not only when
    // its box is toggled.
    m_services.visualEffects = v.visualEffects;
    // The start at logon box is read from the profile's Options AutoLoad value, not from the view.
    // It is checked only when that value is exactly 1, and an absent value reads as 0.
    m_autostart->setChecked(m_services.settings.profile().readInt(settings::Options, settings::AutoLoad, 0) == 1);
    m_showing = false;
}

// Returns the view's noNextUpdate text when there is no time. Otherwise it formats the date and
// time in the default locale's short formats.
QString nextUpdateText(const PreferencesView& view)
{
    if (!view.nextUpdate)
        return QString::fromStdString(view.noNextUpdate);
    const LocalDateTime& t = *view.nextUpdate;
    const QLocale locale;
    // The locale's short date and time; an update runs on a minute, so no seconds.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Drops a seconds field together with its separator, so a format "HH:mm:ss" becomes "HH:mm".
    time.remove(QRegularExpression("[:.]ss"));
    return locale.toString(QDate(t.year, t.month, t.day), QLocale::ShortFormat) + " "
        + locale.toString(QTime(t.hour, t.minute), time);
}

void PreferencesScreen::setUpdateSource(const QString& typed)
{
    // On failure the page returns an error, and its text is shown under the localised heading in a
    // warning box with an OK button.
    if (auto stored = m_page.setUpdateSource(typed.toStdString()); !stored)
        m_services.ui.messageBox(LocalText("updatesourcefailed", "The update location could not be saved:") + "\n" + stored.error().text(),
            std::string(ProgramTitle), MessageIcon::Warning, MessageButtons::Ok);
}

void PreferencesScreen::setAutostart(bool on)
{
    // Without a guard service or an autostart entry the request is ignored, and the box is hidden
    // in that case.
    if (!m_services.guard || !m_services.autostart)
        return;
    // Afterwards the wrapper runs showView, which sets the box again from the profile's AutoLoad
    // value, whether or not this call succeeded.
    if (auto done = m_services.guard->SetAutostart(*m_services.autostart, on); !done)
        m_services.ui.messageBox(LocalText("autostartfailed", "The start at logon could not be changed:") + "\n" + done.error().text(),
            std::string(ProgramTitle), MessageIcon::Warning, MessageButtons::Ok);
}

} // namespace vz::app
