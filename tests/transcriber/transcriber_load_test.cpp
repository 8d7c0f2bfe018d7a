// Loading through the real recognizer with generated models: reuse, the CPU fallback, the
// corrupt-model cleanup and sizes that are not plain names.

#include "transcriber_fixture.h"
#include "transcription_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the base fixture, whose setup leaves the hub offline: a load here can only use
// what the test has placed under the models folder.
class TranscriberLoadTest : public test::TranscriberTest {};

// Loads three times through one transcriber: first from disk, then with unchanged settings, then
// with a new compute type. The log tells a real load from a reuse, because a reuse writes nothing.
TEST_F(TranscriberLoadTest, LoadsTheLocalFolderAndReloadsOnlyOnAChange) {
    install_model("faster-whisper-tiny");
    auto transcriber = make_transcriber();

    transcriber->load_model();
    ASSERT_TRUE(transcriber->is_loaded());
    std::vector<std::string> messages = log.messages();
    // The last two lines vary with the machine, so they are matched by prefix and popped, which
    // leaves three lines that can be compared exactly.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.back().rfind("CPU code: ", 0), 0u) << "the engine's CPU variant";
    messages.pop_back();
    EXPECT_EQ(messages.back().rfind("CPU budget: ", 0), 0u) << "the threads it will use";
    messages.pop_back();
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Loading Model: tiny on cpu (int8)...", "Model loaded successfully.",
                            "The speech model runs on the CPU (compute_device is cpu)."}));
    EXPECT_EQ(transcriber->current_model_size(), "tiny");

    log.clear();
    transcriber->load_model();
    EXPECT_TRUE(log.messages().empty()) << "unchanged settings cost nothing";

    // Size and device stay the same, so the compute type alone has to trigger this reload.
    config.set("compute_type", "float32");
    transcriber->load_model();
    EXPECT_EQ(log.count("Loading Model: tiny on cpu (float32)..."), 1);
    EXPECT_EQ(transcriber->current_compute_type(), "float32");
}

// Relies on CUDA device 0 being unavailable where the test runs. The helper also checks that "cpu"
// is saved, that float32 survives the fallback, and that a second load keeps the CPU model.
TEST_F(TranscriberLoadTest, AGpuThatCannotStartFallsBackToTheCpuForGood) {
    expect_cpu_fallback("cuda", "float32", "CUDA device 0 is not available");
}

// One row of the table below. When local and hub are both set, the damage goes to the local
// folder, because that is the one the load picks.
struct CorruptCase {
    const char* name;
    bool local;                                         // a local model folder (the user's)
    bool hub;                                           // a hub cache copy (our download)
    std::function<void(const fs::path& model)> damage;  // applied to the folder that loads
    // Checked only for local rows, as a substring of the log line about the kept folder, so
    // "vocabulary" matches whatever extension the message gives.
    const char* named_file;                             // the file the error names
    bool hub_deleted;
};

// Only our own download is ever deleted: a model folder that the user placed under models/
// stays whole, with whatever else they keep in it, and the error names the file that failed.
TEST_F(TranscriberLoadTest, OnlyACorruptHubCopyIsDeletedNeverTheUsersFolder) {
    const auto drop_vocabulary = [](const fs::path& m) { fs::remove(m / "vocabulary.json"); };
    const auto break_config = [](const fs::path& m) {
        fs::remove(m / "config.json");
        std::ofstream(m / "config.json") << "{ not json";
    };
    // Unreadable in ways that hold for root too (the tests run as root, which reads any mode).
    const auto folder_for_vocabulary = [](const fs::path& m) {
        // A directory under the expected name still exists as a path but cannot be read as a file,
        // whatever the user's rights.
        fs::remove(m / "vocabulary.json");
        fs::create_directory(m / "vocabulary.json");
    };
    const auto oversized_config = [](const fs::path& m) {
        // The new size is 67,108,865 bytes, one more than 64 MB, so the file is just past the
        // limit.
        fs::resize_file(m / "config.json", (64ull << 20) + 1);  // sparse: costs no disk
    };
    // No row with a local folder expects a deletion. The row with both layouts shows that an
    // intact hub copy also survives when the local folder is the one that fails.
    const std::vector<CorruptCase> cases = {
        {"local folder without vocabulary.json", true, false, drop_vocabulary, "vocabulary", false},
        {"local folder with a broken config.json", true, false, break_config, "config.json", false},
        {"local folder with a folder for vocabulary.json", true, false, folder_for_vocabulary,
         "vocabulary.json", false},
        {"local folder with a config.json over 64 MB", true, false, oversized_config, "config.json",
         false},
        {"both layouts, broken config.json in the local folder", true, true, break_config,
         "config.json", false},
        {"hub cache with a broken config.json", false, true, break_config, "config.json", true},
    };
    const std::string commit(40, 'a');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from an empty models folder; a local folder left by an earlier row
        // would be loaded ahead of the hub copy in the last one.
        fs::remove_all(models);
        log.clear();
        const fs::path local = models / "faster-whisper-tiny";
        const fs::path hub = models / "models--Systran--faster-whisper-tiny";
        if (c.hub) {
            // Builds the hub cache layout: the model sits in a snapshot folder named after the
            // commit, and refs/main holds that same name, which leads the lookup to the snapshot.
            install_model(hub.filename() / "snapshots" / commit);
            fs::create_directories(hub / "refs");
            std::ofstream(hub / "refs" / "main") << commit;
        }
        if (c.local) {
            install_model(local.filename());
            // A file that is no part of the model shows that the folder was left whole, not
            // deleted and rebuilt.
            std::ofstream(local / "my-notes.txt") << "the user's own file";
        }
        c.damage(c.local ? local : hub / "snapshots" / commit);
        auto transcriber = make_transcriber();

        transcriber->load_model();

        EXPECT_FALSE(transcriber->is_loaded());
        EXPECT_TRUE(log_has("Failed to load model: "));
        // For the hub-only row this expects true && !true, so the cache is gone; with both layouts
        // it is true && !false, so it stays; with a local folder alone there was never a cache.
        EXPECT_EQ(fs::exists(hub), c.hub && !c.hub_deleted);
        if (c.local) {
            EXPECT_TRUE(fs::exists(local / "model.bin"));
            EXPECT_TRUE(fs::exists(local / "my-notes.txt"));
            EXPECT_EQ(
                log.count("Corrupt model detected on load. Attempting to delete and reset..."), 0);
            EXPECT_TRUE(log_has("The model folder " + local.string() + " is kept as it is"));
            bool names_the_file = false;
            for (const std::string& line : log.messages()) {
                // The prefix and the file name must occur in the same line; a file name in some
                // other message does not count.
                names_the_file |= line.rfind("The model folder ", 0) == 0 &&
                                  line.find(c.named_file) != std::string::npos;
            }
            EXPECT_TRUE(names_the_file);
        }
        if (c.hub_deleted) {
            EXPECT_EQ(
                log.count("Corrupt model detected on load. Attempting to delete and reset..."), 1);
            EXPECT_EQ(log.count("Deleted corrupt HF model at " + hub.string()), 1);
        }
    }
}

TEST_F(TranscriberLoadTest, AnIncompleteLocalFolderIsNotPresentYetLoadsOfflineFromThere) {
    const fs::path local = install_model("faster-whisper-tiny");
    // The file moves out of the model folder but stays under models, so the folder lacks it while
    // model.bin remains in place.
    fs::rename(local / "vocabulary.json", models / "vocabulary.json.aside");
    auto transcriber = make_transcriber();
    EXPECT_FALSE(transcriber->model_exists("tiny"));

    transcriber->load_model();  // from the local folder, offline

    EXPECT_TRUE(log_has("vocabulary"));
    EXPECT_TRUE(fs::exists(local / "model.bin")) << "the user's folder is never deleted";
}

// Appending "../x" to the prefix "faster-whisper-" gives a folder really named "faster-whisper-.."
// with x inside it. The installed models make such a path exist, so only a check of the size
// itself can make these expectations hold.
TEST_F(TranscriberLoadTest, ASizeWithPathPartsIsNeitherPresentNorFetchedNorDeleted) {
    // Complete model folders where "../x" would lead if it were joined to folder names.
    install_model(fs::path("faster-whisper-..") / "x");
    install_model(fs::path("models--Systran--faster-whisper-..") / "x" / "snapshots" / "abc");
    install_model("x");
    config.set("model_size", "../x");
    auto transcriber = make_transcriber();

    EXPECT_FALSE(transcriber->model_exists("../x"));
    EXPECT_FALSE(transcriber->model_exists("a\\b"));
    // Nothing was loaded beforehand, so transcribe has to attempt the load itself, and the failure
    // comes back as an outcome instead of an exception. The input is 16000 zero samples, one
    // second at Whisper's 16 kHz rate.
    const std::string result =
        test::outcome_text(transcriber->transcribe(std::vector<float>(16000, 0.0f)));

    EXPECT_EQ(result, "failed: Model failed to load. Please check Settings -> Model Info.");
    EXPECT_TRUE(log_has("Failed to load model: invalid model size '../x'"));
    EXPECT_EQ(log.count("Corrupt model detected on load. Attempting to delete and reset..."), 0);
    // The folders that a joined path could have reached are still there, so the failed load did
    // not run the corrupt-model cleanup on them.
    EXPECT_TRUE(fs::exists(models / "faster-whisper-.." / "x" / "model.bin"));
    EXPECT_TRUE(fs::exists(models / "x" / "model.bin"));
    EXPECT_TRUE(fs::exists(models / "models--Systran--faster-whisper-.."));
}

// Unloads once before any load and once after one. The first must write exactly one line, which
// also shows that constructing the transcriber logs nothing.
TEST_F(TranscriberLoadTest, UnloadLogsEvenWithoutAModel) {
    install_model("faster-whisper-tiny");
    auto transcriber = make_transcriber();
    transcriber->unload_model();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Whisper Model unloaded (Low VRAM Mode)."});

    transcriber->load_model();
    transcriber->unload_model();
    EXPECT_FALSE(transcriber->is_loaded());
    // The size is empty again after an unload, while the device keeps its last value.
    EXPECT_FALSE(transcriber->current_model_size());
    EXPECT_EQ(transcriber->current_compute_device(), "cpu") << "kept by an unload";
}

}  // namespace
}  // namespace parlomi
