#include "config_manager.h"

#include "atomic_file.h"
#include "data_paths.h"
#include "logging.h"
#include "path_text.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace parlomi {

namespace {

std::string read_whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path_to_utf8(file));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path_to_utf8(file));
    }
    return std::move(text).str();
}

}  // namespace

std::string serialize_settings(const Json& data) {
    return data.dump(4, ' ', /*ensure_ascii=*/true, Json::error_handler_t::strict);
}

Json parse_settings(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    }
    Json parsed = Json::parse(text.begin(), text.end());
    if (!parsed.is_object()) {
        throw std::runtime_error("settings file does not hold a JSON object");
    }
    return parsed;
}

bool settings_values_equal(const Json& a, const Json& b) {
    // nlohmann compares integers and reals numerically, keeps booleans apart from numbers and
    // treats null as equal only to null.
    return a == b;
}

ConfigManager& ConfigManager::instance() {
    static ConfigManager store(get_base_path());
    return store;
}

ConfigManager::ConfigManager(std::filesystem::path base_path)
    : base_path_(std::move(base_path)),
      config_file_(base_path_ / "settings.json"),
      data_(std::make_shared<const Json>(default_settings())) {
    load();
}

Json ConfigManager::get(std::string_view key) const {
    const Mapping current = data_.load(std::memory_order_acquire);
    if (auto it = current->find(key); it != current->end()) {
        return *it;
    }
    const Json& defaults = default_settings();
    if (auto it = defaults.find(key); it != defaults.end()) {
        return *it;
    }
    return nullptr;
}

namespace {

// Stores `value` under `key` in `next` (copying `current` first) when it differs.
bool apply_change(const Json& current, std::shared_ptr<Json>& next, const std::string& key,
                  const Json& value) {
    auto it = current.find(key);
    const Json old = it == current.end() ? Json(nullptr) : *it;
    if (settings_values_equal(old, value)) {
        return false;
    }
    if (!next) {
        next = std::make_shared<Json>(current);
    }
    (*next)[key] = value;
    return true;
}

}  // namespace

bool ConfigManager::set(const std::string& key, const Json& value) {
    Snapshot snapshot;
    {
        std::lock_guard lock(update_mutex_);
        const Mapping current = data_.load(std::memory_order_acquire);
        std::shared_ptr<Json> next;
        if (!apply_change(*current, next, key, value)) {
            return false;
        }
        snapshot = publish_locked(std::move(next));
    }
    write_snapshot(snapshot);
    notify({key});
    return true;
}

void ConfigManager::set_bulk(const Json& updates) {
    if (!updates.is_object()) {
        return;
    }
    Snapshot snapshot;
    std::vector<std::string> changed;
    {
        std::lock_guard lock(update_mutex_);
        const Mapping current = data_.load(std::memory_order_acquire);
        std::shared_ptr<Json> next;
        for (const auto& [key, value] : updates.items()) {
            if (apply_change(next ? *next : *current, next, key, value)) {
                changed.push_back(key);
            }
        }
        if (!next) {
            return;
        }
        snapshot = publish_locked(std::move(next));
    }
    write_snapshot(snapshot);
    notify(changed);
}

int ConfigManager::subscribe(Observer observer) {
    std::lock_guard lock(observer_mutex_);
    const int id = ++last_observer_id_;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void ConfigManager::unsubscribe(int id) {
    std::lock_guard lock(observer_mutex_);
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ConfigManager::notify(const std::vector<std::string>& keys) {
    // Held while observers run, so that unsubscribe() returns only once no call into the
    // observer it removes is under way. Recursive: an observer may change settings itself.
    std::lock_guard lock(observer_mutex_);
    const auto observers = observers_;
    for (const std::string& key : keys) {
        const Json value = get(key);
        for (const auto& [id, observer] : observers) {
            try {
                observer(key, value);
            } catch (const std::exception& e) {
                log_error("A settings observer failed: {}", e.what());
            }
        }
    }
}

void ConfigManager::load() {
    std::error_code ec;
    if (!std::filesystem::exists(config_file_, ec)) {
        log_info("No settings file found. Using defaults.");
        save();
        return;
    }
    try {
        const Json file = parse_settings(read_whole_file(config_file_));
        const Json& defaults = default_settings();
        std::lock_guard lock(update_mutex_);
        auto next = std::make_shared<Json>(*data_.load(std::memory_order_acquire));
        for (const auto& [key, value] : file.items()) {
            if (defaults.contains(key)) {
                (*next)[key] = value;
            }
        }
        data_.store(std::move(next), std::memory_order_release);
    } catch (const std::exception& e) {
        log_error("Failed to load settings: {}", e.what());
        return;
    }
    log_info("Settings loaded from {}", path_to_utf8(config_file_));
}

void ConfigManager::save() {
    Snapshot snapshot;
    {
        std::lock_guard lock(update_mutex_);
        snapshot = Snapshot{data_.load(std::memory_order_acquire), ++next_ticket_};
    }
    write_snapshot(snapshot);
}

Json ConfigManager::data() const { return *data_.load(std::memory_order_acquire); }

ConfigManager::Snapshot ConfigManager::publish_locked(Mapping next) {
    data_.store(next, std::memory_order_release);
    return Snapshot{std::move(next), ++next_ticket_};
}

void ConfigManager::write_snapshot(const Snapshot& snapshot) {
    std::lock_guard lock(file_mutex_);
    if (snapshot.ticket < last_written_ticket_) {
        return;  // a newer copy is already on disk
    }
    last_written_ticket_ = snapshot.ticket;
    try {
        write_file_atomically(config_file_, serialize_settings(*snapshot.data));
    } catch (const std::exception& e) {
        log_error("Failed to save settings: {}", e.what());
        return;
    }
    log_info("Settings saved.");
}

}  // namespace parlomi
