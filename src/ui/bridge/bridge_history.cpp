// The UI bridge's view of the transcript history: listing, searching, copying, pasting again,
// playing a kept recording, deleting and clearing.

#include "history_store.h"
#include "logging.h"
#include "ui_bridge.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QVariantMap>

#include <filesystem>
#include <system_error>

namespace parlomi {
namespace {

// Gives the path only while the file exists, and an empty string otherwise. With the error code, a
// file system error counts as a missing file instead of throwing.
QString kept_recording(const std::string& file) {
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
        return {};
    }
    return QString::fromStdString(file);
}

}  // namespace

// The pointer is kept and used by later calls, so the store must stay valid until another one or
// null is set. With null, the methods here return empty or false, or do nothing.
void UIBridge::set_history(HistoryStore* history) {
    history_ = history;
    emit historyChanged();
}

bool UIBridge::historyAvailable() const {
    return history_ != nullptr && history_->available();
}

void UIBridge::setLastTranscript(const QString& value) {
    // An unchanged value sends no signal, so bindings are not evaluated again for nothing.
    if (last_transcript_ == value) {
        return;
    }
    last_transcript_ = value;
    emit lastTranscriptChanged(value);
}

QVariantList UIBridge::historyEntries(const QString& search) const {
    QVariantList list;
    if (history_ == nullptr) {
        return list;
    }
    for (const HistoryEntry& entry : history_->list(search.toStdString())) {
        list.append(QVariantMap{
            {QStringLiteral("id"), QVariant::fromValue<qlonglong>(entry.id)},
            {QStringLiteral("text"), QString::fromStdString(entry.text)},
            {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(entry.created_ms)
                                         .toLocalTime()
                                         .toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
            {QStringLiteral("duration"), entry.duration_seconds},
            {QStringLiteral("model"), QString::fromStdString(entry.model)},
            {QStringLiteral("language"), QString::fromStdString(entry.language)},
            {QStringLiteral("task"), QString::fromStdString(entry.task)},
            {QStringLiteral("corrected"), entry.corrected},
            {QStringLiteral("recording"), kept_recording(entry.recording)},
        });
    }
    return list;
}

bool UIBridge::copyText(const QString& text) {
    // The clipboard needs a QGuiApplication; under a plain QCoreApplication, or with none, the
    // cast gives null and the copy is refused.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || text.isEmpty()) {
        return false;
    }
    QGuiApplication::clipboard()->setText(text);
    return true;
}

bool UIBridge::copyHistoryEntry(qint64 id) {
    const auto entry = history_ ? history_->find(id) : std::nullopt;
    // False for an unknown id, and also for an entry whose text is empty, which copyText()
    // refuses.
    return entry && copyText(QString::fromStdString(entry->text));
}

bool UIBridge::pasteHistoryEntry(qint64 id) {
    const auto entry = history_ ? history_->find(id) : std::nullopt;
    if (!entry) {
        return false;
    }
    // The pasting is left to whoever handles the signal, so true means that the entry was found
    // and the request sent, not that text was pasted.
    emit pasteAgainRequested(QString::fromStdString(entry->text));
    return true;
}

bool UIBridge::deleteHistoryEntry(qint64 id) {
    // The signal goes out only after a removal, so a failed delete does not make views reload.
    if (history_ == nullptr || !history_->remove(id)) {
        return false;
    }
    emit historyChanged();
    return true;
}

void UIBridge::clearHistory() {
    if (history_ == nullptr) {
        return;
    }
    const int removed = history_->clear();
    log_info("History cleared ({} entries).", removed);
    emit historyChanged();
}

bool UIBridge::playHistoryRecording(qint64 id) {
    const auto entry = history_ ? history_->find(id) : std::nullopt;
    // The file is checked again here because it may have been deleted since historyEntries()
    // listed it.
    const QString file = entry ? kept_recording(entry->recording) : QString();
    if (file.isEmpty()) {
        return false;
    }
    emit playRecordingRequested(file);
    return true;
}

// For changes made to the store elsewhere; deleting and clearing through the bridge already send
// the signal.
void UIBridge::notifyHistoryChanged() {
    emit historyChanged();
}

}  // namespace parlomi
