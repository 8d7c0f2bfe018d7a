/*
 * Binds each hotkey in a desktop portal session of its own and routes that session's signals to
 * the handlers. The constructor registers the D-Bus types and subscribes before any session
 * exists, so the first press already has a receiver. register_hotkey then creates a session,
 * stores the handlers and binds the shortcut, in that order. The session path ties it together:
 * on_activated and on_deactivated find the registration by it, and closing it ends the shortcut.
 * mutex_ guards the map and the id counter, is free while register_hotkey waits for the portal,
 * and is held while handlers run.
 */
#include "portal_keyboard_hook.h"

#include "hotkey_string.h"
#include "platform_error.h"
#include "portal_request.h"

#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <utility>

// After the Qt headers: Xlib's macros clash with Qt's names.
#include "x11_keys.h"

namespace {

// One shortcut of BindShortcuts: its id and its properties, D-Bus type (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The begin and end calls wrap both fields into one D-Bus structure; without them they would be
// written as two separate values. The field order must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

// Needed even though this code only sends shortcuts: qDBusRegisterMetaType requires both operators
// for a type.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

}  // namespace

// Has to stand at global scope and before the type is first used in a QVariant, which is why
// PortalShortcut is declared outside the parlomi namespaces.
Q_DECLARE_METATYPE(PortalShortcut)

namespace parlomi::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

}  // namespace

unsigned PortalKeyboardHook::portal_version() {
    return portal_interface_version(kInterface);
}

PortalKeyboardHook::PortalKeyboardHook() {
    // Both the element and its list must be registered before BindShortcuts can send a
    // QList<PortalShortcut>, which travels as a(sa{sv}).
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The whole message, whatever types the portal sends for the timestamp and the options.
    bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                SLOT(on_activated(QDBusMessage)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                SLOT(on_deactivated(QDBusMessage)));
}

PortalKeyboardHook::~PortalKeyboardHook() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, registration] : registrations_) {
        QDBusMessage close = QDBusMessage::createMethodCall(
            kService, registration.session, QStringLiteral("org.freedesktop.portal.Session"),
            QStringLiteral("Close"));
        // No reply is awaited, so destruction does not hang on a slow portal, however many
        // sessions are open.
        QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
    }
}

// Parsing reduces the modifiers to bits, so the output order is fixed by the table and not by the
// input: "alt+ctrl+r" gives "CTRL+ALT+r" just as "ctrl+alt+r" does.
QString PortalKeyboardHook::preferred_trigger(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    QStringList parts;
    const std::pair<unsigned, const char*> modifiers[] = {
        {ModCtrl, "CTRL"}, {ModAlt, "ALT"}, {ModShift, "SHIFT"}, {ModWin, "LOGO"}};
    for (const auto& [modifier, name] : modifiers) {
        if ((combination.modifiers & modifier) != 0) {
            parts << QString::fromLatin1(name);
        }
    }
    if (combination.key != Key::NoKey) {
        char name[64];
        const auto keysym = static_cast<xkb_keysym_t>(x11::keysyms_of(combination.key).front());
        // The call returns -1 for an invalid keysym; the key is then left out and only the
        // modifiers remain in the trigger.
        if (xkb_keysym_get_name(keysym, name, sizeof name) > 0) {
            parts << QString::fromLatin1(name);
        }
    }
    return parts.join(QLatin1Char('+'));
}

// Both callers pass as `token` the same handle_token they put into the options, because the portal
// builds the path of the request object from it.
QVariantMap PortalKeyboardHook::request(const QString& method, const QList<QVariant>& arguments,
                                        const QString& token) {
    return portal_request(kInterface, method, arguments, token);
}

KeyboardHook::RegistrationId PortalKeyboardHook::register_hotkey(std::string_view hotkey,
                                                                 Handler handler,
                                                                 Handler on_release) {
    const QString trigger = preferred_trigger(hotkey);  // a bad name throws here
    if (QCoreApplication::instance() == nullptr) {
        throw Error("the desktop portal needs a running Qt application");
    }
    // Names the session, while the separate handle_token names only the request that creates it.
    const QString session_token = portal_token();
    QVariantMap create_options{{QStringLiteral("handle_token"), portal_token()},
                               {QStringLiteral("session_handle_token"), session_token}};
    const QVariantMap created =
        request(QStringLiteral("CreateSession"), {create_options},
                create_options.value(QStringLiteral("handle_token")).toString());
    const QString session = created.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) {
        throw Error("the desktop portal opened no shortcut session");
    }
    RegistrationId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    // Ids start at 1 and are not reused within this object, so the first shortcut is "dictate-1"
    // and a later one cannot collide with it.
    const QString shortcut_id = QStringLiteral("dictate-%1").arg(id);
    PortalShortcut shortcut{
        shortcut_id,
        {{QStringLiteral("description"),
          QStringLiteral("Dictate (%1)")
              .arg(QString::fromUtf8(hotkey.data(), static_cast<qsizetype>(hotkey.size())))},
         {QStringLiteral("preferred_trigger"), trigger}}};
    const QString bind_token = portal_token();
    QVariantMap bind_options{{QStringLiteral("handle_token"), bind_token}};
    {
        // Stored before the bind request, so that an Activated signal arriving while the request
        // is still waiting finds its handler. The lock is released again first, since that wait
        // can be long.
        std::lock_guard lock(mutex_);
        registrations_[id] = Registration{session, std::move(handler), std::move(on_release)};
    }
    try {
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session)),
                 QVariant::fromValue(QList<PortalShortcut>{shortcut}), QString(), bind_options},
                bind_token);
    } catch (...) {
        // A refused or failed bind takes the entry out again, so no handler stays behind under an
        // id the caller never received.
        std::lock_guard lock(mutex_);
        registrations_.erase(id);
        throw;
    }
    return id;
}

void PortalKeyboardHook::unregister_hotkey(RegistrationId id) {
    QString session;
    {
        std::lock_guard lock(mutex_);
        const auto it = registrations_.find(id);
        if (it == registrations_.end()) {
            throw Error("no hotkey is registered under this id");
        }
        // The path is copied before the erase destroys the entry, and the message is sent after
        // the lock is released.
        session = it->second.session;
        registrations_.erase(it);
    }
    QDBusMessage close = QDBusMessage::createMethodCall(
        kService, session, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close"));
    QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
}

namespace {

// The session a signal of the portal is about.
QString session_of(const QDBusMessage& message) {
    // A message without arguments gives an empty path. That matches no registration, because
    // register_hotkey rejects an empty session.
    return message.arguments().value(0).value<QDBusObjectPath>().path();
}

}  // namespace

void PortalKeyboardHook::on_activated(const QDBusMessage& message) {
    const QString session = session_of(message);
    std::lock_guard lock(mutex_);
    for (auto& [id, registration] : registrations_) {
        // The session alone is enough to find the registration, as each session carries exactly
        // one shortcut; the shortcut id in the signal is not needed.
        if (registration.session == session && !registration.held) {
            // Marked before the handler runs, so a second Activated before the release is ignored.
            registration.held = true;
            if (registration.handler) {
                registration.handler();
            }
        }
    }
}

void PortalKeyboardHook::on_deactivated(const QDBusMessage& message) {
    const QString session = session_of(message);
    // Stays locked during on_release, so a slow callback delays registering and unregistering on
    // other threads.
    std::lock_guard lock(mutex_);
    for (auto& [id, registration] : registrations_) {
        // A Deactivated without a preceding Activated is dropped, so on_release runs at most once
        // for each press.
        if (registration.session == session && registration.held) {
            registration.held = false;
            if (registration.on_release) {
                registration.on_release();
            }
        }
    }
}

}  // namespace parlomi::platform::wayland
