#include "application_shell.h"

#include "app_clipboard.h"
#include "audio_engine.h"
#include "audio_visualizer.h"
#include "autostart_entry.h"
#include "bridge_log_sink.h"
#include "config_manager.h"
#include "data_paths.h"
#include "dictation_cycle.h"
#include "dictation_spacing.h"
#include "download_window.h"
#include "file_transcription.h"
#include "history_store.h"
#include "hotkey_label.h"
#include "hotkey_manager.h"
#include "input_injector.h"
#include "input_level_monitor.h"
#include "key_binding_text.h"
#include "llm_engine.h"
#include "llm_model_location.h"
#include "logging.h"
#include "model_fetcher.h"
#include "model_folder_watch.h"
#include "model_health.h"
#include "model_names.h"
#include "model_placement.h"
#include "overlay_placement.h"
#include "overlay_window.h"
#include "platform.h"
#include "recording_archive.h"
#include "remote_control.h"
#include "resource_monitor.h"
#include "screen_host.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "settings_window.h"
#include "sound_cues.h"
#include "sound_output.h"
#include "speed_benchmark.h"
#include "status_words.h"
#include "system_tray.h"
#include "ui_bridge.h"
#include "wav_file.h"
#include "whisper_transcriber.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parlomi {

namespace {

constexpr int kOverlayLingerMs = 2500;       // how long "Ready" stays on screen
constexpr int kOverlayErrorLingerMs = 6000;  // and "Error" with its reason
constexpr const char* kModelFailedReason =
    "Model failed to load. Please check Settings -> Model Info.";

QString setting_text(const ConfigManager& config, const char* key) {
    return QString::fromStdString(read_text(config, key));
}

// Gives the keyboard focus back to `window` before text is delivered to it; on a worker.
void focus_for_delivery(std::uint64_t window) {
    try {
        if (window == 0 ||
            !platform::make_window_focus()->focus_window(window, std::chrono::seconds(2))) {
            log_warning(
                "The window that had the focus before is gone; pasting into the "
                "focused window.");
        }
    } catch (const std::exception& e) {
        log_warning("Cannot give the focus back: {}", e.what());
    }
}

}  // namespace

ApplicationShell::ApplicationShell(ConfigManager& config, QObject* parent)
    : QObject(parent), config_(config) {
    // The engines. The model hub's home is the models folder, for every fetch of the process.
    const std::filesystem::path models = get_models_path();
    qputenv("HF_HOME", QByteArray::fromStdString(models.string()));
    // What the desktop remembers for us between runs (its approval to send keys) is kept here.
    platform::set_state_folder(get_base_path());
    transcriber_ = std::make_shared<WhisperTranscriber>();
    corrector_ = std::make_shared<LLMEngine>();

    spacing_ = std::make_shared<DictationSpacing>();
    DictationParts parts;
    parts.audio = std::make_unique<AudioEngine>(config_);
    parts.steps.transcribe = [transcriber = transcriber_](const std::vector<float>& samples,
                                                          const std::optional<std::string>& task,
                                                          const CancelFlag& cancel) {
        return transcriber->transcribe(samples, false, task, cancel);
    };
    parts.steps.correct = [corrector = corrector_](const std::string& text,
                                                   const std::string& mode) {
        return corrector->correct_text(text, mode);
    };
    parts.steps.deliver = [&config = config_, target = deliver_to_,
                           spacing = spacing_](const std::string& text) {
        if (const std::uint64_t window = target->exchange(0); window != 0) {
            focus_for_delivery(window);
        }
        std::string delivered = text;
        std::uint64_t window = 0;
        if (read_flag(config, setting::kSpaceBetweenDictations)) {
            try {
                window = platform::make_window_focus()->focused_window();
            } catch (const std::exception& e) {
                log_debug("Cannot tell which window has the focus: {}", e.what());
            }
            delivered = spacing->joined(window, text);
        }
        platform::set_text_delivery_obstacle({});
        InputInjector::inject_text(delivered, read_text(config, setting::kInputMethod),
                                   read_whole_number(config, setting::kTypingSpeed),
                                   read_flag(config, setting::kRestoreClipboard));
        if (const std::string obstacle = platform::text_delivery_obstacle(); !obstacle.empty()) {
            // The user refused the desktop's request: the dictation failed, its text is kept.
            throw std::runtime_error("Not typed: " + obstacle);
        }
        spacing->delivered(window, delivered);
    };
    parts.steps.save_recording = [](const std::vector<float>& samples) {
        return save_recording(get_base_path() / "recordings", samples).string();
    };
    // The level monitor lets go of the microphone before a recording takes it, and a warm-up
    // pass still running stops: the recording's transcription must not wait for it.
    parts.before_recording = [this] {
        if (level_monitor_) {
            level_monitor_->stop();
        }
        transcriber_->yield_warm_up();
    };
    cycle_ = std::make_unique<DictationCycle>(config_, std::move(parts));

    // The listeners exist now; they listen only once start() has wired everything.
    record_hotkey_ = std::make_unique<HotkeyManager>(setting::kHotkey);
    translate_hotkey_ = std::make_unique<HotkeyManager>(setting::kHotkeyTranslate);
    cancel_hotkey_ = std::make_unique<HotkeyManager>(setting::kCancelHotkey);
    remote_ = std::make_unique<RemoteControl>();

    // The history of delivered transcripts; a file that cannot be used leaves it off.
    history_ = std::make_unique<HistoryStore>(get_base_path() / HistoryStore::kFileName);
    if (history_->open()) {
        prune_history();
    }
    sound_ = std::make_unique<audio::SoundOutput>();
    level_monitor_ = std::make_unique<audio::InputLevelMonitor>([this](double level) {
        // Audio thread: smoothed like the recording's level, then handed to the UI thread.
        QMetaObject::invokeMethod(
            this,
            [this, level] {
                if (bridge_ && level_monitor_->running()) {
                    bridge_->setInputGateLevel(0.3 * level + 0.7 * bridge_->inputGateLevel());
                }
            },
            Qt::QueuedConnection);
    });

    // The bridge before any screen: the screens bind to it.
    bridge_ = std::make_unique<UIBridge>();
    bridge_->set_history(history_.get());
    forward_log_to_bridge(bridge_.get());
    bridge_->preload_audio_devices_in_background();
    monitor_ = std::make_unique<ResourceMonitor>(
        std::make_unique<StatsWorker>(), bridge_.get(),
        [bridge = bridge_.get()](double cpu, double ram_mb, double vram_mb, double vram_p) {
            bridge->update_stats_callback(cpu, ram_mb, vram_mb, vram_p);
        });
    screens_ = std::make_unique<ScreenHost>(*bridge_);
    fetcher_ = std::make_unique<ModelFetcher>(*bridge_, models);
    file_transcription_ = std::make_unique<FileTranscription>(
        [transcriber = transcriber_](const std::vector<float>& samples) {
            return transcriber->transcribe(samples, true);
        },
        [cycle = cycle_.get()](std::function<void()> work) { cycle->run_on_worker(work); });

    tray_ = std::make_unique<SystemTray>();
    overlay_ = std::make_unique<OverlayWindow>();
    overlay_->set_self_placing(false);  // where it sits is the shell's business
    overlay_->keep_focus_elsewhere();
    // The pill follows the interface scale, as the screens do.
    overlay_->set_scale(read_real(config_, setting::kUiScale));
    overlay_hide_timer_.setSingleShot(true);
    overlay_hide_timer_.setInterval(kOverlayLingerMs);

    wire();
}

ApplicationShell::~ApplicationShell() {
    quit();
    config_.unsubscribe(settings_subscription_);
}

void ApplicationShell::wire() {
    DictationCycle* cycle = cycle_.get();
    UIBridge* bridge = bridge_.get();

    // A dictation started by a hotkey goes to the focused window; one started by the screens'
    // Record button goes to the window the user worked in before the screens, never into the
    // screens themselves. (Connected before the cycle, so the cycle is still idle here.)
    for (HotkeyManager* listener : {record_hotkey_.get(), translate_hotkey_.get()}) {
        connect(
            listener, &HotkeyManager::triggered, this,
            [this] {
                if (!cycle_->is_recording()) {
                    deliver_to_->store(0);
                }
            },
            Qt::QueuedConnection);
    }
    connect(bridge, &UIBridge::toggleRecordingRequested, this, [this] {
        if (!cycle_->is_recording() && !cycle_->is_processing()) {
            SettingsWindow* window = screens_ ? screens_->settings_window() : nullptr;
            const bool from_screens = window != nullptr && window->isVisible();
            deliver_to_->store(from_screens ? focus_before_screens_ : 0);
        }
    });

    // Both hotkeys (queued from the hook's thread) follow recording_mode: toggle, or hold to
    // talk. The screens' button always toggles.
    connect(record_hotkey_.get(), &HotkeyManager::triggered, cycle,
            &DictationCycle::hotkey_pressed_transcribe, Qt::QueuedConnection);
    connect(translate_hotkey_.get(), &HotkeyManager::triggered, cycle,
            &DictationCycle::hotkey_pressed_translate, Qt::QueuedConnection);
    for (HotkeyManager* listener : {record_hotkey_.get(), translate_hotkey_.get()}) {
        connect(listener, &HotkeyManager::released, cycle, &DictationCycle::hotkey_released,
                Qt::QueuedConnection);
    }
    connect(bridge, &UIBridge::toggleRecordingRequested, cycle, &DictationCycle::toggle_transcribe);
    connect(cancel_hotkey_.get(), &HotkeyManager::triggered, cycle, &DictationCycle::cancel,
            Qt::QueuedConnection);
    // The live hotkeys listen while they are enabled and no screen is taking a new one.
    const auto apply_hotkeys_enabled = [this] {
        const bool listening = bridge_->hotkeysEnabled() && !bridge_->hotkeyRecording();
        record_hotkey_->set_enabled(listening);
        translate_hotkey_->set_enabled(listening);
        remote_->set_hotkey_enabled(listening);
    };
    connect(bridge, &UIBridge::hotkeysEnabledChanged, this, apply_hotkeys_enabled);
    connect(bridge, &UIBridge::hotkeyRecordingChanged, this, apply_hotkeys_enabled);
    // The commands of later starts (key bindings of the desktop).
    RemoteControl* remote = remote_.get();
    connect(remote, &RemoteControl::toggle_requested, cycle, &DictationCycle::toggle_transcribe);
    connect(remote, &RemoteControl::start_requested, cycle, [cycle] { cycle->start(); });
    connect(remote, &RemoteControl::stop_requested, cycle, &DictationCycle::stop);
    connect(remote, &RemoteControl::cancel_requested, cycle, &DictationCycle::cancel);
    connect(remote, &RemoteControl::hotkey_pressed, cycle,
            &DictationCycle::hotkey_pressed_transcribe);
    connect(remote, &RemoteControl::hotkey_released, cycle, &DictationCycle::hotkey_released);

    // The cycle's observers.
    connect(cycle, &DictationCycle::state_changed, this, &ApplicationShell::on_cycle_state);
    connect(cycle, &DictationCycle::dictation_finished, this,
            &ApplicationShell::on_dictation_finished);
    connect(cycle, &DictationCycle::problem, this, [this](const QString& text) {
        tray_->notify(QStringLiteral("Parlomi: microphone"), text, QSystemTrayIcon::Warning);
    });
    connect(cycle, &DictationCycle::level_changed, this, [this](double level) {
        bridge_->update_amplitude(level);
        overlay_->update_visualizer(static_cast<float>(level));
    });
    connect(bridge, &UIBridge::levelMonitoringChanged, this,
            &ApplicationShell::update_level_monitor);
    connect(bridge, &UIBridge::pasteAgainRequested, this, &ApplicationShell::paste_again);
    connect(bridge, &UIBridge::playRecordingRequested, this, &ApplicationShell::play_recording);
    connect(&overlay_hide_timer_, &QTimer::timeout, this, [this] {
        if (!cycle_->is_recording() && !cycle_->is_processing()) {
            overlay_->hide();
        }
    });

    // Downloads.
    connect(
        fetcher_.get(), &ModelFetcher::whisper_fetched, this, [this](const QString& size, bool ok) {
            const bool chosen = size == setting_text(config_, setting::kModelSize);
            if (ok) {
                // A damaged folder of the user's would still be taken first.
                set_aside_damaged_model_folder(get_models_path(), size.toStdString());
                if (chosen) {
                    load_model_if_present();
                } else {
                    check_model_damage(size, false);
                }
                return;
            }
            const QString why = bridge_->downloadError();
            tray_->notify(
                QStringLiteral("Parlomi: model download"),
                QStringLiteral("The speech model %1 could not be downloaded: %2").arg(size, why),
                QSystemTrayIcon::Warning);
            if (chosen && !transcriber_->is_loaded()) {
                cycle_->report_problem(
                    QStringLiteral("The speech model %1 could not be downloaded: %2")
                        .arg(size, why));
            }
        });
    connect(bridge_.get(), &UIBridge::modelFolderRequested, this,
            &ApplicationShell::use_model_folder);
    connect(fetcher_.get(), &ModelFetcher::llm_fetched, this, [this](bool ok) {
        if (ok) {
            preload_llm_if_enabled();
        }
    });

    // Settings: every change, whoever makes it, through the store's notification.
    settings_subscription_ = config_.subscribe([this](const std::string& key, const Json&) {
        const QString name = QString::fromStdString(key);
        if (QThread::currentThread() == thread()) {
            on_setting_changed(name);
        } else {
            QMetaObject::invokeMethod(
                this, [this, name] { on_setting_changed(name); }, Qt::QueuedConnection);
        }
    });
    // The overlay stays where the user drags it, at this start and the next ones.
    connect(overlay_.get(), &OverlayWindow::dragged, this, [this] { overlay_placed_ = true; });
    connect(overlay_.get(), &OverlayWindow::dropped_at, this,
            &ApplicationShell::keep_dropped_overlay);

    // The tray.
    connect(tray_.get(), &SystemTray::settings_requested, this, &ApplicationShell::show_settings);
    connect(tray_.get(), &SystemTray::home_requested, this, &ApplicationShell::show_home);
    connect(tray_.get(), &SystemTray::transcribe_file_requested, file_transcription_.get(),
            &FileTranscription::pick_and_transcribe);
    connect(tray_.get(), &SystemTray::quit_requested, this, &ApplicationShell::quit);

    // File transcription shows on the overlay like a dictation.
    connect(file_transcription_.get(), &FileTranscription::started, this, [this] {
        overlay_hide_timer_.stop();
        overlay_->update_status(QStringLiteral("Transcribing file..."));
        bridge_->update_status(QStringLiteral("Transcribing file..."));
        bridge_->setIsProcessing(true);
        overlay_->show();
    });
    connect(file_transcription_.get(), &FileTranscription::finished, this,
            [this](const QString&, bool ok) {
                bridge_->setIsProcessing(cycle_->is_processing());
                if (ok) {
                    on_status(cycle_->status(), cycle_->reason());
                } else {
                    on_status(QString::fromLatin1(status_word::kError),
                              QStringLiteral("The file could not be transcribed."));
                }
            });

    // The Speech page's speed measurement, on the worker after any dictation before it.
    connect(bridge_.get(), &UIBridge::benchmarkRequested, this, [this](const QString& size) {
        cycle_->run_on_worker([this, transcriber = transcriber_, size = size.toStdString(),
                               bridge = QPointer<UIBridge>(bridge_.get())] {
            const SpeedMeasurement measured = measure_speed(*transcriber, config_, size);
            publish_model_info();
            if (measured.seconds_per_second) {
                log_info("Speed of the model {}: {:.3f} s per second of audio", size,
                         *measured.seconds_per_second);
            }
            QMetaObject::invokeMethod(
                bridge,
                [bridge, size, measured] {
                    if (bridge) {
                        bridge->finishBenchmark(QString::fromStdString(size),
                                                measured.seconds_per_second.value_or(0.0),
                                                QString::fromStdString(measured.error));
                    }
                },
                Qt::QueuedConnection);
        });
    });

    // The first-run screen's model, once it is there.
    connect(screens_.get(), &ScreenHost::loader_finished, this,
            &ApplicationShell::load_model_if_present);
    known_present_models_ = present_models();
    connect(bridge_.get(), &UIBridge::modelStatesChanged, this,
            [this] { known_present_models_ = present_models(); });
    model_watch_ =
        std::make_unique<ModelFolderWatch>(QString::fromStdString(get_models_path().string()));
    connect(model_watch_.get(), &ModelFolderWatch::changed, this,
            &ApplicationShell::on_models_folder_changed);
}

std::vector<std::string> ApplicationShell::present_models() const {
    std::vector<std::string> present;
    for (const std::string& size : known_whisper_sizes()) {
        if (transcriber_->model_exists(size)) {
            present.push_back(size);
        }
    }
    return present;
}

void ApplicationShell::on_models_folder_changed() {
    // Only a model that came or went is news for the screens (the Speech page's rows, the
    // first-run screen); a download in progress changes the folder too and reports itself.
    if (quitting_ || !bridge_) {
        return;
    }
    std::vector<std::string> present = present_models();
    if (present == known_present_models_) {
        // A damaged model mended in place (a file copied over the broken one) is taken up too.
        const QString size = setting_text(config_, setting::kModelSize);
        if (!bridge_->modelDamage(size).isEmpty() && !fetcher_->busy()) {
            load_model_if_present();
        }
        return;
    }
    known_present_models_ = std::move(present);
    bridge_->notifyModelStatesChanged();
    const std::string size = setting_text(config_, setting::kModelSize).toStdString();
    if (transcriber_->current_model_size() == size || !transcriber_->model_exists(size)) {
        return;
    }
    log_info("Model {} appeared in the models folder; loading it.", size);
    load_model_if_present();
}

void ApplicationShell::start() {
    log_info("Parlomi starting...");
    apply_overlay_look();
    update_tray_state();
    tray_->show();

    const QString size = setting_text(config_, setting::kModelSize);
    // A damaged model is told (and repaired from the Speech page), not downloaded anew here.
    const bool damaged = check_model_health(get_models_path(), size.toStdString(), false).damaged();
    if (transcriber_->model_exists(size.toStdString()) || damaged) {
        load_model_if_present();
    } else {
        log_info("Model {} is not downloaded yet; showing the download screen.",
                 size.toStdString());
        screens_->show_loader(size);
    }
    preload_llm_if_enabled();
    apply_run_on_startup();

    record_hotkey_->start();
    translate_hotkey_->start();
    publish_input_mechanisms();
    if (transcriber_->model_exists(size.toStdString())) {
        log_info("Parlomi is ready. {}", bridge_->readyHint().toStdString());
    } else {
        log_info(
            "Parlomi is waiting for the speech model {}: download it on the setup screen, or "
            "place a model folder in {}.",
            size.toStdString(), get_models_path().string());
    }
}

void ApplicationShell::run_remote_command(RemoteCommand command) {
    if (!quitting_) {
        remote_->handle(command);
    }
}

QString ApplicationShell::toggle_command() const {
    return QString::fromStdString(executable_path().string()) + QStringLiteral(" --toggle");
}

void ApplicationShell::publish_input_mechanisms() {
    const platform::SessionFacilities& session = platform::session_facilities();
    const std::string hotkey = read_text(config_, setting::kHotkey);
    InputMechanisms shown;
    shown.text = QStringLiteral("Text: %1").arg(QString::fromStdString(session.text));
    if (const std::string obstacle = platform::text_delivery_obstacle(); !obstacle.empty()) {
        shown.text += QStringLiteral(" (not typed: %1)").arg(QString::fromStdString(obstacle));
    }
    shown.hotkey_available = record_hotkey_->is_listening();
    if (shown.hotkey_available) {
        shown.hotkey = QStringLiteral("Hotkey: %1").arg(QString::fromStdString(session.hotkey));
        shown.ready_hint = QStringLiteral("Press %1 to dictate.")
                               .arg(QString::fromStdString(format_hotkey(hotkey)));
    } else {
        BindingPlace place = BindingPlace::Anywhere;
        switch (session.key_bindings) {
            case platform::KeyBindings::CompositorConfig:
                place = BindingPlace::CompositorConfig;
                break;
            case platform::KeyBindings::DesktopSettings:
                place = BindingPlace::DesktopSettings;
                break;
            case platform::KeyBindings::None:
                break;
        }
        const QString program = QString::fromStdString(executable_path().string());
        shown.hotkey = QStringLiteral("Hotkey: none on this desktop (bind a key to a command)");
        shown.binding = key_binding_text(place, program, QString::fromStdString(hotkey));
        shown.ready_hint = QStringLiteral(
                               "No global hotkey works here: bind a key to "
                               "\"%1\" to dictate.")
                               .arg(toggle_command());
    }
    const bool changed =
        !(shown == InputMechanisms{bridge_->hotkeyMechanism(), bridge_->textMechanism(),
                                   bridge_->hotkeyAvailable(), bridge_->hotkeyBinding(),
                                   bridge_->readyHint()});
    bridge_->set_input_mechanisms(shown);
    if (changed) {
        log_info("{}; {}.", shown.hotkey.toStdString(), shown.text.toStdString());
        if (!shown.binding.isEmpty()) {
            log_warning("{}", shown.binding.toStdString());
        }
    }
    update_tray_state();
}

bool ApplicationShell::job_running() const {
    return cycle_ && cycle_->job_running();
}

void ApplicationShell::quit() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    log_info("Parlomi shutting down...");
    // From here on nothing the cycle or a download reports reaches the screens.
    disconnect(cycle_.get(), nullptr, this, nullptr);
    disconnect(fetcher_.get(), nullptr, this, nullptr);
    disconnect(file_transcription_.get(), nullptr, this, nullptr);
    disconnect(model_watch_.get(), nullptr, this, nullptr);
    config_.unsubscribe(settings_subscription_);
    settings_subscription_ = 0;
    record_hotkey_->stop();
    translate_hotkey_->stop();
    cancel_hotkey_->stop();
    // A running recording is stopped and a running transcription cancelled: nothing of this
    // process is worth waiting for now.
    cycle_->abandon();
    if (leave_now_ && cycle_->job_running()) {
        overlay_->hide();
        tray_->hide();
        log_info("Leaving without waiting for the running transcription.");
        leave_now_(0);
        return;
    }
    // A change of the models folder that settles now would reach screens and a bridge that are
    // about to go.
    model_watch_.reset();
    fetcher_->shut_down();
    sound_->stop();
    level_monitor_->stop();
    overlay_hide_timer_.stop();
    overlay_->hide();
    screens_.reset();  // the screens bind to the bridge: they go first
    monitor_->shut_down();
    bridge_->shut_down();
    bridge_.reset();
    tray_->hide();
    QCoreApplication::quit();
}

void ApplicationShell::show_settings() {
    show_settings_on({});
}

void ApplicationShell::show_home() {
    show_settings_on(QStringLiteral("home"));
}

void ApplicationShell::show_settings_on(const QString& section) {
    if (!screens_) {
        return;
    }
    // The window the user works in, unless it is one of ours (the screens already in front).
    try {
        const std::uint64_t focused = platform::make_window_focus()->focused_window();
        const auto ours = [&](QWidget* window) {
            return window != nullptr && window->winId() == focused;
        };
        if (focused != 0 && !ours(screens_->settings_window()) &&
            !ours(screens_->loader_window()) && overlay_->winId() != focused) {
            focus_before_screens_ = focused;
        }
    } catch (const std::exception& e) {
        log_warning("Cannot tell which window has the focus: {}", e.what());
    }
    screens_->show_settings(section);
}

void ApplicationShell::update_level_monitor() {
    const bool wanted =
        !quitting_ && bridge_ && bridge_->levelMonitoring() && !cycle_->is_recording();
    if (wanted == level_monitor_->running()) {
        return;
    }
    if (!wanted) {
        level_monitor_->stop();
        return;
    }
    audio::InputDevice device;
    try {
        device = audio::input_device_of(config_.get(setting::kInputDevice));
    } catch (const std::exception&) {
        device.index = -1;  // names nothing: the monitor says so
    }
    bridge_->setInputGateLevel(0.0);
    level_monitor_->start(device);
}

void ApplicationShell::publish_model_info() {
    // On the worker, after a load: what is loaded, and where it runs.
    QString info;
    if (transcriber_->is_loaded()) {
        const QString size =
            QString::fromStdString(transcriber_->current_model_size().value_or(""));
        const QString type =
            QString::fromStdString(transcriber_->current_compute_type().value_or(""));
        const std::string device = transcriber_->current_device_label();
        const QString where = device.empty() || device == "cpu"
                                  ? QStringLiteral("CPU")
                                  : QStringLiteral("GPU (%1)").arg(QString::fromStdString(device));
        info = QStringLiteral("%1 \u00b7 %2 \u00b7 %3").arg(size, type, where);
    }
    QMetaObject::invokeMethod(
        this,
        [this, info] {
            if (bridge_) {
                bridge_->setModelInfo(info);
            }
        },
        Qt::QueuedConnection);
}

void ApplicationShell::update_tray_state() {
    const QString before = tray_->toolTip();
    if (bridge_ && !bridge_->hotkeyAvailable() && !bridge_->hotkeyMechanism().isEmpty()) {
        tray_->show_state_without_hotkey(cycle_->status(), toggle_command(), cycle_->line());
    } else {
        tray_->show_state(
            cycle_->status(),
            QString::fromStdString(format_hotkey(read_text(config_, setting::kHotkey))),
            cycle_->line());
    }
    if (tray_->toolTip() != before) {
        log_debug("Tray tooltip: {}",
                  tray_->toolTip().replace(QLatin1Char('\n'), QStringLiteral(" | ")).toStdString());
    }
}

void ApplicationShell::paste_again(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    if (platform::session_facilities().wayland) {
        // A Wayland desktop lets no application hand the focus to another one's window, so a
        // paste would land in the settings screen: the text goes on the clipboard instead.
        cycle_->run_on_worker([text = text.toStdString()] {
            try {
                platform::make_clipboard()->set_text(text);
                log_info(
                    "The transcript is on the clipboard: paste it with Ctrl+V where you "
                    "want it (this desktop does not let Parlomi give the focus back).");
            } catch (const std::exception& e) {
                log_error("Failed to put the transcript on the clipboard: {}", e.what());
            }
        });
        return;
    }
    log_info("Pasting a transcript from the history again.");
    cycle_->run_on_worker([target = focus_before_screens_, text = text.toStdString(),
                           spacing = spacing_, method = read_text(config_, setting::kInputMethod),
                           speed = read_whole_number(config_, setting::kTypingSpeed),
                           restore = read_flag(config_, setting::kRestoreClipboard)] {
        focus_for_delivery(target);
        InputInjector::inject_text(text, method, speed, restore);
        spacing->forget();  // the text pasted again stands on its own
    });
}

void ApplicationShell::play_recording(const QString& file) {
    std::vector<float> samples;
    std::string error;
    if (!read_wav_16k(file.toStdString(), samples, error)) {
        log_warning("Cannot play {}: {}", file.toStdString(), error);
        return;
    }
    log_info("Playing {}", file.toStdString());
    sound_->play(std::move(samples), 16000);
}

void ApplicationShell::keep_in_history(const DictationOutcome& outcome) {
    if (!read_flag(config_, setting::kKeepHistory) || !history_->available()) {
        return;
    }
    HistoryEntry entry;
    entry.created_ms = QDateTime::currentMSecsSinceEpoch();
    entry.duration_seconds = outcome.audio_seconds;
    entry.text = outcome.text;
    entry.model = outcome.model;
    entry.language = outcome.language;
    entry.task = outcome.task;
    entry.corrected = outcome.corrected();
    entry.recording = outcome.recording_file.value_or(std::string());
    if (history_->add(entry)) {
        prune_history();
        bridge_->notifyHistoryChanged();
    }
}

void ApplicationShell::prune_history() {
    const int days = read_whole_number(config_, setting::kHistoryDays);
    if (const int removed = history_->prune(days); removed > 0) {
        log_info("Removed {} history entries older than {} days.", removed, days);
    }
}

void ApplicationShell::on_cycle_state() {
    bridge_->setIsRecording(cycle_->is_recording());
    bridge_->setIsProcessing(cycle_->is_processing());
    on_status(cycle_->status(), cycle_->line());
    was_busy_ = cycle_->is_recording() || cycle_->is_processing();
    update_tray_state();
    update_level_monitor();
    update_cancel_hotkey();
    play_cue_on_change();
}

void ApplicationShell::update_cancel_hotkey() {
    // Listened to only while there is something to cancel, so the key keeps its meaning in
    // every other application the rest of the time.
    // Where no global hotkey works (some Wayland desktops), `parlomi --cancel` is the way.
    const bool wanted = !quitting_ && record_hotkey_->is_listening() &&
                        (cycle_->is_recording() || cycle_->is_processing()) &&
                        !read_text(config_, setting::kCancelHotkey).empty();
    if (wanted && !cancel_hotkey_->is_listening()) {
        cancel_hotkey_->start();
    } else if (!wanted && cancel_hotkey_->is_listening()) {
        cancel_hotkey_->stop();
    }
}

void ApplicationShell::play_cue_on_change() {
    // After the microphone opened or closed, never before: a cue does not delay the recording.
    const bool recording = cycle_->is_recording();
    if (recording != was_recording_ && read_flag(config_, setting::kSoundCues)) {
        sound_->play(recording ? audio::start_cue() : audio::stop_cue(), audio::kCueSampleRate);
    }
    was_recording_ = recording;
}

void ApplicationShell::on_status(const QString& status, const QString& reason) {
    bridge_->update_status(status, reason);
    overlay_->update_status(status, reason);
    const bool error = status == QLatin1String(status_word::kError);
    if (status == QLatin1String(status_word::kReady) || error) {
        // An error, or a line about the dictation that just ended ("No speech heard"), shows
        // even when nothing was on screen before (a microphone that fails at the press).
        if (!reason.isEmpty() && !overlay_->isVisible() && (error || was_busy_)) {
            if (!overlay_placed_) {
                place_overlay();
            }
            overlay_->show();
        }
        overlay_hide_timer_.start(error ? kOverlayErrorLingerMs : kOverlayLingerMs);
    } else {
        overlay_hide_timer_.stop();
        if (!overlay_->isVisible()) {
            if (!overlay_placed_) {
                place_overlay();
            }
            overlay_->show();
        }
    }
}

void ApplicationShell::on_dictation_finished(const DictationOutcome& outcome) {
    if (outcome.kind == DictationOutcome::Kind::Delivered) {
        keep_in_history(outcome);
        bridge_->setLastTranscript(QString::fromStdString(outcome.text));
        emit text_delivered(QString::fromStdString(outcome.text));
    } else if (outcome.failed()) {
        if (!outcome.text.empty()) {
            // Transcribed but not delivered: the text waits in the history.
            keep_in_history(outcome);
            bridge_->setLastTranscript(QString::fromStdString(outcome.text));
            log_warning("The text was not typed; it is kept in the history.");
        }
        tray_->notify(QStringLiteral("Dictation failed"), QString::fromStdString(outcome.reason),
                      QSystemTrayIcon::Warning);
        if (outcome.reason == kModelFailedReason) {
            // Why it did not load, where the files tell it (a model damaged since the start).
            check_model_damage(setting_text(config_, setting::kModelSize), true);
        }
    }
    publish_input_mechanisms();  // a refusal of the desktop shows there, and goes once allowed
}

void ApplicationShell::on_setting_changed(const QString& key) {
    if (key == QLatin1String(setting::kInputDevice) && level_monitor_->running()) {
        level_monitor_->stop();  // listen to the new device
        update_level_monitor();
    }
    switch (setting_effect(key.toStdString())) {
        case SettingEffect::RecordHotkey:
            record_hotkey_->reload_hotkey();
            publish_input_mechanisms();
            break;
        case SettingEffect::TranslateHotkey:
            translate_hotkey_->reload_hotkey();
            break;
        case SettingEffect::CancelHotkey:
            if (cancel_hotkey_->is_listening()) {
                cancel_hotkey_->reload_hotkey();
            }
            update_cancel_hotkey();
            break;
        case SettingEffect::SpeechModel:
            load_model_if_present();
            break;
        case SettingEffect::LanguageModel:
            preload_llm_if_enabled();
            break;
        case SettingEffect::OverlayLook:
            apply_overlay_look();
            break;
        case SettingEffect::OverlayPlace:
            if (!storing_drop_) {
                overlay_placed_ = false;
                place_overlay();
            }
            break;
        case SettingEffect::RunOnStartup:
            apply_run_on_startup();
            break;
        case SettingEffect::HistoryRetention:
            prune_history();
            bridge_->notifyHistoryChanged();
            break;
        case SettingEffect::UiScale:
            // The bridge publishes the scale to the screens itself. The pill, resized, goes
            // where its anchor and offsets put a pill of the new size, wholly on the screen.
            overlay_->set_scale(read_real(config_, setting::kUiScale));
            if (overlay_placed_) {
                place_overlay();
            }
            break;
        case SettingEffect::None:
            break;  // read at each use
    }
}

void ApplicationShell::load_model_if_present() {
    // On the worker, after any job before it, so no dictation waits on the UI thread.
    // A short silent pass after the load, so that the first dictation is as quick as the rest.
    cycle_->run_on_worker([this, transcriber = transcriber_] {
        const std::string size = read_text(config_, setting::kModelSize);
        const std::filesystem::path models = get_models_path();
        // A damaged model (files missing or cut short, a vocabulary that does not parse) is
        // told as such, and not loaded.
        ModelHealth health = check_model_health(models, size, false);
        const bool present = transcriber->model_exists(size);
        bool loaded = false;
        if (health.damaged()) {
            // A model of another size loaded before must not stand in for it unnoticed: the next
            // dictation tries this one and says that it failed.
            if (transcriber->is_loaded() && transcriber->current_model_size() != size) {
                transcriber->unload_model();
            }
        } else {
            loaded = transcriber->load_model_if_downloaded();
            if (loaded) {
                transcriber->warm_up();
            } else if (present) {
                health = check_model_health(models, size, true);  // why it failed, if it tells
            }
        }
        publish_model_info();
        const QString name = QString::fromStdString(size);
        const QString damage = QString::fromStdString(health.damaged() ? health.problem : "");
        // A model on disk that does not load is shown at once, not only after the user spoke.
        QString problem;
        if (health.damaged()) {
            problem = QString::fromStdString(damaged_model_line(size, health.problem));
        } else if (present && !loaded) {
            problem = QString::fromLatin1(kModelFailedReason);
        }
        const bool check_digests = loaded && health.sound() && !health.user_folder;
        QMetaObject::invokeMethod(
            this,
            [this, name, damage, problem, check_digests] {
                if (quitting_) {
                    return;
                }
                show_model_damage(name, damage);
                cycle_->report_problem(problem);
                if (check_digests) {
                    check_model_damage(name, true);  // the content, off the worker
                }
            },
            Qt::QueuedConnection);
    });
}

void ApplicationShell::show_model_damage(const QString& size, const QString& damage) {
    const bool news = bridge_->modelDamage(size) != damage;
    bridge_->setModelDamage(size, damage);
    if (news && !damage.isEmpty()) {
        log_warning("{}", damaged_model_line(size.toStdString(), damage.toStdString()));
        tray_->notify(
            QStringLiteral("Parlomi: speech model damaged"),
            QString::fromStdString(damaged_model_line(size.toStdString(), damage.toStdString())),
            QSystemTrayIcon::Warning);
    }
}

void ApplicationShell::check_model_damage(const QString& size, bool digests) {
    // The digests read every byte of the model: on the thread pool, not the worker, so that a
    // dictation does not wait for it.
    QPointer<ApplicationShell> self(this);
    QThreadPool::globalInstance()->start([self, size, digests, models = get_models_path()] {
        const ModelHealth health = check_model_health(models, size.toStdString(), digests);
        // Through the application object, which outlives the shell: `self` is looked at only
        // on the UI thread, where it can tell whether the shell is still there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, size, health] {
                if (!self || self->quitting_) {
                    return;
                }
                const QString damage =
                    QString::fromStdString(health.damaged() ? health.problem : "");
                self->show_model_damage(size, damage);
                if (health.damaged() && size == setting_text(self->config_, setting::kModelSize)) {
                    self->cycle_->report_problem(QString::fromStdString(
                        damaged_model_line(size.toStdString(), health.problem)));
                }
            },
            Qt::QueuedConnection);
    });
}

void ApplicationShell::use_model_folder(const QString& folder, const QString& size) {
    const std::string chosen = size_of_model_folder(folder.toStdString(), size.toStdString());
    log_info("Taking the model folder {} as the speech model {}.", folder.toStdString(), chosen);
    QPointer<ApplicationShell> self(this);
    QThreadPool::globalInstance()->start(
        [self, folder, chosen, asked = size, models = get_models_path()] {
            const std::string error = place_model_folder(folder.toStdString(), models, chosen);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),  // outlives the shell; `self` is asked there
                [self, chosen, asked, error] {
                    if (!self || self->quitting_) {
                        return;
                    }
                    const QString name = QString::fromStdString(chosen);
                    if (!error.empty()) {
                        log_warning("{}", error);
                        self->bridge_->finishModelFolder(asked, QString::fromStdString(error));
                        return;
                    }
                    if (name != setting_text(self->config_, setting::kModelSize)) {
                        self->bridge_->setSetting(QString::fromLatin1(setting::kModelSize), name);
                    } else {
                        self->load_model_if_present();
                    }
                    self->bridge_->notifyModelStatesChanged();
                    self->bridge_->finishModelFolder(name, {});
                },
                Qt::QueuedConnection);
        });
}

void ApplicationShell::preload_llm_if_enabled() {
    if (!read_flag(config_, setting::kLlmEnabled)) {
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(llm_model_path(config_), ec)) {
        log_info("Text correction is on, but the language model is not downloaded yet.");
        return;
    }
    cycle_->run_on_worker([corrector = corrector_] { corrector->load_model(); });
}

void ApplicationShell::place_overlay() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    overlay_->move(overlay_position(screen->availableGeometry(), overlay_->size(),
                                    setting_text(config_, setting::kOverlayPosition),
                                    read_whole_number(config_, setting::kOverlayOffsetX),
                                    read_whole_number(config_, setting::kOverlayOffsetY)));
    overlay_placed_ = true;
}

void ApplicationShell::keep_dropped_overlay(const QPoint& at) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QPoint offsets =
        overlay_offsets_for(screen->availableGeometry(), overlay_->size(),
                            setting_text(config_, setting::kOverlayPosition), at);
    storing_drop_ = true;
    // Through the bridge, so that a settings window on show has the new offsets too.
    bridge_->setSetting(QString::fromLatin1(setting::kOverlayOffsetX), offsets.x());
    bridge_->setSetting(QString::fromLatin1(setting::kOverlayOffsetY), offsets.y());
    storing_drop_ = false;
    overlay_placed_ = true;
}

void ApplicationShell::apply_overlay_look() {
    const bool on_top = read_flag(config_, setting::kAlwaysOnTop);
    const bool visible = overlay_->isVisible();
    if (overlay_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on_top) {
        overlay_->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
        if (visible) {
            overlay_->show();  // changing the flags hides the window
        }
    }
    const double opacity = read_real(config_, setting::kOpacity);
    overlay_->setWindowOpacity(std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0));
    overlay_->visualizer()->update();
}

void ApplicationShell::apply_run_on_startup() {
    std::string error;
    const bool enabled = read_flag(config_, setting::kRunOnStartup);
    if (!parlomi::apply_run_on_startup(enabled, executable_path(), error)) {
        log_warning("Could not change the start with the session: {}", error);
    }
}

}  // namespace parlomi
