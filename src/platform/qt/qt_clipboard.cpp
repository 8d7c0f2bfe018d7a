#include "qt_clipboard.h"

#include "platform_error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <future>
#include <memory>
#include <string>

namespace parlomi::platform {
namespace {

// Runs on the GUI thread; "" on success, otherwise what went wrong.
std::string set_on_gui_thread(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // Platforms without a system clipboard (offscreen) own nothing but keep the text.
    if (!clipboard->ownsClipboard() && clipboard->text(QClipboard::Clipboard) != text) {
        return "the clipboard did not take the text";
    }
    return {};
}

}  // namespace

void QtClipboard::set_text(std::string_view text) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        throw Error("Qt's clipboard needs a QGuiApplication");
    }
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string error;
    if (QThread::currentThread() == app->thread()) {
        error = set_on_gui_thread(qtext);
    } else {
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        QMetaObject::invokeMethod(
            app, [done, qtext] { done->set_value(set_on_gui_thread(qtext)); },
            Qt::QueuedConnection);
        if (result.wait_for(kGuiThreadTimeout) != std::future_status::ready) {
            throw Error("the GUI thread did not set the clipboard within 5 s");
        }
        error = result.get();
    }
    if (!error.empty()) {
        throw Error(error);
    }
}

}  // namespace parlomi::platform
