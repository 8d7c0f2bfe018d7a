// The transcript history file: what goes in comes out newest first and can be searched,
// deleted and pruned; a damaged, foreign or newer file is moved aside and a fresh history
// starts; a locked file is left alone; a writer killed mid-write leaves every committed entry.

#include "history_store.h"
#include "log_capture.h"
#include "temp_folder.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the bytes exactly as stored, which the header offsets and the before-and-after
// comparisons rely on. A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before a store
// opens the same file.
void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Time and text vary between tests; the other fields get fixed, distinctive values so that a
// column lost or swapped on the way through the file shows up. The id is left alone, and tests
// take ids from list().
HistoryEntry entry(std::int64_t created_ms, const std::string& text) {
    HistoryEntry e;
    e.created_ms = created_ms;
    e.duration_seconds = 2.5;
    e.text = text;
    e.model = "small";
    e.language = "de";
    e.task = "translate";
    e.corrected = true;
    e.recording = "/recordings/recording_20250101_120000.wav";
    return e;
}

std::vector<std::string> texts(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.text);
    }
    return out;
}

// Runs SQL on a file through a connection of its own (not the store's).
class RawConnection {
  public:
    // SQLite creates a missing file on open, which lets the tests build foreign databases from
    // nothing. The connection name is fixed, so two of these objects must not be alive at once.
    explicit RawConnection(const fs::path& file) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(QString::fromStdString(file.string()));
        EXPECT_TRUE(db.open());
    }
    ~RawConnection() {
        {
            // The handle lives in an inner scope because Qt expects no QSqlDatabase object to
            // refer to a connection when removeDatabase() runs. Passing false fetches the
            // connection without opening it again.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    void exec(const char* sql) {
        // The query is local, so its statement is finished on return and does not hold the
        // connection when the destructor closes it.
        QSqlQuery query(QSqlDatabase::database(name_, false));
        EXPECT_TRUE(query.exec(QString::fromLatin1(sql))) << sql;
    }

  private:
    QString name_ = QStringLiteral("raw-connection");
};

class HistoryStoreTest : public ::testing::Test {
  protected:
    fs::path file() const { return folder.path() / HistoryStore::kFileName; }

    test::TempFolder folder;
    test::LogCapture log;
};

// Entries are added with times 1000, 3000 and 2000, so newest first differs from both insertion
// order and its reverse; sorting by id would fail here.
TEST_F(HistoryStoreTest, EntriesComeBackNewestFirstAndCanBeSearchedDeletedAndCleared) {
    {
        // The inner scope destroys this store before the second one opens the file, so what the
        // second lists has come from disk.
        HistoryStore store(file());
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.add(entry(1000, "Buy milk and eggs")));
        ASSERT_TRUE(store.add(entry(3000, "Grüße an ÄNNE")));
        ASSERT_TRUE(store.add(entry(2000, "Call the bank about the MILK bill")));
    }
    // Everything is in the file: a new store sees it.
    HistoryStore store(file());
    ASSERT_TRUE(store.open());
    const auto all = store.list();
    EXPECT_EQ(texts(all), (std::vector<std::string>{"Grüße an ÄNNE",
                                                    "Call the bank about the MILK bill",
                                                    "Buy milk and eggs"}));
    // The list runs newest first, so its last element is the entry with time 1000.
    const HistoryEntry& first = all.back();
    EXPECT_EQ(first.created_ms, 1000);
    EXPECT_DOUBLE_EQ(first.duration_seconds, 2.5);
    EXPECT_EQ(first.model, "small");
    EXPECT_EQ(first.language, "de");
    EXPECT_EQ(first.task, "translate");
    EXPECT_TRUE(first.corrected);
    EXPECT_EQ(first.recording, "/recordings/recording_20250101_120000.wav");

    // The search trims its input and ignores case outside ASCII too: "  änne " has to find "ÄNNE",
    // which SQLite's built-in LIKE would not match. Hits keep the newest-first order, and an empty
    // search lists everything.
    const struct {
        const char* search;
        std::vector<std::string> found;
    } searches[] = {
        {"milk", {"Call the bank about the MILK bill", "Buy milk and eggs"}},
        {"  änne ", {"Grüße an ÄNNE"}},
        {"bread", {}},
        {"", {"Grüße an ÄNNE", "Call the bank about the MILK bill", "Buy milk and eggs"}},
    };
    for (const auto& s : searches) {
        EXPECT_EQ(texts(store.list(s.search)), s.found) << "search '" << s.search << "'";
    }
    EXPECT_EQ(store.list({}, 1).size(), 1u);

    // Removing the same id twice tells a deleted row from an absent one: the second call returns
    // false. One of three entries is gone by then, so clear() reports 2.
    EXPECT_TRUE(store.remove(all[1].id));
    EXPECT_FALSE(store.remove(all[1].id));
    EXPECT_FALSE(store.find(all[1].id));
    EXPECT_EQ(store.find(all[0].id)->text, "Grüße an ÄNNE");
    EXPECT_EQ(store.clear(), 2);
    EXPECT_TRUE(store.list().empty());
}

TEST_F(HistoryStoreTest, PruningDropsEntriesOlderThanTheKeptDays) {
    HistoryStore store(file());
    ASSERT_TRUE(store.open());
    // A fixed moment 1000 days after the epoch is handed to prune() in place of the real clock, so
    // the ages below are exact on every run.
    const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 1000));
    // Turns an age into a creation time: 31 days before day 1000 is day 969, or 83,721,600,000 ms.
    const auto ms = [&](std::chrono::hours age) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   (now - age).time_since_epoch())
            .count();
    };
    store.add(entry(ms(24h * 31), "a month ago"));
    store.add(entry(ms(24h * 29), "four weeks ago"));
    store.add(entry(ms(1h), "an hour ago"));

    EXPECT_EQ(store.prune(0, now), 0) << "0 keeps everything";
    // The 30-day limit falls between the entries aged 31 and 29 days, so one goes. The one-day
    // limit then takes the 29-day entry and leaves the one an hour old.
    EXPECT_EQ(store.prune(30, now), 1);
    EXPECT_EQ(texts(store.list()), (std::vector<std::string>{"an hour ago", "four weeks ago"}));
    EXPECT_EQ(store.prune(1, now), 1);
    EXPECT_EQ(texts(store.list()), (std::vector<std::string>{"an hour ago"}));
}

TEST_F(HistoryStoreTest, TheFileIsWriteAheadLogged) {
    HistoryStore store(file());
    ASSERT_TRUE(store.open());
    store.add(entry(1, "one"));
    // This is checked while the store is open, since SQLite normally deletes the -wal file when
    // the last connection closes.
    EXPECT_TRUE(fs::exists(fs::path(file().string() + "-wal")));
    EXPECT_EQ(read_bytes(file()).substr(18, 2), std::string("\x02\x02", 2))
        << "the header's read and write versions say WAL";
}

#ifndef _WIN32
// The history holds every transcript: the file and SQLite's -wal and -shm beside it are the
// user's alone, whatever the umask, also when an earlier version left the file open to others.
TEST_F(HistoryStoreTest, TheFilesAre0600WhateverTheUmask) {
    // The mask keeps the permission bits alone. If stat() fails the result is 07777, which cannot
    // equal 0600, so a missing file fails the check too.
    const auto mode_of = [](const fs::path& p) {
        struct stat info {};
        return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 0777) : 07777u;
    };
    // Under this umask a file created with default permissions would be readable by others, so
    // 0600 has to come from the store. The umask belongs to the whole process, hence the saved
    // value put back at the end.
    const mode_t saved = ::umask(022);
    {
        HistoryStore store(file());
        ASSERT_TRUE(store.open());
        store.add(entry(1, "one"));
        // The loop stays inside the store's scope because -wal and -shm normally vanish once it
        // closes.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(mode_of(file().string() + suffix), 0600u) << suffix;
        }
    }
    ::chmod(file().c_str(), 0644);  // as an earlier version wrote it
    {
        // The main file now exists with mode 0644, so this open has to tighten an existing file
        // and not just create a private one.
        HistoryStore store(file());
        ASSERT_TRUE(store.open());
        store.add(entry(2, "two"));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(mode_of(file().string() + suffix), 0600u) << suffix;
        }
    }
    ::umask(saved);
}
#endif

TEST_F(HistoryStoreTest, AnUnusableFileIsMovedAsideAndANewHistoryStarts) {
    // A real history with a few entries, cut in half: the page count no longer matches.
    std::string truncated;
    {
        // A separate folder keeps the raw material out of the one that the cases below wipe and
        // fill.
        test::TempFolder other;
        const fs::path path = other.path() / "h.db";
        {
            HistoryStore store(path);
            ASSERT_TRUE(store.open());
            // Forty texts of 500 characters come to 20,000 bytes, enough for the file to span
            // several pages and pass the size check before it is halved.
            for (int i = 0; i < 40; ++i) {
                store.add(entry(i, std::string(500, 'a' + i % 26)));
            }
        }
        {
            // Without this step recent entries might sit in the -wal file, and the copy of the
            // main file would be cut from incomplete data.
            RawConnection raw(path);
            raw.exec("PRAGMA journal_mode = DELETE");  // folds the log into the file
        }
        const std::string whole = read_bytes(path);
        ASSERT_GT(whole.size(), 8192u);
        truncated = whole.substr(0, whole.size() / 2);
    }

    // Each case pairs a way to make an unusable file with the words the log must give as the
    // reason. The raw connections are local to their lambdas, so they are closed before the store
    // opens the file.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"garbage", [&] { write_bytes(file(), std::string(4096, '\x5a')); }, "not a database"},
        {"half a file", [&] { write_bytes(file(), truncated); }, "malformed"},
        {"a newer format",
         [&] {
             RawConnection raw(file());
             raw.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY, text TEXT)");
             raw.exec("PRAGMA user_version = 7");
         },
         "another version of Parlomi (format 7)"},
        {"another program's database",
         [&] {
             RawConnection raw(file());
             raw.exec("CREATE TABLE contacts (name TEXT)");
         },
         "not a history file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty folder keeps a file set aside by the previous case from affecting
        // this one.
        fs::remove_all(folder.path());
        fs::create_directories(folder.path());
        c.make();
        // Taken after the file is made and before the store touches it, so the comparison below
        // proves that moving it aside changed no byte.
        const std::string before = read_bytes(file());
        log.clear();

        HistoryStore store(file());
        EXPECT_TRUE(store.open());
        EXPECT_TRUE(store.available());
        ASSERT_FALSE(store.set_aside().empty());
        EXPECT_EQ(read_bytes(store.set_aside()), before) << "the old file is kept as it was";
        EXPECT_EQ(store.set_aside().parent_path(), folder.path());
        EXPECT_TRUE(store.list().empty());
        EXPECT_TRUE(store.add(entry(5, "after the move")));
        EXPECT_EQ(texts(store.list()), std::vector<std::string>{"after the move"});

        const auto messages = log.messages();
        // The line is found by the path the file was moved to, so other log messages may come
        // before or after it. The fatal check that follows guards the dereferences after it.
        const auto line = std::find_if(messages.begin(), messages.end(), [&](const auto& m) {
            return m.find("moved to " + store.set_aside().string()) != std::string::npos;
        });
        ASSERT_NE(line, messages.end());
        EXPECT_NE(line->find("The history file " + file().string() + " cannot be used"),
                  std::string::npos)
            << *line;
        EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
    }
}

TEST_F(HistoryStoreTest, ALockedFileIsLeftAloneAndUsedAgainOnceFree) {
    {
        RawConnection raw(file());
        // Version, table and columns are ones the store accepts, so the lock is the sole reason
        // for the first open to fail. The same file must open normally further down.
        raw.exec("PRAGMA user_version = 1");
        raw.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, created_ms INTEGER "
                 "NOT NULL, duration REAL NOT NULL, text TEXT NOT NULL, model TEXT NOT NULL, "
                 "language TEXT NOT NULL, task TEXT NOT NULL, corrected INTEGER NOT NULL, "
                 "recording TEXT NOT NULL DEFAULT '')");
        raw.exec("INSERT INTO entries (created_ms, duration, text, model, language, task, "
                 "corrected) VALUES (1, 1.0, 'kept', 'small', 'en', 'transcribe', 0)");
        // This new file uses SQLite's default rollback journal, where an exclusive transaction
        // shuts out readers as well as writers.
        raw.exec("BEGIN EXCLUSIVE");

        HistoryStore store(file());
        EXPECT_FALSE(store.open());
        EXPECT_EQ(store.state(), HistoryStore::State::Unavailable);
        // An empty path means the file was not moved: being locked must not be treated like being
        // damaged, or a history in use would be replaced.
        EXPECT_TRUE(store.set_aside().empty());
        EXPECT_FALSE(store.add(entry(2, "lost")));
        EXPECT_TRUE(store.list().empty());
        // Exactly one line is expected, although add() and list() were also called on the
        // unavailable store.
        EXPECT_EQ(log.count("The history file " + file().string() +
                            " is in use by another program (check: database is locked); "
                            "transcripts are not kept until Parlomi starts again."),
                  1);
        raw.exec("COMMIT");
    }
    // A new store is used because the logged message promises no recovery before the next start;
    // the first store is already gone.
    HistoryStore store(file());
    ASSERT_TRUE(store.open());
    EXPECT_EQ(texts(store.list()), std::vector<std::string>{"kept"});
}

TEST_F(HistoryStoreTest, AWriterKilledMidWriteLeavesEveryCommittedEntry) {
    // The one-based position, in the whole history, of the first entry that the current round
    // writes. It carries over because all three rounds share one file.
    std::int64_t expected_next = 1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(QStringLiteral(PARLOMI_HISTORY_WRITER),
                     {QString::fromStdString(file().string())});
        ASSERT_TRUE(writer.waitForStarted(5000));
        long committed = 0;
        // Waits until the writer has reported 40 commits. The loop also ends when nothing arrives
        // for ten seconds or the writer exits, and the check after it then fails.
        while (committed < 40 && writer.waitForReadyRead(10000)) {
            // Parsing whole lines alone keeps a number split between two reads from being taken
            // for a smaller one.
            while (writer.canReadLine()) {
                committed = writer.readLine().trimmed().toLong();
            }
        }
        ASSERT_GE(committed, 40);
        writer.kill();  // SIGKILL: no chance to finish the write under way
        // The process must be gone before the store opens the file, or its locks and last writes
        // could still interfere.
        ASSERT_TRUE(writer.waitForFinished(5000));

        HistoryStore store(file());
        ASSERT_TRUE(store.open());
        EXPECT_TRUE(store.set_aside().empty()) << "the file survived intact";
        // The limit is far above what the writers produce, so no entry is cut off; reversing then
        // gives the order of writing.
        auto entries = store.list({}, 1000000);
        std::reverse(entries.begin(), entries.end());
        // At least, not exactly: the writer may commit more entries between the last line read and
        // the kill. If round one left 57, expected_next is 58, and a second round that reported 40
        // needs 57 + 40 = 97 or more.
        ASSERT_GE(static_cast<long>(entries.size()), static_cast<long>(expected_next - 1 + committed));
        // Each round's writer numbers from 1 again; every entry is whole.
        std::int64_t n = 1;
        // The index starts at this round's first entry while n restarts at 1. Comparing the full
        // text, with its 3000 filler characters, would expose a half-written entry.
        for (std::size_t i = static_cast<std::size_t>(expected_next - 1); i < entries.size(); ++i, ++n) {
            ASSERT_EQ(entries[i].text, "entry " + std::to_string(n) + " " + std::string(3000, 'x'));
        }
        expected_next = static_cast<std::int64_t>(entries.size()) + 1;
    }
}

}  // namespace
}  // namespace parlomi
