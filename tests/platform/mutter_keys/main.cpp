// parlomi_test_mutter_keys: presses keys in a mutter session through mutter's own remote-desktop
// D-Bus API (org.gnome.Mutter.RemoteDesktop), as a person at the keyboard would: the keys reach
// whichever window has the focus, a dialog of the desktop too. Each argument is one combination
// of keysym names joined by "+" ("space", "alt+s", "Escape"); a number alone waits that many
// milliseconds. Exits 1 with a message when mutter's API is missing or refuses.
//
// With --serve FIFO it keeps its keyboard for the whole session (a seat without a keyboard
// gives no window the keyboard focus) and presses what each line written into FIFO names, the
// arguments of a line separated by blanks; it prints "READY" once the keyboard is there.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QThread>

#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "mutter refused %s: %s\n", qPrintable(method),
                     qPrintable(reply.errorMessage()));
        std::exit(1);
    }
    return reply;
}

xkb_keysym_t keysym_named(const QString& name) {
    QString full = name;
    if (name == QLatin1String("ctrl")) {
        full = QStringLiteral("Control_L");
    } else if (name == QLatin1String("alt")) {
        full = QStringLiteral("Alt_L");
    } else if (name == QLatin1String("shift")) {
        full = QStringLiteral("Shift_L");
    }
    const xkb_keysym_t keysym =
        xkb_keysym_from_name(full.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) {
        std::fprintf(stderr, "no key is named %s\n", qPrintable(name));
        std::exit(2);
    }
    return keysym;
}

void key(const QString& session, xkb_keysym_t keysym, bool pressed) {
    call(session, kSession, QStringLiteral("NotifyKeyboardKeysym"),
         {static_cast<uint>(keysym), pressed});
    QThread::msleep(30);
}

// Presses the combinations and waits the pauses that `arguments` name.
void press(const QString& session, const QStringList& arguments) {
    for (const QString& argument : arguments) {
        bool number = false;
        const int pause = argument.toInt(&number);
        if (number) {
            QThread::msleep(static_cast<unsigned long>(pause));
            continue;
        }
        std::vector<xkb_keysym_t> keys;
        for (const QString& name : argument.split(QLatin1Char('+'))) {
            keys.push_back(keysym_named(name));
        }
        for (xkb_keysym_t keysym : keys) {
            key(session, keysym, true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            key(session, *it, false);
        }
        QThread::msleep(100);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString session = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService,
                                 QStringLiteral("CreateSession"))
                                .arguments()
                                .value(0)
                                .value<QDBusObjectPath>()
                                .path();
    call(session, kSession, QStringLiteral("Start"));
    // The first key of a new virtual keyboard is lost: a modifier alone goes first.
    QThread::msleep(200);
    key(session, XKB_KEY_Shift_L, true);
    key(session, XKB_KEY_Shift_L, false);
    QThread::msleep(200);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--serve")) {
        std::printf("READY\n");
        std::fflush(stdout);
        while (true) {
            // Opening waits for a writer; the end of its lines is the end of that writer.
            FILE* fifo = std::fopen(arguments.value(1).toLocal8Bit().constData(), "r");
            if (fifo == nullptr) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.value(1)));
                return 1;
            }
            char* line = nullptr;
            size_t size = 0;
            while (getline(&line, &size, fifo) > 0) {
                const QString text = QString::fromUtf8(line).trimmed();
                std::printf("pressing %s\n", qPrintable(text));
                std::fflush(stdout);
                press(session, text.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            }
            std::free(line);
            std::fclose(fifo);
        }
    }
    press(session, arguments);
    call(session, kSession, QStringLiteral("Stop"));
    return 0;
}
