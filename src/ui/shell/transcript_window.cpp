/*
 * Shows one file's transcript, or a message in its place, in a read-only text box. show_text() and
 * show_message() both fill that same box, set whether Copy can be pressed, and end in present(),
 * which puts the file name above the text and brings the window up. Since the box is the only
 * store, text() and copy_to_clipboard() work on whatever was put there last.
 */
#include "transcript_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlomi {

// Qt::Window keeps this a separate top-level window even when a parent is given; without it the
// widget would be drawn inside the parent.
TranscriptWindow::TranscriptWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("transcriptWindow"));
    setWindowTitle(QStringLiteral("Parlomi — Transcript"));
    resize(520, 340);

    title_ = new QLabel(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setObjectName(QStringLiteral("transcriptText"));
    copy_button_ = new QPushButton(QStringLiteral("Copy"), this);
    copy_button_->setObjectName(QStringLiteral("copyButton"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copy_button_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(text_, 1);
    layout->addLayout(buttons);

    connect(copy_button_, &QPushButton::clicked, this, &TranscriptWindow::copy_to_clipboard);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void TranscriptWindow::show_text(const QString& file_name, const QString& text) {
    text_->setPlainText(text);
    // Set on each call, because an earlier show_message() or empty transcript may have left the
    // button disabled.
    copy_button_->setEnabled(!text.isEmpty());
    present(file_name);
}

void TranscriptWindow::show_message(const QString& file_name, const QString& message) {
    text_->setPlainText(message);
    copy_button_->setEnabled(false);
    present(file_name);
}

QString TranscriptWindow::text() const {
    return text_->toPlainText();
}

void TranscriptWindow::copy_to_clipboard() {
    QGuiApplication::clipboard()->setText(text_->toPlainText());
}

void TranscriptWindow::present(const QString& file_name) {
    title_->setText(file_name);
    // show() changes nothing for a window that is already visible, so raising and activating are
    // what bring a reused window forward.
    show();
    raise();
    activateWindow();
}

}  // namespace parlomi
