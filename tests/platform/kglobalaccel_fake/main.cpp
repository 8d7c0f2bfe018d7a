// parlomi_test_kglobalaccel_fake: serves FakeKGlobalAccel as org.kde.kglobalaccel on the
// session bus until it is ended.

#include "fake_kglobalaccel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>

#include <cstdio>

namespace {
// getComponent hands out this path and main exports the component under it, so a client that asks
// for the path ends up at the object that emits the signals.
const QString kComponentPath = QStringLiteral("/component/parlomi");
}

void FakeKGlobalAccel::doRegister(const QStringList& action_id) {
    registered << action_id.value(1);
}

QList<int> FakeKGlobalAccel::setShortcut(const QStringList& action_id, const QList<int>& keys,
                                         uint) {
    QList<int> given;
    for (int key : keys) {
        const QStringList holder = holders.value(key);
        // A key is given if it is free or already held by the same component and action, so
        // registering again succeeds. A refused key is just left out of the answer: after
        // Take(key), asking for that key alone returns an empty list.
        if (holder.isEmpty() || holder.mid(0, 2) == action_id.mid(0, 2)) {
            holders[key] = action_id;
            given << key;
        }
    }
    return given;
}

QDBusObjectPath FakeKGlobalAccel::getComponent(const QString&) {
    return QDBusObjectPath(kComponentPath);
}

void FakeKGlobalAccel::setInactive(const QStringList& action_id) {
    // The loop header has no increment because erase already returns the iterator after the
    // removed entry.
    for (auto it = holders.begin(); it != holders.end();) {
        // An action is known by its component and its name.
        it = it.value().mid(0, 2) == action_id.mid(0, 2) ? holders.erase(it) : std::next(it);
    }
}

QString FakeKGlobalAccelControl::Holder(int key) const {
    return service_.holders.value(key).value(1);
}

void FakeKGlobalAccelControl::Press(int key) {
    // value() gives an empty list for an unknown key without adding it to the map, so pressing a
    // key nobody holds sends no signal.
    const QStringList holder = service_.holders.value(key);
    if (!holder.isEmpty()) {
        emit service_.component.globalShortcutPressed(holder.value(0), holder.value(1), 1);
    }
}

void FakeKGlobalAccelControl::Release(int key) {
    const QStringList holder = service_.holders.value(key);
    if (!holder.isEmpty()) {
        emit service_.component.globalShortcutReleased(holder.value(0), holder.value(1), 2);
    }
}

void FakeKGlobalAccelControl::Take(int key) {
    service_.holders[key] = QStringList{QStringLiteral("other"), QStringLiteral("other")};
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FakeKGlobalAccel service;
    FakeKGlobalAccelControl control(service);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto everything = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
    // The objects are exported before the name is claimed, so a client that sees the name on the
    // bus finds them in place.
    if (!bus.registerObject(QStringLiteral("/kglobalaccel"), &service, everything) ||
        !bus.registerObject(kComponentPath, &service.component, everything) ||
        !bus.registerObject(QStringLiteral("/parlomi/test"), &control, everything) ||
        !bus.registerService(QStringLiteral("org.kde.kglobalaccel"))) {
        std::fprintf(stderr, "cannot serve on the session bus\n");
        return 1;
    }
    std::printf("SERVING\n");
    // Output to a pipe is buffered and exec() keeps the process running, so without the flush a
    // reader waiting for this line could wait forever.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
