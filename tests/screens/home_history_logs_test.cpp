// The pages that show the application's state: Home (status, reason, level, Record, hotkeys,
// model, last transcript with Copy), Audio (the live level against the gate, wanted only while
// the page is on show), Text correction (the model folders on disk), History (newest first,
// search, Copy, Paste again, Delete, the two-click Clear all) and Logs (never scrolled
// sideways, following new lines).

#include "screens_test_support.h"

#include "glass_button.h"
#include "history_page.h"
#include "history_store.h"
#include "level_bar.h"
#include "llm_model_location.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>

namespace parlomi {
namespace {

using test::find;

using PagesTest = test::ScreensTest;

// A missing label gives an empty string instead of a crash, so it reads the same as a label
// without text. Only a check that expects some text proves that the label exists.
QString text_of(QWidget* root, const char* name) {
    if (auto* label = find<QLabel>(root, QString::fromLatin1(name))) {
        return label->text();
    }
    return {};
}

TEST_F(PagesTest, TheHomePageShowsTheStateAndActsOnIt) {
    SettingsWindow* window = open_settings(QStringLiteral("home"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(window, "homeStatus"), QStringLiteral("READY"));
    EXPECT_FALSE(find<QLabel>(window, "homeReason")->isVisible());
    EXPECT_EQ(text_of(window, "homeHotkeys"), QStringLiteral("F8 to dictate, F10 to translate"));
    EXPECT_EQ(text_of(window, "homeModel"), QStringLiteral("Not loaded yet"));
    auto* copy = find<GlassButton>(window, "homeCopy");
    EXPECT_FALSE(copy->isEnabled()) << "nothing to copy yet";

    QSignalSpy toggles(bridge.get(), &UIBridge::toggleRecordingRequested);
    auto* record = find<GlassButton>(window, "homeRecord");
    // The clicks only emit requests. Nothing here answers them, so the page stays in its idle
    // state and all three presses ask for the same toggle.
    for (QPoint at : test::press_points(record)) {
        QTest::mouseClick(record, Qt::LeftButton, Qt::NoModifier, at);
    }
    EXPECT_EQ(toggles.count(), 3);
    // The button's text follows the state the bridge reports, not the clicks above, which left it
    // unchanged.
    bridge->setIsRecording(true);
    bridge->update_status(QStringLiteral("Recording"));
    EXPECT_EQ(record->text(), QStringLiteral("Stop"));
    bridge->update_amplitude(0.5);
    EXPECT_DOUBLE_EQ(find<LevelBar>(window, "homeLevel")->level(), 0.5);
    bridge->setIsRecording(false);
    // No new amplitude is sent after the stop. The page itself has to drop the last 0.5, or the
    // bar would stay frozen at it.
    EXPECT_DOUBLE_EQ(find<LevelBar>(window, "homeLevel")->level(), 0.0)
        << "no level outside a recording";

    bridge->update_status(QStringLiteral("Error"),
                          QStringLiteral("The microphone could not be opened."));
    // The status is shown in capitals, while the reason, passed as the second argument, keeps its
    // own spelling and makes its hidden label appear.
    EXPECT_EQ(text_of(window, "homeStatus"), QStringLiteral("ERROR"));
    EXPECT_TRUE(find<QLabel>(window, "homeReason")->isVisible());
    EXPECT_EQ(text_of(window, "homeReason"), QStringLiteral("The microphone could not be opened."));

    bridge->setSetting(QStringLiteral("hotkey"), QStringLiteral("ctrl+alt+r"));
    bridge->setHotkeysEnabled(false);
    // One line reflects two changes: the stored \"ctrl+alt+r\" is rewritten as \"Ctrl + Alt + R\",
    // and switching the hotkeys off adds the suffix while the keys stay readable.
    EXPECT_EQ(text_of(window, "homeHotkeys"),
              QStringLiteral("Ctrl + Alt + R to dictate, F10 to translate (suspended)"));
    bridge->setModelInfo(QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    EXPECT_EQ(text_of(window, "homeModel"), QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    bridge->setLastTranscript(QStringLiteral("Meet me at noon."));
    EXPECT_EQ(find<QPlainTextEdit>(window, "homeTranscript")->toPlainText(),
              QStringLiteral("Meet me at noon."));
    // The transcript is what enables Copy, which was disabled at the start of the test. A click on
    // a disabled button would do nothing, so this check is fatal.
    ASSERT_TRUE(copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Meet me at noon."));
}

TEST_F(PagesTest, TheHomePageNamesTheDesktopsMechanismsAndNeverPromisesADeadHotkey) {
    SettingsWindow* window = open_settings(QStringLiteral("home"));
    ASSERT_NE(window, nullptr);
    // The fields are the hotkey mechanism, the text mechanism, whether a global hotkey works, the
    // lines to bind by hand, and a hint. With no lines to bind, the copy button stays hidden.
    bridge->set_input_mechanisms({QStringLiteral("Hotkey: desktop portal"),
                                  QStringLiteral("Text: virtual keyboard + clipboard"), true,
                                  QString(), QStringLiteral("Press F8 to dictate.")});
    EXPECT_EQ(text_of(window, "homeHotkeys"), QStringLiteral("F8 to dictate, F10 to translate"));
    EXPECT_EQ(text_of(window, "homeMechanisms"),
              QStringLiteral("Hotkey: desktop portal\nText: virtual keyboard + clipboard"));
    auto* copy_binding = find<GlassButton>(window, "homeCopyBinding");
    EXPECT_FALSE(copy_binding->isVisible()) << "nothing to bind";

    const QString binding = QStringLiteral(
        "Add these lines to the compositor's configuration:\n"
        "bindsym F8 exec parlomi --hotkey-down\nbindsym --release F8 exec parlomi --hotkey-up");
    bridge->set_input_mechanisms(
        {QStringLiteral("Hotkey: none on this desktop (bind a key to a command)"),
         QStringLiteral("Text: virtual keyboard + clipboard"), false, binding,
         QStringLiteral("No global hotkey works here: bind a key to \"parlomi --toggle\" to "
                        "dictate.")});
    // The hotkey setting has not changed, but the flag is now false, so naming F8 as the key to
    // press would promise something that does not work.
    EXPECT_FALSE(text_of(window, "homeHotkeys").contains(QStringLiteral("F8")))
        << text_of(window, "homeHotkeys").toStdString();
    // The binding lines are appended after the two mechanism lines, and the copy button below must
    // yield those lines alone, without the mechanisms.
    EXPECT_TRUE(text_of(window, "homeMechanisms").endsWith(binding));
    ASSERT_TRUE(copy_binding->isVisible());
    for (QPoint at : test::press_points(copy_binding)) {
        // Emptied before each press; otherwise the text copied by the first press would let the
        // later ones pass without copying anything.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(copy_binding, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), binding);
    }
}

TEST_F(PagesTest, TheAudioPageWantsTheLevelOnlyWhileShown) {
    // Stored before the window opens, so that the page is built with this gate already in place.
    world.store->set("silence_threshold", 0.05);
    SettingsWindow* window = open_settings(QStringLiteral("audio"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(bridge->levelMonitoring());
    bridge->setInputGateLevel(0.13);
    auto* bar = find<LevelBar>(window, "inputLevel");
    // The bar does not show the raw value: with the gate at 0.05, an input of 0.13 lands in the
    // middle. The position is calculated, so it is compared with a small tolerance.
    EXPECT_NEAR(bar->level(), 0.5, 1e-9);
    window->show_page(QStringLiteral("home"));
    EXPECT_FALSE(bridge->levelMonitoring()) << "the page let go when it was left";
    // The page is shown again first, so that closing the window is what has to stop the
    // monitoring. From the Home page it would be off already.
    window->show_page(QStringLiteral("audio"));
    EXPECT_TRUE(bridge->levelMonitoring());
    window->close();
    EXPECT_FALSE(bridge->levelMonitoring()) << "the microphone stays open after the window closed";
}

TEST_F(PagesTest, TheLanguageModelFolderIsChosenAmongThoseOnDisk) {
    const auto llm = world.folder.path() / "models" / "llm";
    // This folder belongs to the default model, which has an entry of its own. The three folders
    // therefore give three entries, not four. All are created before the window opens, so that the
    // page finds them.
    std::filesystem::create_directories(llm / "llama-3.2-1b-instruct");
    std::filesystem::create_directories(llm / "my-llama");
    std::filesystem::create_directories(llm / "tiny-llama");
    SettingsWindow* window = open_settings(QStringLiteral("correction"));
    ASSERT_NE(window, nullptr);
    auto* combo = find<QComboBox>(window, "setting_llm_model_name");
    ASSERT_EQ(combo->count(), 3) << "the default once, then the folders";
    EXPECT_EQ(combo->currentText(), QStringLiteral("Llama 3.2 1B Instruct (default)"));
    // The default's folder exists but is empty, and that does not count as downloaded: the model
    // file itself has to be there.
    EXPECT_TRUE(text_of(window, "state_language_model").contains("Not downloaded"));
    auto* download = find<GlassButton>(window, "download_language_model");
    EXPECT_TRUE(download->isVisible());

    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the key press makes the page look for it. Four bytes of text are enough for it to
    // count as present.
    std::ofstream(llm_model_file(world.folder.path() / "models", Json("my-llama"))) << "gguf";
    // One step down from the default reaches my-llama, and the choice is stored at once, with no
    // separate confirmation.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(world.store->get("llm_model_name"), Json("my-llama"));
    // The comparison is case-sensitive, so \"Not downloaded\" from the earlier check would not
    // match \"Downloaded\" with a capital D.
    EXPECT_TRUE(text_of(window, "state_language_model").contains("Downloaded"));
    EXPECT_FALSE(download->isVisible());
}

TEST_F(PagesTest, ASpeechModelDownloadShowsProgressAndWhyItFailed) {
    world.store->set("model_size", "base");
    SettingsWindow* window = open_settings(QStringLiteral("speech"));
    ASSERT_NE(window, nullptr);
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    // As the shell does: the download runs from the moment it is asked for.
    QObject::connect(bridge.get(), &UIBridge::downloadRequested, bridge.get(),
                     [this] { bridge->setIsDownloading(true); });
    auto* download = find<GlassButton>(window, "download_speech_model");
    ASSERT_TRUE(download->isVisible());
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("base"));
    bridge->setLoaderStatus(QStringLiteral("Downloading base... 40%"));
    bridge->setDownloadProgress(0.4);
    EXPECT_TRUE(text_of(window, "state_speech_model").contains("Downloading"));
    // Here the flag drops before the failure text arrives, so the page has to pick up a reason
    // that comes after the download has already ended.
    bridge->setIsDownloading(false);
    bridge->setLoaderStatus(QStringLiteral("Download failed: host not found"));
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(text_of(window, "state_speech_model").contains("Not downloaded"));
    bool why_shown = false;
    // The whole page is searched, so the test does not depend on which label carries the reason.
    // The label must also be visible, as a hidden one tells the user nothing.
    for (QLabel* label : window->page(QStringLiteral("speech"))->findChildren<QLabel*>()) {
        why_shown = why_shown || (label->isVisible() &&
                                  label->text().contains(QStringLiteral("host not found")));
    }
    EXPECT_TRUE(why_shown) << "a failed download must say why";
    EXPECT_TRUE(download->isVisible()) << "and offer to try again";
}

class HistoryPageTest : public test::ScreensTest {
  protected:
    void SetUp() override {
        // The base goes first because it sets up the bridge used at the end. A failed open() is
        // fatal here, and GoogleTest then skips the test body.
        ScreensTest::SetUp();
        ASSERT_TRUE(history.open());
        // The times are out of order on purpose. Newest first gives 3000, 2000, 1000, which
        // matches neither the order of insertion nor its reverse, so only sorting by time passes.
        const struct {
            std::int64_t at;
            const char* text;
            bool corrected;
        } entries[] = {
            {1000, "Remember to water the plants", false},
            {3000, "Send the invoice to Anna", true},
            {2000, "The plants need more light", false},
        };
        for (const auto& e : entries) {
            HistoryEntry entry;
            entry.created_ms = e.at;
            entry.duration_seconds = 4.25;
            entry.text = e.text;
            entry.model = "small";
            entry.language = "auto";
            entry.task = "transcribe";
            entry.corrected = e.corrected;
            history.add(entry);
        }
        bridge->set_history(&history);
    }

    void TearDown() override {
        // The order matters: the screens go first, then the bridge lets go of the store, and only
        // then does the base clean up. The store is a member of this fixture and outlives
        // TearDown, so no pointer to it is left dangling.
        host.reset();
        bridge->set_history(nullptr);
        ScreensTest::TearDown();
    }

    // Cards are numbered from 0 without gaps, so the first one that is missing or hidden ends the
    // list. Hidden cards count as the end because the page may keep them after the list has become
    // shorter.
    QStringList shown(QWidget* page) {
        settle();
        QStringList texts;
        for (int i = 0;; ++i) {
            auto* card = page->findChild<QWidget*>(QStringLiteral("historyEntry_%1").arg(i));
            if (card == nullptr || card->isHidden()) {
                break;
            }
            texts << card->findChild<QLabel*>(QStringLiteral("text"))->text();
        }
        return texts;
    }

    // Returns null if either the card or the button is missing, which lets a test check that a
    // button is absent. The index is the position in the list as it is now shown, so it shifts
    // after a search or a deletion.
    QPushButton* button(QWidget* page, int entry, const char* name) {
        auto* card = page->findChild<QWidget*>(QStringLiteral("historyEntry_%1").arg(entry));
        return card ? card->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }

    // The base class, and with it `world`, is constructed before this member, so the folder path
    // is ready here. The store is also destroyed before that folder.
    HistoryStore history{world.folder.path() / HistoryStore::kFileName};
};

TEST_F(HistoryPageTest, ListsSearchesCopiesPastesDeletesAndClearsWithASecondClick) {
    SettingsWindow* window = open_settings(QStringLiteral("history"));
    ASSERT_NE(window, nullptr);
    QWidget* page = window->page(QStringLiteral("history"));
    EXPECT_EQ(shown(page), (QStringList{"Send the invoice to Anna", "The plants need more light",
                                        "Remember to water the plants"}));
    // Only the invoice entry was stored as corrected, and it is the newest, so its card comes
    // first.
    EXPECT_TRUE(find<QLabel>(page, "meta")->text().contains(QStringLiteral("corrected")));

    auto* search = find<QLineEdit>(page, "historySearch");
    QTest::keyClicks(search, QStringLiteral("plants"));
    EXPECT_EQ(shown(page),
              (QStringList{"The plants need more light", "Remember to water the plants"}));
    search->clear();

    // This also shows that clearing the search restored the full list: entry 1 is now the 2000
    // entry, while in the filtered list it was \"Remember to water the plants\".
    QTest::mouseClick(button(page, 1, "copy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The plants need more light"));
    QSignalSpy pasted(bridge.get(), &UIBridge::pasteAgainRequested);
    QTest::mouseClick(button(page, 0, "paste"), Qt::LeftButton);
    ASSERT_EQ(pasted.count(), 1);
    EXPECT_EQ(pasted.at(0).at(0).toString(), QStringLiteral("Send the invoice to Anna"));
    EXPECT_EQ(button(page, 0, "play"), nullptr) << "no recording kept";

    QTest::mouseClick(button(page, 2, "delete"), Qt::LeftButton);
    EXPECT_EQ(shown(page), (QStringList{"Send the invoice to Anna", "The plants need more light"}));

    auto* clear = find<QPushButton>(page, "historyClear");
    // The first click only changes the button's text and arms it; the second one deletes. Both
    // entries must survive the first click.
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(shown(page).size(), 2) << "the first click only asks";
    EXPECT_EQ(clear->text(), QStringLiteral("Click again to clear"));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(shown(page).isEmpty());
    EXPECT_TRUE(find<QLabel>(page, "historyEmpty")->isVisible());
}

TEST_F(HistoryPageTest, ALongHistoryShowsTheNewestAndSaysHowManyMore) {
    for (int i = 0; i < 120; ++i) {
        HistoryEntry entry;
        // These times all lie above the fixture's 3000, so the three entries from SetUp become the
        // oldest and fall outside the part that is shown.
        entry.created_ms = 10000 + i;
        entry.text = "Entry " + std::to_string(i);
        history.add(entry);
    }
    SettingsWindow* window = open_settings(QStringLiteral("history"));
    ASSERT_NE(window, nullptr);
    QWidget* page = window->page(QStringLiteral("history"));
    const QStringList texts = shown(page);
    ASSERT_EQ(texts.size(), HistoryPage::kShownEntries);
    EXPECT_EQ(texts.first(), QStringLiteral("Entry 119"));
    auto* more = find<QLabel>(page, "historyMore");
    EXPECT_TRUE(more->isVisible());
    // The store holds 3 + 120 = 123 entries and 100 cards are shown, which leaves 23. This text
    // has to change along with kShownEntries.
    EXPECT_TRUE(more->text().startsWith(QStringLiteral("23 older"))) << more->text().toStdString();
    QTest::keyClicks(find<QLineEdit>(page, "historySearch"), QStringLiteral("plants"));
    // Both matches are among the 23 entries that had no card, so the search must go through the
    // whole store and not only the visible cards. With two results nothing is left over, and the
    // note disappears.
    EXPECT_EQ(shown(page).size(), 2);
    EXPECT_FALSE(more->isVisible());
}

TEST_F(PagesTest, TheLogsPageWrapsLongLinesAndFollowsNewOnes) {
    for (int i = 0; i < 200; ++i) {
        // The run of 300 letters has no space to break at, so the view must wrap inside a word to
        // avoid scrolling sideways. Two hundred such lines also overflow the view, which gives the
        // vertical checks something to measure.
        bridge->append_log(QStringLiteral("12:00:%1.000 - INFO - line %2 ").arg(i % 60).arg(i) +
                           QString(300, QLatin1Char('x')));
    }
    SettingsWindow* window = open_settings(QStringLiteral("logs"));
    ASSERT_NE(window, nullptr);
    auto* view = find<QPlainTextEdit>(window, "logView");
    // The scroll ranges are reliable only after the layout has run, so events are settled before
    // they are read.
    settle();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "the log scrolls sideways";
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    bridge->append_log(QStringLiteral("12:01:00.000 - WARNING - the last line"));
    settle();
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("the last line")));
    // The new line makes the maximum grow, so being equal to it again means that the view moved
    // down and did not just stay where it was.
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

}  // namespace
}  // namespace parlomi
