#pragma once
// The transcript history: each delivered dictation with its time, length, model, language and
// task, and whether the language model changed it, in one SQLite file (write-ahead logged, so
// that a process killed in the middle of a write leaves every committed entry intact).
//
// A file that cannot be used is never allowed to stop dictation. A damaged file or one written
// by another version is moved aside (renamed with the time of the move) and a new history is
// started; a file that another process holds locked is left alone and nothing is kept until the
// next start. Either way one log line says what happened.
//
// Not thread-safe: one thread (the UI thread) opens and uses a store.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t created_ms = 0;  // milliseconds since the epoch (UTC)
    double duration_seconds = 0.0;
    std::string text;
    std::string model;
    std::string language;
    std::string task;
    bool corrected = false;   // the language model changed the transcript
    std::string recording;    // the kept recording's file, empty when none
};

class HistoryStore {
  public:
    enum class State {
        Closed,     // not opened yet, or closed
        Open,       // in use
        Unavailable // could not be opened; nothing is kept
    };

    static constexpr int kSchemaVersion = 1;
    static constexpr const char* kFileName = "history.db";

    explicit HistoryStore(std::filesystem::path file);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens (or creates) the file, moving a damaged or foreign one aside first. Returns whether
    // the history is usable.
    bool open();
    void close();

    State state() const { return state_; }
    bool available() const { return state_ == State::Open; }
    const std::filesystem::path& file() const { return file_; }
    // Where the last unusable file was moved; empty when none was.
    const std::filesystem::path& set_aside() const { return set_aside_; }

    // Stores the entry (its id is ignored); returns the new id, or nothing when the history is
    // not available or the write failed (logged).
    std::optional<std::int64_t> add(const HistoryEntry& entry);
    // Entries whose text contains `search` (ignoring case; all when
    // empty), newest first, at most `limit`.
    std::vector<HistoryEntry> list(const std::string& search = {}, int limit = 500) const;
    std::optional<HistoryEntry> find(std::int64_t id) const;
    bool remove(std::int64_t id);
    // Removes every entry; returns how many there were.
    int clear();
    // Removes entries older than `days` days before `now`; `days` <= 0 keeps everything.
    // Returns how many went.
    int prune(int days, std::chrono::system_clock::time_point now =
                            std::chrono::system_clock::now());

  private:
    enum class Failure { None, Locked, Unusable };
    Failure try_open(std::string& reason);
    void keep_files_private() const;
    void move_aside(const std::string& reason);

    const std::filesystem::path file_;
    const std::string connection_;
    State state_ = State::Closed;
    std::filesystem::path set_aside_;
};

}  // namespace parlomi
