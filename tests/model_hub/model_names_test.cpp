// Size names, the files taken from a repository, the presence rule, and the hub environment.

#include "model_names.h"
#include "hub_environment.h"
#include "model_presence.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first because an output stream does not create them: without that
// step the file would be missing and the stream would report nothing.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(ModelNames, SizesThatCannotStandAsOneFolderNameAreRejected) {
    // The rule is about shape, not about known sizes: "x.y" passes although no such model is
    // listed in these tests. One dot inside a name is allowed, two in a row are not, so "tiny.en"
    // passes and "x..y" fails. The entry with a zero byte gives its length of 3, since a plain
    // literal would end at that byte and test "a" instead.
    const std::map<std::string, bool> cases = {
        {"small", true}, {"large-v3", true}, {"tiny.en", true}, {"x.y", true},
        {"", false},     {"../x", false},    {"..", false},     {"a/b", false},
        {"a\\b", false}, {"x..y", false},    {"/abs", false},   {std::string("a\0b", 3), false},
    };
    for (const auto& [size, valid] : cases) {
        EXPECT_EQ(is_valid_model_size(size), valid) << "size '" << size << "'";
    }
}

TEST(ModelNames, RepositoriesAndFolders) {
    EXPECT_EQ(whisper_repo_id("small"), "Systran/faster-whisper-small");
    EXPECT_EQ(whisper_repo_id("large-v3"), "Systran/faster-whisper-large-v3");
    EXPECT_EQ(whisper_repo_id("medium.en"), "Systran/faster-whisper-medium.en");
    // "huge" is well formed but unknown, "../x" is malformed; both give an empty result, so
    // callers must check before using the id.
    EXPECT_FALSE(whisper_repo_id("huge"));
    EXPECT_FALSE(whisper_repo_id("../x"));
    EXPECT_EQ(local_model_folder_name("small"), "faster-whisper-small");
    // The slash of the repository id becomes two hyphens here, which keeps the whole id in one
    // folder name.
    EXPECT_EQ(hub_cache_folder_name("large-v3"), "models--Systran--faster-whisper-large-v3");
}

TEST(ModelNames, EveryKnownSizeHasItsDownloadSize) {
    const std::map<std::string, int> expected = {
        {"tiny", 75},
        {"base", 145},
        {"small", 484},
        {"medium", 1530},
        {"large-v1", 3090},
        {"large-v2", 3090},
        {"large-v3", 3090},
        {"large-v3-turbo", 1620},
        {"distil-large-v3", 1510},
        {"distil-large-v2", 1510},
        {"distil-medium.en", 789},
        {"distil-small.en", 332},
    };
    // The table pins exact figures, while the next loop starts from the program's own list, so a
    // size added there without a figure fails even if nobody extends this table.
    for (const auto& [size, megabytes] : expected) {
        EXPECT_EQ(whisper_download_megabytes(size), megabytes) << size;
    }
    for (const std::string& size : known_whisper_sizes()) {
        const auto megabytes = whisper_download_megabytes(size);
        // ASSERT rather than EXPECT, because it leaves the test before the lines below dereference
        // an empty optional.
        ASSERT_TRUE(megabytes.has_value()) << size;
        // Both bounds are exclusive and loose: the table above runs from 75 to 3090, so they catch
        // a slip in units or a missing digit, not a small error.
        EXPECT_GT(*megabytes, 50) << size;
        EXPECT_LT(*megabytes, 4000) << size;
    }
    EXPECT_EQ(whisper_download_megabytes("huge-v9"), std::nullopt);
}

TEST(ModelNames, OnlyTheModelFilesOfARepositoryAreTaken) {
    for (const char* name : {"config.json", "preprocessor_config.json", "model.bin",
                             "tokenizer.json", "vocabulary.txt", "vocabulary.json"}) {
        EXPECT_TRUE(is_whisper_model_file(name)) << name;
    }
    // These are near misses. "vocabulary." has nothing after its dot, "vocabulary./../x" starts
    // like an accepted name but holds separators, and "model.bin.bak" shows that a matching
    // beginning is not enough.
    for (const char* name :
         {"README.md", ".gitattributes", "vocabulary.", "vocabulary", "sub/config.json",
          "vocabulary./../x", "vocabulary.a/b", "model.bin.bak"}) {
        EXPECT_FALSE(is_whisper_model_file(name)) << name;
    }
}

struct PresenceCase {
    // Printed when the case fails, since the cases share one check.
    const char* name;
    std::vector<std::string> files;  // relative to the models folder
    // Also relative to the models folder. They are created without content, which is how a case
    // can have an empty snapshots folder.
    std::vector<std::string> folders;
    bool present;
};

TEST(ModelPresence, FollowsBothLayouts) {
    const std::string local = "faster-whisper-small/";
    const std::string hub = "models--Systran--faster-whisper-small/";
    const std::vector<PresenceCase> cases = {
        {"nothing", {}, {}, false},
        {"complete local folder",
         {local + "config.json", local + "model.bin", local + "vocabulary.json"},
         {},
         true},
        {"local folder without vocabulary.json",
         {local + "config.json", local + "model.bin", local + "vocabulary.txt"},
         {},
         false},
        {"local folder without vocabulary.json, hub snapshot present",
         {local + "config.json", local + "model.bin", hub + "snapshots/abc/config.json"},
         {},
         true},
        {"hub cache with an empty snapshots folder", {hub + "blobs/x"}, {hub + "snapshots"}, false},
        {"hub cache with one snapshot entry", {}, {hub + "snapshots/abc"}, true},
        {"hub cache without snapshots", {hub + "refs/main", hub + "blobs/x"}, {}, false},
        {"another size's folders",
         {"faster-whisper-base/config.json"},
         {"models--Systran--faster-whisper-base/snapshots/abc"},
         false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so files planted by one case cannot make the next one look
        // present.
        test::TempFolder models;
        for (const auto& f : c.files) {
            touch(models.path() / f);
        }
        for (const auto& d : c.folders) {
            fs::create_directories(models.path() / d);
        }
        EXPECT_EQ(model_present(models.path(), "small"), c.present) << c.name;
    }
}

// (Windows drops the trailing dots of a name, so the folder this test plants cannot exist there.)
#ifndef _WIN32
TEST(ModelPresence, ASizeWithPathPartsIsNeverPresent) {
    test::TempFolder models;
    // "faster-whisper-../x" would name the folder x below faster-whisper-.. : make it complete.
    for (const char* f : {"config.json", "model.bin", "vocabulary.json"}) {
        touch(models.path() / "faster-whisper-.." / "x" / f);
    }
    // The hub layout is planted as well, so both lookups would succeed if the size were simply
    // joined to the path. A false result therefore comes from refusing the size, not from missing
    // files.
    fs::create_directories(models.path() / "models--Systran--faster-whisper-.." / "x" /
                           "snapshots" / "abc");
    EXPECT_FALSE(model_present(models.path(), "../x"));
    EXPECT_FALSE(model_present(models.path(), ""));
}
#endif

TEST(HubEnvironment, ReadsEndpointTokenAndOfflineSwitch) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string endpoint;
        std::optional<std::string> token;
        bool offline;
    };
    // An empty HF_ENDPOINT or HF_TOKEN counts as unset, and the slash at the end of an endpoint is
    // dropped. The offline switch is on for "1" and "yes", and off for "0", "False", an empty
    // value or no value.
    const std::vector<Case> cases = {
        {{}, "https://huggingface.co", std::nullopt, false},
        {{{"HF_ENDPOINT", "http://127.0.0.1:9/"}, {"HF_TOKEN", "hf_abc"}},
         "http://127.0.0.1:9",
         "hf_abc",
         false},
        {{{"HF_ENDPOINT", ""}, {"HF_TOKEN", ""}}, "https://huggingface.co", std::nullopt, false},
        {{{"HF_HUB_OFFLINE", "1"}}, "https://huggingface.co", std::nullopt, true},
        {{{"HF_HUB_OFFLINE", "yes"}}, "https://huggingface.co", std::nullopt, true},
        {{{"HF_HUB_OFFLINE", "0"}}, "https://huggingface.co", std::nullopt, false},
        {{{"HF_HUB_OFFLINE", "False"}}, "https://huggingface.co", std::nullopt, false},
        {{{"HF_HUB_OFFLINE", ""}}, "https://huggingface.co", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto env =
            HubEnvironment::from_environment([&](const char* name) -> std::optional<std::string> {
                const auto it = c.env.find(name);
                // Keeps a variable that is not set (nullopt) apart from one set to an empty
                // string, as the cases cover both.
                return it == c.env.end() ? std::nullopt : std::optional(it->second);
            });
        EXPECT_EQ(env.endpoint, c.endpoint);
        EXPECT_EQ(env.token, c.token);
        EXPECT_EQ(env.offline, c.offline);
    }
}

}  // namespace
}  // namespace parlomi
