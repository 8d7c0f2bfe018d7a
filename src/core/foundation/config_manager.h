#pragma once
// The process-wide settings store: one flat mapping of keys to JSON values, persisted as
// settings.json in the base folder. Readers call get() at the moment of use; there is no change
// notification. Every change that alters a value is written to the file at once.
//
// Thread safety: the mapping is an immutable snapshot behind an atomic pointer. Readers take the
// current snapshot and never block (neither on writers nor on the disk); writers build the next
// snapshot under one lock and publish it. A second lock serialises file writes, which work on
// the published snapshot. Snapshots are written in the order they were taken: one older than a
// snapshot already written is dropped, so the file always ends with the latest mapping.

#include "default_settings.h"
#include "settings_text.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlomi {

class ConfigManager {
public:
    // The single instance of the process, rooted at get_base_path(); created (and loaded) on
    // the first call, from any thread.
    static ConfigManager& instance();

    // A store rooted at `base_path`. Loads settings.json at once. Used by instance() and by
    // tests that need a store of their own.
    explicit ConfigManager(std::filesystem::path base_path);

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The stored value; the default when the key is absent; null when neither has it.
    Json get(std::string_view key) const;

    // Stores `value` and saves, unless the current value (null when absent) is equal to it.
    // Returns whether the value changed. Only known keys and bounded values are stored (see
    // setting_limits.h): a refused change changes nothing, is logged, and its reason goes to
    // `refusal` when given.
    bool set(const std::string& key, const Json& value, std::string* refusal = nullptr);

    // Stores each member of the object `updates` that differs; saves once if any did. Returns
    // whether any did. One refused member refuses the whole update, as set() refuses.
    bool set_bulk(const Json& updates, std::string* refusal = nullptr);

    // Merges settings.json into the mapping; writes the defaults when the file is missing.
    void load();

    // Writes the current mapping to settings.json. Failures are logged, never thrown.
    void save();

    // Called with each key whose value a set() or set_bulk() changed and its new value, after
    // the change is saved, on the thread that made the change. Observers must be quick (post
    // work to their own thread) and may not block on another thread that changes settings.
    using Observer = std::function<void(const std::string& key, const Json& value)>;
    int subscribe(Observer observer);
    // After it returns, the observer is not running and is never called again.
    void unsubscribe(int id);

    // A copy of the whole mapping.
    Json data() const;

    const std::filesystem::path& base_path() const { return base_path_; }
    const std::filesystem::path& config_file() const { return config_file_; }

private:
    using Mapping = std::shared_ptr<const Json>;
    struct Snapshot {
        Mapping data;
        std::uint64_t ticket = 0;
    };
    // Publishes `next` as the current mapping; call with update_mutex_ held.
    Snapshot publish_locked(Mapping next);
    void write_snapshot(const Snapshot& snapshot);
    void remove_save_leftovers() const;
    void notify(const std::vector<std::string>& keys);

    const std::filesystem::path base_path_;
    const std::filesystem::path config_file_;

    std::atomic<Mapping> data_;
    std::mutex update_mutex_;
    std::uint64_t next_ticket_ = 0;

    std::mutex file_mutex_;
    std::uint64_t last_written_ticket_ = 0;

    std::recursive_mutex observer_mutex_;
    std::vector<std::pair<int, Observer>> observers_;
    int last_observer_id_ = 0;
};

}  // namespace parlomi
