// The whole application shell in this process, on the test desktop: real hotkey listeners on
// the X server, real audio capture on the virtual microphone, a generated model whose every
// transcription is a planted sentence, and a focused text window of another process. Keys are
// pressed with xdotool, as a user would.

#include "../audio/virtual_microphone.h"
#include "application_shell.h"
#include "config_manager.h"
#include "ct2_whisper_writer.h"
#include "data_paths.h"
#include "dictation_cycle.h"
#include "download_window.h"
#include "event_wait.h"
#include "fake_hub.h"
#include "history_store.h"
#include "log_capture.h"
#include "model_folder_watch.h"
#include "model_health.h"
#include "overlay_window.h"
#include "screen_host.h"
#include "settings_window.h"
#include "sound_output.h"
#include "system_tray.h"
#include "textbox_process.h"
#include "ui_bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

namespace parlomi {
namespace {

using test::process_events_for;
using test::process_events_until;

constexpr const char* kPlanted = "Parlomi heard every word.";

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void press(const char* key) {
    ASSERT_TRUE(test::shell(std::string("xdotool key ") + key)) << key;
}

class ShellAppTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("HF_HUB_OFFLINE", "1", 1);  // everything the shell needs is on disk
        // A compact shape: what the shell does with a model does not depend on its size, and
        // each load's warm-up and each transcription run the encoder over a 30 s window.
        // Written again when an earlier run left a model of other options.
        const auto folder = get_models_path() / "faster-whisper-small";
        const std::string stamp = std::string("128-2-1-1 float16 ") + kPlanted;
        if (read_text(folder / "planted.txt") != stamp) {
            std::filesystem::remove_all(folder);
            tools::WriterOptions options;
            options.shape = {/*n_state=*/128,    /*n_head=*/2,  /*n_audio_layer=*/1,
                             /*n_text_layer=*/1, /*n_mels=*/80, /*n_vocab=*/51865};
            options.type = tools::StoredType::Float16;
            options.planted_text = kPlanted;
            tools::write_ct2_whisper(folder, options);
            std::ofstream(folder / "planted.txt") << stamp;
        }
    }

    void SetUp() override {
        PARLOMI_REQUIRE_VIRTUAL_MICROPHONE();
        auto& config = ConfigManager::instance();
        config.set("silence_duration", 30.0);  // recordings end by a hotkey in these tests
        config.set("hotkey", "f8");
        config.set("recording_mode", "toggle");
        config.set("restore_clipboard", false);
        config.set("sound_cues", false);
        // The text window is cleared between dictations, which the space between two cannot
        // know: on only where a test asks for it.
        config.set("space_between_dictations", false);
        config.set("input_method", "Clipboard Paste");
        config.set("model_size", "small");
        config.set("compute_type", "int8");
        // These recordings hold room silence, which the voice-activity filter would drop.
        config.set("vad_filter", false);
        textbox = std::make_unique<test::TextboxProcess>();
        shell = std::make_unique<ApplicationShell>(config);
        shell->start();
        ASSERT_TRUE(process_events_until(
            [&] { return log.count("Model loaded successfully.") > 0; }, 60000));
    }

    void TearDown() override {
        if (shell) {
            shell->quit();
            // The last job may still deliver; let it finish before the shell goes.
            process_events_until([&] { return !shell->job_running(); }, 15000);
            shell.reset();
        }
    }

    bool recording() const { return shell->cycle().is_recording(); }
    bool idle() const { return !recording() && !shell->cycle().is_processing(); }

    // Presses `key` twice with a short recording between; waits for the delivery.
    void dictate_with(const char* key) {
        press(key);
        ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000)) << key;
        // A fresh sound server takes a moment to deliver its first block.
        ASSERT_TRUE(process_events_until(
            [&] { return shell->cycle().audio().recorded_blocks() > 0; }, 5000));
        process_events_for(500);
        press(key);
        ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    }

    bool text_arrives(const std::string& expected) {
        return textbox->wait_for_text(
            expected, [] { QApplication::processEvents(QEventLoop::AllEvents, 5); },
            std::chrono::seconds(20));
    }

    // The transcript lines are written at DEBUG, off by default.
    test::LogLevel debug_lines{spdlog::level::debug};
    test::LogCapture log;
    std::unique_ptr<test::TextboxProcess> textbox;
    std::unique_ptr<ApplicationShell> shell;
};

TEST_F(ShellAppTest, ANewHotkeySetThroughTheBridgeTakesOverAtOnce) {
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    EXPECT_EQ(log.count(std::string("Final Transcription Output: '") + kPlanted + "'"), 1);

    textbox->clear([] { QApplication::processEvents(); });
    EXPECT_EQ(shell->tray()->toolTip(), "Parlomi (Ready) - Press F8 to Record");
    // The home view's model line: the loaded size and type, and where it runs.
    EXPECT_TRUE(
        process_events_until([&] { return !shell->bridge()->modelInfo().isEmpty(); }, 5000));
    EXPECT_EQ(shell->bridge()->modelInfo(), QString::fromUtf8("small \u00b7 int8 \u00b7 CPU"));
    shell->bridge()->setSetting("hotkey", "f9");
    EXPECT_EQ(shell->tray()->toolTip(), "Parlomi (Ready) - Press F9 to Record");
    press("F8");
    process_events_for(700);
    EXPECT_FALSE(recording()) << "F8 still toggles after the change";
    dictate_with("F9");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
}

TEST_F(ShellAppTest, SimulatedTypingDeliversKeyByKey) {
    shell->bridge()->setSetting("input_method", "Simulate Typing");
    shell->bridge()->setSetting("typing_speed", 3000);
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    // Typed, not pasted: one key press per character reached the window.
    EXPECT_GE(textbox->keys().size(), std::string(kPlanted).size());
    EXPECT_EQ(log.count("Injecting text via Simulate Typing..."), 1);
}

TEST_F(ShellAppTest, TheBridgeSwitchSuspendsBothHotkeys) {
    shell->bridge()->setHotkeysEnabled(false);
    press("F8");
    press("F10");
    process_events_for(700);
    EXPECT_FALSE(recording());
    shell->bridge()->setHotkeysEnabled(true);
    press("F10");  // the translate hotkey
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    press("F10");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    EXPECT_EQ(log.count("Starting transcription... (is_file=False, task=translate)"), 1);
}

TEST_F(ShellAppTest, AModelSettingChangeReloadsAndAMissingSizeLoadsOnceDownloaded) {
    // A changed compute type reloads the model in the background.
    log.clear();
    shell->bridge()->setSetting("compute_type", "float16");
    ASSERT_TRUE(
        process_events_until([&] { return log.count("Model loaded successfully.") > 0; }, 60000));
    EXPECT_EQ(log.count("Loading Model: small on auto (float16)..."), 1);

    // A size that is not on disk waits for its download, which the screens ask for through
    // the bridge; it comes from the model hub (a loopback one here) and is loaded at once.
    std::filesystem::remove_all(get_models_path() / "models--Systran--faster-whisper-base");
    test::FakeHub hub;
    test::FakeRepo repo;
    repo.repo_id = "Systran/faster-whisper-base";
    repo.commit = std::string(40, 'c');
    for (const char* file : {"config.json", "model.bin", "vocabulary.json"}) {
        repo.files[file] = get_models_path() / "faster-whisper-small" / file;
        repo.lfs[file] = std::string(file) == "model.bin";
    }
    hub.set_state({{"repos", {{repo.repo_id, repo.to_json()}}},
                   {"faults", nlohmann::json::array()},
                   {"token", nullptr}});
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
    ::unsetenv("HF_HUB_OFFLINE");
    log.clear();
    shell->bridge()->setSetting("model_size", "base");
    // Checked on the worker, after the warm-up of the model loaded before.
    EXPECT_TRUE(process_events_until(
        [&] { return log.count("Model base is not downloaded; it loads once it is.") == 1; },
        60000));
    EXPECT_FALSE(shell->bridge()->isModelDownloaded("base"));

    QSignalSpy states(shell->bridge(), &UIBridge::modelStatesChanged);
    shell->bridge()->downloadModel("base");
    EXPECT_TRUE(shell->bridge()->isDownloading());
    ASSERT_TRUE(
        process_events_until([&] { return log.count("Model loaded successfully.") > 0; }, 60000));
    EXPECT_EQ(log.count("Loading Model: base on auto (float16)..."), 1);
    EXPECT_FALSE(shell->bridge()->isDownloading());
    EXPECT_EQ(shell->bridge()->downloadProgress(), 1.0);
    EXPECT_EQ(states.count(), 1);
    EXPECT_TRUE(shell->bridge()->isModelDownloaded("base"));
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ::unsetenv("HF_ENDPOINT");
}

// The Speech page's Measure speed: the shell transcribes the built-in clip with the loaded
// model on its worker and answers through the bridge, which keeps the figure.
TEST_F(ShellAppTest, AMeasuredSpeedComesBackThroughTheBridgeAndIsKept) {
    QSignalSpy finished(shell->bridge(), &UIBridge::benchmarkFinished);
    shell->bridge()->benchmarkModel(QStringLiteral("small"));
    ASSERT_TRUE(process_events_until([&] { return finished.count() > 0; }, 30000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("small"));
    EXPECT_TRUE(finished.at(0).at(2).toString().isEmpty())
        << finished.at(0).at(2).toString().toStdString();
    const double seconds_per_second = finished.at(0).at(1).toDouble();
    EXPECT_GT(seconds_per_second, 0.0);
    std::cout << "planted small model: " << seconds_per_second << " s per second of audio\n";
    const Json kept = ConfigManager::instance().get("model_speed_results");
    ASSERT_TRUE(kept.contains("small")) << kept.dump();
    EXPECT_NEAR(kept["small"].get<double>(), seconds_per_second, 0.0005);
    EXPECT_FALSE(shell->bridge()->benchmarkRunning());
}

TEST_F(ShellAppTest, ADraggedPillStaysWhereItWasDroppedAtThisStartAndTheNext) {
    auto& config = ConfigManager::instance();
    config.set_bulk({{"overlay_offset_x", 0}, {"overlay_offset_y", 0}});
    OverlayWindow* pill = shell->overlay();
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording() && pill->isVisible(); }, 5000));
    ASSERT_TRUE(process_events_until([&] { return pill->pos() != QPoint(0, 0); }, 2000));
    const QPoint placed = pill->pos();
    QSignalSpy screens_told(shell->bridge(), &UIBridge::settingChanged);
    // Drag it by the pill, as a user would, 120 px to the left and 80 px up.
    const QPoint grab = placed + QPoint(12, 12);
    const QPoint drop = grab - QPoint(120, 80);
    ASSERT_TRUE(test::shell("xdotool mousemove " + std::to_string(grab.x()) + " " +
                            std::to_string(grab.y()) + " mousedown 1 mousemove " +
                            std::to_string(grab.x() - 60) + " " + std::to_string(grab.y() - 40) +
                            " mousemove " + std::to_string(drop.x()) + " " +
                            std::to_string(drop.y()) + " mouseup 1"));
    ASSERT_TRUE(process_events_until([&] { return pill->pos() == placed - QPoint(120, 80); }, 5000))
        << "the drag did not move the pill";
    const QPoint dragged = pill->pos();
    // The drop is kept as the offsets from the pill's anchor.
    EXPECT_TRUE(process_events_until(
        [&] {
            return config.get("overlay_offset_x") == -120 && config.get("overlay_offset_y") == -80;
        },
        2000))
        << config.get("overlay_offset_x").dump() << ", " << config.get("overlay_offset_y").dump();
    EXPECT_EQ(pill->pos(), dragged) << "keeping the place moved the pill";
    // The screens hear of the new offsets (the Appearance page shows them).
    QStringList told;
    for (const QList<QVariant>& args : screens_told) {
        told << args.at(0).toString();
    }
    EXPECT_TRUE(told.contains("overlay_offset_x") && told.contains("overlay_offset_y"))
        << told.join(",").toStdString();
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    ASSERT_TRUE(process_events_until([&] { return !pill->isVisible(); }, 10000));

    // The next dictation shows the pill where the user left it.
    dictate_with("F8");
    EXPECT_EQ(pill->pos(), dragged);

    // And so does the next start.
    shell->quit();
    process_events_until([&] { return !shell->job_running(); }, 15000);
    shell.reset();
    shell = std::make_unique<ApplicationShell>(config);
    shell->start();
    ASSERT_TRUE(
        process_events_until([&] { return log.count("Model loaded successfully.") > 1; }, 60000));
    pill = shell->overlay();
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording() && pill->isVisible(); }, 5000));
    EXPECT_EQ(pill->pos(), dragged);
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));

    // A changed offset places it by the settings again.
    shell->bridge()->setSetting("overlay_offset_x", 10);
    process_events_for(100);
    EXPECT_EQ(pill->pos(), placed + QPoint(10, -80));
    config.set_bulk({{"overlay_offset_x", 0}, {"overlay_offset_y", 0}});
    EXPECT_EQ(pill->pos(), placed);
}

TEST_F(ShellAppTest, ThePillFollowsTheInterfaceScaleAndStaysOnTheScreen) {
    OverlayWindow* pill = shell->overlay();
    // Anchored at the bottom right corner, the pill grows towards the screen's middle.
    shell->bridge()->setSetting("overlay_position", "Bottom Right");
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording() && pill->isVisible(); }, 5000));
    const QRect area = pill->screen()->availableGeometry();
    for (double scale : {1.5, 2.0, 1.0}) {
        shell->bridge()->setSetting("ui_scale", scale);
        process_events_for(100);
        EXPECT_EQ(pill->size(), QSize(std::lround(320 * scale), std::lround(95 * scale))) << scale;
        EXPECT_TRUE(area.contains(pill->frameGeometry()))
            << scale << ": " << pill->x() << "," << pill->y();
        EXPECT_EQ(pill->frameGeometry().bottomRight(), area.bottomRight() - QPoint(16, 16))
            << scale;
    }
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    shell->bridge()->setSetting("overlay_position", "Bottom Center");
}

TEST_F(ShellAppTest, TheEarlierClipboardComesBackAndCuesMarkStartAndStop) {
    ASSERT_TRUE(test::shell("printf 'kept on the clipboard' | xclip -selection clipboard -i"));
    shell->bridge()->setSetting("restore_clipboard", true);
    shell->bridge()->setSetting("sound_cues", true);
    const std::uint64_t cues_before = shell->sound().played_count();
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    ASSERT_TRUE(process_events_until([&] { return log.count("Clipboard restored.") == 1; }, 10000));
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o"});
    ASSERT_TRUE(process_events_until([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "kept on the clipboard");
    // A start and a stop cue (how long they take to play depends on the sound server).
    EXPECT_EQ(shell->sound().played_count(), cues_before + 2);
    shell->bridge()->setSetting("restore_clipboard", false);
    shell->bridge()->setSetting("sound_cues", false);
}

TEST_F(ShellAppTest, HoldToTalkRecordsExactlyWhileTheKeyIsDown) {
    shell->bridge()->setSetting("recording_mode", "hold");
    shell->bridge()->setSetting("silence_duration", 0.5);  // off while the key decides
    QSignalSpy finished(&shell->cycle(), &DictationCycle::dictation_finished);

    ASSERT_TRUE(test::shell("xdotool keydown F8"));
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    ASSERT_TRUE(
        process_events_until([&] { return shell->cycle().audio().recorded_blocks() > 0; }, 5000));
    process_events_for(1500);
    EXPECT_TRUE(recording()) << "the recording ended while the key was down";
    ASSERT_TRUE(test::shell("xdotool keyup F8"));
    ASSERT_TRUE(process_events_until([&] { return !recording(); }, 5000));
    EXPECT_EQ(log.count("Hotkey released, stopping recording..."), 1);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_GE(finished.at(0).at(0).value<DictationOutcome>().audio_seconds, 1.5);

    // A tap still works as a toggle.
    textbox->clear([] { QApplication::processEvents(); });
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    process_events_for(1000);
    EXPECT_TRUE(recording()) << "a tap must keep recording until the next press";
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    shell->bridge()->setSetting("recording_mode", "toggle");
}

TEST_F(ShellAppTest, ADeliveredTextIsKeptAndPastedAgainFromTheHistoryPage) {
    shell->history().clear();
    shell->bridge()->setSetting("save_recordings", true);
    dictate_with("F8");
    ASSERT_TRUE(text_arrives(kPlanted)) << textbox->text();
    shell->bridge()->setSetting("save_recordings", false);

    const auto entries = shell->history().list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, kPlanted);
    EXPECT_EQ(entries[0].model, "small");
    EXPECT_EQ(entries[0].task, "transcribe");
    EXPECT_FALSE(entries[0].corrected);
    EXPECT_GT(entries[0].duration_seconds, 0.4);
    EXPECT_TRUE(std::filesystem::is_regular_file(entries[0].recording)) << entries[0].recording;
    EXPECT_EQ(shell->bridge()->lastTranscript(), kPlanted);

    // The screens open over the text window and take the focus; Paste again gives it back.
    textbox->clear([] { QApplication::processEvents(); });
    shell->show_settings();
    SettingsWindow* window = shell->screens()->settings_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(window->show_page(QStringLiteral("history")));
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("historySearch"));
    ASSERT_NE(search, nullptr);
    search->setText(QStringLiteral("EVERY WORD"));
    process_events_for(200);
    auto* entry = window->findChild<QWidget*>(QStringLiteral("historyEntry_0"));
    ASSERT_NE(entry, nullptr) << "the search hides the entry";
    auto* paste = entry->findChild<QPushButton*>(QStringLiteral("paste"));
    ASSERT_NE(paste, nullptr);
    QTest::mouseClick(paste, Qt::LeftButton);
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    EXPECT_EQ(log.count("Pasting a transcript from the history again."), 1);
    window->close();
}

// The Home page's Record button: the settings window has the focus when it is clicked, yet the
// text goes to the window the user worked in before the screens opened.
TEST_F(ShellAppTest, TheRecordButtonDeliversIntoTheWindowBeforeTheScreens) {
    textbox->clear([] { QApplication::processEvents(); });
    shell->show_home();
    SettingsWindow* window = shell->screens()->settings_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* record = window->findChild<QPushButton*>(QStringLiteral("homeRecord"));
    ASSERT_NE(record, nullptr);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    ASSERT_TRUE(
        process_events_until([&] { return shell->cycle().audio().recorded_blocks() > 0; }, 5000));
    process_events_for(500);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    window->close();
}

// While the General page's recorder takes a new hotkey, the live hotkeys are quiet: F8 goes to
// the recorder and starts no recording; a moment after, F8 starts one again.
TEST_F(ShellAppTest, TheLiveHotkeysAreQuietWhileAHotkeyIsRecorded) {
    shell->show_settings();
    SettingsWindow* window = shell->screens()->settings_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->show_page(QStringLiteral("general")));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* recorder = window->findChild<QPushButton*>(QStringLiteral("setting_hotkey"));
    ASSERT_NE(recorder, nullptr);
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(shell->bridge()->hotkeyRecording());
    press("F8");
    process_events_for(1000);
    EXPECT_FALSE(recording()) << "the live hotkey fired while a new one was being recorded";
    EXPECT_FALSE(shell->bridge()->hotkeyRecording());
    EXPECT_EQ(shell->bridge()->getSetting("hotkey").toString(), QStringLiteral("f8"));
    window->close();
    press("F8");
    EXPECT_TRUE(process_events_until([&] { return recording(); }, 5000)) << "F8 stays quiet";
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 60000));
}

TEST_F(ShellAppTest, AModelThatFailsToLoadDeliversNothingAndSaysWhy) {
    // A tiny model whose weights file is damaged: the load fails, the folder is kept.
    const auto folder = get_models_path() / "faster-whisper-tiny";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* file : {"config.json", "vocabulary.json"}) {
        std::filesystem::copy_file(get_models_path() / "faster-whisper-small" / file,
                                   folder / file);
    }
    std::ofstream(folder / "model.bin") << "not a model";
    shell->bridge()->setSetting("model_size", "tiny");
    QSignalSpy notified(shell->tray(), &SystemTray::notified);
    dictate_with("F8");
    EXPECT_EQ(shell->cycle().status(), "Error");
    EXPECT_EQ(shell->bridge()->statusText(), "Error");
    // The dictation's failure, then what the model's files tell about it.
    bool failure_notified = false;
    for (const QList<QVariant>& notice : notified) {
        failure_notified |=
            notice.at(0).toString() == "Dictation failed" &&
            notice.at(1).toString() == "Model failed to load. Please check Settings -> Model Info.";
    }
    EXPECT_TRUE(failure_notified);
    EXPECT_TRUE(process_events_until(
        [&] {
            return shell->bridge()->statusDetail().startsWith(
                "The speech model tiny is damaged: model.bin is cut short or damaged");
        },
        10000))
        << shell->bridge()->statusDetail().toStdString();
    process_events_for(500);
    EXPECT_EQ(textbox->text(), "") << "a failure reached the focused window";
    shell->bridge()->setSetting("model_size", "small");
    std::filesystem::remove_all(folder);
}

TEST_F(ShellAppTest, WithoutAModelItNeverSaysReadyAndTakesUpAModelFolderCopiedInWhileItRuns) {
    const auto folder = get_models_path() / "faster-whisper-tiny";
    std::filesystem::remove_all(folder);
    shell->quit();
    process_events_until([&] { return !shell->job_running(); }, 15000);
    shell.reset();

    ConfigManager::instance().set("model_size", "tiny");
    log.clear();
    shell = std::make_unique<ApplicationShell>(ConfigManager::instance());
    shell->start();
    EXPECT_EQ(log.count("Parlomi is ready. Press F8 to dictate."), 0);
    EXPECT_EQ(log.count("Parlomi is waiting for the speech model tiny: download it on the setup "
                        "screen, or place a model folder in " +
                        get_models_path().string() + "."),
              1);

    // Offline, the first-run screen's download fails at once. Later the user copies a model
    // folder into the models folder: under a name of its own first, then renamed into place,
    // as a file manager's copy ends.
    ASSERT_TRUE(process_events_until(
        [&] { return log.count("Model download screen shown for 'tiny'") > 0; }, 5000));
    process_events_for(2 * ModelFolderWatch::kSettleMilliseconds);
    EXPECT_EQ(log.count("Model loaded successfully."), 0);
    const auto staging = get_models_path() / "copy-in-progress";
    std::filesystem::remove_all(staging);
    std::filesystem::copy(get_models_path() / "faster-whisper-small", staging);
    std::filesystem::rename(staging, folder);
    ASSERT_TRUE(
        process_events_until([&] { return log.count("Model loaded successfully.") > 0; }, 30000))
        << "the model copied in was not noticed";
    // Noticed by the folder watch, by the first-run screen (which then finishes) or by both,
    // whichever sees it first: loaded once either way.
    EXPECT_EQ(log.count("Loading Model: tiny on auto (int8)..."), 1);

    ConfigManager::instance().set("model_size", "small");
    std::filesystem::remove_all(folder);
}

// What the pill, the tray's tooltip, the Home page and a notification say, as one line.
struct ShownLine {
    QString pill_status;  // the pill's status label
    QString pill_line;    // the pill's whole line (its tooltip; the label may be cut)
    QString tooltip;
    QString home_detail;  // the bridge's detail, which the Home page shows
};

ShownLine shown(ApplicationShell& shell) {
    auto* status = shell.overlay()->findChild<QLabel*>(QStringLiteral("statusLabel"));
    return {status ? status->text() : QString(), shell.overlay()->toolTip(),
            shell.tray()->toolTip(), shell.bridge()->statusDetail()};
}

TEST_F(ShellAppTest, AnEmptyResultSaysNoSpeechHeardAndPastesNothing) {
    // Room silence, which the voice-activity filter drops: nothing is left to transcribe.
    shell->bridge()->setSetting("vad_filter", true);
    QSignalSpy finished(&shell->cycle(), &DictationCycle::dictation_finished);
    dictate_with("F8");
    shell->bridge()->setSetting("vad_filter", false);
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(finished.at(0).at(0).value<DictationOutcome>().kind,
              DictationOutcome::Kind::NoSpeech);
    EXPECT_EQ(shell->cycle().status(), "Ready") << "the status word stays a protocol word";
    const ShownLine line = shown(*shell);
    EXPECT_TRUE(shell->overlay()->isVisible());
    EXPECT_EQ(line.pill_status, "READY");
    EXPECT_EQ(line.pill_line, "No speech heard");
    EXPECT_EQ(line.tooltip, "Parlomi (Ready) - Press F8 to Record\nNo speech heard");
    EXPECT_EQ(line.home_detail, "No speech heard");
    process_events_for(300);
    EXPECT_EQ(textbox->text(), "");
    // The next dictation that hears something clears the line.
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    EXPECT_EQ(shown(*shell).tooltip, "Parlomi (Ready) - Press F8 to Record");
    EXPECT_EQ(shown(*shell).home_detail, "");
}

TEST_F(ShellAppTest, AMicrophoneThatCannotOpenShowsThePillAndANotificationAtThePress) {
    QSignalSpy notified(shell->tray(), &SystemTray::notified);
    shell->bridge()->setSetting("input_device", 9999);  // no such device
    ASSERT_FALSE(shell->overlay()->isVisible());
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return shell->overlay()->isVisible(); }, 5000))
        << "F8 showed nothing";
    ConfigManager::instance().set("input_device", nullptr);
    EXPECT_FALSE(recording());
    const QString reason = DictationCycle::kMicrophoneFailedReason;
    const ShownLine line = shown(*shell);
    EXPECT_EQ(line.pill_status, "ERROR");
    EXPECT_EQ(line.pill_line, reason);
    EXPECT_EQ(line.tooltip, "Parlomi (Error) - Press F8 to Record\n" + reason);
    EXPECT_EQ(line.home_detail, reason);
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified.at(0).at(1).toString(), reason);
    // The device is back: the next press records.
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
}

TEST_F(ShellAppTest, AMicrophoneNotConnectedAndNoSoundServerShowAtThePressAndPasteNothing) {
    const QString reason = DictationCycle::kMicrophoneFailedReason;
    struct Case {
        const char* what;
        Json input_device;
        bool stop_sound_server;
    };
    for (const Case& c :
         {Case{"a microphone by a name not connected", "parlomi_unplugged_mic", false},
          Case{"no sound server", nullptr, true}}) {
        SCOPED_TRACE(c.what);
        QSignalSpy notified(shell->tray(), &SystemTray::notified);
        ConfigManager::instance().set("input_device", c.input_device);
        if (c.stop_sound_server) {
            const pid_t server = test::sound_server_pid();
            ASSERT_GT(server, 0);
            ASSERT_EQ(kill(server, SIGKILL), 0);
            ASSERT_TRUE(
                test::wait_until([] { return std::system("pactl info >/dev/null 2>&1") != 0; },
                                 std::chrono::seconds(5)));
        }
        press("F8");
        const bool failed = process_events_until(
            [&] { return shell->overlay()->isVisible() && notified.count() > 0; }, 8000);
        const ShownLine line = shown(*shell);
        const bool was_recording = recording();
        process_events_for(500);
        const std::string pasted = textbox->text();
        if (c.stop_sound_server) {
            ASSERT_TRUE(test::restart_sound_server());
        }
        ConfigManager::instance().set("input_device", nullptr);
        ASSERT_TRUE(failed) << "F8 showed nothing";
        EXPECT_FALSE(was_recording);
        EXPECT_EQ(line.pill_status, "ERROR");
        EXPECT_EQ(line.pill_line, reason);
        EXPECT_EQ(line.tooltip, "Parlomi (Error) - Press F8 to Record\n" + reason);
        EXPECT_EQ(line.home_detail, reason);
        ASSERT_EQ(notified.count(), 1);
        EXPECT_EQ(notified.at(0).at(1).toString(), reason);
        EXPECT_EQ(pasted, "");
        ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    }
    // Both are back: the next press records.
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
}

// The programs' streams from microphones as the sound server sees them (the harness's own
// remapping module reads one too, which is not a program's).
int source_outputs() {
    const std::string out =
        test::shell_output("pactl list short source-outputs 2>/dev/null | grep -c protocol-native");
    return std::atoi(out.c_str());
}

// Whether a program's stream reads the source called `source` now.
bool stream_from(const std::string& source) {
    const std::string id = test::shell_output(
        "pactl list short sources 2>/dev/null | awk '$2 == \"" + source + "\" { print $1 }'");
    if (id.empty()) {
        return false;
    }
    const std::string readers = test::shell_output(
        "pactl list short source-outputs 2>/dev/null | awk '/protocol-native/ "
        "&& $2 == " +
        id.substr(0, id.find('\n')) + "' | wc -l");
    return std::atoi(readers.c_str()) > 0;
}

TEST_F(ShellAppTest, TheAudioPageListensOnlyWhileOnShowAndFollowsAMicrophonePluggedInAndOut) {
    shell->bridge()->setSetting("keep_microphone_open", "never");
    ASSERT_TRUE(process_events_until([] { return source_outputs() == 0; }, 5000))
        << "idle with keep_microphone_open never, nothing listens";
    shell->screens()->show_settings(QStringLiteral("audio"));
    SettingsWindow* window = shell->screens()->settings_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 1; }, 5000))
        << "the live level listens while the Audio page is on show";
    auto* devices = window->findChild<QComboBox*>(QStringLiteral("setting_input_device"));
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(process_events_until(
        [&] { return devices->findText(QStringLiteral("VirtualMic")) >= 0; }, 10000))
        << "the harness's microphone by its own name";
    EXPECT_LT(devices->findText(QStringLiteral("pulse")), 0) << "no ALSA names";

    {
        test::ExtraMicrophone extra("parlomi_desk_mic", "Desk Microphone");
        ASSERT_TRUE(extra.plugged());
        ASSERT_TRUE(process_events_until(
            [&] { return devices->findText(QStringLiteral("Desk Microphone")) >= 0; }, 10000))
            << "a microphone plugged in while the page is open did not appear";
        // Chosen in the list, it is the one the level listens to and a dictation records from
        // (cancelled by Escape, so that nothing is pasted anywhere).
        const int desk = devices->findText(QStringLiteral("Desk Microphone"));
        devices->setCurrentIndex(desk);
        emit devices->activated(desk);
        const Json chosen = ConfigManager::instance().get("input_device");
        EXPECT_TRUE(process_events_until([] { return stream_from("parlomi_desk_mic"); }, 5000))
            << "the live level did not move to the new microphone";
        press("F8");
        const bool started = process_events_until(
            [&] { return recording() && shell->cycle().audio().recorded_blocks() > 0; }, 5000);
        const bool from_desk = stream_from("parlomi_desk_mic");
        press("Escape");
        process_events_until([&] { return idle(); }, 10000);
        ConfigManager::instance().set("input_device", nullptr);
        EXPECT_EQ(chosen, Json("parlomi_desk_mic"));
        EXPECT_TRUE(started);
        EXPECT_TRUE(from_desk) << "the dictation did not record from the chosen microphone";
    }
    EXPECT_TRUE(process_events_until(
        [&] { return devices->findText(QStringLiteral("Desk Microphone")) < 0; }, 10000))
        << "a microphone unplugged stayed in the list";

    // A dictation puts the settings window away (its text goes to the window before it).
    shell->screens()->show_settings(QStringLiteral("audio"));
    ASSERT_TRUE(process_events_until([] { return source_outputs() == 1; }, 5000));
    window->show_page(QStringLiteral("general"));
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 0; }, 5000))
        << "the microphone stayed open on another page";
    window->show_page(QStringLiteral("audio"));
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 1; }, 5000));
    window->close();
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 0; }, 5000))
        << "the microphone stayed open after the settings window closed";
    // Opened again on the same page (the window is built anew, the old page ends after the new
    // one is up): the level listens again, and lets go again on closing.
    shell->screens()->show_settings();
    EXPECT_EQ(window->current_page(), QStringLiteral("audio"));
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 1; }, 5000))
        << "the level did not listen when the window opened again on the Audio page";
    // The old page's end comes after (a deferred delete, which only an event loop of the
    // program's own would run by itself).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    process_events_for(300);
    EXPECT_EQ(source_outputs(), 1) << "the old page's end let go of the new page's level";
    window->close();
    EXPECT_TRUE(process_events_until([] { return source_outputs() == 0; }, 5000));
}

TEST_F(ShellAppTest, EscapeCancelsARecordingAndIsListenedToOnlyMeanwhile) {
    // Idle, Escape belongs to the focused window: nothing of ours listens to it.
    press("Escape");
    EXPECT_TRUE(
        textbox->wait_for_presses(Qt::Key_Escape, 1, false, [] { QApplication::processEvents(); }));
    process_events_for(300);
    EXPECT_EQ(log.count("Hotkey esc detected."), 0) << "Escape is listened to while idle";
    textbox->clear([] { QApplication::processEvents(); });

    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    ASSERT_TRUE(
        process_events_until([&] { return shell->cycle().audio().recorded_blocks() > 0; }, 5000));
    process_events_for(500);
    press("Escape");
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 5000)) << "Escape did not cancel";
    EXPECT_EQ(log.count("Recording cancelled."), 1);
    EXPECT_EQ(shell->cycle().status(), "Ready");
    EXPECT_EQ(shown(*shell).pill_line, "Cancelled");
    process_events_for(1000);
    EXPECT_EQ(textbox->text(), "") << "a cancelled recording was pasted";
    EXPECT_EQ(log.count("Starting transcription... (is_file=False, task=None)"), 0);
    EXPECT_EQ(log.count("Hotkey esc detected."), 1);

    // Idle again: Escape is the window's again.
    press("Escape");
    EXPECT_TRUE(
        textbox->wait_for_presses(Qt::Key_Escape, 2, false, [] { QApplication::processEvents(); }));
    process_events_for(300);
    EXPECT_EQ(log.count("Hotkey esc detected."), 1) << "Escape is still listened to";
    EXPECT_EQ(log.count("Recording cancelled."), 1);
}

TEST_F(ShellAppTest, ConsecutiveDictationsIntoOneWindowGetASpaceBetween) {
    shell->bridge()->setSetting("space_between_dictations", false);
    dictate_with("F8");
    ASSERT_TRUE(text_arrives(kPlanted)) << textbox->text();
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(std::string(kPlanted) + kPlanted)) << textbox->text();

    textbox->clear([] { QApplication::processEvents(); });
    shell->bridge()->setSetting("space_between_dictations", true);
    dictate_with("F8");
    ASSERT_TRUE(text_arrives(kPlanted)) << textbox->text();
    dictate_with("F8");
    EXPECT_TRUE(text_arrives(std::string(kPlanted) + " " + kPlanted)) << textbox->text();
    // The history keeps each dictation as it was said.
    EXPECT_EQ(shell->bridge()->lastTranscript(), kPlanted);
}

// A hub on loopback that serves the planted model as the size `size`.
struct PlantedHub {
    test::FakeHub hub;
    test::FakeRepo repo;

    PlantedHub(const std::string& size, const nlohmann::json& faults = nlohmann::json::array()) {
        repo.repo_id = "Systran/faster-whisper-" + size;
        repo.commit = std::string(40, 'e');
        for (const char* file : {"config.json", "model.bin", "vocabulary.json"}) {
            repo.files[file] = get_models_path() / "faster-whisper-small" / file;
            repo.lfs[file] = std::string(file) == "model.bin";
        }
        serve(faults);
        ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        ::unsetenv("HF_HUB_OFFLINE");
    }
    ~PlantedHub() {
        ::setenv("HF_HUB_OFFLINE", "1", 1);
        ::unsetenv("HF_ENDPOINT");
    }
    void serve(const nlohmann::json& faults, bool with_repo = true) {
        nlohmann::json repos = nlohmann::json::object();
        if (with_repo) {
            repos[repo.repo_id] = repo.to_json();
        }
        hub.set_state({{"repos", repos}, {"faults", faults}, {"token", nullptr}});
    }
};

// Clicks `button` where a person would: at its middle, inside what is on screen.
void click(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                      button->visibleRegion().boundingRect().center());
}

void save_shot(QWidget* window, const std::string& name) {
    QApplication::processEvents();
    const auto file = get_base_path() / "screens" / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string())));
    std::cout << "Screenshot: " << file.string() << std::endl;
}

// A damaged model at start: the pill, the tooltip, the Home page's line and a notification
// say so before anybody speaks, F8 pastes nothing, and the Speech page's Repair (from a hub on
// loopback) brings it back, keeping the damaged folder aside.
TEST_F(ShellAppTest, ADamagedModelAtStartIsShownBeforeAnybodySpeaksAndRepaired) {
    const auto folder = get_models_path() / "faster-whisper-tiny";
    const auto aside = get_models_path() / "faster-whisper-tiny.damaged";
    const auto hub_copy = get_models_path() / "models--Systran--faster-whisper-tiny";
    for (const auto& f : {folder, aside, hub_copy}) {
        std::filesystem::remove_all(f);
    }
    std::filesystem::create_directories(folder);
    for (const char* file : {"config.json", "vocabulary.json"}) {
        std::filesystem::copy_file(get_models_path() / "faster-whisper-small" / file,
                                   folder / file);
    }
    std::ofstream(folder / "model.bin") << "not a model";
    shell->quit();
    process_events_until([&] { return !shell->job_running(); }, 15000);
    shell.reset();
    ConfigManager::instance().set("model_size", "tiny");
    shell = std::make_unique<ApplicationShell>(ConfigManager::instance());
    QSignalSpy notified(shell->tray(), &SystemTray::notified);
    shell->start();
    const bool shown_error =
        process_events_until([&] { return shell->bridge()->statusText() == "Error"; }, 30000);
    const auto clean_up = [&] {
        ConfigManager::instance().set("model_size", "small");
        for (const auto& f : {folder, aside, hub_copy}) {
            std::filesystem::remove_all(f);
        }
    };
    if (!shown_error) {
        clean_up();
    }
    ASSERT_TRUE(shown_error) << shell->tray()->toolTip().toStdString();
    const QString line = shell->bridge()->statusDetail();
    EXPECT_TRUE(
        line.startsWith("The speech model tiny is damaged: model.bin is cut short or "
                        "damaged ("))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(". Repair it in Settings -> Model Info.")) << line.toStdString();
    EXPECT_EQ(shell->tray()->toolTip(), "Parlomi (Error) - Press F8 to Record\n" + line);
    const ShownLine pill = shown(*shell);
    EXPECT_TRUE(shell->overlay()->isVisible());
    EXPECT_EQ(pill.pill_status, "ERROR");
    EXPECT_EQ(pill.pill_line, line);
    ASSERT_GE(notified.count(), 1);
    EXPECT_EQ(notified.at(0).at(0).toString(), "Parlomi: speech model damaged");
    EXPECT_EQ(notified.at(0).at(1).toString(), line);
    EXPECT_EQ(log.count("Loading Model: tiny on auto (int8)..."), 0)
        << "a damaged model was loaded";

    // The Home page says it too.
    shell->screens()->show_settings(QStringLiteral("home"));
    SettingsWindow* window = shell->screens()->settings_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* home_reason = window->findChild<QLabel*>(QStringLiteral("homeReason"));
    ASSERT_NE(home_reason, nullptr);
    EXPECT_TRUE(home_reason->isVisible());
    EXPECT_EQ(home_reason->text(), line);
    save_shot(window, "home-damaged");
    window->close();
    textbox->focus();

    dictate_with("F8");
    process_events_for(500);
    EXPECT_EQ(textbox->text(), "") << "a failure reached the focused window";

    // The Speech page: damaged, never "Downloaded", and Repair.
    shell->screens()->show_settings(QStringLiteral("speech"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the page built before
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget* speech = window->page(QStringLiteral("speech"));
    ASSERT_NE(speech, nullptr);
    auto* state = speech->findChild<QLabel*>(QStringLiteral("state_speech_model"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text(), QString::fromUtf8("\u26a0 Damaged"));
    save_shot(window, "speech-damaged");
    PlantedHub hub("tiny");
    auto* repair = speech->findChild<QPushButton*>(QStringLiteral("repair_speech_model"));
    click(repair);
    const bool repaired = process_events_until(
        [&] {
            return shell->bridge()->modelDamage("tiny").isEmpty() &&
                   log.count("Loading Model: tiny on auto (int8)...") > 0 &&
                   shell->bridge()->modelInfo().startsWith("tiny ");
        },
        60000);
    EXPECT_TRUE(repaired) << shell->bridge()->downloadError().toStdString();
    EXPECT_EQ(state->text(), QString::fromUtf8("\u2714 Downloaded"));
    EXPECT_EQ(read_text(aside / "model.bin"), "not a model") << "the damaged folder was not kept";
    EXPECT_FALSE(std::filesystem::exists(folder));
    save_shot(window, "speech-repaired");
    window->close();
    textbox->focus();  // the settings window had it
    if (repaired) {
        dictate_with("F8");
        EXPECT_TRUE(text_arrives(kPlanted)) << textbox->text();
    }
    clean_up();
}

// A damaged model mended in place while Parlomi runs (the user copies a good model.bin over
// the cut one): the damage is cleared and the model loads, without a restart.
TEST_F(ShellAppTest, ADamagedModelMendedInPlaceIsTakenUp) {
    const auto folder = get_models_path() / "faster-whisper-tiny";
    std::filesystem::remove_all(folder);
    std::filesystem::copy(get_models_path() / "faster-whisper-small", folder);
    std::filesystem::resize_file(folder / "model.bin",
                                 std::filesystem::file_size(folder / "model.bin") / 2);
    shell->bridge()->setSetting("model_size", "tiny");
    const bool told = process_events_until(
        [&] { return !shell->bridge()->modelDamage("tiny").isEmpty(); }, 30000);
    const auto staging = get_models_path() / "model.bin.copying";
    std::filesystem::copy_file(get_models_path() / "faster-whisper-small" / "model.bin", staging,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staging, folder / "model.bin");
    const bool loaded = process_events_until(
        [&] {
            return shell->bridge()->modelDamage("tiny").isEmpty() &&
                   shell->bridge()->modelInfo().startsWith("tiny ");
        },
        30000);
    shell->bridge()->setSetting("model_size", "small");
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(told) << "the cut model.bin was not told";
    EXPECT_TRUE(loaded) << "the mended model was not taken up";
}

// The first run with a hub that fails: the download screen says why and offers Retry, the
// pill, the tooltip and a notification say that the model could not be downloaded, F8 pastes
// nothing; Retry, once the hub has the model, downloads and loads it.
TEST_F(ShellAppTest, AHubThatFailsAtTheFirstRunSaysWhyAndRetryFetchesTheModel) {
    const auto hub_copy = get_models_path() / "models--Systran--faster-whisper-tiny";
    std::filesystem::remove_all(get_models_path() / "faster-whisper-tiny");
    std::filesystem::remove_all(hub_copy);
    shell->quit();
    process_events_until([&] { return !shell->job_running(); }, 15000);
    shell.reset();
    ConfigManager::instance().set("model_size", "tiny");
    PlantedHub hub("tiny");
    hub.serve(nlohmann::json::array(), false);  // the hub has no such model yet
    shell = std::make_unique<ApplicationShell>(ConfigManager::instance());
    QSignalSpy notified(shell->tray(), &SystemTray::notified);
    shell->start();
    DownloadWindow* loader = shell->screens()->loader_window();
    ASSERT_NE(loader, nullptr);
    const bool failed = process_events_until([&] { return loader->failed(); }, 30000);
    const auto clean_up = [&] {
        ConfigManager::instance().set("model_size", "small");
        std::filesystem::remove_all(hub_copy);
    };
    if (!failed) {
        clean_up();
    }
    ASSERT_TRUE(failed);
    auto* status = loader->findChild<QLabel*>(QStringLiteral("loaderStatus"));
    auto* retry = loader->findChild<QPushButton*>(QStringLiteral("retryButton"));
    EXPECT_TRUE(status->text().startsWith("Download failed: ")) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains("HTTP 404")) << status->text().toStdString();
    EXPECT_TRUE(retry->isVisible());
    save_shot(loader, "loader-hub-failed");
    const QString line =
        "The speech model tiny could not be downloaded: " + shell->bridge()->downloadError();
    EXPECT_EQ(shell->bridge()->statusText(), "Error");
    EXPECT_EQ(shell->bridge()->statusDetail(), line);
    EXPECT_EQ(shell->tray()->toolTip(), "Parlomi (Error) - Press F8 to Record\n" + line);
    EXPECT_EQ(shown(*shell).pill_status, "ERROR");
    EXPECT_EQ(shown(*shell).pill_line, line);
    ASSERT_GE(notified.count(), 1);
    EXPECT_EQ(notified.last().at(0).toString(), "Parlomi: model download");
    EXPECT_EQ(notified.last().at(1).toString(), line);

    dictate_with("F8");
    process_events_for(500);
    EXPECT_EQ(textbox->text(), "") << "something was pasted without a model";

    hub.serve(nlohmann::json::array());
    click(retry);
    const bool loaded = process_events_until(
        [&] {
            return shell->screens()->loader_window() == nullptr &&
                   shell->bridge()->modelInfo().startsWith("tiny ");
        },
        60000);
    EXPECT_TRUE(loaded) << shell->bridge()->downloadError().toStdString();
    EXPECT_TRUE(check_model_health(get_models_path(), "tiny", true).sound());
    clean_up();
}

// The download as the screens see it: bytes, speed and time left that move while the transfer
// runs (the hub sends model.bin in drops), and a failed download that says why.
TEST_F(ShellAppTest, DownloadProgressMovesDuringTheTransferAndAFailureSaysWhy) {
    std::filesystem::remove_all(get_models_path() / "models--Systran--faster-whisper-base");
    test::FakeHub hub;
    test::FakeRepo repo;
    repo.repo_id = "Systran/faster-whisper-base";
    repo.commit = std::string(40, 'd');
    for (const char* file : {"config.json", "model.bin", "vocabulary.json"}) {
        repo.files[file] = get_models_path() / "faster-whisper-small" / file;
        repo.lfs[file] = std::string(file) == "model.bin";
    }
    const auto model_size = std::filesystem::file_size(repo.files["model.bin"]);
    hub.set_state({{"repos", {{repo.repo_id, repo.to_json()}}},
                   {"faults", nlohmann::json::array({{{"file", "model.bin"},
                                                      {"kind", "drip"},
                                                      {"after", 1000000},
                                                      {"bytes", 1000000},
                                                      {"seconds", 0.15},
                                                      {"times", 1}}})},
                   {"token", nullptr}});
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
    ::unsetenv("HF_HUB_OFFLINE");

    UIBridge* bridge = shell->bridge();
    std::vector<qint64> done_seen;
    double fastest = 0.0;
    double most_left = -1.0;
    QString detail_seen;
    QObject::connect(bridge, &UIBridge::downloadTransferChanged, [&] {
        if (!bridge->isDownloading()) {
            return;
        }
        done_seen.push_back(bridge->downloadBytesDone());
        fastest = std::max(fastest, bridge->downloadSpeed());
        most_left = std::max(most_left, bridge->downloadSecondsLeft());
        if (bridge->downloadSpeed() > 0 && bridge->downloadSecondsLeft() > 0) {
            detail_seen = bridge->downloadDetail();
        }
    });
    bridge->downloadModel("base");
    const bool finished = process_events_until([&] { return !bridge->isDownloading(); }, 60000);
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(bridge->downloadError().isEmpty()) << bridge->downloadError().toStdString();
    EXPECT_TRUE(bridge->isModelDownloaded("base"));
    // While model.bin came in: many reports of a growing count, a speed and a time left.
    ASSERT_GE(done_seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(done_seen.begin(), done_seen.end()));
    const auto in_flight = std::count_if(done_seen.begin(), done_seen.end(), [&](qint64 done) {
        return done > 1000000 && done < static_cast<qint64>(model_size);
    });
    EXPECT_GE(in_flight, 3) << "the count did not move while model.bin was on its way";
    EXPECT_EQ(bridge->downloadBytesTotal(), bridge->downloadBytesDone());
    EXPECT_GE(bridge->downloadBytesTotal(), static_cast<qint64>(model_size));
    // About 1 MB each 0.15 s.
    EXPECT_GT(fastest, 1e6);
    EXPECT_LT(fastest, 50e6);
    EXPECT_GT(most_left, 0.0);
    EXPECT_TRUE(detail_seen.contains(" MB of ") && detail_seen.contains(" MB/s, ") &&
                detail_seen.endsWith(" s left"))
        << detail_seen.toStdString();

    // A size the hub does not have: the failure says why, and so does the loader's line.
    std::filesystem::remove_all(get_models_path() / "models--Systran--faster-whisper-tiny");
    ::unsetenv("HF_HUB_OFFLINE");
    bridge->downloadModel("tiny");
    const bool failed = process_events_until([&] { return !bridge->isDownloading(); }, 60000);
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ::unsetenv("HF_ENDPOINT");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(bridge->downloadError().contains("has no Systran/faster-whisper-tiny (HTTP 404)"))
        << bridge->downloadError().toStdString();
    EXPECT_EQ(bridge->loaderStatus(), "Download failed: " + bridge->downloadError());
    EXPECT_FALSE(bridge->isModelDownloaded("tiny"));
    std::filesystem::remove_all(get_models_path() / "models--Systran--faster-whisper-base");
}

// "Use a model folder" on the first-run screen, offline: a folder without a usable model says
// why; a folder with one is copied under models/ as faster-whisper-<size> and loaded, and the
// screen closes.
TEST_F(ShellAppTest, AModelFolderPickedOnTheFirstRunScreenIsCheckedCopiedAndLoaded) {
    const auto placed = get_models_path() / "faster-whisper-tiny";
    std::filesystem::remove_all(placed);
    std::filesystem::remove_all(get_models_path() / "models--Systran--faster-whisper-tiny");
    const auto outside = get_base_path() / "elsewhere";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside / "broken");
    std::filesystem::copy(get_models_path() / "faster-whisper-small", outside / "my whisper");
    std::filesystem::copy_file(get_models_path() / "faster-whisper-small" / "config.json",
                               outside / "broken" / "config.json");
    shell->quit();
    process_events_until([&] { return !shell->job_running(); }, 15000);
    shell.reset();
    ConfigManager::instance().set("model_size", "tiny");
    log.clear();
    shell = std::make_unique<ApplicationShell>(ConfigManager::instance());
    shell->start();
    DownloadWindow* loader = shell->screens()->loader_window();
    ASSERT_NE(loader, nullptr);
    const bool offline_failed = process_events_until([&] { return loader->failed(); }, 30000);
    QString picked = QString::fromStdString((outside / "broken").string());
    loader->set_folder_picker([&](QWidget*) { return picked; });
    auto* folder = loader->findChild<QPushButton*>(QStringLiteral("modelFolderButton"));
    auto* status = loader->findChild<QLabel*>(QStringLiteral("loaderStatus"));
    click(folder);
    const bool refused = process_events_until(
        [&] { return status->text().contains("holds no usable speech model"); }, 10000);
    const QString refusal = status->text();
    picked = QString::fromStdString((outside / "my whisper").string());
    if (refused) {
        save_shot(loader, "loader-folder-refused");
        click(folder);
    }
    const bool loaded = process_events_until(
        [&] {
            return shell->screens()->loader_window() == nullptr &&
                   shell->bridge()->modelInfo().startsWith("tiny ");
        },
        30000);
    ConfigManager::instance().set("model_size", "small");
    EXPECT_TRUE(offline_failed);
    ASSERT_TRUE(refused) << status->text().toStdString();
    EXPECT_TRUE(refusal.contains("model.bin is missing")) << refusal.toStdString();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(read_text(placed / "planted.txt"),
              read_text(get_models_path() / "faster-whisper-small" / "planted.txt"));
    EXPECT_TRUE(std::filesystem::exists(outside / "my whisper" / "model.bin"))
        << "the user's folder is copied, not moved";
    EXPECT_EQ(log.count("Loading Model: tiny on auto (int8)..."), 1);
    std::filesystem::remove_all(placed);
    std::filesystem::remove_all(outside);
}

// The first-run screen while the hub sends model.bin, stalls for 4 s after 2 MB and closes the
// connection, then sends the rest from where it stopped, in drops: the bar and the figures
// rise during the transfer, the stall shows as a stall, the new connection asks for the right
// offset, and the files at the end match the hub's digests.
TEST_F(ShellAppTest, TheDownloadScreensProgressMovesAcrossAStallAndAResume) {
    const auto hub_copy = get_models_path() / "models--Systran--faster-whisper-base";
    std::filesystem::remove_all(hub_copy);
    constexpr std::uint64_t kStallAt = 2000000;
    PlantedHub hub("base", nlohmann::json::array({{{"file", "model.bin"},
                                                   {"kind", "stall"},
                                                   {"after", kStallAt},
                                                   {"seconds", 4},
                                                   {"times", 1}},
                                                  {{"file", "model.bin"},
                                                   {"kind", "drip"},
                                                   {"after", 0},
                                                   {"bytes", 400000},
                                                   {"seconds", 0.1},
                                                   {"times", 1}}}));
    const auto model_bytes = std::filesystem::file_size(hub.repo.files["model.bin"]);

    struct Sample {
        int bar;
        QString figures;
        double stalled;
        qint64 done;
    };
    std::vector<Sample> samples;
    shell->screens()->show_loader(QStringLiteral("base"));
    DownloadWindow* loader = shell->screens()->loader_window();
    ASSERT_NE(loader, nullptr);
    auto* bar = loader->findChild<QProgressBar*>(QStringLiteral("loaderProgress"));
    auto* figures = loader->findChild<QLabel*>(QStringLiteral("loaderDetail"));
    ASSERT_TRUE(bar && figures);
    bool shot_stall = false;
    bool shot_running = false;
    UIBridge* bridge = shell->bridge();
    const bool done = process_events_until(
        [&] {
            if (shell->screens()->loader_window() == nullptr) {
                return true;
            }
            if (bridge->isDownloading()) {
                samples.push_back({bar->value(), figures->isVisible() ? figures->text() : QString(),
                                   bridge->downloadStalledSeconds(), bridge->downloadBytesDone()});
                if (!shot_stall && bridge->downloadStalledSeconds() > 2.5) {
                    save_shot(loader, "loader-stalled");
                    shot_stall = true;
                }
                if (!shot_running && samples.back().figures.endsWith(" s left") &&
                    bridge->downloadBytesDone() > static_cast<qint64>(kStallAt)) {
                    save_shot(loader, "loader-resumed");
                    shot_running = true;
                }
            }
            return false;
        },
        90000);
    const nlohmann::json requests = hub.hub.requests();
    ASSERT_TRUE(done) << "the download did not end";
    EXPECT_TRUE(bridge->downloadError().isEmpty()) << bridge->downloadError().toStdString();
    EXPECT_TRUE(bridge->isModelDownloaded("base"));
    const ModelHealth health = check_model_health(get_models_path(), "base", true);
    EXPECT_TRUE(health.sound()) << health.problem;

    ASSERT_GE(samples.size(), 10u);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GE(samples[i].bar, samples[i - 1].bar) << "the bar went back at " << i;
        EXPECT_GE(samples[i].done, samples[i - 1].done) << "the count went back at " << i;
    }
    std::set<int> bars_in_flight;
    for (const Sample& sample : samples) {
        if (sample.bar > 0 && sample.bar < 1000) {
            bars_in_flight.insert(sample.bar);
        }
    }
    EXPECT_GE(bars_in_flight.size(), 4u) << "the bar did not move during the transfer";
    // The stall, as a stall: the figures say so, the count stays where the data stopped.
    const auto stall = std::find_if(samples.begin(), samples.end(),
                                    [](const Sample& s) { return s.stalled >= 3.0; });
    ASSERT_NE(stall, samples.end()) << "the stall never showed";
    EXPECT_TRUE(stall->figures.contains("no data for")) << stall->figures.toStdString();
    EXPECT_FALSE(stall->figures.contains("left")) << "a time left while nothing moves";
    EXPECT_GE(stall->done, static_cast<qint64>(kStallAt));
    EXPECT_LT(stall->done, static_cast<qint64>(kStallAt + model_bytes / 2));
    // Then it moves again, from there on, with a speed and a time left.
    const auto resumed = std::find_if(stall, samples.end(), [&](const Sample& s) {
        return s.stalled == 0.0 && s.done > stall->done && s.figures.contains("MB/s");
    });
    EXPECT_NE(resumed, samples.end()) << "the figures did not move after the stall";
    int resumed_at_offset = 0;
    for (const auto& r : requests) {
        if (r["method"] == "GET" && r["path"].get<std::string>().rfind("/_lfs/", 0) == 0 &&
            r["range"] == "bytes=" + std::to_string(kStallAt) + "-") {
            ++resumed_at_offset;
        }
    }
    EXPECT_EQ(resumed_at_offset, 1) << requests.dump();
    const std::string interrupted = "Download of model.bin interrupted at byte " +
                                    std::to_string(kStallAt) + " of " +
                                    std::to_string(model_bytes) + " (";
    const std::vector<std::string> lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& m) { return m.rfind(interrupted, 0) == 0; }),
              1);
    std::filesystem::remove_all(hub_copy);
}

// Last: it restarts the sound server.
TEST_F(ShellAppTest, ASoundServerLostMidRecordingStopsItTranscribesWhatWasKeptAndSaysSo) {
    QSignalSpy notified(shell->tray(), &SystemTray::notified);
    press("F8");
    ASSERT_TRUE(process_events_until([&] { return recording(); }, 5000));
    ASSERT_TRUE(
        process_events_until([&] { return shell->cycle().audio().recorded_blocks() > 0; }, 5000));
    process_events_for(700);
    const pid_t server = test::sound_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    const bool stopped = process_events_until([&] { return !recording(); }, 10000);
    const bool arrived = text_arrives(kPlanted);
    const bool restarted = test::restart_sound_server();
    ASSERT_TRUE(stopped) << "the pill said RECORDING after the sound server died";
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(arrived) << "what was recorded before the loss was not delivered: "
                         << textbox->text();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 30000));
    const QString reason = DictationCycle::kInputLostReason;
    const ShownLine line = shown(*shell);
    EXPECT_TRUE(shell->overlay()->isVisible());
    EXPECT_EQ(line.pill_status, "ERROR");
    EXPECT_EQ(line.pill_line, reason);
    EXPECT_EQ(line.tooltip, "Parlomi (Error) - Press F8 to Record\n" + reason);
    EXPECT_EQ(line.home_detail, reason);
    ASSERT_GE(notified.count(), 1);
    EXPECT_EQ(notified.at(0).at(1).toString(), DictationCycle::kInputLostLine);
}

}  // namespace
}  // namespace parlomi
