// Fetching one file of a repository to a chosen path (the language model's GGUF file).

#include "hub_file_download.h"
#include "hub_test_fixture.h"

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::read_whole_file;
using Kind = ModelFetchError::Kind;

class HubFileDownloadTest : public test::HubTest {
  protected:
    static constexpr const char* kRepo = "someone/Tiny-Instruct-GGUF";
    static constexpr const char* kFile = "Tiny-Instruct-Q4_K_M.gguf";

    test::FakeRepo gguf_repo() {
        test::FakeRepo r;
        r.repo_id = kRepo;
        r.commit = std::string(40, 'b');
        test::write_random_file(work / kFile, 2 * 1024 * 1024 + 5, 7);
        r.files[kFile] = work / kFile;
        r.lfs[kFile] = true;
        test::write_random_file(work / "README.md", 100, 8);
        r.files["README.md"] = work / "README.md";
        r.lfs["README.md"] = false;
        return r;
    }

    void SetUp() override { publish_repos({gguf_repo()}); }

    fs::path destination() const { return models.path() / "llm" / "model" / "out.gguf"; }

    int transfers() const {
        int n = 0;
        for (const auto& r : hub.requests()) {
            n += r["method"] == "GET" &&
                 r["path"].get<std::string>().find("/_lfs/") != std::string::npos;
        }
        return n;
    }
};

TEST_F(HubFileDownloadTest, FetchesResumesAndKeepsACompleteFile) {
    // A cut transfer resumes with a range request and the file lands verified.
    publish_repos({gguf_repo()}, {{{"file", kFile}, {"kind", "cut"}, {"after", 1000000}}});
    std::uint64_t last_done = 0, last_total = 0;
    FetchOptions o = options();
    o.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        last_done = done;
        last_total = total;
    };
    EXPECT_EQ(download_hub_file(kRepo, kFile, destination(), o), destination());
    EXPECT_EQ(read_whole_file(destination()), read_whole_file(work / kFile));
    EXPECT_EQ(last_total, fs::file_size(work / kFile));
    EXPECT_EQ(last_done, last_total);
    EXPECT_EQ(transfers(), 2);
    bool resumed = false;
    for (const auto& r : hub.requests()) {
        resumed = resumed || r["range"] == "bytes=1000000-";
    }
    EXPECT_TRUE(resumed) << hub.requests().dump();

    // A second fetch sees the complete file and transfers nothing.
    hub.clear_requests();
    download_hub_file(kRepo, kFile, destination(), options());
    EXPECT_EQ(transfers(), 0);
}

TEST_F(HubFileDownloadTest, FailuresLeaveNoFileBehind) {
    struct Case {
        const char* name;
        nlohmann::json faults;
        std::string file;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"wrong digest", {{{"file", kFile}, {"kind", "corrupt"}, {"times", -1}}}, kFile,
         Kind::Integrity},
        {"no such file", nlohmann::json::array(), "Missing-Q4_K_M.gguf", Kind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish_repos({gguf_repo()}, c.faults);
        try {
            download_hub_file(kRepo, c.file, destination(), options());
            ADD_FAILURE() << "no error";
        } catch (const ModelFetchError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        EXPECT_FALSE(fs::exists(destination()));
    }
}

TEST_F(HubFileDownloadTest, OfflineUsesWhatIsThereAndNeverTheNetwork) {
    FetchOptions o = options();
    o.environment->offline = true;
    try {
        download_hub_file(kRepo, kFile, destination(), o);
        ADD_FAILURE() << "no error";
    } catch (const ModelFetchError& e) {
        EXPECT_EQ(e.kind(), Kind::Offline);
    }
    download_hub_file(kRepo, kFile, destination(), options());
    hub.clear_requests();
    EXPECT_EQ(download_hub_file(kRepo, kFile, destination(), o), destination());
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
}  // namespace parlomi
