// The History page of the settings screen against a real history file: entries newest first
// with their details, the search, Copy, Paste again (handed to the shell), Delete and the
// two-click Clear all.

#include "history_store.h"
#include "qml_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

namespace parlomi {
namespace {

using test::find_in_tree;
using test::find_item;
using test::ScreenTest;

// Fills a real history store with three entries and attaches it to the bridge before each test.
// Tests open the page with open_history() and then reach entries by their position in the list,
// where 0 is the newest.
class HistoryPageTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_TRUE(history.open());
        // The times are deliberately out of order. Neither insertion order nor its reverse gives
        // 3000, 2000, 1000, so only sorting by `created_ms` passes the order check.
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
        // The bridge holds a pointer to `history`, which is destroyed after TearDown(), so it must
        // be detached here while both still exist.
        bridge->set_history(nullptr);
        ScreenTest::TearDown();
    }

    // Returns null after recording a failure when there is no window, so callers must check the
    // result before using it.
    QQuickWindow* open_history() {
        host->show_settings();
        QQuickWindow* window = host->settings_window();
        EXPECT_NE(window, nullptr);
        if (!window) {
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QVariant found;
        QMetaObject::invokeMethod(window, "showSection", Q_RETURN_ARG(QVariant, found),
                                  Q_ARG(QVariant, QStringLiteral("history")));
        // `found` stays an invalid QVariant if the call itself fails, and that reads as false too.
        EXPECT_TRUE(found.toBool());
        QCoreApplication::processEvents();
        return window;
    }

    // The entry `index` of the list, scrolled into view (a list builds only what it shows).
    QQuickItem* entry_item(QQuickWindow* window, int index) {
        QQuickItem* list = find_item(window, "historyList");
        // This mode scrolls only as far as needed to bring the entry into view.
        constexpr int kContain = 4;  // ListView.Contain
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index),
                                  Q_ARG(int, kContain));
        // The list creates its entries when it is next laid out, which the window's render loop
        // schedules: wait for the entry rather than for one round of events.
        const QString name = QStringLiteral("historyEntry_%1").arg(index);
        // Null when it never came; the callers' checks then fail.
        if (!QTest::qWaitFor([&] { return find_in_tree(list, name) != nullptr; }, 5000)) {
            return nullptr;
        }
        return find_in_tree(list, name);
    }

    // The texts of the entries the list holds, top to bottom.
    QStringList shown(QQuickWindow* window) {
        // Lets a changed search text or a deletion reach the list before its count is read. The
        // count covers entries that are not built yet, which is why each one is then scrolled to
        // in turn.
        QCoreApplication::processEvents();
        QStringList texts;
        const int count = find_item(window, "historyList")->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* entry = entry_item(window, i);
            if (entry == nullptr) {
                ADD_FAILURE() << "entry " << i << " not built";
                // The entry is left out of the result, so a comparison with the expected texts
                // fails as well.
                continue;
            }
            texts << find_in_tree(entry, "text")->property("text").toString();
        }
        return texts;
    }

    // Finds a named item inside one entry, not only buttons: the tests also use it for "text".
    // Names repeat from entry to entry, so the search has to start at the entry and not at the
    // window.
    QQuickItem* button(QQuickWindow* window, int entry, const char* name) {
        QQuickItem* item = entry_item(window, entry);
        return item ? find_in_tree(item, QString::fromLatin1(name)) : nullptr;
    }

    static void click(QQuickWindow* window, QQuickItem* item) { test::click_centre(window, item); }

    // Built after the base class, whose `world` supplies the folder, and destroyed before it.
    HistoryStore history{world.folder.path() / HistoryStore::kFileName};
};

TEST_F(HistoryPageTest, ListsNewestFirstWithDetailsAndSearches) {
    QQuickWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown(window), (QStringList{"Send the invoice to Anna", "The plants need more light",
                                          "Remember to water the plants"}));
    // The details line is looked up from the parent of the entry's text, which holds both.
    const QString meta =
        find_in_tree(button(window, 0, "text")->parentItem(), "meta")->property("text").toString();
    // The stored 4.25 seconds are shown with one decimal, the half rounded up.
    EXPECT_TRUE(meta.contains("4.3 s")) << meta.toStdString();
    EXPECT_TRUE(meta.contains("small")) << meta.toStdString();
    EXPECT_TRUE(meta.contains("corrected")) << meta.toStdString();
    EXPECT_FALSE(button(window, 0, "play")->isVisible()) << "no recording was kept";
    EXPECT_FALSE(find_item(window, "historyEmpty")->isVisible());

    QQuickItem* search = find_item(window, "historySearch");
    // Upper case on purpose: the search must find "plants" whatever the case. Setting the property
    // stands in for typing.
    search->setProperty("text", QStringLiteral("PLANTS"));
    EXPECT_EQ(shown(window),
              (QStringList{"The plants need more light", "Remember to water the plants"}));
    search->setProperty("text", QStringLiteral("holiday"));
    EXPECT_TRUE(shown(window).isEmpty());
    EXPECT_TRUE(find_item(window, "historyEmpty")->isVisible());
    EXPECT_EQ(find_item(window, "historyEmpty")->property("text").toString(),
              QStringLiteral("No transcript matches the search."));
}

// Positions 0, 1 and 2 are the entries of times 3000, 2000 and 1000. Delete comes last because it
// shifts the positions of the entries after it.
TEST_F(HistoryPageTest, CopyPasteAgainAndDeleteActOnTheirOwnEntry) {
    QQuickWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    QSignalSpy paste(bridge.get(), &UIBridge::pasteAgainRequested);

    click(window, button(window, 1, "copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The plants need more light"));
    click(window, button(window, 2, "paste"));
    // Stops here if the count is wrong, since at(0) needs a recorded signal.
    ASSERT_EQ(paste.count(), 1);
    EXPECT_EQ(paste.at(0).at(0).toString(), QStringLiteral("Remember to water the plants"));

    click(window, button(window, 0, "delete"));
    EXPECT_EQ(shown(window),
              (QStringList{"The plants need more light", "Remember to water the plants"}));
    // Checks the store itself, so that an entry merely hidden from the page would not pass.
    EXPECT_EQ(history.list().size(), 2u);
}

TEST_F(HistoryPageTest, ClearAllNeedsASecondClick) {
    QQuickWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    QQuickItem* clear = find_item(window, "historyClear");
    // The same button is clicked twice. After the first click its label changes and the store must
    // still hold all three entries; the second empties both store and list.
    click(window, clear);
    EXPECT_EQ(history.list().size(), 3u) << "the first click only asks";
    EXPECT_EQ(clear->property("text").toString(), QStringLiteral("Click again to clear"));
    click(window, clear);
    EXPECT_TRUE(history.list().empty());
    EXPECT_TRUE(shown(window).isEmpty());
    EXPECT_EQ(find_item(window, "historyEmpty")->property("text").toString(),
              QStringLiteral("No transcripts yet."));
}

TEST_F(HistoryPageTest, AKeptRecordingCanBePlayed) {
    const auto wav = world.folder.path() / "recording.wav";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // entry that names it is added.
    std::ofstream(wav) << "RIFF";  // present is what counts for the page
    HistoryEntry entry;
    // Later than the three entries from SetUp(), so this one is at position 0.
    entry.created_ms = 9000;
    entry.text = "With a recording";
    entry.recording = wav.string();
    history.add(entry);
    QQuickWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    QSignalSpy play(bridge.get(), &UIBridge::playRecordingRequested);
    ASSERT_TRUE(button(window, 0, "play")->isVisible());
    click(window, button(window, 0, "play"));
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play.at(0).at(0).toString(), QString::fromStdString(wav.string()));
}

}  // namespace
}  // namespace parlomi
