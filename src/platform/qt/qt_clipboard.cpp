/*
 * Reaches the system clipboard through Qt from any thread. set_text, save and restore hand their
 * work to on_gui_thread, which runs it at once on the GUI thread, or queues it there and waits for
 * the result or the exception. The constructor installs the request counter by the same route, so
 * a QGuiApplication must exist before the object does. What save copies out, restore can put back
 * later. sees_reads and reads skip the hand-over because they only load atomics.
 */
#include "qt_clipboard.h"

#include "clipboard_reads.h"
#include "platform_error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QString>
#include <QThread>

#include <future>
#include <memory>
#include <string>

namespace parlomi::platform {
namespace {

// The cast gives null both when there is no application and when it is a plain QCoreApplication,
// so either case ends in an Error.
QGuiApplication* gui_application() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        throw Error("Qt's clipboard needs a QGuiApplication");
    }
    return app;
}

// Runs `work` on the GUI thread and returns its result; rethrows what it throws.
template <typename Result, typename Work>
Result on_gui_thread(Work work) {
    QGuiApplication* app = gui_application();
    // Queuing from the GUI thread and then waiting would block the very event loop that has to run
    // the work.
    if (QThread::currentThread() == app->thread()) {
        return work();
    }
    // Shared with the queued lambda, so the promise outlives a caller that has timed out. The
    // timeout does not cancel the work, so `work` must own what it uses and not refer to the
    // caller's locals.
    auto done = std::make_shared<std::promise<Result>>();
    auto result = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [done, work] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    done->set_value();
                } else {
                    done->set_value(work());
                }
            } catch (...) {
                // Carries the exception across threads: result.get() throws it again in the
                // caller, and none escapes into Qt's event loop.
                done->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    if (result.wait_for(QtClipboard::kGuiThreadTimeout) != std::future_status::ready) {
        throw Error("the GUI thread did not answer within 5 s");
    }
    return result.get();
}

}  // namespace

QtClipboard::QtClipboard() {
    // Counting the requests for the clipboard starts on the GUI thread, before the first paste.
    on_gui_thread<void>([] { ClipboardReads::instance().install(); });
}

void QtClipboard::set_text(std::string_view text) {
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    on_gui_thread<void>([qtext] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(qtext, QClipboard::Clipboard);
        // Platforms without a system clipboard (offscreen) own nothing but keep the text.
        if (!clipboard->ownsClipboard() && clipboard->text(QClipboard::Clipboard) != qtext) {
            throw Error("the clipboard did not take the text");
        }
    });
}

std::shared_ptr<const ClipboardContent> QtClipboard::save() {
    return on_gui_thread<std::shared_ptr<const ClipboardContent>>([] {
        auto content = std::make_shared<ClipboardContent>();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        // The mime data stays the clipboard's, so the bytes are copied here. Without any data the
        // snapshot has no formats, which restore() takes as an order to clear.
        if (data != nullptr) {
            for (const QString& format : data->formats()) {
                const QByteArray bytes = data->data(format);
                content->formats.emplace_back(format.toStdString(), bytes.toStdString());
            }
        }
        return std::shared_ptr<const ClipboardContent>(std::move(content));
    });
}

void QtClipboard::restore(const ClipboardContent& content) {
    on_gui_thread<void>([content] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (content.formats.empty()) {
            clipboard->clear(QClipboard::Clipboard);
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : content.formats) {
            data->setData(QString::fromStdString(format),
                          QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
        clipboard->setMimeData(data, QClipboard::Clipboard);  // takes the data
    });
}

bool QtClipboard::sees_reads() const {
    return ClipboardReads::instance().can_tell();
}

std::uint64_t QtClipboard::reads() const {
    return ClipboardReads::instance().count();
}

}  // namespace parlomi::platform
