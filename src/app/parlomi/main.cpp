// parlomi: the desktop dictation application. Press the hotkey (F8), speak, and the text is
// typed into the window that has the focus.

#include "application_shell.h"
#include "config_manager.h"
#include "data_paths.h"
#include "log_file.h"
#include "logging.h"
#include "open_file_limit.h"
#include "platform.h"
#include "remote_command.h"
#include "runtime_commands.h"
#include "single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Ends the process without waiting: a transcription still running on the worker is abandoned.
[[noreturn]] void leave_now(int code) {
    parlomi::logging::logger().flush();
    std::fflush(stderr);
    std::_Exit(code);
}

// --help, --version and the commands for the running instance answer without a display: they
// are read before the GUI starts. Returns the exit code when the process is done with them.
std::optional<int> answer_command_line(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlomi"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARLOMI_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local speech-to-text dictation: press the hotkey (F8 by default), speak, and the text "
        "is typed into the focused window. Runs in the system tray."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const parlomi::RemoteCommand command : parlomi::remote_commands()) {
        parser.addOption(QCommandLineOption(
            QString::fromLatin1(
                parlomi::remote_command_name(command).data(),
                static_cast<qsizetype>(parlomi::remote_command_name(command).size())),
            QString::fromUtf8(
                parlomi::remote_command_help(command).data(),
                static_cast<qsizetype>(parlomi::remote_command_help(command).size()))));
    }
    parser.process(app);  // prints and exits for --help, --version and unknown options
    for (const parlomi::RemoteCommand command : parlomi::remote_commands()) {
        const std::string_view name = parlomi::remote_command_name(command);
        if (!parser.isSet(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())))) {
            continue;
        }
        QString error;
        if (!parlomi::SingleInstance::send_command(command, error)) {
            std::fprintf(stderr, "parlomi --%s: %s\n", std::string(name).c_str(),
                         error.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

// Mesa's on-disk shader cache writes from a thread it runs at idle priority. A process only
// ends once every thread has run its exit, and on a busy machine an idle-priority thread waits
// seconds for a turn: Quit would leave the process behind, holding its files and sockets. The
// few shaders the screens use compile in milliseconds, so the cache is off unless the user has
// set the variable.
void keep_threads_prompt_at_exit() {
    if (qEnvironmentVariableIsEmpty("MESA_SHADER_CACHE_DISABLE")) {
        qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher's package installation and probe, run before the application starts.
    if (auto code = parlomi::run_runtime_command(argc, argv)) {
        return *code;
    }
    if (auto code = answer_command_line(argc, argv)) {
        return *code;
    }
    if (const std::string missing = parlomi::platform::missing_desktop_session();
        !missing.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "parlomi needs a desktop session (an X11 display): %s.\n"
                     "Without a desktop, run the headless dictation service parlomi-service.\n",
                     missing.c_str());
        return 1;
    }
    keep_threads_prompt_at_exit();
    // Room for the model files, the history, the log and the devices beside Qt's own.
    parlomi::platform::raise_open_file_limit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlomi"));
    QApplication::setApplicationVersion(QStringLiteral(PARLOMI_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    parlomi::logging::use_configured_level();
    try {
        // Relative asset paths (the tray icon, for one) resolve against the shipped files.
        QDir::setCurrent(QString::fromStdString(parlomi::get_bundle_path().string()));
        // The log file first, so that what the settings store says at its creation (a file it
        // could not load, for one) is in it too.
        parlomi::start_log_file(parlomi::get_base_path());
        auto& config = parlomi::ConfigManager::instance();

        parlomi::SingleInstance instance;
        switch (instance.claim()) {
            case parlomi::SingleInstance::Claim::Claimed:
                break;
            case parlomi::SingleInstance::Claim::AlreadyRunning:
                parlomi::log_info(
                    "Parlomi is already running; its settings screen was brought up.");
                return 0;
            case parlomi::SingleInstance::Claim::Refused:
                return 1;  // the reason is logged
        }

        parlomi::ApplicationShell shell(config);
        shell.set_leave_now([&instance](int code) {
            instance.release();
            leave_now(code);
        });
        QObject::connect(&instance, &parlomi::SingleInstance::activation_requested, &shell,
                         &parlomi::ApplicationShell::show_settings);
        QObject::connect(&instance, &parlomi::SingleInstance::command_received, &shell,
                         &parlomi::ApplicationShell::run_remote_command);
        shell.start();
        const int code = QApplication::exec();
        if (shell.job_running()) {
            parlomi::log_info("Leaving without waiting for the running transcription.");
            instance.release();
            leave_now(code);
        }
        return code;
    } catch (const std::exception& e) {
        parlomi::log_error("Parlomi crashed: {}", e.what());
        leave_now(1);
    }
}
