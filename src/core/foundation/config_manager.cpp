#include "config_manager.h"

#include "atomic_file.h"
#include "data_paths.h"
#include "logging.h"
#include "owner_only_access.h"
#include "path_text.h"
#include "setting_limits.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi {

namespace {

// When this process started, as the file clock tells it: a temporary file of a save that is
// older than that was left by a process that ended during its save.
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

[[noreturn]] void throw_unreadable(const std::filesystem::path& file, const std::string& why) {
    throw std::runtime_error("cannot read " + path_to_utf8(file) + ": " + why);
}

#ifndef _WIN32
// Reads the settings file without ever blocking or reading without end: it is opened without
// waiting (a FIFO with no writer would block a plain open), must then be a regular file (a link
// the user made to one is followed; a FIFO, a device or a folder is refused) and may hold at
// most kMaxSettingsFileBytes.
std::string read_settings_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw_unreadable(file, std::generic_category().message(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw_unreadable(file, std::generic_category().message(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw_unreadable(file, "not a regular file");
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
        throw_unreadable(file, "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_unreadable(file, std::generic_category().message(errno));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxSettingsFileBytes) {  // it grew while we read
            throw_unreadable(file,
                             "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
        }
    }
    return text;
}
#else
std::string read_settings_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw_unreadable(file, "not a regular file");
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxSettingsFileBytes) {
        throw_unreadable(
            file,
            ec ? ec.message() : "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw_unreadable(file, "cannot open");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        throw_unreadable(file, "read error");
    }
    return text;
}
#endif

// Whether `name` is a temporary file of our own saves of `target_name`: "." + name + "." and
// six letters or digits (mkstemp's pattern), or on Windows + process id + "." + number + ".tmp".
bool is_save_leftover(const std::string& name, const std::string& target_name) {
    std::string escaped;
    for (const char c : target_name) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    static const std::string tail = "\\.([A-Za-z0-9]{6}|[0-9]+\\.[0-9]+\\.tmp)";
    const std::regex pattern("\\." + escaped + tail);
    return std::regex_match(name, pattern);
}

}  // namespace

ConfigManager& ConfigManager::instance() {
    static ConfigManager store(get_base_path());
    return store;
}

ConfigManager::ConfigManager(std::filesystem::path base_path)
    : base_path_(std::move(base_path)),
      config_file_(base_path_ / "settings.json"),
      data_(std::make_shared<const Json>(default_settings())) {
    // The folder holds transcripts (history, recordings, the log): only we may look inside.
    try {
        make_folder_owner_only(base_path_);
    } catch (const std::exception& e) {
        log_error("Cannot create the data folder {}: {}", path_to_utf8(base_path_), e.what());
    }
    make_file_owner_only(config_file_);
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

namespace {

// Logs a refused change and hands its reason to the caller who asked for it.
void refuse(const std::string& key, const std::string& reason, std::string* refusal) {
    log_warning("The setting {} was not changed: {}", shortened_for_display(key), reason);
    if (refusal != nullptr) {
        *refusal = reason;
    }
}

}  // namespace

bool ConfigManager::set(const std::string& key, const Json& value, std::string* refusal) {
    // Checked before the value is compared or copied, neither of which is safe for any value.
    if (auto reason = setting_refusal(key, value)) {
        refuse(key, *reason, refusal);
        return false;
    }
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

bool ConfigManager::set_bulk(const Json& updates, std::string* refusal) {
    if (!updates.is_object()) {
        refuse("(several)", "the changes are not an object of keys and values", refusal);
        return false;
    }
    // All or nothing: one refused member leaves every setting as it was.
    for (const auto& [key, value] : updates.items()) {
        if (auto reason = setting_refusal(key, value)) {
            refuse(key, *reason, refusal);
            return false;
        }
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
            return false;
        }
        snapshot = publish_locked(std::move(next));
    }
    write_snapshot(snapshot);
    notify(changed);
    return true;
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

void ConfigManager::remove_save_leftovers() const {
    // A save that was killed between creating its temporary file and moving it over the
    // settings file leaves the temporary file behind. Only files of our own pattern, made before
    // this process started (so no save of this process, and none started since), are removed.
    std::error_code ec;
    const std::string target = config_file_.filename().string();
    for (auto it = std::filesystem::directory_iterator(base_path_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        if (!is_save_leftover(name, target) || !it->is_regular_file(entry_ec) ||
            it->is_symlink(entry_ec)) {
            continue;
        }
        const auto written = std::filesystem::last_write_time(it->path(), entry_ec);
        if (entry_ec || written >= kProcessStart) {
            continue;
        }
        if (std::filesystem::remove(it->path(), entry_ec)) {
            log_info("Removed {}, left by an interrupted save.", name);
        }
    }
}

void ConfigManager::load() {
    remove_save_leftovers();
    std::error_code ec;
    if (!std::filesystem::exists(config_file_, ec)) {
        log_info("No settings file found. Using defaults.");
        save();
        return;
    }
    try {
        std::vector<std::string> too_deep;
        const Json file = parse_settings(read_settings_file(config_file_), &too_deep);
        for (const std::string& key : too_deep) {
            if (is_known_setting(key)) {
                log_warning(
                    "Ignoring the value of {} in settings.json: nested more than {} "
                    "levels deep",
                    shortened_for_display(key), kMaxSettingNesting);
            }
        }
        std::lock_guard lock(update_mutex_);
        auto next = std::make_shared<Json>(*data_.load(std::memory_order_acquire));
        for (const auto& [key, value] : file.items()) {
            if (!is_known_setting(key)) {
                continue;  // keys outside the table are ignored
            }
            if (auto reason = setting_refusal(key, value)) {
                log_warning("Ignoring the value of {} in settings.json: {}", key, *reason);
                continue;
            }
            (*next)[key] = value;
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

Json ConfigManager::data() const {
    return *data_.load(std::memory_order_acquire);
}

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
