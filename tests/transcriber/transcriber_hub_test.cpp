// Loading by size name: a generated model served by a model hub on loopback is fetched into
// the models folder once, found in the hub cache afterwards, and never fetched with local files
// only.

#include "fake_hub.h"
#include "model_resolver.h"
#include "transcriber_fixture.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Each test points HF_ENDPOINT at a loopback hub serving one repository built from the generated
// model's files, so resolving "tiny" runs the download path, and the hub's request list shows what
// was fetched.
class TranscriberHubTest : public test::TranscriberTest {
  protected:
    test::FakeHub hub;

    void SetUp() override {
        // The base setup forces offline mode and clears HF_ENDPOINT, so it has to run before the
        // two environment changes below, or it would undo them.
        TranscriberTest::SetUp();
        test::FakeRepo repo;
        repo.repo_id = "Systran/faster-whisper-tiny";
        repo.commit = std::string(40, 'c');
        for (const auto& entry : fs::directory_iterator(generated_model())) {
            const std::string name = entry.path().filename().string();
            repo.files[name] = entry.path();
            // Only model.bin is flagged as LFS, so one full download shows up as exactly one
            // transfer.
            repo.lfs[name] = name == "model.bin";
        }
        hub.set_state({{"repos", {{repo.repo_id, repo.to_json()}}}});
        ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        ::unsetenv("HF_HUB_OFFLINE");
    }

    // Counts requests whose path starts with "/_lfs/"; rfind from position 0 matches only at the
    // start, so requests for other paths add nothing.
    int transfers() const {
        int n = 0;
        for (const auto& r : hub.requests()) {
            n += r["path"].get<std::string>().rfind("/_lfs/", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(TranscriberHubTest, ASizeNameIsFetchedOnceThenLoadedFromTheCache) {
    auto transcriber = make_transcriber();
    EXPECT_FALSE(transcriber->model_exists("tiny"));

    transcriber->load_model();

    ASSERT_TRUE(transcriber->is_loaded()) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(transcriber->model_exists("tiny"));
    EXPECT_TRUE(fs::is_directory(models / "models--Systran--faster-whisper-tiny" / "snapshots" /
                                 std::string(40, 'c')));
    EXPECT_EQ(transfers(), 1);

    hub.clear_requests();
    // A new transcriber has no loaded model to reuse, so an empty request list means that the
    // files came from disk.
    auto second = make_transcriber();
    second->load_model();
    EXPECT_TRUE(second->is_loaded());
    EXPECT_TRUE(hub.requests().empty()) << "a complete cache needs no request";
}

TEST_F(TranscriberHubTest, TheRecognizerResolvesSizeNamesThroughTheHub) {
    make_transcriber();  // registers the hub as the recognizer's resolver

    // This must run before the download below, since a filled cache would satisfy a load limited
    // to local files.
    EXPECT_THROW(WhisperRecognizer::load("tiny", "cpu", "int8", models, true), RecognizerError);
    EXPECT_TRUE(hub.requests().empty()) << "local files only fetches nothing";

    const auto recognizer = WhisperRecognizer::load("tiny", "cpu", "int8", models, false);
    ASSERT_NE(recognizer, nullptr);
    EXPECT_EQ(transfers(), 1);
    EXPECT_TRUE(fs::exists(models / "models--Systran--faster-whisper-tiny" / "refs" / "main"));
}

TEST_F(TranscriberHubTest, AHubFailureFailsTheLoadAndTouchesNothing) {
    hub.set_state({{"repos", nlohmann::json::object()}});  // the repository is gone
    // A CPU fallback stores "cpu", so starting from "auto" reveals whether the failed load touched
    // the setting.
    config.set("compute_device", "auto");
    auto transcriber = make_transcriber();

    transcriber->load_model();

    EXPECT_FALSE(transcriber->is_loaded());
    EXPECT_TRUE(log_has("Failed to load model: The model hub has no Systran/faster-whisper-tiny"));
    EXPECT_EQ(log.count("Corrupt model detected on load. Attempting to delete and reset..."), 0);
    EXPECT_EQ(saved_settings()["compute_device"], "auto");
}

}  // namespace
}  // namespace parlomi
