#include "portal_key_synthesizer.h"

#include "delivery_obstacle.h"
#include "hotkey_string.h"
#include "platform_error.h"
#include "portal_remote_session.h"
#include "portal_request.h"
#include "utf8.h"
#include "xkb_keymap_text.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <functional>
#include <thread>
#include <vector>

// After the Qt headers: Xlib's macros clash with Qt's names.
#include "x11_keys.h"

namespace parlomi::platform::wayland {
namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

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

// Runs `work`, which uses the portal session, and tells the application what a refusal of the
// user means for its text; the refusal is thrown on.
void guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const Refused&) {
        set_text_delivery_obstacle(
            "you did not allow Parlomi to control the keyboard when the desktop asked; it asks "
            "again at the next dictation");
        throw Refused("you did not allow Parlomi to control the keyboard");
    }
    set_text_delivery_obstacle({});
}

}  // namespace

PortalKeySynthesizer::PortalKeySynthesizer() : session_(PortalRemoteSession::of_this_run()) {}

PortalKeySynthesizer::PortalKeySynthesizer(PortalRemoteSession& session) : session_(session) {}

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
        guarded([&] {
            for (std::uint32_t keysym : keys) {
                session_.keysym(keysym, true);
            }
            for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
                session_.keysym(*it, false);
            }
        });
    });
}

void PortalKeySynthesizer::type_text(std::string_view text, std::chrono::microseconds pause) {
    for (char32_t character : decode_utf8(text)) {
        const std::uint32_t keysym = keysym_of_character(character);
        if (keysym == 0) {
            continue;
        }
        on_main_thread([&] {
            guarded([&] {
                session_.keysym(keysym, true);
                session_.keysym(keysym, false);
            });
        });
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
}

}  // namespace parlomi::platform::wayland
