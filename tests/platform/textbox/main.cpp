// A window with one text field, the target of synthesised keys in tests. It reports on standard
// output, one line each:
//   READY <window id>                  once the window is shown
//   KEY <Qt key, hex> <modifiers, hex> <1 if auto-repeat, else 0>   for every key press
//   TEXT <text>                        whenever the text changes (\n, \t and \\ escaped)
//   CLEARED                            after the command "clear" on standard input
//   PRESS <x> <y>                      for every mouse button press, in window coordinates

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string escaped(const QString& text) {
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

std::string hex(unsigned long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", value);
    return buffer;
}

class KeyReporter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->scenePosition().toPoint();
            say("PRESS " + std::to_string(at.x()) + " " + std::to_string(at.y()));
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            say("KEY " + hex(static_cast<unsigned long>(key->key())) + " " +
                hex(static_cast<unsigned long>(key->modifiers().toInt())) + " " +
                (key->isAutoRepeat() ? "1" : "0"));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.setWindowTitle("parlomi-textbox");
    edit.resize(480, 120);
    KeyReporter reporter;
    edit.installEventFilter(&reporter);
    edit.viewport()->installEventFilter(&reporter);
    QObject::connect(&edit, &QPlainTextEdit::textChanged,
                     [&] { say("TEXT " + escaped(edit.toPlainText())); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();  // the test went away
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "clear") {
                edit.blockSignals(true);
                edit.clear();
                edit.blockSignals(false);
                say("CLEARED");
            }
        }
    });

    // PARLOMI_TEXTBOX_MAXIMIZED=1: the window fills the screen, so that its coordinates are
    // the screen's (a tiling compositor does so anyway).
    if (qEnvironmentVariableIntValue("PARLOMI_TEXTBOX_MAXIMIZED") == 1) {
        edit.showMaximized();
    } else {
        edit.show();
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (edit.windowHandle() != nullptr && edit.windowHandle()->isExposed()) {
            poll.stop();
            say("READY " + std::to_string(edit.winId()));
        }
    });
    poll.start(10);
    return app.exec();
}
