/*
 * Turns hotkey strings into actions of KDE's shortcut service and runs handlers when it reports
 * presses and releases. register_hotkey translates the string into a Qt key code, registers the
 * action, asks for the key, subscribes to the component's signals and stores the handlers last.
 * The signals name an action, not a registration id, so on_pressed and on_released search the map
 * by action, and registrations of the same string share one. mutex_ guards the map and the id
 * counter; it is free during the D-Bus calls but held while handlers run.
 */
#include "kglobalaccel_keyboard_hook.h"

#include "hotkey_string.h"
#include "platform_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringList>

#include <array>
#include <utility>

namespace parlomi::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kComponent = QStringLiteral("parlomi");
constexpr uint kSetPresent = 2;  // the action exists now; a key the user chose wins

// The first two strings identify the action, the last two are names to show to the user. That is
// why unregister_hotkey can leave the friendly name empty and still reach the same action.
QStringList action_id(const QString& action, const QString& friendly) {
    return {kComponent, action, QStringLiteral("Parlomi"), friendly};
}

QDBusMessage call(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    // Blocks the calling thread for up to 5 seconds. A timeout also comes back as an error
    // message, so it ends in the same Error as a refusal.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw Error("KDE's shortcut service refused " + method.toStdString() + ": " +
                    reply.errorMessage().toStdString());
    }
    return reply;
}

}  // namespace

bool KGlobalAccelKeyboardHook::available() {
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the bus interface is asked for only on a live connection, and used only
    // when it is not null.
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(kService).value();
}

KGlobalAccelKeyboardHook::KGlobalAccelKeyboardHook() = default;

KGlobalAccelKeyboardHook::~KGlobalAccelKeyboardHook() = default;

// Builds the code from modifier bits and one key value, which do not overlap in Qt's numbering, so
// they can be joined with OR. For Ctrl with F9, the key is eight places after F1, so the result is
// Qt::CTRL | (Qt::Key_F1 + 8), that is Qt::CTRL | Qt::Key_F9. A key that no branch matches adds 0
// and leaves the modifiers alone.
int KGlobalAccelKeyboardHook::qt_key_code(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    int code = 0;
    const std::pair<unsigned, int> modifiers[] = {
        {ModCtrl, Qt::CTRL}, {ModAlt, Qt::ALT}, {ModShift, Qt::SHIFT}, {ModWin, Qt::META}};
    for (const auto& [modifier, qt] : modifiers) {
        if ((combination.modifiers & modifier) != 0) {
            code |= qt;
        }
    }
    const auto key = static_cast<int>(combination.key);
    // Maps by distance from the start of a range, so it holds only while Key and Qt's enumeration
    // both list F1 to F24, A to Z and 0 to 9 without gaps and in the same order.
    const auto from = [&](Key first, int qt_first) {
        return qt_first + (key - static_cast<int>(first));
    };
    int qt_key = 0;
    if (combination.key >= Key::F1 && combination.key <= Key::F24) {
        qt_key = from(Key::F1, Qt::Key_F1);
    } else if (combination.key >= Key::A && combination.key <= Key::Z) {
        qt_key = from(Key::A, Qt::Key_A);
    } else if (combination.key >= Key::Digit0 && combination.key <= Key::Digit9) {
        qt_key = from(Key::Digit0, Qt::Key_0);
    } else {
        // Keys without a common order in the two enumerations are paired by hand. Enter maps to
        // Key_Return, the main key, because Qt keeps Key_Enter for the keypad.
        const std::array<std::pair<Key, int>, 21> named{{
            {Key::Escape, Qt::Key_Escape},
            {Key::Space, Qt::Key_Space},
            {Key::Enter, Qt::Key_Return},
            {Key::Tab, Qt::Key_Tab},
            {Key::Backspace, Qt::Key_Backspace},
            {Key::Delete, Qt::Key_Delete},
            {Key::Insert, Qt::Key_Insert},
            {Key::Home, Qt::Key_Home},
            {Key::End, Qt::Key_End},
            {Key::PageUp, Qt::Key_PageUp},
            {Key::PageDown, Qt::Key_PageDown},
            {Key::Up, Qt::Key_Up},
            {Key::Down, Qt::Key_Down},
            {Key::Left, Qt::Key_Left},
            {Key::Right, Qt::Key_Right},
            {Key::CapsLock, Qt::Key_CapsLock},
            {Key::Pause, Qt::Key_Pause},
            {Key::PrintScreen, Qt::Key_Print},
            {Key::ScrollLock, Qt::Key_ScrollLock},
            {Key::NumLock, Qt::Key_NumLock},
            {Key::Menu, Qt::Key_Menu},
        }};
        for (const auto& [ours, qt] : named) {
            if (combination.key == ours) {
                qt_key = qt;
            }
        }
    }
    return code | qt_key;
}

void KGlobalAccelKeyboardHook::connect_component() {
    // One subscription serves all registrations, because their actions belong to the same
    // component.
    if (component_connected_) {
        return;
    }
    // Comes after doRegister in register_hotkey, since registering an action is what makes the
    // component known to the service.
    const QDBusMessage reply = call(QStringLiteral("getComponent"), {kComponent});
    // A reply without arguments yields an invalid variant and so an empty path, which the next
    // check turns into an Error.
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        throw Error("KDE's shortcut service has no component for Parlomi");
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, path, kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                SLOT(on_pressed(QDBusMessage)));
    bus.connect(kService, path, kComponentInterface, QStringLiteral("globalShortcutReleased"), this,
                SLOT(on_released(QDBusMessage)));
    component_connected_ = true;
}

KeyboardHook::RegistrationId KGlobalAccelKeyboardHook::register_hotkey(std::string_view hotkey,
                                                                       Handler handler,
                                                                       Handler on_release) {
    const int key = qt_key_code(hotkey);  // a bad name throws here
    if (!available()) {
        throw Error("KDE's shortcut service is not running");
    }
    RegistrationId id = 0;
    {
        // The lock covers only the counter. Keeping it through the blocking calls below would
        // stall signal handling on the event loop's thread. If a later step throws, the id is
        // simply skipped.
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    // One action per hotkey string, the same at every start: the desktop keeps an action and
    // its key after the registration ends (inactive), and refuses that key to any other action.
    const QString text = QString::fromUtf8(hotkey.data(), static_cast<qsizetype>(hotkey.size()));
    const QString action = QStringLiteral("hotkey-%1").arg(text);
    const QStringList ids = action_id(action, QStringLiteral("Hotkey (%1)").arg(text));
    call(QStringLiteral("doRegister"), {ids});
    const QDBusMessage reply = call(QStringLiteral("setShortcut"),
                                    {ids, QVariant::fromValue(QList<int>{key}), kSetPresent});
    // The service answers with the keys now in force. They may differ from the requested one when
    // the user has chosen another, so only an empty list or a zero key counts as a refusal.
    const QList<int> given = qdbus_cast<QList<int>>(reply.arguments().value(0));
    if (given.isEmpty() || given.first() == 0) {
        throw Error(
            "KDE's shortcut service did not give Parlomi the key (another shortcut may "
            "hold it; choose one in System Settings → Shortcuts)");
    }
    connect_component();
    // Nothing is stored until each step above has succeeded, so a throw leaves no entry behind to
    // clean up.
    std::lock_guard lock(mutex_);
    registrations_[id] = Registration{action, std::move(handler), std::move(on_release)};
    return id;
}

void KGlobalAccelKeyboardHook::unregister_hotkey(RegistrationId id) {
    QString action;
    {
        std::lock_guard lock(mutex_);
        const auto it = registrations_.find(id);
        if (it == registrations_.end()) {
            throw Error("no hotkey is registered under this id");
        }
        // Copied out before the erase, which destroys the entry that `it` points to.
        action = it->second.action;
        registrations_.erase(it);
        // With two registrations for "f8", both use "hotkey-f8": ending the first returns here,
        // and only ending the second makes the action inactive.
        for (const auto& [other, registration] : registrations_) {
            if (registration.action == action) {
                return;  // another listener still uses the action
            }
        }
    }
    // The action stays known to the desktop (with the user's key), only inactive.
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("setInactive"));
    message.setArguments({action_id(action, QString())});
    // Does not wait for an answer, so a failure on the service's side is not reported to the
    // caller.
    QDBusConnection::sessionBus().call(message, QDBus::NoBlock);
}

// Argument 0 of the signal is the component and argument 1 the action. If it is missing, the
// action is empty and matches no registration, as stored actions start with "hotkey-".
void KGlobalAccelKeyboardHook::on_pressed(const QDBusMessage& message) {
    const QString action = message.arguments().value(1).toString();
    std::lock_guard lock(mutex_);
    for (auto& [id, registration] : registrations_) {
        if (registration.action == action && !registration.held) {
            // Set before the handler runs, so repeated presses are dropped: press, press, release
            // gives one handler call and one on_release call.
            registration.held = true;
            if (registration.handler) {
                registration.handler();
            }
        }
    }
}

void KGlobalAccelKeyboardHook::on_released(const QDBusMessage& message) {
    const QString action = message.arguments().value(1).toString();
    // Held while on_release runs, so register_hotkey and unregister_hotkey on other threads wait
    // for it. The mutex is recursive, so a callback on this thread can lock it again.
    std::lock_guard lock(mutex_);
    for (auto& [id, registration] : registrations_) {
        // A release counts only after a press this registration has seen; one added while the key
        // was already down ignores it.
        if (registration.action == action && registration.held) {
            registration.held = false;
            if (registration.on_release) {
                registration.on_release();
            }
        }
    }
}

}  // namespace parlomi::platform::wayland
