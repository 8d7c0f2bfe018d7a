// The home view, the audio page, the choice of the language model folder, and a picture of
// every page at two scales (written to test-artifacts/ui_qml for people to look at).

#include "llm_model_location.h"
#include "qml_test_support.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace parlomi {
namespace {

using test::find_item;
using test::ScreenTest;

// Opens the settings window directly at a named section and checks that the section is really the
// one showing. The tests then change state through the bridge or the settings store and read the
// result back from the QML items.
class PagesTest : public ScreenTest {
  protected:
    // A null window has already been recorded as a failure, but the caller still has to stop. A
    // wrong page is recorded too, yet the window is returned and the test goes on.
    QQuickWindow* open_section(const char* name) {
        host->show_settings(QString::fromLatin1(name));
        QQuickWindow* window = host->settings_window();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_EQ(current_page(window), QString::fromLatin1(name));
        }
        return window;
    }

    // Turns the window's section index into a name through its own `sections` list. An index past
    // the end gives an empty string, which then fails the comparison in open_section().
    static QString current_page(QQuickWindow* window) {
        const int index = window->property("currentSection").toInt();
        const QVariantList sections = window->property("sections").toList();
        return index < sections.size() ? sections[index].toMap().value("name").toString()
                                       : QString();
    }

    static void click(QQuickWindow* window, QQuickItem* item) { test::click_centre(window, item); }

    static QString text_of(QQuickWindow* window, const char* name) {
        return find_item(window, QString::fromLatin1(name))->property("text").toString();
    }
};

// The checks build on each other: the untouched state has to be read first, because each later
// step changes what the page shows.
TEST_F(PagesTest, TheHomeViewShowsTheStateAndActsOnIt) {
    QQuickWindow* window = open_section("home");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(window, "homeStatus"), QStringLiteral("READY"));
    EXPECT_FALSE(find_item(window, "homeReason")->isVisible());
    EXPECT_EQ(text_of(window, "homeHotkeys"), QStringLiteral("F8 to dictate, F10 to translate"));
    EXPECT_EQ(text_of(window, "homeModel"), QStringLiteral("Not loaded yet"));
    EXPECT_FALSE(find_item(window, "homeCopy")->isEnabled()) << "nothing to copy yet";

    // Record asks the shell to toggle; the button follows the recording flag, the bar the level.
    QSignalSpy toggles(bridge.get(), &UIBridge::toggleRecordingRequested);
    // The click only sends a request. Nothing in this test answers it, so the calls below play the
    // shell's part and report the recording themselves.
    click(window, find_item(window, "homeRecord"));
    EXPECT_EQ(toggles.count(), 1);
    bridge->update_status("Recording");
    bridge->setIsRecording(true);
    bridge->update_amplitude(0.5);
    EXPECT_EQ(text_of(window, "homeRecord"), QStringLiteral("Stop"));
    QQuickItem* level = find_item(window, "homeLevel");
    QQuickItem* fill = test::find_in_tree(level, "fill");
    ASSERT_NE(fill, nullptr);
    // An amplitude of 0.5 fills half the bar, give or take one pixel for rounding.
    EXPECT_NEAR(fill->width(), level->width() / 2, 1.0);
    // No new amplitude is sent, so ending the recording must by itself bring the bar to zero.
    bridge->setIsRecording(false);
    EXPECT_EQ(fill->width(), 0.0) << "no level outside a recording";

    // An error shows with its reason.
    bridge->update_status("Error", "The microphone could not be opened.");
    EXPECT_EQ(text_of(window, "homeStatus"), QStringLiteral("ERROR"));
    ASSERT_TRUE(find_item(window, "homeReason")->isVisible());
    EXPECT_EQ(text_of(window, "homeReason"), QStringLiteral("The microphone could not be opened."));

    // Hotkeys as set, and suspended; the model and where it runs; the last transcript.
    bridge->setSetting("hotkey", "ctrl+alt+r");
    bridge->setHotkeysEnabled(false);
    EXPECT_EQ(text_of(window, "homeHotkeys"),
              QStringLiteral("Ctrl + Alt + R to dictate, F10 to translate (suspended)"));
    bridge->setModelInfo(QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    EXPECT_EQ(text_of(window, "homeModel"), QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    bridge->setLastTranscript(QStringLiteral("Meet me at noon."));
    EXPECT_EQ(text_of(window, "homeTranscript"), QStringLiteral("Meet me at noon."));
    click(window, find_item(window, "homeCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Meet me at noon."));
}

TEST_F(PagesTest, TheAudioPageWantsTheLevelWhileShownAndDrawsItAgainstTheGate) {
    // Set before the page opens, so the gate mark is already in place when it is first read.
    world.store->set("silence_threshold", 0.05);
    QQuickWindow* window = open_section("audio");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(bridge->levelMonitoring());

    // The bar is on the gate slider's scale (0.01 to 0.25): 0.13 is half way, past the gate.
    bridge->setInputGateLevel(0.13);
    QQuickItem* bar = find_item(window, "inputLevel");
    QQuickItem* fill = test::find_in_tree(bar, "fill");
    ASSERT_NE(fill, nullptr);
    // (0.13 - 0.01) / 0.24 = 0.5, so the fill is half the bar's width.
    EXPECT_NEAR(fill->width(), bar->width() / 2, 1.0);
    // Compared without a tolerance: 0.04 / 0.24 puts the mark at about a sixth of the scale.
    EXPECT_EQ(bar->property("mark").toDouble(), (0.05 - 0.01) / 0.24);
    EXPECT_EQ(fill->property("color").value<QColor>(), QColor("#3ddc84")) << "above the gate";
    // 0.03 lies under the gate of 0.05, so the fill must lose the colour it had above it. Which
    // colour it takes instead is left open.
    bridge->setInputGateLevel(0.03);
    EXPECT_NE(fill->property("color").value<QColor>(), QColor("#3ddc84")) << "below the gate";

    // Moves to another section in the same window, so the monitoring must stop because the page
    // was left and not because the window closed.
    QVariant found;
    QMetaObject::invokeMethod(window, "showSection", Q_RETURN_ARG(QVariant, found),
                              Q_ARG(QVariant, QStringLiteral("general")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge->levelMonitoring()) << "the page let go when it was left";
}

TEST_F(PagesTest, TheLanguageModelFolderIsChosenAmongThoseOnDisk) {
    const auto llm = world.folder.path() / "models" / "llm";
    // The folders exist before the page opens. This one is the default model's own, so it must not
    // be listed a second time: the count is 3, not 4.
    std::filesystem::create_directories(llm / "llama-3.2-1b-instruct");
    std::filesystem::create_directories(llm / "my-llama");
    std::filesystem::create_directories(llm / "tiny-llama");
    QQuickWindow* window = open_section("correction");
    ASSERT_NE(window, nullptr);
    QQuickItem* combo = find_item(window, "setting_llm_model_name");
    ASSERT_EQ(combo->property("count").toInt(), 3) << "the default once, then the folders";
    EXPECT_EQ(combo->property("currentText").toString(),
              QStringLiteral("Llama 3.2 1B Instruct (default)"));
    QQuickItem* state = find_item(window, "state_language_model");
    // The default model's folder is there but empty, which does not count as downloaded.
    EXPECT_TRUE(state->property("text").toString().contains("Not downloaded"));

    // Puts a file where the application looks for the model in "my-llama". Only its presence
    // matters to this test, since the content is not a real model.
    std::ofstream(llm_model_file(world.folder.path() / "models", Json("my-llama"))) << "gguf";
    combo->setProperty("currentIndex", 1);
    // Qt Quick Controls emits `activated` only when a user picks an entry, so setting the index is
    // not enough. The test emits the signal itself to have the choice stored.
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(world.store->get("llm_model_name"), Json("my-llama"));
    EXPECT_TRUE(state->property("text").toString().contains("Downloaded"));
}

// Goes through the sections the window reports, so a newly added page is covered without a change
// here. The check for at least 8 keeps an empty or shortened list from passing unnoticed.
TEST_F(PagesTest, EveryPageAtScaleOneAndOneAndAHalf) {
    const QDir artifacts(QStringLiteral(PARLOMI_UI_QML_ARTIFACTS));
    QDir().mkpath(artifacts.path());
    world.store->set("input_device", 3);
    bridge->setLastTranscript(QStringLiteral("Meet me at noon, and bring the report."));
    bridge->setModelInfo(QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    QQuickWindow* window = open_section("home");
    ASSERT_NE(window, nullptr);
    const QVariantList sections = window->property("sections").toList();
    ASSERT_GE(sections.size(), 8);
    for (const double scale : {1.0, 1.5}) {
        // The scale changes while the window is open, so the pages have to adapt without being
        // reopened.
        bridge->setSetting("ui_scale", scale);
        for (const QVariant& section : sections) {
            const QString name = section.toMap().value("name").toString();
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(scale));
            host->show_settings(name);
            QCoreApplication::processEvents();
            // Gives the page a moment to lay itself out and be drawn before it is grabbed.
            QTest::qWait(50);
            const QImage shot = window->grabWindow();
            ASSERT_FALSE(shot.isNull());
            // The grabbed image counts device pixels and the window logical ones: at a ratio of 2,
            // a width of 800 gives 1600.
            EXPECT_EQ(shot.width(), qRound(window->width() * shot.devicePixelRatio()));
            // A page is drawn: text and controls give many colours, an empty window a few.
            QSet<QRgb> colours;
            // Reads every third pixel in both directions, about a ninth of them.
            for (int y = 0; y < shot.height(); y += 3) {
                for (int x = 0; x < shot.width(); x += 3) {
                    colours.insert(shot.pixel(x, y));
                }
            }
            EXPECT_GT(colours.size(), 40);
            // Gives names such as settings-home-1.5-offscreen.png. With the platform in the name,
            // runs on different platforms do not overwrite each other's pictures.
            EXPECT_TRUE(shot.save(artifacts.filePath(
                QStringLiteral("settings-%1-%2-%3.png")
                    .arg(name)
                    .arg(scale, 0, 'f', 1)
                    .arg(QGuiApplication::platformName()))));
        }
    }
}

}  // namespace
}  // namespace parlomi
