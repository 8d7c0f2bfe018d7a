// The settings store against values and files made to hurt it: values nested 100,000 deep, huge
// texts, unknown keys, special files in place of settings.json, left-over temporary files, and
// the modes of what it writes whatever the umask.

#include "config_manager.h"
#include "log_capture.h"
#include "setting_limits.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks what the settings store refuses, what it keeps and what it leaves on disk when values,
// files or the folder are out of the ordinary. Values reach it by two roads: through set and
// set_bulk, where a refusal gives a reason and changes nothing, and through settings.json at load,
// where a refused member falls back to its default. The tests for POSIX systems put special files,
// links, modes and old temporary files in the folder before a store is created there. Results are
// read from the store, from the file itself and from the captured log.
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

// A list nested `depth` levels deep around the number 1, built without recursion.
Json nested(int depth) {
    Json value = 1;
    for (int i = 0; i < depth; ++i) {
        Json wrapper = Json::array();
        // Moved, because a copy would walk through the levels built so far on each turn. nested(2)
        // grows as 1, [1], [[1]].
        wrapper.push_back(std::move(value));
        value = std::move(wrapper);
    }
    return value;
}

// The JSON text of nested(depth), so nested_text(2) is "[[1]]". It is put together directly, since
// serializing a value 100,000 levels deep would recurse once for each level.
std::string nested_text(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Gives each test a new folder and a new log capture. The store is left to the tests, because
// several of them must put something in the folder before it is created.
class SettingsHostileTest : public ::testing::Test {
  protected:
    test::TempFolder base;
    test::LogCapture log;
    fs::path file() const { return base.path() / "settings.json"; }
};

// The value is a function, so a huge or deep one is built when its case runs and released after
// it, instead of all of them existing at once.
struct HostileCase {
    const char* name;
    std::string key;
    std::function<Json()> value;
    const char* refusal;  // part of the reason; nullptr: stored
};

// The cases share one store, so a value that was accepted stays there for the later cases: hotkey,
// for example, remains a list 8 levels deep. A refusal is therefore compared with the state just
// before the call and not with the defaults.
TEST_F(SettingsHostileTest, HostileValuesAreRefusedAndChangeNothing) {
    const std::string e_acute = "\xC3\xA9";
    // 2,000 characters but 4,000 bytes in UTF-8. The store accepts it, which shows that the bound
    // of 2,000 counts characters and not bytes.
    std::string prompt_of_2000_accents;
    for (int i = 0; i < 2000; ++i) {
        prompt_of_2000_accents += e_acute;
    }
    // Several cases stand on both sides of a bound: 8 levels are stored and 9 refused, 2,000
    // characters are stored and 2,001 refused. The list of 100,000 sevens is flat, so depth cannot
    // stop it; as compact JSON it takes 200,001 bytes, far past 16,384.
    const std::vector<HostileCase> cases = {
        {"a list nested 100,000 deep", "hotkey", [] { return nested(100000); },
         "nested more than 8"},
        {"a list nested 9 deep", "hotkey", [] { return nested(9); }, "nested more than 8"},
        {"a list nested 8 deep", "hotkey", [] { return nested(8); }, nullptr},
        {"an object nested 10,000 deep", "language",
         [] {
             // Wraps from the inside outwards as nested() does, but with objects, so that the
             // depth bound is tested for both kinds of container.
             Json value = 1;
             for (int i = 0; i < 10000; ++i) {
                 Json wrapper = Json::object();
                 wrapper["a"] = std::move(value);
                 value = std::move(wrapper);
             }
             return value;
         },
         "nested more than 8"},
        {"a text of a megabyte", "language", [] { return Json(std::string(1 << 20, 'x')); },
         "longer than 1024 characters"},
        {"a prompt the decoder can use in full", "initial_prompt",
         [] { return Json(std::string(2000, 'p')); }, nullptr},
        {"a prompt longer than the decoder can use", "initial_prompt",
         [] { return Json(std::string(2001, 'p')); }, "longer than 2000 characters"},
        {"a prompt of 2,000 two-byte characters", "initial_prompt",
         [&] { return Json(prompt_of_2000_accents); }, nullptr},
        {"a prompt of 200,000 characters", "initial_prompt",
         [] { return Json(std::string(200000, 'p')); }, "longer than 2000 characters"},
        {"a list of 100,000 numbers", "hotkey", [] { return Json(std::vector<int>(100000, 7)); },
         "larger than 16384 bytes"},
        {"a text that is not UTF-8", "hotkey", [] { return Json(std::string("f\xFF")); },
         "not valid UTF-8"},
        {"a text of another type than the default", "beam_size", [] { return Json("abc"); },
         nullptr},
        {"an unknown key", "experimental", [] { return Json(42); }, "unknown setting"},
        {"an unknown key of a megabyte", std::string(1 << 20, 'k'), [] { return Json(1); },
         "unknown setting"},
        {"an unknown key set to null", "not_a_key", [] { return Json(nullptr); },
         "unknown setting"},
    };
    ConfigManager store(base.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = c.value();
        const Json before = store.data();
        const std::string file_before = read_file(file());
        // Removes the lines logged by creating the store and by earlier cases; the count of
        // exactly one warning below depends on it.
        log.clear();

        std::string refusal;
        const bool changed = store.set(c.key, value, &refusal);

        if (c.refusal != nullptr) {
            EXPECT_FALSE(changed);
            EXPECT_TRUE(contains(refusal, c.refusal)) << refusal;
            EXPECT_LT(refusal.size(), 200u) << "the reason never repeats a huge key or value";
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both complete settings
            // objects on a failure.
            EXPECT_TRUE(store.data() == before);
            EXPECT_EQ(read_file(file()), file_before);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(contains(log.lines()[0], " - WARNING - The setting "));
            EXPECT_LT(log.lines()[0].size(), 400u);
        } else {
            EXPECT_TRUE(changed);
            EXPECT_TRUE(refusal.empty()) << refusal;
            EXPECT_TRUE(store.get(c.key) == value);
            // Read back from disk, because a value that is right in memory alone would be lost at
            // the next start.
            EXPECT_TRUE(Json::parse(read_file(file()))[c.key] == value);
        }
    }
    // The prompt left at the end is the one of 2,000 accents. Each is written as a six-byte
    // escape, so it takes 12,000 bytes in the file, well inside this bound.
    EXPECT_LT(fs::file_size(file()), 64u * 1024);
}

// A bulk change is checked as a whole before it is applied. The two valid members come before the
// unknown one, so a store that applied members as it met them would already have changed hotkey
// and opacity.
TEST_F(SettingsHostileTest, OneRefusedMemberRefusesTheWholeBulkChange) {
    ConfigManager store(base.path());
    const std::string file_before = read_file(file());
    std::string refusal;

    EXPECT_FALSE(store.set_bulk({{"hotkey", "f9"}, {"opacity", 0.5}, {"nope", 1}}, &refusal));

    EXPECT_TRUE(contains(refusal, "unknown setting \"nope\"")) << refusal;
    EXPECT_EQ(store.get("hotkey"), "f8");
    EXPECT_EQ(store.get("opacity"), 1.0);
    EXPECT_EQ(read_file(file()), file_before);
    // The same two members are accepted once the unknown key is gone, so that key alone caused the
    // refusal.
    EXPECT_TRUE(store.set_bulk({{"hotkey", "f9"}, {"opacity", 0.5}}, &refusal));
    EXPECT_EQ(store.get("hotkey"), "f9");
}

// Loading judges each member by itself, unlike set_bulk: a refused value gives way to its default
// while its neighbours are kept. The type plays no part, so the list [[1]] stays as the value of a
// number setting because it nests only 2 levels deep.
TEST_F(SettingsHostileTest, AFileWithHostileValuesLoadsTheRestAndIgnoresThoseValues) {
    write_file(file(), "{\"hotkey\": " + nested_text(100000) + ", \"language\": \"de\", " +
                           "\"initial_prompt\": \"" + std::string(5000, 'p') + "\", " +
                           "\"typing_speed\": " + nested_text(9) + ", " + "\"experimental\": " +
                           nested_text(50000) + ", " + "\"silence_threshold\": [[1]]}");

    ConfigManager store(base.path());

    EXPECT_EQ(store.get("hotkey"), "f8");
    EXPECT_EQ(store.get("language"), "de");
    EXPECT_EQ(store.get("initial_prompt"), default_settings()["initial_prompt"]);
    EXPECT_EQ(store.get("typing_speed"), 100);
    EXPECT_TRUE(store.get("silence_threshold") == Json::parse("[[1]]")) << "within the bounds";
    EXPECT_TRUE(store.get("experimental").is_null());
    EXPECT_EQ(log.count("Ignoring the value of hotkey in settings.json: nested more than 8 "
                        "levels deep"),
              1);
    EXPECT_EQ(log.count("Ignoring the value of typing_speed in settings.json: nested more than 8 "
                        "levels deep"),
              1);
    EXPECT_EQ(log.count("Ignoring the value of initial_prompt in settings.json: a text longer "
                        "than 2000 characters"),
              1);
    EXPECT_EQ(log.count("Settings loaded from " + file().string()), 1);

    store.set("opacity", 0.5);  // the next save writes only what was kept
    // The file held more than 300,000 bytes before this save, nearly all of them brackets, so a
    // small size shows that the refused values were not written back.
    EXPECT_LT(fs::file_size(file()), 8u * 1024);
    ConfigManager restarted(base.path());
    EXPECT_EQ(restarted.get("language"), "de");
}

// Depth is counted from the member's own value, so the object around it does not count and b with
// 8 levels is kept. One part that is too deep takes its whole top-level member with it: c is
// dropped together with its harmless y.
TEST_F(SettingsHostileTest, ParsingDropsOnlyTheMembersThatNestTooDeep) {
    std::vector<std::string> too_deep;
    const Json parsed =
        parse_settings("{\"a\": " + nested_text(9) + ", \"b\": " + nested_text(8) +
                           ", \"c\": {\"x\": " + nested_text(20) + ", \"y\": 2}, \"d\": 4}",
                       &too_deep);
    EXPECT_EQ(too_deep, (std::vector<std::string>{"a", "c"}));
    std::vector<std::string> kept;
    for (const auto& [key, value] : parsed.items()) {
        kept.push_back(key);
        // A discarded value is the JSON library's marker for something rejected during parsing; it
        // must not remain among the kept members.
        EXPECT_FALSE(value.is_discarded()) << key;
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(parsed["b"] == nested(8));
}

#ifndef _WIN32

// Builds a store in `base` on another thread; fails the test (and ends the process, since the
// thread cannot be stopped) when that takes more than a few seconds.
void construct_without_hanging(const fs::path& base) {
    auto built = std::async(std::launch::async, [base] { ConfigManager store(base); });
    if (built.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "creating the store hangs";
        // A future from std::async waits for its thread when it is destroyed, so returning from
        // here would hang as well. _Exit ends the process without running destructors.
        std::_Exit(1);
    }
    // Rethrows in the test's thread an exception that the store's constructor may have thrown in
    // the other one.
    built.get();
}

// make receives the path of settings.json and puts the special file there. It returns void, which
// the ASSERT_ macro used in the FIFO case requires.
struct SpecialFileCase {
    const char* name;
    std::function<void(const fs::path& file)> make;
    const char* reason;
};

// A plain open of a FIFO for reading waits for a writer, and /dev/zero has no end. The store must
// recognise both before reading, which is why it is created under a time limit.
TEST_F(SettingsHostileTest, SpecialFilesAsSettingsJsonAreRefusedWithoutBlocking) {
    const std::vector<SpecialFileCase> cases = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "not a regular file"},
        {"a file larger than a megabyte",
         [](const fs::path& f) {
             // Well-formed JSON with a known key, so only its size can be the reason: the text
             // alone is 2,097,152 bytes, twice the limit.
             write_file(f, "{\"hotkey\": \"" + std::string(2 << 20, 'x') + "\"}");
         },
         "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, since every case needs the name settings.json to be free.
        test::TempFolder folder;
        const fs::path settings = folder.path() / "settings.json";
        c.make(settings);
        log.clear();

        construct_without_hanging(folder.path());

        EXPECT_EQ(log.count("Failed to load settings: cannot read " + settings.string() + ": " +
                            c.reason),
                  1)
            << (log.messages().empty() ? "" : log.messages().front());
    }
}

// Loading from the FIFO fails, but the store still works with defaults, and its first save puts a
// regular file in the FIFO's place. The file's mode is 0600 and owes nothing to the wider mode
// requested for the FIFO.
TEST_F(SettingsHostileTest, AFifoOrDeviceLinkIsReplacedByOurOwnFileAtTheFirstSave) {
    ::mkfifo(file().c_str(), 0666);
    {
        ConfigManager store(base.path());
        EXPECT_TRUE(store.set("hotkey", "f9"));
    }
    struct stat info {};
    ASSERT_EQ(::lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second store reads the folder again, which proves that the value came to rest in the new
    // file.
    EXPECT_EQ(ConfigManager(base.path()).get("hotkey"), "f9");
}

// A link to a regular file is followed for reading but not for writing. The save replaces the link
// itself with a regular file, so f6 ends up in the store's folder while the target still says f7.
// The target gets mode 0666 so that a mode copied from it would be noticed.
TEST_F(SettingsHostileTest, ALinkTheUserMadeToARegularFileIsReadAndTheSaveIsOurs) {
    test::TempFolder elsewhere;
    const fs::path target = elsewhere.path() / "my-settings.json";
    write_file(target, R"({"hotkey": "f7"})");
    ::chmod(target.c_str(), 0666);
    fs::create_symlink(target, file());

    ConfigManager store(base.path());
    EXPECT_EQ(store.get("hotkey"), "f7");
    store.set("hotkey", "f6");

    struct stat info {};
    // lstat describes the name itself. stat would follow a link that was still there and report
    // the regular file behind it, and the check would pass wrongly.
    ASSERT_EQ(::lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the file is written in our folder";
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "never the mode of the link's target";
    EXPECT_EQ(read_file(target), R"({"hotkey": "f7"})") << "the target is not written through";
}

// Sets the umask for the life of the object.
class Umask {
  public:
    // umask() sets the new mask and returns the previous one in the same call. The mask belongs to
    // the whole process, so it has to be put back before other tests create files.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    // A copy would restore the mask a second time, possibly after someone else had changed it.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

// Keeps the set-id and sticky bits along with the permissions, so a stray one breaks the
// comparison. When lstat fails the result is 07777, which no test here expects, so a missing file
// fails instead of passing unnoticed.
mode_t mode_of(const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Under mask 0 nothing is taken away from a requested mode, so 0700 and 0600 come out only if the
// store asks for them or sets them itself. The other masks show that the result stays the same
// when the system does remove bits.
TEST_F(SettingsHostileTest, TheDataFolderIs0700AndSettingsJson0600WhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        Umask umask(mask);
        test::TempFolder parent;
        const fs::path missing = parent.path() / "data";
        { ConfigManager store(missing); }  // a new folder and a new file
        EXPECT_EQ(mode_of(missing), 0700u);
        EXPECT_EQ(mode_of(missing / "settings.json"), 0600u);

        const fs::path existing = parent.path() / "old";
        // The modes of this folder and its file are set with chmod afterwards, because modes given
        // at creation pass through the umask and would differ from round to round.
        fs::create_directory(existing);
        ::chmod(existing.c_str(), 0755);
        write_file(existing / "settings.json", R"({"hotkey": "f9"})");
        ::chmod((existing / "settings.json").c_str(), 0644);
        {
            ConfigManager store(existing);  // a file of an earlier version
            // Looked at before any save: opening the store is enough to narrow the folder from
            // 0755 to 0700 and the file from 0644 to 0600. The check after the block covers the
            // file written by the save.
            EXPECT_EQ(mode_of(existing), 0700u);
            EXPECT_EQ(mode_of(existing / "settings.json"), 0600u);
            store.set("hotkey", "f10");
        }
        EXPECT_EQ(mode_of(existing / "settings.json"), 0600u);
    }
}

// old makes the test set the file's time back by an hour; removed is what the store is expected to
// do with it.
struct LeftoverCase {
    const char* name;
    std::string file_name;
    bool old;
    bool removed;
};

TEST_F(SettingsHostileTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtLoad) {
    // A file goes when both its name and its age fit. The name is ".settings.json." followed by
    // exactly six letters or digits, or by two numbers and ".tmp"; five or seven characters do not
    // match. Zz98Yy has a fitting name but is new, so it could belong to a save under way and
    // stays.
    const std::vector<LeftoverCase> cases = {
        {"ours, from before this process", ".settings.json.Ab12Cd", true, true},
        {"ours, made since this process started", ".settings.json.Zz98Yy", false, false},
        {"ours on Windows, from before", ".settings.json.4242.7.tmp", true, true},
        {"one letter short", ".settings.json.Ab12C", true, false},
        {"one letter too many", ".settings.json.Ab12Cde", true, false},
        {"another file's", ".history.db.Ab12Cd", true, false},
        {"a backup of the user's", "settings.json.bak", true, false},
    };
    for (const auto& c : cases) {
        write_file(base.path() / c.file_name, "{}");
        if (c.old) {
            fs::last_write_time(base.path() / c.file_name,
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    // A folder and a link of our pattern are never removed; nor is what the link points to.
    fs::create_directory(base.path() / ".settings.json.Dir123");
    test::TempFolder elsewhere;
    write_file(elsewhere.path() / "keep", "mine");
    fs::create_symlink(elsewhere.path() / "keep", base.path() / ".settings.json.Lnk123");

    ConfigManager store(base.path());

    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(base.path() / c.file_name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(base.path() / ".settings.json.Dir123"));
    EXPECT_TRUE(fs::is_symlink(base.path() / ".settings.json.Lnk123"));
    EXPECT_EQ(read_file(elsewhere.path() / "keep"), "mine");
    EXPECT_EQ(log.count("Removed .settings.json.Ab12Cd, left by an interrupted save."), 1);
}

#endif

}  // namespace
}  // namespace parlomi
