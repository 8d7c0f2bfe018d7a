// parlomi-transcribe: prints the text of an audio file the way a dictation would give it: the
// same transcriber, reading the same settings as the application. Options override settings
// for this run only, in a private copy of the settings; the user's file is never written.
// Also the driver of the recognizer benchmarks (--timings, --max-tokens).

#include "ffmpeg_decoder.h"
#include "wav_file.h"

#include "config_manager.h"
#include "data_paths.h"
#include "engine_backends.h"
#include "logging.h"
#include "text_rules.h"
#include "whisper_recognizer.h"
#include "whisper_transcriber.h"

#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <system_error>

namespace {

// The name in brackets after an option is the setting that main overrides for it, so this text,
// the option chain in main and the setting names have to change together.
const char* kUsage = R"(usage: parlomi-transcribe FILE [options]
Prints the text spoken in FILE (16 kHz WAV directly; other formats through FFmpeg), as a
dictation with the application's settings would. Options override a setting for this run only.
  --model DIR|SIZE      model folder, or a size name such as small (model_size)
  --device NAME         auto, cpu, cuda, cuda:N, vulkan, vulkan:N (compute_device)
  --compute-type T      int8, int8_float16, float16, float32, bfloat16, default (compute_type)
  --beam-size N         beam width; 1 decodes greedily (beam_size)
  --best-of N           candidates when sampling at a raised temperature (best_of)
  --language CODE       spoken language, e.g. en or de; auto detects it (language)
  --task T              transcribe or translate (task)
  --prompt TEXT         text that precedes the first window (initial_prompt)
  --no-vad              decode the whole file, silence included (vad_filter off)
  --no-condition        do not condition a window on the previous window's text
  --timings             print load and decoding times to standard error
  --max-tokens N        stop each window after N tokens (benchmarks)
  --runs N              transcribe N times on the loaded model; with --timings one line each
                        (benchmarks: the first run of a fresh model is slower)
  --help                this text
)";

// The settings size name that stands for a model folder given with --model.
constexpr const char* kFolderModelName = "given-folder";

// A new folder of this process's own under the temporary folder (as mkdtemp, on any system).
std::filesystem::path make_private_folder() {
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        // Two 32-bit numbers give 16 hexadecimal digits; with the 19 characters before them and
        // the final zero that makes 36 bytes, within the 40 of the buffer.
        std::snprintf(name, sizeof name, "parlomi-transcribe-%08x%08x", random(), random());
        std::error_code ec;
        // Returns false without an error when the folder already exists, which leads to another
        // attempt with a new name. A folder that was there before is therefore never taken over,
        // which matters because the owner deletes the whole folder at the end.
        if (std::filesystem::create_directory(temp / name, ec)) {
            std::filesystem::permissions(temp / name, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return temp / name;
        }
        // A real error, such as a temporary folder that cannot be written to, would come back with
        // any other name, so the remaining attempts are skipped.
        if (ec) {
            break;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// A copy of the user's settings in a folder of its own, removed at the end.
class PrivateSettings {
  public:
    // The copy has to be in place before the store is opened on the folder. A missing user file or
    // a failed copy is not an error here: the store is then opened on a folder without the user's
    // settings.
    PrivateSettings() {
        folder_ = make_private_folder();
        const std::filesystem::path user = parlomi::get_base_path() / "settings.json";
        std::error_code ec;
        if (std::filesystem::exists(user, ec)) {
            std::filesystem::copy_file(user, folder_ / "settings.json", ec);
        }
        store_ = std::make_unique<parlomi::ConfigManager>(folder_);
    }
    ~PrivateSettings() {
        // The store works in the folder, so it is closed before the folder is removed. The removal
        // reports through an error code because an exception must not leave a destructor.
        store_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    parlomi::ConfigManager& store() { return *store_; }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<parlomi::ConfigManager> store_;
};

// The recognizer the transcriber loads, kept in view for the timings and the token limit.
class ObservedModel final : public parlomi::SpeechModel {
  public:
    ObservedModel(std::unique_ptr<parlomi::WhisperRecognizer> recognizer, int max_tokens)
        : recognizer_(std::move(recognizer)), max_tokens_(max_tokens) {}
    std::vector<parlomi::Segment> transcribe(const std::vector<float>& samples,
                                             const parlomi::TranscribeOptions& options) override {
        // The options arrive as const, so the limit is set in a copy. It replaces whatever limit
        // the caller asked for, also when --max-tokens was not given and the value is 0.
        parlomi::TranscribeOptions limited = options;
        limited.max_tokens_per_window = max_tokens_;
        return recognizer_->transcribe(samples, limited);
    }
    std::string last_language() const override { return recognizer_->last_language(); }
    parlomi::WhisperRecognizer& recognizer() { return *recognizer_; }

  private:
    std::unique_ptr<parlomi::WhisperRecognizer> recognizer_;
    int max_tokens_;
};

}  // namespace

// Works in two stages with separate exit codes: 2 for a command line that cannot be used, 1 for a
// failure while loading, decoding or transcribing. The first stage merely collects the overrides,
// so a bad option is reported before any audio is read or any temporary folder is made.
int main(int argc, char** argv) {
    using namespace parlomi;
    std::string file;
    std::vector<std::pair<std::string, Json>> overrides;
    std::filesystem::path model_folder;
    int max_tokens = 0;
    int runs = 1;
    bool timings = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the argument after the option and moves i onto it, so the loop does not look
            // at it again. The argument is taken as it is, even when it begins with a dash:
            // --prompt -x gives the prompt "-x".
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::runtime_error(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--model") {
                const std::string model = value();
                std::error_code ec;
                // An existing folder or anything with a slash counts as a path, the rest as a size
                // name. So "small" is a size unless the current folder holds a folder of that
                // name, and "./small" is a path even when nothing is there, which lets the loader
                // report the missing folder.
                if (std::filesystem::is_directory(model, ec) ||
                    model.find_first_of("/\\") != std::string::npos) {
                    model_folder = model;
                    overrides.emplace_back("model_size", kFolderModelName);
                } else {
                    overrides.emplace_back("model_size", model);
                }
            } else if (arg == "--device") {
                overrides.emplace_back("compute_device", value());
            } else if (arg == "--compute-type") {
                overrides.emplace_back("compute_type", value());
            } else if (arg == "--beam-size") {
                // std::stoi throws on text that does not start with a number; the handler below
                // turns that into a message and exit code 2.
                overrides.emplace_back("beam_size", std::stoi(value()));
            } else if (arg == "--best-of") {
                overrides.emplace_back("best_of", std::stoi(value()));
            } else if (arg == "--language") {
                overrides.emplace_back("language", value());
            } else if (arg == "--task") {
                overrides.emplace_back("task", value());
            } else if (arg == "--prompt") {
                overrides.emplace_back("initial_prompt", value());
            } else if (arg == "--no-vad") {
                overrides.emplace_back("vad_filter", false);
            } else if (arg == "--no-condition") {
                overrides.emplace_back("condition_on_previous_text", false);
            } else if (arg == "--timings") {
                timings = true;
            } else if (arg == "--max-tokens") {
                max_tokens = std::stoi(value());
            } else if (arg == "--runs") {
                runs = std::stoi(value());
                if (runs < 1) {
                    throw std::runtime_error("--runs needs a whole number from 1");
                }
            } else if (!arg.empty() && arg[0] == '-') {
                // Checked after all known options, so a file whose name begins with a dash has to
                // be given with a path, as in ./-a.wav.
                throw std::runtime_error("unknown option " + arg);
            } else if (file.empty()) {
                file = arg;
            } else {
                throw std::runtime_error("only one file can be given");
            }
        }
        if (file.empty()) {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "parlomi-transcribe: " << e.what() << "\n";
        return 2;
    }

    try {
        // Only problems reach standard error; the text goes to standard output.
        logging::logger().set_level(spdlog::level::warn);
        std::vector<float> samples;
        std::string wav_error;
        // A refusal is not final: a 44.1 kHz WAV file, an MP3 file and a missing file all go on to
        // FFmpeg, whose error is the one the user sees. The reason in wav_error is therefore not
        // printed.
        if (!read_wav_16k(file, samples, wav_error)) {
            samples = decode_with_ffmpeg(get_ffmpeg_path(), file);
        }
        // Declared before the transcriber, which is given its store, so that it is destroyed after
        // it.
        PrivateSettings settings;
        for (const auto& [key, value] : overrides) {
            settings.store().set(key, value);
        }
        // The model stays loaded after the transcription, whatever the setting says, so that
        // its figures can be read; that changes nothing in the text.
        settings.store().set("unload_models_after_use", false);

        // Filled in by the loader each time it runs, and null until then. The transcriber receives
        // the ownership, so this is just a view of the latest model.
        ObservedModel* loaded = nullptr;
        // Captures by reference, so the variables of main it uses must outlive the transcriber.
        // With a model folder, the source, the download folder and the local-files flag play no
        // part; the device and compute type still apply.
        auto loader = [&](const std::string& source, const std::string& device,
                          const std::string& compute_type,
                          const std::filesystem::path& download_root, bool local_files_only) {
            auto recognizer =
                model_folder.empty()
                    ? WhisperRecognizer::load(source, device, compute_type, download_root,
                                              local_files_only)
                    : WhisperRecognizer::load_folder(model_folder, device, compute_type);
            auto model = std::make_unique<ObservedModel>(std::move(recognizer), max_tokens);
            loaded = model.get();
            return std::unique_ptr<SpeechModel>(std::move(model));
        };
        WhisperTranscriber transcriber(settings.store(), get_models_path(), loader);

        using clock = std::chrono::steady_clock;
        // Loading is timed apart from the runs, so the load_s figure is the same on each line when
        // --runs is above 1.
        const auto t0 = clock::now();
        transcriber.load_model();
        const auto t1 = clock::now();
        for (int run = 1; run <= runs; ++run) {
            if (loaded) {
                // The engine adds up its timings over calls; without the reset the second run's
                // figures would include the first's.
                whisper_reset_timings(loaded->recognizer().engine_context());
            }
            const auto start = clock::now();
            const TranscriptionResult result = transcriber.transcribe(samples);
            const auto end = clock::now();
            // Ends the program at the first failed run, leaving out the runs that were still to
            // come.
            if (!result.ok()) {
                std::cerr << "parlomi-transcribe: " << result.reason << "\n";
                return 1;
            }
            // As a dictation delivers it: the replacements come last (there is no correction
            // model here).
            if (run == 1) {
                std::cout << apply_replacements(settings.store(), result.text) << "\n";
            }
            if (timings && loaded) {
                WhisperRecognizer& recognizer = loaded->recognizer();
                // The caller owns the returned structure, hence the unique_ptr; a null result
                // prints as zeros below.
                std::unique_ptr<whisper_timings> t(
                    whisper_get_timings(recognizer.engine_context()));
                // The samples are mono at 16 kHz on both input routes, so 480000 of them are 30
                // seconds.
                const double audio_s = static_cast<double>(samples.size()) / 16000.0;
                const double decode_s = std::chrono::duration<double>(end - start).count();
                // One line of key=value pairs for each run, kept off standard output so that the
                // text can be piped elsewhere. The rtf is the transcription time divided by the
                // audio length: 3 seconds for 30 seconds of audio give 0.1, and empty audio gives
                // 0 instead of a division by zero.
                std::cerr << "run=" << run
                          << " load_s=" << std::chrono::duration<double>(t1 - t0).count()
                          << " transcribe_s=" << decode_s << " audio_s=" << audio_s
                          << " rtf=" << (audio_s > 0 ? decode_s / audio_s : 0.0)
                          << " encode_ms=" << (t ? t->encode_ms : 0.0f)
                          << " decode_ms_per_token=" << (t ? t->decode_ms : 0.0f)
                          << " batchd_ms_per_token=" << (t ? t->batchd_ms : 0.0f)
                          << " voice_filter_ms=" << recognizer.last_timings().voice_filter_ms
                          << " encoder_total_ms=" << recognizer.last_timings().encoder_ms
                          << " encoder_passes=" << recognizer.last_timings().encoder_passes
                          << " decoder_total_ms=" << recognizer.last_timings().decoder_ms
                          << " weights=" << recognizer.info().weight_type
                          << " device=" << recognizer.info().device
                          << " threads=" << recognizer.last_timings().threads
                          << " cpu=" << cpu_variant() << "\n";
            }
        }
    } catch (const std::exception& e) {
        // By the time this runs, the private settings have been destroyed and their folder
        // removed, as leaving the try block unwinds them.
        std::cerr << "parlomi-transcribe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
