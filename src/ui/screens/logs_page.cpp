#include "logs_page.h"

#include "glass_button.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace parlomi {

namespace {
constexpr int kShownLines = 1000;
}  // namespace

LogsPage::LogsPage(UIBridge* bridge, QWidget* parent) : SettingsPage(bridge, tr("Logs"), parent) {
    const ScreenScale& s = scale();
    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->addWidget(make_label(tr("The last %1 lines of this run.").arg(kShownLines), "hint"),
                          1);
    auto* copy = new GlassButton(tr("Copy all"));
    copy->setObjectName(QStringLiteral("logsCopy"));
    copy->set_scale(s.factor());
    copy->setFixedHeight(s.px(32));
    bar_layout->addWidget(copy);
    add_wide(bar);

    view_ = new QPlainTextEdit;
    view_->setObjectName(QStringLiteral("logView"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setMaximumBlockCount(kShownLines);
    view_->setMinimumHeight(s.px(260));
    QFont mono(QStringLiteral("JetBrains Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(s.px(11));
    view_->setFont(mono);
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: %1px; }").arg(s.px(11)));
    add_below(view_, 1);

    connect(copy, &QPushButton::clicked, this,
            [this] { this->bridge()->copyText(this->bridge()->allLogs()); });
    connect(bridge, &UIBridge::logAppended, this, [this](const QString& line) {
        if (isVisible()) {
            append(line);
        }
    });
}

void LogsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    view_->setPlainText(bridge()->allLogs());
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void LogsPage::append(const QString& line) {
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum() - 2;
    view_->appendPlainText(line);
    if (at_end) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace parlomi
