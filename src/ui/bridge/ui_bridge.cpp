/*
 * Holds the state the screens bind to, and turns their calls into settings writes or request
 * signals. Setters store a value before they notify, so a receiver that reads the property back
 * gets the new one. Device lists come from a shared cache, which reports to the callbacks given in
 * the constructor; settings are reached through one accessor, so a store supplied in the services
 * replaces the global one for the methods here. After shut_down, statistics, published device
 * lists and calls to refreshAudioDevices are ignored.
 */
#include "ui_bridge.h"

#include "hotkey_label.h"
#include "llm_model_location.h"
#include "settings_schema.h"

#include "input_device_migration.h"
#include "json_variant.h"
#include "languages.h"
#include "levels.h"
#include "logging.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace parlomi {
namespace {

// Bounds the memory used and also the text that allLogs joins anew on each read.
constexpr std::size_t kLogLines = 1000;

// Stores `value` and notifies, unless it equals the stored value.
template <typename T, typename Notify>
void write_on_change(T& stored, const T& value, Notify&& notify) {
    // Since the value is stored before the signal goes out, a receiver that writes the same value
    // back stops here instead of looping. A NaN never equals itself, so it notifies each time.
    if (stored == value) {
        return;
    }
    stored = value;
    notify(stored);
}

}  // namespace

UIBridge::UIBridge(QObject* parent) : UIBridge(default_bridge_services(), parent) {}

// services_ is declared before audio_devices_ and so is filled first. The cache must be built from
// the member, because the parameter has been moved from by then.
UIBridge::UIBridge(BridgeServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      logs_(kLogLines),
      audio_devices_(
          std::make_shared<AudioDeviceCache>(services_.list_audio_devices, services_.microphones)) {
    // The callbacks capture this while the cache is shared and can outlive the bridge, which is
    // why shut_down detaches it.
    audio_devices_->listen({
        .target = this,
        .published = [this] { audio_devices_published(); },
        .changed = [this] { refreshAudioDevices(); },
    });
    // A stored scale that is not a number leaves the default of 1.0.
    if (const auto scale = read_number(settings().get("ui_scale"))) {
        // Written without uiScaleChanged, since nothing can be connected to a bridge that is still
        // being built.
        ui_scale_ = *scale;
    }
}

UIBridge::~UIBridge() {
    shut_down();
}

void UIBridge::shut_down() {
    // Calls already queued may still arrive; the methods that check this flag then return without
    // touching anything.
    destroyed_ = true;
    audio_devices_->detach();
}

// A null settings pointer in the services means the process-wide store. The reference is not const
// even though the method is, so callers can write through it.
ConfigManager& UIBridge::settings() const {
    return services_.settings != nullptr ? *services_.settings : ConfigManager::instance();
}

void UIBridge::setStatusText(const QString& value) {
    write_on_change(status_text_, value, [this](const QString& v) { emit statusTextChanged(v); });
}

void UIBridge::setAmplitude(double value) {
    write_on_change(amplitude_, value, [this](double v) { emit amplitudeChanged(v); });
}

void UIBridge::setIsRecording(bool value) {
    write_on_change(is_recording_, value, [this](bool v) { emit isRecordingChanged(v); });
}

void UIBridge::setIsProcessing(bool value) {
    write_on_change(is_processing_, value, [this](bool v) { emit isProcessingChanged(v); });
}

void UIBridge::setHotkeysEnabled(bool value) {
    write_on_change(hotkeys_enabled_, value, [this](bool v) { emit hotkeysEnabledChanged(v); });
}

void UIBridge::setIsDownloading(bool value) {
    write_on_change(is_downloading_, value, [this](bool v) { emit isDownloadingChanged(v); });
}

void UIBridge::set_input_mechanisms(const InputMechanisms& mechanisms) {
    // Compared as a whole, because the five properties share one signal.
    if (mechanisms == input_mechanisms_) {
        return;
    }
    input_mechanisms_ = mechanisms;
    emit inputMechanismsChanged();
}

void UIBridge::setModelInfo(const QString& value) {
    write_on_change(model_info_, value, [this](const QString& v) { emit modelInfoChanged(v); });
}

void UIBridge::setInputGateLevel(double value) {
    write_on_change(input_gate_level_, value, [this](double v) { emit inputGateLevelChanged(v); });
}

void UIBridge::setLevelMonitoring(bool wanted) {
    write_on_change(level_monitoring_, wanted, [this](bool v) { emit levelMonitoringChanged(v); });
}

void UIBridge::setHotkeyRecording(bool recording) {
    write_on_change(hotkey_recording_, recording,
                    [this](bool v) { emit hotkeyRecordingChanged(v); });
}

// Changes the shown scale without storing it; setSetting with "ui_scale" does both.
void UIBridge::setUiScale(double value) {
    write_on_change(ui_scale_, value, [this](double v) { emit uiScaleChanged(v); });
}

void UIBridge::setDownloadProgress(double value) {
    download_progress_ = value;
    emit downloadProgressChanged(value);
}

void UIBridge::setLoaderStatus(const QString& value) {
    loader_status_ = value;
    emit loaderStatusChanged(value);
}

void UIBridge::setDownloadTransfer(qint64 done, qint64 total, double speed, double seconds_left,
                                   const QString& detail) {
    // All five figures are in place before the one signal, so no receiver sees new bytes beside an
    // old speed.
    download_done_ = done;
    download_total_ = total;
    download_speed_ = speed;
    download_seconds_left_ = seconds_left;
    download_detail_ = detail;
    emit downloadTransferChanged();
}

void UIBridge::setDownloadError(const QString& reason) {
    if (download_error_ != reason) {
        download_error_ = reason;
        emit downloadErrorChanged(reason);
    }
}

void UIBridge::append_log(const QString& line) {
    // The line must be in the ring before the signal, because logAppended also notifies allLogs.
    logs_.append(line);
    emit logAppended(line);
}

void UIBridge::toggle_recording() {
    emit toggleRecordingRequested();
}

// A call without a detail clears the previous one, so an old error's reason does not linger under
// a new status. The text is signalled first, while statusDetail still holds the old line.
void UIBridge::update_status(const QString& text, const QString& detail) {
    setStatusText(text);
    write_on_change(status_detail_, detail,
                    [this](const QString& v) { emit statusDetailChanged(v); });
}

QVariantList UIBridge::settingChoices(const QString& key) const {
    QVariantList list;
    // The values offered so far: a GPU or folder whose value matches an earlier choice is not
    // listed twice.
    QStringList values;
    for (const SettingChoice& choice : setting_choices(key.toStdString())) {
        values.append(QString::fromStdString(choice.value));
        list.append(QVariantMap{{QStringLiteral("value"), values.last()},
                                {QStringLiteral("text"), QString::fromStdString(choice.label)}});
    }
    // The devices: besides the fixed choices, every GPU found, by name.
    if (key == QLatin1String(setting::kComputeDevice) && services_.gpu_choices) {
        // If listing the GPUs fails, the choices gathered so far are still returned.
        try {
            for (const SettingChoice& gpu : services_.gpu_choices()) {
                const QString value = QString::fromStdString(gpu.value);
                if (!values.contains(value)) {
                    values.append(value);
                    list.append(
                        QVariantMap{{QStringLiteral("value"), value},
                                    {QStringLiteral("text"), QString::fromStdString(gpu.label)}});
                }
            }
        } catch (const std::exception& e) {
            log_warning("Could not list the GPUs: {}", e.what());
        }
    }
    // The language models: besides the default, every folder under models/llm.
    if (key == QLatin1String(setting::kLlmModelName)) {
        for (const std::string& folder : language_model_folders()) {
            const QString name = QString::fromStdString(folder);
            if (!values.contains(name)) {
                values.append(name);
                list.append(
                    QVariantMap{{QStringLiteral("value"), name}, {QStringLiteral("text"), name}});
            }
        }
    }
    return list;
}

std::vector<std::string> UIBridge::language_model_folders() const {
    std::vector<std::string> names;
    try {
        // With an error code, a missing folder gives an iterator already at its end, so the loop
        // does not run. models_folder and stepping to the next entry can still throw; the catch
        // then keeps the names found up to there.
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(services_.models_folder() / "llm", error)) {
            if (entry.is_directory(error)) {
                names.push_back(entry.path().filename().string());
            }
        }
    } catch (const std::exception&) {
        // No models folder: only the default.
    }
    // Directory order is unspecified. The comparison is by character code, so "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

QString UIBridge::formatHotkey(const QString& hotkey) const {
    return QString::fromStdString(format_hotkey(hotkey.toStdString()));
}

void UIBridge::update_amplitude(double amp) {
    setAmplitude(amp);
    // Converted from the display level, so one call moves both meters.
    setInputGateLevel(audio::vad_level_from_display(amp));
}

QStringList UIBridge::get_supported_languages() const {
    QStringList names;
    for (const std::string& name : get_language_names()) {
        names.append(QString::fromStdString(name));
    }
    return names;
}

// The setting holds the language's code, and settingChanged carries the code too, not the name.
void UIBridge::set_language_by_name(const QString& name) {
    const std::string code = get_code_by_name(name.toStdString());
    settings().set("language", code);
    emit settingChanged(QStringLiteral("language"), QString::fromStdString(code));
}

QString UIBridge::get_current_language_name() const {
    const Json code = settings().get("language");
    // A setting that is not a text, such as null, is looked up as an empty code, because
    // get<std::string>() would throw on it.
    return QString::fromStdString(
        get_name_by_code(code.is_string() ? code.get<std::string>() : ""));
}

QVariant UIBridge::getSetting(const QString& key) const {
    return json_to_variant(settings().get(key.toStdString()));
}

void UIBridge::setSetting(const QString& key, const QVariant& value) {
    // Filled by the store when it refuses the value; still empty means that the value was taken.
    std::string refusal;
    settings().set(key.toStdString(), variant_to_json(value), &refusal);
    if (!refusal.empty()) {
        emit settingRefused(key, QString::fromStdString(refusal));  // logged by the store
        return;                                                     // nothing changed
    }
    // The scale is also a live property, so it is updated before settingChanged goes out. The text
    // "1.25" sets 1.25; a text such as "big", if the store takes it, leaves the shown scale alone
    // and sends no settingChanged.
    if (key == QLatin1String("ui_scale")) {
        const auto scale = read_number(value);
        if (!scale) {
            return;  // stored as given, but no scale to show
        }
        setUiScale(*scale);
    }
    emit settingChanged(key, value);
}

void UIBridge::benchmarkModel(const QString& size) {
    if (benchmark_running_ || size.isEmpty()) {
        return;
    }
    // Set before the signal: a directly connected receiver may call finishBenchmark within the
    // emit, and setting the flag afterwards would leave it on for good.
    benchmark_running_ = true;
    emit benchmarkRequested(size);
}

void UIBridge::finishBenchmark(const QString& size, double seconds_per_second,
                               const QString& error) {
    // Cleared before any signal, so that a receiver of the result can ask for the next measurement
    // straight away.
    benchmark_running_ = false;
    if (error.isEmpty()) {
        // The results of all sizes form one setting, so the map is read, extended and written back
        // whole. A missing or unsuitable value reads as an empty map. A speed of 0.123456 is kept
        // as 0.123.
        QVariantMap results = getSetting(QStringLiteral("model_speed_results")).toMap();
        // Three decimals: what the screens show, and a short settings file.
        results.insert(size, std::round(seconds_per_second * 1000.0) / 1000.0);
        setSetting(QStringLiteral("model_speed_results"), results);
    }
    // Sent for failures as well, and with the unrounded figure.
    emit benchmarkFinished(size, seconds_per_second, error);
}

void UIBridge::update_stats_callback(double cpu, double ram_mb, double vram_mb, double vram_p) {
    if (destroyed_) {
        return;
    }
    try {
        write_on_change(app_cpu_, cpu, [this](double v) { emit appCpuChanged(v); });
        write_on_change(app_ram_mb_, ram_mb, [this](double v) { emit appRamMbChanged(v); });
        write_on_change(app_vram_mb_, vram_mb, [this](double v) { emit appVramMbChanged(v); });
        write_on_change(app_vram_percent_, vram_p,
                        [this](double v) { emit appVramPercentChanged(v); });
    } catch (...) {
        // A failing receiver must not take the monitor's delivery down with it.
    }
}

void UIBridge::preload_audio_devices() {
    audio_devices_->preload();
}

void UIBridge::preload_audio_devices_in_background() {
    AudioDeviceCache::refresh(audio_devices_);
}

void UIBridge::refreshAudioDevices() {
    if (!destroyed_) {
        AudioDeviceCache::refresh(audio_devices_);
    }
}

void UIBridge::audio_devices_published() {
    if (destroyed_) {
        return;
    }
    const Json stored = settings().get(setting::kInputDevice);
    // The cache's own two lists are compared, so the stored position is looked up in the listing
    // just published.
    if (const auto carried = carried_over_input_device(stored, audio_devices_->library_devices(),
                                                       audio_devices_->microphones())) {
        log_info("The microphone setting {} now reads {}: the same microphone by its name.",
                 stored.dump(), carried->dump());
        // Going through setSetting announces the change as settingChanged. It precedes
        // audioDevicesChanged, so a screen reacting to the new list already reads the carried-over
        // setting.
        setSetting(QString::fromLatin1(setting::kInputDevice), json_to_variant(*carried));
    }
    emit audioDevicesChanged();
}

namespace {

// The device listing's console lines: plain lines on standard output, apart from the log.
void print_bridge_line(const std::string& text) {
    // The line is built whole for a single write, then flushed, because standard output is
    // buffered when it goes to a pipe or a file.
    const std::string line = "[Bridge] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

QVariantList UIBridge::getAudioDevices() const {
    print_bridge_line("getAudioDevices called.");
    // Reads the cache and starts no listing, which could block the UI thread. Before the first
    // listing the result is empty; audioDevicesChanged tells when to ask again.
    if (const auto devices = audio_devices_->devices()) {
        print_bridge_line("Returning cached devices (" + std::to_string(devices->size()) +
                          " found)");
        return *devices;
    }
    print_bridge_line("No cached devices yet! Returning empty list.");
    return {};
}

bool UIBridge::isModelDownloaded(const QString& size) const {
    if (size.isEmpty()) {
        return false;
    }
    try {
        return services_.whisper_model_present(size.toStdString());
    } catch (const std::exception& e) {
        // A check that fails counts as not downloaded, and the exception does not reach the
        // screens.
        log_error("Error checking model status: {}", e.what());
        return false;
    }
}

bool UIBridge::isLLMModelDownloaded(const QString& name) const {
    try {
        std::error_code error;
        const Json folder =
            name.isEmpty() ? settings().get(kLlmModelNameKey) : Json(name.toStdString());
        // The error code makes an unreadable path count as absent; the catch covers exceptions
        // from finding the folder or building the path.
        return std::filesystem::exists(llm_model_file(services_.models_folder(), folder), error);
    } catch (...) {
        return false;
    }
}

void UIBridge::downloadModel(const QString& size) {
    emit downloadRequested(size);
}

QString UIBridge::modelDamage(const QString& size) const {
    // A size without an entry gives an empty text, the same answer as nothing known.
    return model_damage_.value(size);
}

void UIBridge::repairModel(const QString& size) {
    emit repairRequested(size);
}

void UIBridge::useModelFolder(const QString& folder, const QString& size) {
    emit modelFolderRequested(folder, size);
}

void UIBridge::setModelDamage(const QString& size, const QString& problem) {
    // An absent entry reads as empty, so clearing a size that has no problem emits nothing.
    if (model_damage_.value(size) == problem) {
        return;
    }
    // Empty problems are removed and not stored, so the map holds just the sizes with a known
    // problem.
    if (problem.isEmpty()) {
        model_damage_.remove(size);
    } else {
        model_damage_.insert(size, problem);
    }
    emit modelStatesChanged();
}

// Changes no property: isDownloading, downloadError and the transfer figures keep their values
// until their own setters are called.
void UIBridge::finishDownload(const QString& target, const QString& error) {
    emit downloadFinished(target, error);
}

void UIBridge::finishModelFolder(const QString& size, const QString& error) {
    emit modelFolderFinished(size, error);
}

void UIBridge::setDownloadTarget(const QString& target) {
    // The signal is shared with the transfer figures and makes the screens read all of them again,
    // so an unchanged target stays silent.
    if (download_target_ != target) {
        download_target_ = target;
        emit downloadTransferChanged();
    }
}

void UIBridge::setDownloadStalledSeconds(double seconds) {
    if (download_stalled_seconds_ != seconds) {
        download_stalled_seconds_ = seconds;
        emit downloadTransferChanged();
    }
}

// The bridge keeps no record of which models are on disk, so a change there is announced through
// this call.
void UIBridge::notifyModelStatesChanged() {
    emit modelStatesChanged();
}

void UIBridge::downloadLLM() {
    emit llmDownloadRequested();
}

}  // namespace parlomi
