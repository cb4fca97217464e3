#include "vodazedad/app/update_window.h"

#include "common/lang/local_text.h"
#include "vodazedad/app/skin_palette.h"
#include "vodazedad/app/skin_set.h"
#include "vodazedad/shell/update_failure.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vz::app {

namespace {

QString text(std::string_view key, std::string_view english)
{
    return QString::fromStdString(LocalText(key, english));
}

QProgressBar* slimBar(QWidget* parent, int height)
{
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    return bar;
}

// The error sign in place of the download arrow: a red disc with a white cross, drawn
// at the screen's pixel density so that it is sharp at any scale.
QPixmap errorIcon(QSize size, qreal ratio, const QColor& colour)
{
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter g(&pixmap);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, -1);
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawEllipse(disc);
    QPen cross(Qt::white, disc.width() / 8.0, Qt::SolidLine, Qt::RoundCap);
    g.setPen(cross);
    const qreal inset = disc.width() * 0.31;
    const QRectF arms = disc.adjusted(inset, inset, -inset, -inset);
    g.drawLine(arms.topLeft(), arms.bottomRight());
    g.drawLine(arms.topRight(), arms.bottomLeft());
    return pixmap;
}

} // namespace

QString downloadAmountText(std::uint64_t received, std::optional<std::uint64_t> total)
{
    QLocale locale;
    QString got = locale.formattedDataSize(qint64(received), 1, QLocale::DataSizeTraditionalFormat);
    if (!total)
        return got;
    return QString("%1 / %2").arg(got, locale.formattedDataSize(qint64(*total), 1, QLocale::DataSizeTraditionalFormat));
}

UpdateWindow::UpdateWindow(const SkinSet& skin, Source source, bool fadeIn)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_source(std::move(source))
{
    // A notification: it never takes the keyboard from what the user is doing, and its
    // closing never ends the program by itself.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(text("updtitle", "Signature Update"));
    setAccessibleName(windowTitle());

    m_top = skin.colour("rgbBMVTop");
    m_bottom = skin.colour("rgbBMVBottom");
    m_border = QColor(167, 167, 167);
    m_accent = skin.colour("rgbGreyText");
    QPalette pal = contentPalette(skin, palette());
    pal.setColor(QPalette::Highlight, m_accent);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setPixmap(skin.icon("downloadBIG.PNG"));
    head->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title = new QLabel(QStringLiteral("VodaZedad – ") + windowTitle(), this);
    m_title->setFont(uiFont(10.5, QFont::Bold));
    head->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(head);

    m_stage = new QLabel(this);
    m_stage->setWordWrap(true);
    m_stage->setTextFormat(Qt::PlainText);
    m_stage->setFont(uiFont(9.5));
    column->addWidget(m_stage);
    m_stageBar = slimBar(this, 8);
    m_stageBar->setRange(0, update::UpdateProgress::LastPosition);
    m_stageBar->setAccessibleName(text("updtitle", "Signature Update"));
    column->addWidget(m_stageBar);

    m_downloads = new QVBoxLayout;
    m_downloads->setSpacing(4);
    column->addLayout(m_downloads);

    // Red that reads on the skin's background, light or dark.
    const bool dark = m_bottom.lightness() < 128;
    m_errorText = dark ? QColor(0xff, 0x9a, 0x8f) : QColor(0xb0, 0x3a, 0x2e);
    m_errorBar = dark ? QColor(0xe5, 0x67, 0x5b) : QColor(0xc0, 0x39, 0x2b);
    m_failure = new QLabel(this);
    m_failure->setWordWrap(true);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setFont(uiFont(9.5, QFont::DemiBold));
    QPalette failurePalette = m_failure->palette();
    failurePalette.setColor(QPalette::WindowText, m_errorText);
    m_failure->setPalette(failurePalette);
    m_failure->hide();
    column->addWidget(m_failure);

    // A note of a run that worked, or the technical detail of a failure; either may
    // take several lines, and the window grows to show them whole.
    m_reason = new QLabel(this);
    m_reason->setWordWrap(true);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reason->setFont(uiFont(8.5));
    m_reason->hide();
    column->addWidget(m_reason);

    m_close = new QPushButton(text("close", "Close"), this);
    m_close->setMinimumWidth(90);
    m_close->hide();
    column->addWidget(m_close, 0, Qt::AlignRight);
    connect(m_close, &QPushButton::clicked, this, &UpdateWindow::closeNow);

    setFixedWidth(360);
    m_poll.setInterval(PollMilliseconds);
    connect(&m_poll, &QTimer::timeout, this, &UpdateWindow::follow);
    m_poll.start();
    follow();

    if (fadeIn) {
        setWindowOpacity(0.0);
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(250);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void UpdateWindow::follow()
{
    showSnapshot(m_source());
}

void UpdateWindow::showSnapshot(const update::UpdateProgressSnapshot& s)
{
    m_stage->setText(QString::fromStdString(s.stage));
    m_stageBar->setValue(s.position);
    bool grew = false;
    for (std::size_t i = 0; i < s.downloads.size(); ++i) {
        const update::DownloadLine& d = s.downloads[i];
        if (i >= m_rows.size()) {
            Row row { new QLabel(this), new QLabel(this), slimBar(this, 6) };
            if (i > 0)
                m_downloads->addSpacing(6);
            auto* line = new QHBoxLayout;
            line->addWidget(row.name, 1);
            line->addWidget(row.amount, 0);
            row.name->setFont(uiFont(8.5));
            row.amount->setFont(uiFont(8.5));
            m_downloads->addLayout(line);
            m_downloads->addWidget(row.bar);
            // Widgets added to a shown window are shown here, so the size below counts them.
            if (isVisible())
                for (QWidget* w : std::initializer_list<QWidget*> { row.name, row.amount, row.bar })
                    w->show();
            m_rows.push_back(row);
            grew = true;
        }
        Row& row = m_rows[i];
        row.name->setText(QString::fromStdString(d.name));
        row.amount->setText(downloadAmountText(d.received, d.total));
        row.bar->setAccessibleName(QString::fromStdString(d.name));
        if (d.total && *d.total > 0) {
            // The bar counts in kibibytes, so files beyond 2 GiB still fit its range.
            row.bar->setRange(0, int(std::min<std::uint64_t>(*d.total / 1024 + 1, INT32_MAX)));
            row.bar->setValue(int(std::min<std::uint64_t>(d.received / 1024 + (d.received == *d.total ? 1 : 0), INT32_MAX)));
        } else {
            row.bar->setRange(0, 0); // length unknown: the busy bar
        }
    }
    if (!s.reason.empty() && m_reason->text().toStdString() != s.reason) {
        m_reason->setText(QString::fromStdString(s.reason));
        m_reason->setVisible(true);
        grew = true;
    }
    if (s.failure && !m_failed) {
        showFailure(*s.failure, s.reason);
        grew = true;
    }
    if (grew && isVisible())
        placeAtCorner();
    if (s.closeAfter && !m_closing) {
        m_closing = true;
        m_poll.stop();
        // A failure stays until the user has read it and closes the window.
        if (!m_failed)
            QTimer::singleShot(int(s.closeAfter->count()), this, &UpdateWindow::closeNow);
    }
}

void UpdateWindow::showFailure(update::UpdateFailure failure, const std::string& detail)
{
    m_failed = true;
    m_icon->setPixmap(errorIcon(m_icon->pixmap().deviceIndependentSize().toSize(), devicePixelRatioF(), m_errorBar));
    QPalette bar = m_stageBar->palette();
    bar.setColor(QPalette::Highlight, m_errorBar);
    m_stageBar->setPalette(bar);
    m_failure->setText(QString::fromStdString(update::updateFailureText(failure)));
    m_failure->setToolTip(QString::fromStdString(detail));
    m_failure->setVisible(true);
    if (!detail.empty()) {
        m_reason->setText(QString::fromStdString(LocalText("upddetails", "Details:") + " " + detail));
        m_reason->setVisible(true);
    }
    // The window has no frame: a notice that stays needs its own way to close.
    m_close->setVisible(true);
    update();
}

void UpdateWindow::closeNow()
{
    close();
    emit closedItself();
}

QString UpdateWindow::failureText() const
{
    return m_failed ? m_failure->text() : QString();
}

QString UpdateWindow::detailText() const
{
    return m_reason->isVisible() ? m_reason->text() : QString();
}

void UpdateWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // It grows upwards: its bottom right corner stays where it belongs.
    if (isVisible())
        moveToCorner();
}

void UpdateWindow::placeAtCorner()
{
    // The height its wrapped lines take at the window's fixed width: adjustSize()
    // would measure them at the width they would like and cut the last lines off.
    QLayout* column = layout();
    column->activate();
    const int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : column->totalSizeHint().height();
    resize(width(), std::max(needed, column->totalMinimumSize().height()));
    moveToCorner();
}

void UpdateWindow::moveToCorner()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect area = s->availableGeometry();
    move(area.right() + 1 - width() - RightMargin, area.bottom() + 1 - height() - BottomMargin);
}

QString UpdateWindow::stageText() const
{
    return m_stage->text();
}

int UpdateWindow::stagePosition() const
{
    return m_stageBar->value();
}

void UpdateWindow::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, m_top);
    fill.setColorAt(1, m_bottom);
    g.fillRect(rect(), fill);
    // A thin accent line along the top marks it as the program's notification.
    g.fillRect(QRect(0, 0, width(), 3), m_failed ? m_errorBar : m_accent);
    g.setPen(m_border);
    g.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace vz::app
