/*
 * Lays out a framed card that imitates a desktop notification: a small source line, the icon
 * beside a bold summary and the body, and an Open report button when the notice offers one. The
 * card's width is fixed from the font, and its height is computed from the layout at that width,
 * so the frame never resizes with its content. The button is only drawn, with nothing connected to
 * it.
 */
#include "service/agent/notification_preview.h"

#include "service/agent/icon_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz::agent {

namespace {

QString qt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

NotificationPreview::NotificationPreview(const service::DesktopNotice& notice, const QIcon& icon, QWidget* parent)
    : QFrame(parent)
{
    setObjectName("notification");
    // Object names tie each widget to its rule in this one style sheet, so renaming a widget drops
    // its colours.
    setStyleSheet("#notification { background: #fbfbfb; border: 1px solid #c9ccd1; border-radius: 10px; }"
                  "#notification QLabel { background: transparent; }"
                  "#summary { color: #1c1c1c; }"
                  "#body { color: #3b3f45; }"
                  "#source { color: #6b7078; }"
                  "#openReport { background: #eceef1; border: 1px solid #c9ccd1; border-radius: 6px; padding: 5px 14px; color: #1c1c1c; }");
    // About 58 average characters wide; 7-pixel characters give 406 pixels.
    const int width = fontMetrics().averageCharWidth() * 58;
    setFixedWidth(width);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 10, 14, 12);
    root->setSpacing(8);

    auto* source = new QLabel("Vantrelo Vodazedad Guard", this);
    source->setObjectName("source");
    QFont small = source->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    source->setFont(small);
    root->addWidget(source);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(new IconView(icon, 40, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* summary = new QLabel(qt(notice.summary), this);
    summary->setObjectName("summary");
    // With plain text and word wrap, a long summary or body wraps within the fixed width, and
    // markup characters show as written.
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    QFont bold = summary->font();
    bold.setBold(true);
    summary->setFont(bold);
    auto* body = new QLabel(qt(notice.body), this);
    body->setObjectName("body");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    texts->addWidget(summary);
    texts->addWidget(body);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    root->addLayout(row);

    if (notice.openReport) {
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* open = new QPushButton(qt(service::openReportText()), this);
        open->setObjectName("openReport");
        open->setFlat(true);
        buttons->addWidget(open);
        root->addLayout(buttons);
    }
    // As tall as the wrapped texts need at this width: a layout asked without the
    // width would give wrapped lines too little room.
    setFixedHeight(root->totalHeightForWidth(width));
}

} // namespace vz::agent
