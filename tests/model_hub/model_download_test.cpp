// Fetching a Whisper model from a model hub on loopback into the hub cache layout.

#include "hub_cache.h"
#include "hub_test_fixture.h"
#include "model_presence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stop_token>
#include <thread>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::expect_fetch_error;
using test::read_whole_file;
using Kind = ModelFetchError::Kind;

class ModelDownloadTest : public test::HubTest {};

TEST_F(ModelDownloadTest, FreshFetchWritesTheHubCacheLayout) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto o = options();
    o.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        reports.emplace_back(done, total);
    };

    const fs::path snapshot = fetch(o);

    EXPECT_EQ(snapshot, repo_folder() / "snapshots" / repo.commit);
    EXPECT_EQ(read_whole_file(repo_folder() / "refs" / "main"), repo.commit);
    std::uint64_t total_bytes = 0;
    for (const char* name : {"config.json", "model.bin", "tokenizer.json", "vocabulary.txt"}) {
        const fs::path entry = snapshot / name;
        ASSERT_TRUE(fs::is_symlink(entry)) << name;
        const fs::path target = fs::read_symlink(entry);
        EXPECT_EQ(target.parent_path(), fs::path("../../blobs")) << name;
        const std::string etag = target.filename().string();
        EXPECT_TRUE(std::regex_match(
            etag, std::regex(name == std::string("model.bin") ? "[0-9a-f]{64}" : "[0-9a-f]{40}")))
            << name << " -> " << etag;
        EXPECT_EQ(read_whole_file(entry), read_whole_file(repo.files.at(name))) << name;
        total_bytes += fs::file_size(repo.files.at(name));
    }
    EXPECT_EQ(fs::read_symlink(snapshot / "model.bin").filename(), model_sha256());
    EXPECT_FALSE(fs::exists(snapshot / "README.md")) << "only model files are fetched";
    for (const auto& blob : fs::directory_iterator(repo_folder() / "blobs")) {
        EXPECT_NE(blob.path().extension(), ".incomplete");
    }
    EXPECT_TRUE(model_present(models.path(), "tiny"));

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(total_bytes, total_bytes));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].first, reports[i].first);
        EXPECT_EQ(reports[i].second, total_bytes);
    }
}

TEST_F(ModelDownloadTest, ACompleteCacheCostsOneRequestOnlineAndNoneOffline) {
    const fs::path first = fetch();
    hub.clear_requests();

    FetchStats stats;
    auto o = options();
    o.stats = &stats;
    EXPECT_EQ(fetch(o), first);
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    EXPECT_EQ(requests[0]["path"], "/api/models/Systran/faster-whisper-tiny/revision/main");
    EXPECT_EQ(stats.bytes_downloaded, 0u);

    hub.clear_requests();
    auto offline = options();
    offline.environment->offline = true;
    EXPECT_EQ(fetch(offline), first);
    EXPECT_EQ(resolve_model_folder("tiny", models.path(), false, options()), first);
    EXPECT_EQ(resolve_model_folder("tiny", models.path(), true, options()), first);
    EXPECT_TRUE(hub.requests().empty()) << hub.requests().dump();
}

struct Interruption {
    const char* name;
    nlohmann::json faults;
    const char* resumed_range;  // the Range header of the second transfer
};

TEST_F(ModelDownloadTest, ABrokenTransferResumesAndEndsVerified) {
    const std::vector<Interruption> cases = {
        {"connection cut",
         {{{"file", "model.bin"}, {"kind", "cut"}, {"after", 1000000}}},
         "bytes=1000000-"},
        {"connection stalls",
         {{{"file", "model.bin"}, {"kind", "stall"}, {"after", 1500000}, {"seconds", 20}}},
         "bytes=1500000-"},
        {"cut, then the server ignores the range",
         {{{"file", "model.bin"}, {"kind", "cut"}, {"after", 1000000}},
          {{"file", "model.bin"}, {"kind", "ignore_range"}}},
         "bytes=1000000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder target;
        publish(c.faults);
        hub.clear_requests();
        log.clear();

        const fs::path snapshot = download_model("tiny", target.path(), options());

        EXPECT_EQ(read_whole_file(snapshot / "model.bin"),
                  read_whole_file(repo.files.at("model.bin")));
        const auto transfers = requests_to("/_lfs/");
        ASSERT_EQ(transfers.size(), 2u) << hub.requests().dump();
        EXPECT_TRUE(transfers[0]["range"].is_null());
        EXPECT_EQ(transfers[1]["range"], c.resumed_range);
        EXPECT_TRUE(log_has("Download of model.bin interrupted at byte"));
    }
}

TEST_F(ModelDownloadTest, ADrippingServerIsBrokenOffByTheMinimumSpeedOrTheFilesBudget) {
    // After 1 MB, model.bin comes 200 bytes every quarter of a second: 800 bytes a second, so
    // the transfer never stalls.
    struct Case {
        const char* name;
        int drip_times;  // transfers that drip (-1: all)
        long min_speed_bytes;
        std::chrono::milliseconds download_base;
        bool fetched;
        const char* evidence;  // in the log when fetched, else in the error
    };
    const Case cases[] = {
        {"slower than the minimum speed: broken off, then resumed", 1, 4000,
         std::chrono::minutes(10), true, "Download of model.bin interrupted at byte"},
        {"fast enough, but past the time the file's size allows", -1, 100, std::chrono::seconds(3),
         false, "Download of model.bin did not finish within 3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder target;
        publish({{{"file", "model.bin"},
                  {"kind", "drip"},
                  {"after", 1000000},
                  {"bytes", 200},
                  {"seconds", 0.25},
                  {"times", c.drip_times}}});
        log.clear();
        auto o = options();
        o.timeouts.stall = std::chrono::seconds(30);
        o.timeouts.min_speed_bytes = c.min_speed_bytes;
        o.timeouts.min_speed_window = std::chrono::seconds(2);
        o.timeouts.download_base = c.download_base;
        o.timeouts.download_budget_speed = 1ull << 40;  // the budget is the base alone
        const auto started = std::chrono::steady_clock::now();

        if (c.fetched) {
            const fs::path snapshot = download_model("tiny", target.path(), o);
            EXPECT_EQ(read_whole_file(snapshot / "model.bin"),
                      read_whole_file(repo.files.at("model.bin")));
            EXPECT_TRUE(log_has(c.evidence));
        } else {
            const auto error =
                expect_fetch_error([&] { download_model("tiny", target.path(), o); });
            EXPECT_EQ(error.kind(), Kind::Unreachable);
            EXPECT_NE(std::string(error.what()).find(c.evidence), std::string::npos)
                << error.what();
            EXPECT_FALSE(model_present(target.path(), "tiny"));
        }
        // Both end long before the drip would deliver the file (hours).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
}

TEST_F(ModelDownloadTest, AWrongDigestLeavesNoSnapshotEntry) {
    publish({{{"file", "model.bin"}, {"kind", "corrupt"}, {"times", -1}}});

    const auto error = expect_fetch_error([&] { fetch(); });

    EXPECT_EQ(error.kind(), Kind::Integrity);
    EXPECT_NE(std::string(error.what()).find("model.bin does not match the digest"),
              std::string::npos)
        << error.what();
    EXPECT_FALSE(fs::exists(repo_folder() / "snapshots"));
    EXPECT_FALSE(fs::exists(repo_folder() / "blobs" / model_sha256()));
    EXPECT_FALSE(fs::exists(repo_folder() / "blobs" / (model_sha256() + ".incomplete")));
    EXPECT_FALSE(model_present(models.path(), "tiny"));
}

TEST_F(ModelDownloadTest, HubRefusalsGiveClearErrors) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        Kind kind;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"token required",
         [&] { publish({}, "secret"); },
         Kind::Unauthorized,
         {"HTTP 401", "Systran/faster-whisper-tiny", "HF_TOKEN"}},
        {"unknown repository",
         [&] { publish_repos({}); },
         Kind::NotFound,
         {"HTTP 404", "Systran/faster-whisper-tiny", "Repository not found"}},
        {"hub keeps failing",
         [&] {
             publish({{{"path", "/api/"}, {"kind", "status"}, {"status", 503}, {"times", -1}}});
         },
         Kind::Unreachable,
         {"HTTP 503"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        const auto error = expect_fetch_error([&] { fetch(); });
        EXPECT_EQ(error.kind(), c.kind);
        for (const auto& word : c.words) {
            EXPECT_NE(std::string(error.what()).find(word), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(repo_folder() / "snapshots"));
    }
}

TEST_F(ModelDownloadTest, TheTokenGoesToTheHubOnlyAndIsNeverLogged) {
    publish({}, "secret-token-123");
    auto o = options();
    o.environment = hub.environment("secret-token-123");

    fetch(o);

    const auto requests = hub.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        const std::string path = r["path"];
        if (path.rfind("/_lfs/", 0) == 0) {
            EXPECT_TRUE(r["authorization"].is_null()) << "the download server got the token";
        } else {
            EXPECT_EQ(r["authorization"], "Bearer secret-token-123") << path;
        }
    }
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("secret-token-123"), std::string::npos) << line;
    }
}

TEST_F(ModelDownloadTest, HubDownUsesACompleteCacheAndFailsCleanlyWithout) {
    const fs::path cached = fetch();
    test::TempFolder empty_models;
    const auto o = options();
    hub.stop();

    EXPECT_EQ(fetch(o), cached);
    EXPECT_TRUE(log_has("Using the cached copy at " + cached.string()));

    const auto error = expect_fetch_error([&] { download_model("tiny", empty_models.path(), o); });
    EXPECT_EQ(error.kind(), Kind::Unreachable);
    EXPECT_NE(
        std::string(error.what()).find("Cannot reach the model hub at " + o.environment->endpoint),
        std::string::npos)
        << error.what();
    EXPECT_FALSE(model_present(empty_models.path(), "tiny"));
}

TEST_F(ModelDownloadTest, ACancelledFetchLeavesNoSnapshotAndTheNextOneResumes) {
    // The transfer of model.bin hangs after 1.2 MB; the caller gives up while it waits.
    publish({{{"file", "model.bin"}, {"kind", "stall"}, {"after", 1200000}, {"seconds", 20}}});
    const fs::path partial = repo_folder() / "blobs" / (model_sha256() + ".incomplete");
    std::stop_source stop;
    auto o = options();
    o.stop = stop.get_token();
    o.timeouts.stall = std::chrono::seconds(30);
    std::jthread canceller([&](std::stop_token done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto bytes = [&] {
            std::error_code ec;
            const auto size = fs::file_size(partial, ec);
            return ec ? 0 : size;
        };
        while (!done.stop_requested() && std::chrono::steady_clock::now() < deadline &&
               bytes() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.request_stop();
    });

    const auto error = expect_fetch_error([&] { fetch(o); });
    EXPECT_EQ(error.kind(), Kind::Cancelled);
    EXPECT_FALSE(model_present(models.path(), "tiny"));
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);

    hub.clear_requests();
    const fs::path snapshot = fetch();
    EXPECT_EQ(read_whole_file(snapshot / "model.bin"), read_whole_file(repo.files.at("model.bin")));
    const auto transfers = requests_to("/_lfs/");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["range"], "bytes=" + std::to_string(kept) + "-");
}

TEST_F(ModelDownloadTest, ANewCommitFetchesOnlyChangedFiles) {
    const fs::path first = fetch();
    test::FakeRepo next = repo;
    next.commit = std::string(40, 'e');
    std::ofstream(work / "config-2.json") << R"({"lang_ids": [], "revision": 2})";
    next.files["config.json"] = work / "config-2.json";
    publish_repos({next});
    hub.clear_requests();

    const fs::path second = fetch();

    EXPECT_EQ(second, repo_folder() / "snapshots" / next.commit);
    EXPECT_EQ(read_whole_file(second / "config.json"), read_whole_file(work / "config-2.json"));
    EXPECT_EQ(read_whole_file(second / "model.bin"), read_whole_file(repo.files.at("model.bin")));
    EXPECT_TRUE(requests_to("/_lfs/").empty()) << "model.bin is already a blob";
    EXPECT_EQ(read_whole_file(repo_folder() / "refs" / "main"), next.commit);
    EXPECT_TRUE(fs::exists(first / "model.bin")) << "the older snapshot stays";
}

TEST_F(ModelDownloadTest, SizesThatAreNotPlainNamesTouchNothing) {
    for (const std::string size : {"../x", "", "a/b", "a\\b", "huge"}) {
        const auto error =
            expect_fetch_error([&] { download_model(size, models.path(), options()); });
        EXPECT_EQ(error.kind(), Kind::InvalidSize) << size;
        const auto resolved = expect_fetch_error(
            [&] { resolve_model_folder(size, models.path(), false, options()); });
        EXPECT_EQ(resolved.kind(), Kind::InvalidSize) << size;
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(fs::is_empty(models.path()));
}

TEST_F(ModelDownloadTest, LocalFilesOnlyFetchesNothing) {
    const auto error =
        expect_fetch_error([&] { resolve_model_folder("tiny", models.path(), true, options()); });
    EXPECT_EQ(error.kind(), Kind::Offline);
    EXPECT_TRUE(hub.requests().empty());

    auto offline = options();
    offline.environment->offline = true;
    EXPECT_EQ(expect_fetch_error([&] { fetch(offline); }).kind(), Kind::Offline);
    EXPECT_TRUE(hub.requests().empty());

    const fs::path fetched = resolve_model_folder("tiny", models.path(), false, options());
    EXPECT_TRUE(snapshot_has_model_files(fetched));
}

// The layout as the hub's own client leaves it: relative links into blobs/, refs/main.
void write_hub_client_cache(const fs::path& repo_folder, const std::string& commit,
                            const test::FakeRepo& repo, const std::vector<std::string>& names) {
    fs::create_directories(repo_folder / "blobs");
    fs::create_directories(repo_folder / "refs");
    fs::create_directories(repo_folder / "snapshots" / commit);
    std::ofstream(repo_folder / "refs" / "main") << commit;
    for (const auto& name : names) {
        const std::string etag = sha256_hex(read_whole_file(repo.files.at(name)));
        fs::copy_file(repo.files.at(name), repo_folder / "blobs" / etag,
                      fs::copy_options::overwrite_existing);
        fs::create_symlink(fs::path("../../blobs") / etag,
                           repo_folder / "snapshots" / commit / name);
    }
}

TEST_F(ModelDownloadTest, AFolderWrittenByTheHubClientIsRead) {
    const std::vector<std::string> all = {"config.json", "model.bin", "tokenizer.json",
                                          "vocabulary.txt"};
    write_hub_client_cache(repo_folder(), repo.commit, repo, all);
    const fs::path snapshot = repo_folder() / "snapshots" / repo.commit;

    EXPECT_TRUE(model_present(models.path(), "tiny"));
    EXPECT_EQ(resolve_model_folder("tiny", models.path(), true, options()), snapshot);
    auto offline = options();
    offline.environment->offline = true;
    EXPECT_EQ(fetch(offline), snapshot);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(fetch(), snapshot);
    EXPECT_EQ(hub.requests().size(), 1u) << "the hub's commit is already complete on disk";
}

TEST_F(ModelDownloadTest, AnIncompleteNewerSnapshotFallsBackToTheCompleteOne) {
    write_hub_client_cache(repo_folder(), repo.commit, repo,
                           {"config.json", "model.bin", "vocabulary.txt"});
    // refs/main moved on, but only config.json of the newer commit arrived.
    const std::string newer(40, 'b');
    write_hub_client_cache(repo_folder(), newer, repo, {"config.json"});

    EXPECT_EQ(resolve_model_folder("tiny", models.path(), true, options()),
              repo_folder() / "snapshots" / repo.commit);
}

}  // namespace
}  // namespace parlomi

namespace parlomi {
namespace {

// A repair: files on disk that differ from the hub's are downloaded again, the damaged file
// staying in place until its replacement is complete and verified; a plain fetch trusts what
// is on disk.
TEST_F(ModelDownloadTest, ARepairDownloadsOnlyTheDamagedFilesAndKeepsThemUntilVerified) {
    const fs::path snapshot = fetch();
    const fs::path blob = repo_folder() / "blobs" / model_sha256();
    const std::string good = read_whole_file(blob);
    const auto damage = [&](const std::string& how) {
        std::string bytes = good;
        if (how == "flip") {
            bytes[bytes.size() / 2] ^= 0x5a;  // same size, other content
        } else {
            bytes.resize(bytes.size() / 3);  // cut short
        }
        std::ofstream(blob, std::ios::binary | std::ios::trunc) << bytes;
    };
    const auto model_gets = [&] {
        int gets = 0;
        for (const auto& r : requests_to("/_lfs/")) {
            gets += r["method"] == "GET";
        }
        return gets;
    };

    for (const std::string how : {"flip", "cut"}) {
        SCOPED_TRACE(how);
        damage(how);
        hub.clear_requests();
        fetch();
        EXPECT_EQ(model_gets(), 0) << "a plain fetch downloads what it finds on disk";
        EXPECT_NE(read_whole_file(snapshot / "model.bin"), good);

        // The hub breaks every transfer of model.bin: the repair fails and the damaged file
        // is still there, untouched.
        const std::string damaged = read_whole_file(blob);
        publish({{{"file", "model.bin"}, {"kind", "cut"}, {"after", 1000}, {"times", -1}}});
        auto failing = options();
        failing.verify_present = true;
        failing.retries.max_retries = 1;
        expect_fetch_error([&] { fetch(failing); });
        EXPECT_EQ(read_whole_file(blob), damaged) << "the damaged file went before a good one came";

        publish();
        hub.clear_requests();
        auto repair = options();
        repair.verify_present = true;
        std::vector<std::uint64_t> done;
        repair.on_progress = [&](std::uint64_t d, std::uint64_t) { done.push_back(d); };
        EXPECT_EQ(fetch(repair), snapshot);
        EXPECT_EQ(model_gets(), 1) << "only model.bin, once";
        EXPECT_EQ(read_whole_file(snapshot / "model.bin"), good);
        EXPECT_TRUE(fs::is_symlink(snapshot / "model.bin"));
        EXPECT_TRUE(log_has("model.bin of Systran/faster-whisper-tiny is damaged"));
        ASSERT_FALSE(done.empty());
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        for (const auto& entry : fs::directory_iterator(repo_folder() / "blobs")) {
            EXPECT_NE(entry.path().extension(), ".incomplete");
        }
    }
    // A sound copy: the repair checks and downloads nothing.
    hub.clear_requests();
    auto repair = options();
    repair.verify_present = true;
    fetch(repair);
    EXPECT_EQ(model_gets(), 0);
}

}  // namespace
}  // namespace parlomi
