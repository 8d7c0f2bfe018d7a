// Behaviour of the settings store against a real settings.json in a temporary base folder.

#include "config_manager.h"
#include "log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "windows_api.h"
#else
#include <sys/resource.h>

#include <csignal>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Follows the settings store through its life with a real file: first start, loading, changing,
// failing to save and starting again. The tests write settings.json by hand or let the store
// create it, then compare what the store returns with the bytes on disk. The captured log serves
// as a second witness, since a save leaves the line "Settings saved." and a failure leaves an
// error. Table order matters throughout, because a save writes the complete table and not just the
// changed key. One test blocks saving for a moment, by means that differ between Windows and other
// systems.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test gets an empty folder and its own log. The store is created in the test body, because
// some tests need a settings.json to be there first.
class SettingsStoreTest : public ::testing::Test {
protected:
    test::TempFolder base;
    test::LogCapture log;
    fs::path file() const { return base.path() / "settings.json"; }
};

TEST_F(SettingsStoreTest, FirstStartWritesEveryDefaultInTableOrder) {
    ConfigManager store(base.path());

    const Json saved = Json::parse(read_file(file()));
    EXPECT_EQ(saved, default_settings());
    std::vector<std::string> keys;
    // Json keeps members in the order of the file, so this list shows the order on disk and not an
    // alphabetical one.
    for (const auto& [k, v] : saved.items()) {
        keys.push_back(k);
    }
    ASSERT_EQ(keys.size(), 43u);
    EXPECT_EQ(keys.front(), "hotkey");
    EXPECT_EQ(keys[5], "silence_threshold");
    EXPECT_EQ(keys[32], "auto_stop_after_speech_only");
    // Later keys follow the original ones, so older files and readers keep their order.
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 33, keys.end()),
              (std::vector<std::string>{"keep_history", "history_days", "recording_mode",
                                        "restore_clipboard", "sound_cues", "dictionary_words",
                                        "replacements", "cancel_hotkey",
                                        "space_between_dictations", "model_speed_results"}));
    EXPECT_EQ(saved["auto_stop_after_speech_only"], true);
    EXPECT_EQ(saved["cancel_hotkey"], "esc");
    EXPECT_EQ(saved["space_between_dictations"], true);
    EXPECT_EQ(saved["keep_history"], true);
    EXPECT_EQ(saved["history_days"], 30);
    EXPECT_EQ(saved["recording_mode"], "toggle");
    EXPECT_EQ(saved["restore_clipboard"], false);
    EXPECT_EQ(saved["sound_cues"], false);
    // Parsing hides white space, so the beginning is compared as text too: the brace, the whole
    // first member and two spaces of the next line's indent.
    EXPECT_EQ(read_file(file()).substr(0, 24), "{\n    \"hotkey\": \"f8\",\n  ");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"No settings file found. Using defaults.",
                                                         "Settings saved."}));
}

TEST_F(SettingsStoreTest, PartialFileWithForeignKeyMergesKnownKeysOnly) {
    const std::string original = R"({"hotkey": "f9", "favourite_colour": "green"})";
    write_file(file(), original);

    ConfigManager store(base.path());
    EXPECT_EQ(store.get("hotkey"), "f9");
    EXPECT_TRUE(store.get("favourite_colour").is_null());
    EXPECT_EQ(store.get("model_size"), "small");
    EXPECT_EQ(read_file(file()), original) << "loading must not rewrite the file";
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Settings loaded from " + file().string()});

    // The first real change writes the complete table. The file grows from two members to one for
    // every default, the unknown key disappears, and hotkey keeps the value that was loaded.
    store.set("model_size", "base");
    const Json saved = Json::parse(read_file(file()));
    EXPECT_EQ(saved.size(), default_settings().size());
    EXPECT_FALSE(saved.contains("favourite_colour"));
    EXPECT_EQ(saved["hotkey"], "f9");
    EXPECT_EQ(saved.begin().key(), "hotkey") << "a loaded key keeps its place in the table order";
}

TEST_F(SettingsStoreTest, SetWritesOnlyWhenTheValueChanges) {
    ConfigManager store(base.path());
    // From here an empty log stands for "nothing was saved", since a save would add a line.
    log.clear();

    store.set("hotkey", "f8");
    store.set("beam_size", 5.0);   // 5.0 equals the stored 5
    store.set("input_device", nullptr);  // the stored null
    EXPECT_TRUE(log.lines().empty());

    store.set("beam_size", 3);
    EXPECT_EQ(log.count("Settings saved."), 1);
    EXPECT_EQ(Json::parse(read_file(file()))["beam_size"], 3);
}

// A bulk change compares all its members first and then writes once, or not at all if none
// differs.
TEST_F(SettingsStoreTest, SetBulkSavesOnceOrNotAtAll) {
    ConfigManager store(base.path());
    // opacity and silence_duration are given as 1 while the defaults are 1.0. They still count as
    // unchanged, because numbers are compared by value and not by type.
    const Json unchanged = {{"hotkey", "f8"},      {"model_size", "small"}, {"input_device", nullptr},
                            {"opacity", 1},        {"silence_duration", 1}, {"visualizer_style", "line"},
                            {"always_on_top", true}, {"silence_threshold", 0.02}};
    log.clear();
    store.set_bulk(unchanged);
    EXPECT_EQ(log.count("Settings saved."), 0);

    Json one_differs = unchanged;
    one_differs["visualizer_style"] = "bar";
    store.set_bulk(one_differs);
    EXPECT_EQ(log.count("Settings saved."), 1);
    EXPECT_EQ(store.get("visualizer_style"), "bar");
}

TEST_F(SettingsStoreTest, ValueComparisonTable) {
    struct Case {
        Json a, b;
        bool equal;
    };
    // Whole numbers and fractions are compared by value, so 5 equals 5.0. Across other types
    // nothing is converted: true is not 1, "5" is not 5, and null equals neither 0, "" nor false.
    // A looser rule would make set skip a change that matters.
    const Case cases[] = {
        {5, 5.0, true},         {5, 5.5, false},      {0.02, 0.02, true},
        {nullptr, nullptr, true}, {nullptr, 0, false}, {nullptr, "", false},
        {nullptr, false, false}, {true, 1, false},    {"f8", "f8", true},
        {"f8", "F8", false},    {"5", 5, false},      {-1, -1.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    }
}

TEST_F(SettingsStoreTest, ForeignKeyIsRefusedAndNothingIsWritten) {
    {
        ConfigManager store(base.path());
        const std::string before = read_file(file());
        std::string refusal;
        EXPECT_FALSE(store.set("experimental", 42, &refusal));
        EXPECT_EQ(refusal, "unknown setting \"experimental\"");
        EXPECT_TRUE(store.get("experimental").is_null());
        EXPECT_EQ(read_file(file()), before);
        // The log line carries the same reason that the caller receives through refusal.
        EXPECT_EQ(log.count("The setting experimental was not changed: unknown setting "
                            "\"experimental\""),
                  1);
    }
    // A second store on the same folder shows that the key did not reach the disk either, which
    // get on the first store could not prove.
    ConfigManager restarted(base.path());
    EXPECT_TRUE(restarted.get("experimental").is_null());
}

// get hands out what is stored without judging its type; turning "0.05" into a number is left to
// the typed readers. Only a key absent from the file gets its default, here beam_size, and a key
// the table does not know gives null.
TEST_F(SettingsStoreTest, StoredNullAndForeignTypesAreReturnedUnchanged) {
    write_file(file(), R"({"model_size": null, "silence_threshold": "0.05"})");
    ConfigManager store(base.path());
    EXPECT_TRUE(store.get("model_size").is_null()) << "a stored null is not replaced by the default";
    EXPECT_EQ(store.get("silence_threshold"), "0.05");
    EXPECT_EQ(store.get("beam_size"), 5);
    EXPECT_TRUE(store.get("no_such_key").is_null());
}

TEST_F(SettingsStoreTest, UnreadableFilesKeepDefaultsAndStayOnDiskUntilTheNextSave) {
    const std::string bad_files[] = {
        "\xEF\xBB\xBF{\"hotkey\": \"f9\"}",  // byte-order mark
        "{\"hotkey\": ",                   // truncated
        "[\"hotkey\", \"f9\"]",            // not an object
        "",                                 // empty
        "{\"hotkey\": \"\xff\xfe\"}",      // not UTF-8
    };
    for (const auto& text : bad_files) {
        // Printed in escaped form, since some of these texts contain bytes that are not valid
        // UTF-8.
        SCOPED_TRACE(::testing::PrintToString(text));
        write_file(file(), text);
        log.clear();
        ConfigManager store(base.path());
        EXPECT_EQ(store.get("hotkey"), "f8");
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(" - ERROR - Failed to load settings: "), std::string::npos)
            << log.lines()[0];
        // A failed load leaves the file as it was, so its content can still be rescued by hand
        // until a setting is changed.
        EXPECT_EQ(read_file(file()), text);

        // f7 differs from the default f8 now in memory. Setting f8 would count as no change, and
        // the unreadable file would stay.
        store.set("hotkey", "f7");
        const Json saved = Json::parse(read_file(file()));
        EXPECT_EQ(saved.size(), default_settings().size());
        EXPECT_EQ(saved["hotkey"], "f7");
    }
}

#ifdef _WIN32
// Another program holding settings.json open without letting it be deleted (an editor, a
// virus scanner) makes every replacement fail while it lasts.
class SaveBlocker {
public:
    explicit SaveBlocker(const fs::path& file)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        // If the file could not be opened nothing would block the save, and the test would fail
        // later for a reason hard to see.
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    }
    // Closing the handle ends the block, which the later successful save in the test depends on.
    ~SaveBlocker() { CloseHandle(handle_); }
    // Two copies would close the same handle twice.
    SaveBlocker(const SaveBlocker&) = delete;
    SaveBlocker& operator=(const SaveBlocker&) = delete;

private:
    HANDLE handle_;
};
#else
// A file-size limit makes every write past a few bytes fail, as a full disk would, and bites
// for root too (folder permissions do not).
class SaveBlocker {
public:
    explicit SaveBlocker(const fs::path&) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // A write past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored the write fails with an error instead, which the store can report. This
        // has to be in place before the limit is lowered.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again even without special rights. 64 bytes are far fewer than the complete
        // table needs.
        limited.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the limit is lifted first, so there is no moment in which the low
    // limit meets the signal's default action.
    ~SaveBlocker() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    SaveBlocker(const SaveBlocker&) = delete;
    SaveBlocker& operator=(const SaveBlocker&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};
#endif

// A save that fails must cost nothing but that save: the new value stays in memory, the old file
// stays whole, and no temporary file remains. The next save that succeeds then writes everything
// memory holds.
TEST_F(SettingsStoreTest, FailedSaveKeepsMemoryAndTheOldFile) {
    ConfigManager store(base.path());
    const std::string before = read_file(file());
    log.clear();
    {
        // The block lasts for this one call. The file-size limit applies to every file the process
        // writes, so it must be gone before the test goes on.
        SaveBlocker blocked(file());
        store.set("hotkey", "f12");
    }
    EXPECT_EQ(store.get("hotkey"), "f12");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(" - ERROR - Failed to save settings: "), std::string::npos)
        << log.lines()[0];
    EXPECT_EQ(read_file(file()), before);
    // Had the half-written temporary file been left in the folder, it would appear here next to
    // settings.json.
    for (const auto& entry : fs::directory_iterator(base.path())) {
        EXPECT_EQ(entry.path().filename(), "settings.json") << "left behind: " << entry.path();
    }

    store.set("model_size", "tiny");  // the next successful save carries both changes
    const Json saved = Json::parse(read_file(file()));
    EXPECT_EQ(saved["hotkey"], "f12");
    EXPECT_EQ(saved["model_size"], "tiny");
}

}  // namespace
}  // namespace parlomi
