#include "portal_key_synthesizer.h"

#include "hotkey_string.h"
#include "platform_error.h"
#include "portal_request.h"
#include "utf8.h"
#include "xkb_keymap_text.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// After the Qt headers: Xlib's macros clash with Qt's names.
#include "x11_keys.h"

namespace parlomi::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr uint kKeyboard = 1;
constexpr uint kPressed = 1;
constexpr uint kReleased = 0;

// Runs `work` on the application's main thread, which runs the Qt event loop that the portal's
// answers need, and waits for it; what it throws is thrown here.
void on_main_thread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw Error("the desktop portal needs a running Qt application");
    }
    if (QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The run's one portal session, started on first use. Only on the main thread.
class RemoteSession {
  public:
    static RemoteSession& get() {
        static RemoteSession session;
        return session;
    }

    // The session's handle; starts the session (the desktop may ask the user) when there is
    // none yet. Throws platform::Error.
    QString handle() {
        std::lock_guard lock(mutex_);
        if (!handle_.isEmpty()) {
            return handle_;
        }
        const QString create_token = portal_token();
        const QVariantMap created =
            portal_request(kInterface, QStringLiteral("CreateSession"),
                           {QVariantMap{{QStringLiteral("handle_token"), create_token},
                                        {QStringLiteral("session_handle_token"), portal_token()}}},
                           create_token);
        const QString session = created.value(QStringLiteral("session_handle")).toString();
        if (session.isEmpty()) {
            throw Error("the desktop portal opened no remote-desktop session");
        }
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
        const QString select_token = portal_token();
        portal_request(kInterface, QStringLiteral("SelectDevices"),
                       {path, QVariantMap{{QStringLiteral("handle_token"), select_token},
                                          {QStringLiteral("types"), kKeyboard}}},
                       select_token);
        const QString start_token = portal_token();
        const QVariantMap started = portal_request(
            kInterface, QStringLiteral("Start"),
            {path, QString(), QVariantMap{{QStringLiteral("handle_token"), start_token}}},
            start_token);
        if ((started.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
            throw Error("the desktop did not allow Parlomi to send keys");
        }
        handle_ = session;
        return handle_;
    }

    // Sends one keysym's press or release. Throws platform::Error.
    void keysym(std::uint32_t keysym, uint state) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("NotifyKeyboardKeysym"));
        call << QVariant::fromValue(QDBusObjectPath(handle())) << QVariantMap()
             << static_cast<int>(keysym) << state;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            std::lock_guard lock(mutex_);
            handle_.clear();  // a closed session is opened again at the next use
            throw Error("the desktop portal refused a key: " + reply.errorMessage().toStdString());
        }
    }

  private:
    std::mutex mutex_;
    QString handle_;
};

}  // namespace

unsigned PortalKeySynthesizer::portal_version() {
    return portal_interface_version(kInterface);
}

void PortalKeySynthesizer::send_combination(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    std::vector<std::uint32_t> keys;
    for (unsigned modifier : {ModCtrl, ModAlt, ModShift, ModWin}) {
        if ((combination.modifiers & modifier) != 0) {
            keys.push_back(static_cast<std::uint32_t>(x11::modifier_keysym(modifier)));
        }
    }
    if (combination.key != Key::NoKey) {
        keys.push_back(static_cast<std::uint32_t>(x11::keysyms_of(combination.key).front()));
    }
    on_main_thread([&] {
        RemoteSession& session = RemoteSession::get();
        for (std::uint32_t keysym : keys) {
            session.keysym(keysym, kPressed);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            session.keysym(*it, kReleased);
        }
    });
}

void PortalKeySynthesizer::type_text(std::string_view text, std::chrono::microseconds pause) {
    for (char32_t character : decode_utf8(text)) {
        const std::uint32_t keysym = keysym_of_character(character);
        if (keysym == 0) {
            continue;
        }
        on_main_thread([&] {
            RemoteSession& session = RemoteSession::get();
            session.keysym(keysym, kPressed);
            session.keysym(keysym, kReleased);
        });
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
}

}  // namespace parlomi::platform::wayland
