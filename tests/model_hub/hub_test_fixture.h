#pragma once
// A fake hub serving one generated Whisper repository, an empty models folder and the log.

#include "content_digest.h"
#include "fake_hub.h"
#include "log_capture.h"
#include "model_download.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlomi::test {

class HubTest : public ::testing::Test {
  protected:
    static constexpr std::uint64_t kModelBytes = 3 * 1024 * 1024 + 17;

    TempFolder work;
    TempFolder models;
    FakeHub hub;
    LogCapture log;
    FakeRepo repo = make_fake_whisper_repo(work / "tiny", "tiny", kModelBytes);

    void SetUp() override { publish(); }

    // Serves `repos` (default: the tiny repository) with `faults`.
    void publish_repos(const std::vector<FakeRepo>& repos,
                       const nlohmann::json& faults = nlohmann::json::array(),
                       const nlohmann::json& token = nullptr) {
        nlohmann::json state = {{"repos", nlohmann::json::object()},
                                {"faults", faults.is_null() ? nlohmann::json::array() : faults},
                                {"token", token}};
        for (const auto& r : repos) {
            state["repos"][r.repo_id] = r.to_json();
        }
        hub.set_state(state);
    }
    void publish(const nlohmann::json& faults = nlohmann::json::array(),
                 const nlohmann::json& token = nullptr) {
        publish_repos({repo}, faults, token);
    }

    FetchOptions options() const {
        FetchOptions o;
        o.environment = hub.environment();
        o.retries.first_delay = std::chrono::milliseconds(10);
        o.timeouts.stall = std::chrono::milliseconds(500);
        return o;
    }

    std::filesystem::path fetch(const FetchOptions& o) {
        return download_model("tiny", models.path(), o);
    }
    std::filesystem::path fetch() { return fetch(options()); }

    std::filesystem::path repo_folder() const {
        return models.path() / "models--Systran--faster-whisper-tiny";
    }

    // Requests whose path starts with `prefix`.
    std::vector<nlohmann::json> requests_to(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : hub.requests()) {
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::string model_sha256() const {
        return sha256_hex(read_whole_file(repo.files.at("model.bin")));
    }

    bool log_has(const std::string& part) const {
        for (const auto& m : log.messages()) {
            if (m.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Runs `fn` and returns the ModelFetchError it throws; fails the test when it throws nothing.
template <typename Fn>
ModelFetchError expect_fetch_error(Fn&& fn) {
    try {
        fn();
    } catch (const ModelFetchError& e) {
        return e;
    }
    ADD_FAILURE() << "no ModelFetchError was thrown";
    return ModelFetchError(ModelFetchError::Kind::BadResponse, "none");
}

}  // namespace parlomi::test
