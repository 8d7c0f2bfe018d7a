// parlomi_test_portal_fake: serves FakeGlobalShortcuts as
// org.freedesktop.impl.portal.desktop.parlomi on the session bus until it is ended; with the
// argument "remote-desktop", FakeRemoteDesktop as org.freedesktop.impl.portal.desktop.parlomirdp;
// with "frontend", FakeRemoteDesktopFrontend as the portal itself (org.freedesktop.portal.Desktop).

#include "fake_global_shortcuts.h"
#include "fake_remote_desktop_frontend.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>

#include <cstdio>

// Writes one shortcut as a D-Bus structure of a string and a map, the (sa{sv}) of the portal
// interface. The reading operator below must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const FakeShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, FakeShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

uint FakeGlobalShortcuts::CreateSession(const QDBusObjectPath&,
                                        const QDBusObjectPath& session_handle, const QString&,
                                        const QVariantMap&, QVariantMap& results) {
    // Only the newest session is kept here, as the target of Press and Release; older ones stay
    // reachable through the bindings.
    session = session_handle;
    ++sessions;
    results.insert(QStringLiteral("session_id"), session_handle.path());
    return 0;
}

uint FakeGlobalShortcuts::BindShortcuts(const QDBusObjectPath&,
                                        const QDBusObjectPath& session_handle,
                                        const QList<FakeShortcut>& shortcuts, const QString&,
                                        const QVariantMap&, QVariantMap& results) {
    session = session_handle;
    // first() needs a non-empty list. An empty binding leaves the previous shortcut id and trigger
    // in place, though the session above has already changed.
    if (!shortcuts.isEmpty()) {
        shortcut_id = shortcuts.first().id;
        trigger =
            shortcuts.first().properties.value(QStringLiteral("preferred_trigger")).toString();
    }
    for (const FakeShortcut& shortcut : shortcuts) {
        // insert() replaces an earlier entry, so the same trigger bound again, even by another
        // session, belongs to the latest binding. Shortcuts without a preferred trigger share the
        // key "".
        bindings.insert(shortcut.properties.value(QStringLiteral("preferred_trigger")).toString(),
                        {session_handle, shortcut.id});
    }
    QList<FakeShortcut> bound;
    // Each shortcut is copied because the list received is const and the answer adds a property to
    // it.
    for (FakeShortcut shortcut : shortcuts) {
        shortcut.properties.insert(QStringLiteral("trigger_description"), trigger);
        bound << shortcut;
    }
    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    // Flushed at once, since output to a pipe is otherwise held back and a test waiting for this
    // line would not see it.
    std::printf("BOUND %s\n", trigger.toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

uint FakeGlobalShortcuts::ListShortcuts(const QDBusObjectPath&, const QDBusObjectPath&,
                                        QVariantMap& results) {
    // The answer is an empty list whatever was bound, but still a list of FakeShortcut, so that it
    // goes out with the D-Bus type of shortcuts.
    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(QList<FakeShortcut>{}));
    return 0;
}

void FakeControl::Press() {
    // The signal is emitted on the portal object, so clients see it come from the portal's
    // interface and not from the control's. The timestamps are fixed: 1 for a press and 2 for a
    // release, which keeps them in order.
    emit portal_.Activated(portal_.session, portal_.shortcut_id, 1, {});
}

void FakeControl::Release() {
    emit portal_.Deactivated(portal_.session, portal_.shortcut_id, 2, {});
}

void FakeControl::PressTrigger(const QString& trigger) {
    // The trigger must have been bound before and be spelled exactly as in the binding: for an
    // unknown key value() gives an empty session path and id.
    const auto binding = portal_.bindings.value(trigger);
    emit portal_.Activated(binding.first, binding.second, 1, {});
}

void FakeControl::ReleaseTrigger(const QString& trigger) {
    // Looked up anew, so if the trigger was bound again since the press, the release goes to the
    // new session.
    const auto binding = portal_.bindings.value(trigger);
    emit portal_.Deactivated(binding.first, binding.second, 2, {});
}

uint FakeRemoteDesktop::CreateSession(const QDBusObjectPath&, const QDBusObjectPath&,
                                      const QString&, const QVariantMap&, QVariantMap&) {
    // Sessions are counted but not told apart, so the keysyms of all of them end up in one list.
    ++sessions;
    return 0;
}

uint FakeRemoteDesktop::SelectDevices(const QDBusObjectPath&, const QDBusObjectPath&,
                                      const QString&, const QVariantMap&, QVariantMap&) {
    return 0;
}

uint FakeRemoteDesktop::Start(const QDBusObjectPath&, const QDBusObjectPath&, const QString&,
                              const QString&, const QVariantMap&, QVariantMap& results) {
    ++starts;
    // The granted devices are a bit mask; 1 is the keyboard alone, although the property offers 7.
    results.insert(QStringLiteral("devices"), 1u);
    return 0;
}

void FakeRemoteDesktop::NotifyKeyboardKeysym(const QDBusObjectPath&, const QVariantMap&, int keysym,
                                             uint state) {
    // Keysym 65 gives "+65" for any state other than 0 and "-65" for 0, in the order of arrival.
    keysyms
        << QStringLiteral("%1%2").arg(state != 0 ? QLatin1Char('+') : QLatin1Char('-')).arg(keysym);
}

namespace {

// Both objects live on this stack frame, which lasts as long as the event loop. The control holds
// a reference to the portal, so the portal is declared first and destroyed last.
int serve_remote_desktop() {
    FakeRemoteDesktop portal;
    FakeRemoteDesktopControl control(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto everything = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                            QDBusConnection::ExportAllProperties;
    // The bus name is taken last: whoever sees it appear finds both objects already in place. The
    // chain stops at the first failure, for example when another process owns the name.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            everything) ||
        !bus.registerObject(QStringLiteral("/parlomi/test"), &control, everything) ||
        !bus.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.parlomirdp"))) {
        std::fprintf(stderr, "cannot serve on the session bus\n");
        return 1;
    }
    // Tells the starting process that calls can be made now; it is printed only after all
    // registrations have succeeded.
    std::printf("SERVING\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Takes the portal's own name, so it needs a bus on which no real portal holds that name.
int serve_frontend() {
    FakeRemoteDesktopFrontend portal;
    FakeFrontendControl control(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto everything = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                            QDBusConnection::ExportAllProperties;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            everything) ||
        !bus.registerObject(QStringLiteral("/parlomi/test"), &control, everything) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "cannot serve on the session bus\n");
        return 1;
    }
    std::printf("SERVING\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The application object above must exist before any mode runs its event loop. Any other
    // argument, or none, falls through to the global shortcuts below.
    if (argc > 1 && QByteArray(argv[1]) == "remote-desktop") {
        return serve_remote_desktop();
    }
    if (argc > 1 && QByteArray(argv[1]) == "frontend") {
        return serve_frontend();
    }
    // Qt can only carry FakeShortcut over D-Bus once the type and its list are registered, so this
    // comes before the object is exported and can be called. The other two modes use no types of
    // their own and do without it.
    qDBusRegisterMetaType<FakeShortcut>();
    qDBusRegisterMetaType<QList<FakeShortcut>>();
    FakeGlobalShortcuts portal;
    FakeControl control(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto everything = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                            QDBusConnection::ExportAllProperties;
    // This name differs from that of the "remote-desktop" mode, so both backends can run on one
    // bus as separate processes, each with the same object paths.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            everything) ||
        !bus.registerObject(QStringLiteral("/parlomi/test"), &control, everything) ||
        !bus.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.parlomi"))) {
        std::fprintf(stderr, "cannot serve on the session bus\n");
        return 1;
    }
    std::printf("SERVING\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
