/*
 * Keeps transcripts in one SQLite table through Qt's SQL module and reads, searches and deletes
 * them there. open() drives the start: try_open() checks the file before it creates the table and
 * sorts a failure into locked or unusable, and an unusable file is moved aside before one more
 * attempt. The entry methods look the connection up by name and do nothing unless the state is
 * Open. Their queries are local, so none is left when close() drops the connection. A failed query
 * shows in the return value, not as an exception.
 */
#include "history_store.h"

#include "owner_only_access.h"

#include "logging.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi {
namespace {

// SQLite's primary result codes that say the file is busy rather than broken.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;

// AUTOINCREMENT keeps SQLite from reusing the id of a deleted row, so an id a caller still holds
// cannot come to mean a newer entry. IF NOT EXISTS leaves an existing table as it is: changing the
// columns here does not change files already written, and kColumns, read_entry() and the INSERT in
// add() must match.
const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS entries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " created_ms INTEGER NOT NULL,"
    " duration REAL NOT NULL,"
    " text TEXT NOT NULL,"
    " model TEXT NOT NULL,"
    " language TEXT NOT NULL,"
    " task TEXT NOT NULL,"
    " corrected INTEGER NOT NULL,"
    " recording TEXT NOT NULL DEFAULT '')";
// Serves the sort in list() and the range test in prune().
const char* const kCreateIndex =
    "CREATE INDEX IF NOT EXISTS entries_created ON entries (created_ms)";
// The order fixes the column numbers in read_entry(); list() also relies on the text being column
// 3.
const char* const kColumns =
    "SELECT id, created_ms, duration, text, model, language, task, corrected, recording "
    "FROM entries";

std::string next_connection_name() {
    // Qt keeps connections in one process-wide list, and adding a name again replaces the earlier
    // connection, so each store gets its own: parlomi-history-1, then parlomi-history-2.
    static std::atomic<int> counter{0};
    return "parlomi-history-" + std::to_string(++counter);
}

bool is_busy(const QSqlError& error) {
    bool ok = false;
    // Extended SQLite codes hold the primary code in the low byte: 261 & 0xff is 5, which counts
    // as busy. A native code that is not a number leaves ok false and counts as not busy.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == kSqliteBusy || code == kSqliteLocked);
}

std::string describe(const QSqlError& error) {
    QString text = error.databaseText();
    if (text.isEmpty()) {
        text = error.text();
    }
    return text.toStdString();
}

HistoryEntry read_entry(const QSqlQuery& query) {
    HistoryEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.created_ms = query.value(1).toLongLong();
    entry.duration_seconds = query.value(2).toDouble();
    entry.text = query.value(3).toString().toStdString();
    entry.model = query.value(4).toString().toStdString();
    entry.language = query.value(5).toString().toStdString();
    entry.task = query.value(6).toString().toStdString();
    entry.corrected = query.value(7).toInt() != 0;
    entry.recording = query.value(8).toString().toStdString();
    return entry;
}

QString text_of(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

HistoryStore::HistoryStore(std::filesystem::path file)
    : file_(std::move(file)), connection_(next_connection_name()) {}

HistoryStore::~HistoryStore() {
    close();
}

void HistoryStore::close() {
    const QString name = QString::fromStdString(connection_);
    if (QSqlDatabase::contains(name)) {
        {
            // The inner block ends the handle before removeDatabase(), which warns and breaks
            // remaining queries if a handle is still alive. The false keeps database() from
            // opening the connection.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Unavailable survives a close(), so state() still tells that the last open() failed.
    if (state_ == State::Open) {
        state_ = State::Closed;
    }
}

void HistoryStore::keep_files_private() const {
    // Transcripts are the user's alone. A new file is made with mode 0600 before SQLite opens
    // it (an empty file is an empty database), and SQLite gives its journal (-wal) and shared
    // memory (-shm) files the database file's mode. Files of an earlier version are narrowed.
#ifndef _WIN32
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kOwnerOnlyFileMode);
    // O_EXCL makes the call fail when the file exists, so a negative fd is the usual case for an
    // existing history.
    if (fd >= 0) {
        ::fchmod(fd, kOwnerOnlyFileMode);  // the umask cannot widen it, but may narrow it
        ::close(fd);
    }
#endif
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        make_file_owner_only(file_.string() + suffix);
    }
}

bool HistoryStore::open() {
    close();
    set_aside_.clear();
    std::string reason;
    Failure failure = try_open(reason);
    // A locked file may be sound and in use, so it is not moved. The connection is closed before
    // the move because Windows can refuse to rename an open file, and because try_open() adds the
    // same connection name again.
    if (failure == Failure::Unusable) {
        close();
        move_aside(reason);
        failure = try_open(reason);
    }
    if (failure != Failure::None) {
        close();
        state_ = State::Unavailable;
        if (failure == Failure::Locked) {
            log_error(
                "The history file {} is in use by another program ({}); transcripts are not kept "
                "until Parlomi starts again.",
                file_.string(), reason);
        } else {
            log_error("The history file {} cannot be used ({}); transcripts are not kept.",
                      file_.string(), reason);
        }
        return false;
    }
    state_ = State::Open;
    return true;
}

// A step that fails puts its cause in `reason` and returns the kind of failure; the connection
// stays registered until open() calls close().
HistoryStore::Failure HistoryStore::try_open(std::string& reason) {
    std::error_code ec;
    // The error is not read here: without the folder, db.open() below fails and supplies the
    // reason.
    std::filesystem::create_directories(file_.parent_path(), ec);
    keep_files_private();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                QString::fromStdString(connection_));
    if (!db.isValid()) {
        reason = "the SQLite driver of Qt is missing";
        return Failure::Unusable;
    }
    db.setDatabaseName(QString::fromStdString(file_.string()));
    // Must be set before open() to take effect. SQLite then waits up to 1000 ms for another
    // connection's lock before it reports busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        reason = describe(db.lastError());
        return is_busy(db.lastError()) ? Failure::Locked : Failure::Unusable;
    }

    QSqlQuery query(db);
    const auto failed = [&](const char* what) {
        reason = std::string(what) + ": " + describe(query.lastError());
        return is_busy(query.lastError()) ? Failure::Locked : Failure::Unusable;
    };

    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        return failed("check");
    }
    // A sound database answers with the single row "ok"; otherwise the rows describe the damage,
    // and the first becomes the reason.
    if (query.value(0).toString() != QLatin1String("ok")) {
        reason = "damaged: " + query.value(0).toString().toStdString();
        return Failure::Unusable;
    }
    // Ends the statement and its read lock; the journal mode cannot change while a statement is
    // still reading.
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        return failed("version");
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT LIKE 'sqlite_%'"))) {
        return failed("tables");
    }
    bool has_entries = false;
    bool has_others = false;
    while (query.next()) {
        (query.value(0).toString() == QLatin1String("entries") ? has_entries : has_others) = true;
    }
    query.finish();
    if (version != 0 && version != kSchemaVersion) {
        reason = "written by another version of Parlomi (format " + std::to_string(version) + ")";
        return Failure::Unusable;
    }
    // Version 0 without tables is a new file and gets the schema below. Version 0 with a table
    // belongs to something else, and version 1 without entries lacks its table. The test comes
    // before the set-up, so a foreign file is not given this schema.
    if ((version == 0 && (has_entries || has_others)) || (version != 0 && !has_entries)) {
        reason = "not a history file";
        return Failure::Unusable;
    }

    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()) {
        return failed("write-ahead log");
    }
    // When SQLite cannot switch, it may answer with the mode still in force and no error, so the
    // answer is compared. Locked leaves the file in place, as its content passed the checks above.
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        reason = "the write-ahead log cannot be used (" + query.value(0).toString().toStdString() +
                 ")";
        return Failure::Locked;
    }
    query.finish();
    // With a write-ahead log, NORMAL syncs at checkpoints and not at each commit: a power cut may
    // lose the latest entries but does not corrupt the file.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")) ||
        !query.exec(QString::fromLatin1(kCreateTable)) ||
        !query.exec(QString::fromLatin1(kCreateIndex)) ||
        !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion))) {
        return failed("set-up");
    }
    return Failure::None;
}

void HistoryStore::move_aside(const std::string& reason) {
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::filesystem::path aside = file_;
    aside += ".unusable-" + stamp;
    // Two moves within one second share a stamp, so a taken name gets -2, then -3 and so on.
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = file_;
        aside += ".unusable-" + stamp + "-" + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
        log_error("The history file {} cannot be used ({}) and could not be moved aside: {}",
                  file_.string(), reason, ec.message());
        // set_aside_ stays empty, and open() tries the same file once more.
        return;
    }
    // The log files belong to the file that went; a new history starts without them.
    for (const char* suffix : {"-wal", "-shm"}) {
        // SQLite finds these files by the database's name plus the suffix, so they take the moved
        // file's new name. Either may be absent, which is why ec is not read afterwards.
        std::filesystem::path companion = file_;
        companion += suffix;
        std::filesystem::path companion_aside = aside;
        companion_aside += suffix;
        std::filesystem::rename(companion, companion_aside, ec);
    }
    set_aside_ = aside;
    log_error("The history file {} cannot be used ({}); it was moved to {} and a new history is "
              "started.",
              file_.string(), reason, aside.string());
}

std::optional<std::int64_t> HistoryStore::add(const HistoryEntry& entry) {
    if (!available()) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    query.prepare(QStringLiteral(
        "INSERT INTO entries (created_ms, duration, text, model, language, task, corrected, "
        "recording) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values bind by position and must follow the column order of the INSERT. The explicit
    // qlonglong is needed where std::int64_t is long, for which QVariant has no constructor of its
    // own.
    query.addBindValue(QVariant::fromValue<qlonglong>(entry.created_ms));
    query.addBindValue(entry.duration_seconds);
    query.addBindValue(text_of(entry.text));
    query.addBindValue(text_of(entry.model));
    query.addBindValue(text_of(entry.language));
    query.addBindValue(text_of(entry.task));
    query.addBindValue(entry.corrected ? 1 : 0);
    query.addBindValue(text_of(entry.recording));
    if (!query.exec()) {
        log_warning("Could not add to the history: {}", describe(query.lastError()));
        return std::nullopt;
    }
    return query.lastInsertId().toLongLong();
}

std::vector<HistoryEntry> HistoryStore::list(const std::string& search, int limit) const {
    std::vector<HistoryEntry> entries;
    if (!available() || limit <= 0) {
        return entries;
    }
    // A search of white space alone trims to nothing and so matches every entry.
    const QString needle = QString::fromStdString(search).trimmed();
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    // Rows are read once in order, so Qt need not cache those already passed.
    query.setForwardOnly(true);
    if (!query.exec(QString::fromLatin1(kColumns) +
                    QStringLiteral(" ORDER BY created_ms DESC, id DESC"))) {
        log_warning("Could not read the history: {}", describe(query.lastError()));
        return entries;
    }
    // The filter runs here because SQL's LIKE by default ignores case only for ASCII letters,
    // while Qt also matches É with é. The limit therefore counts matches: with limit 2, reading
    // goes on past other rows until two are found or the rows end.
    while (query.next() && static_cast<int>(entries.size()) < limit) {
        if (!needle.isEmpty() &&
            !query.value(3).toString().contains(needle, Qt::CaseInsensitive)) {
            continue;
        }
        entries.push_back(read_entry(query));
    }
    return entries;
}

std::optional<HistoryEntry> HistoryStore::find(std::int64_t id) const {
    if (!available()) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    query.prepare(QString::fromLatin1(kColumns) + QStringLiteral(" WHERE id = ?"));
    query.addBindValue(QVariant::fromValue<qlonglong>(id));
    // An unknown id and a failed query look the same to the caller, and neither is logged.
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return read_entry(query);
}

bool HistoryStore::remove(std::int64_t id) {
    if (!available()) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    query.prepare(QStringLiteral("DELETE FROM entries WHERE id = ?"));
    query.addBindValue(QVariant::fromValue<qlonglong>(id));
    if (!query.exec()) {
        log_warning("Could not delete from the history: {}", describe(query.lastError()));
        return false;
    }
    // Deleting an id that is not there is no SQL error but touches no row, so it gives false.
    return query.numRowsAffected() > 0;
}

// Ids do not start again at 1 afterwards, since SQLite remembers the highest one used. A result of
// 0 can also mean a failed or unavailable history.
int HistoryStore::clear() {
    if (!available()) {
        return 0;
    }
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    if (!query.exec(QStringLiteral("DELETE FROM entries"))) {
        log_warning("Could not clear the history: {}", describe(query.lastError()));
        return 0;
    }
    return query.numRowsAffected();
}

int HistoryStore::prune(int days, std::chrono::system_clock::time_point now) {
    if (!available() || days <= 0) {
        return 0;
    }
    // With days = 30 the cutoff lies 720 hours, or 2,592,000,000 ms, before now. The strict <
    // below keeps an entry stamped exactly at the cutoff.
    const auto cutoff = now - std::chrono::hours(24) * days;
    const qlonglong cutoff_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(cutoff.time_since_epoch()).count();
    QSqlQuery query(QSqlDatabase::database(QString::fromStdString(connection_), false));
    query.prepare(QStringLiteral("DELETE FROM entries WHERE created_ms < ?"));
    query.addBindValue(cutoff_ms);
    if (!query.exec()) {
        log_warning("Could not remove old history entries: {}", describe(query.lastError()));
        return 0;
    }
    return query.numRowsAffected();
}

}  // namespace parlomi
