/*
 * Shows the bridge's log text in a read-only view and keeps it current while the page is visible.
 * Each time the page is shown, the whole text is loaded afresh; after that, logAppended adds
 * single lines. Lines that arrive while the page is hidden are not added, because the next load
 * brings them in. The two buttons act through the bridge and report their outcome in a note that
 * stays hidden until needed.
 */
#include "logs_page.h"

#include "glass_button.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>

namespace parlomi {

namespace {
// Used both for the hint text and for the view's limit, so the number promised is the number kept.
constexpr int kShownLines = 1000;
}  // namespace

LogsPage::LogsPage(UIBridge* bridge, QWidget* parent) : SettingsPage(bridge, tr("Logs"), parent) {
    const ScreenScale& s = scale();
    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->addWidget(make_label(tr("The last %1 lines of this run.").arg(kShownLines), "hint"),
                          1);
    auto* copy = new GlassButton(tr("Copy"));
    copy->setObjectName(QStringLiteral("logsCopy"));
    copy->setToolTip(tr("Copy the lines shown to the clipboard"));
    auto* open_folder = new GlassButton(tr("Open log folder"));
    open_folder->setObjectName(QStringLiteral("logsOpenFolder"));
    open_folder->setToolTip(bridge->logsFolder());
    open_folder->setEnabled(!bridge->logsFolder().isEmpty());
    for (GlassButton* button : {copy, open_folder}) {
        button->set_scale(s.factor());
        button->setFixedHeight(s.px(32));
        bar_layout->addWidget(button);
    }
    add_wide(bar);
    note_ = make_label(QString(), "hint");
    note_->setObjectName(QStringLiteral("logsNote"));
    note_->hide();
    add_wide(note_);

    view_ = new QPlainTextEdit;
    view_->setObjectName(QStringLiteral("logView"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A block is one log line, however many rows it wraps to. Past the limit the view drops the
    // oldest lines from the top.
    view_->setMaximumBlockCount(kShownLines);
    view_->setMinimumHeight(s.px(260));
    QFont mono(QStringLiteral("JetBrains Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(s.px(11));
    view_->setFont(mono);
    // Style sheets take precedence over setFont(), so the size is repeated in the view's own
    // sheet, where an inherited font size cannot override it.
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: %1px; }").arg(s.px(11)));
    add_below(view_, 1);

    connect(copy, &QPushButton::clicked, this, [this] {
        // The constructor's parameter hides the accessor of the same name, hence this->bridge().
        const bool copied = this->bridge()->copyText(view_->toPlainText());
        note_->setText(copied ? tr("The log is on the clipboard.")
                              : tr("There is nothing to copy."));
        note_->show();
    });
    connect(open_folder, &QPushButton::clicked, this, [this] {
        if (this->bridge()->openLogsFolder()) {
            note_->hide();
            return;
        }
        note_->setText(
            tr("No file manager opened the log folder: %1").arg(this->bridge()->logsFolder()));
        note_->show();
    });
    connect(bridge, &UIBridge::logAppended, this, [this](const QString& line) {
        if (isVisible()) {
            append(line);
        }
    });
}

void LogsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Replacing the text rather than adding to it keeps lines from an earlier showing from
    // appearing twice.
    view_->setPlainText(bridge()->allLogs());
    // The newest line, from its start: the times and levels in sight.
    view_->moveCursor(QTextCursor::End);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    view_->horizontalScrollBar()->setValue(0);
    // The page may itself sit in a scroll area, so the nearest one above it is also moved back to
    // its left edge. With none there, the loop just runs out of parents.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->horizontalScrollBar()->setValue(0);
            break;
        }
    }
}

void LogsPage::append(const QString& line) {
    QScrollBar* bar = view_->verticalScrollBar();
    // Measured before the line is added, since adding it can raise the maximum. With a maximum of
    // 500, a position of 498 still follows new lines, while 497 leaves the reader where they are.
    const bool at_end = bar->value() >= bar->maximum() - 2;
    view_->appendPlainText(line);
    if (at_end) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace parlomi
