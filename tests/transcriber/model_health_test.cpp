// The check of a model on disk: the folder a load would take, its files, model.bin's index,
// config.json, the vocabulary, and the content of hub cache files against the digests their
// blob names carry.

#include "model_health.h"
#include "content_digest.h"
#include "transcriber_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using Condition = ModelHealth::Condition;

class ModelHealthTest : public test::TranscriberTest {
  protected:
    const std::string commit = std::string(40, 'c');
    fs::path hub() const { return models / "models--Systran--faster-whisper-tiny"; }
    fs::path snapshot() const { return hub() / "snapshots" / commit; }

    // The generated model in the hub cache layout: blobs named by their SHA-256, links in the
    // snapshot.
    void install_hub_copy() {
        fs::create_directories(hub() / "blobs");
        fs::create_directories(snapshot());
        for (const auto& file : fs::directory_iterator(generated_model())) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const std::string etag = sha256_hex(bytes);
            fs::copy_file(file.path(), hub() / "blobs" / etag);
            fs::create_symlink(fs::path("../../blobs") / etag, snapshot() / file.path().filename());
        }
        fs::create_directories(hub() / "refs");
        std::ofstream(hub() / "refs" / "main") << commit;
    }
};

void cut_in_half(const fs::path& file) {
    fs::resize_file(file, fs::file_size(file) / 2);
}

// A byte of the weights (the middle of the file), not of the index.
void flip_a_byte(const fs::path& file) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(fs::file_size(file) / 2);
    io.seekg(middle);
    char c = 0;
    io.read(&c, 1);
    io.seekp(middle);
    c = static_cast<char>(c ^ 0x21);
    io.write(&c, 1);
}

TEST_F(ModelHealthTest, EachKindOfDamageIsFoundAndNamed) {
    struct Case {
        const char* name;
        bool hub;
        std::function<void(const fs::path& folder)> damage;
        bool digests;
        Condition expected;
        const char* problem;  // part of the problem text
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"a sound folder of the user's", false, nothing, true, Condition::Sound, ""},
        {"a sound hub copy, digests checked", true, nothing, true, Condition::Sound, ""},
        {"model.bin missing", false, [](const fs::path& m) { fs::remove(m / "model.bin"); }, false,
         Condition::Damaged, "model.bin is missing"},
        {"model.bin cut short", false, [](const fs::path& m) { cut_in_half(m / "model.bin"); },
         false, Condition::Damaged, "model.bin is cut short or damaged"},
        {"a hub copy's model.bin cut short", true,
         [](const fs::path& m) { cut_in_half(fs::canonical(m / "model.bin")); }, false,
         Condition::Damaged, "model.bin is cut short or damaged"},
        {"a vocabulary that does not parse", false,
         [](const fs::path& m) { std::ofstream(m / "vocabulary.json") << "[\"a\", "; }, false,
         Condition::Damaged, "the vocabulary does not parse"},
        {"a config.json that does not parse", false,
         [](const fs::path& m) { std::ofstream(m / "config.json") << "{ not json"; }, false,
         Condition::Damaged, "config.json does not parse"},
        {"a hub copy without its vocabulary", true,
         [](const fs::path& m) { fs::remove(m / "vocabulary.json"); }, false, Condition::Damaged,
         "vocabulary.json is missing"},
        {"a changed byte, digests not checked", true,
         [](const fs::path& m) { flip_a_byte(fs::canonical(m / "model.bin")); }, false,
         Condition::Sound, ""},
        {"a changed byte, digests checked", true,
         [](const fs::path& m) { flip_a_byte(fs::canonical(m / "model.bin")); }, true,
         Condition::Damaged, "model.bin does not match the model hub's digest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models);
        fs::path folder;
        if (c.hub) {
            install_hub_copy();
            folder = snapshot();
        } else {
            folder = install_model("faster-whisper-tiny");
        }
        c.damage(folder);
        const ModelHealth health = check_model_health(models, "tiny", c.digests);
        EXPECT_EQ(health.condition, c.expected) << health.problem;
        EXPECT_NE(health.problem.find(c.problem), std::string::npos) << health.problem;
        EXPECT_EQ(health.problem.empty(), c.expected == Condition::Sound);
        EXPECT_EQ(health.folder, folder);
        EXPECT_EQ(health.user_folder, !c.hub);
    }
}

TEST_F(ModelHealthTest, TheFolderALoadTakesIsTheOneChecked) {
    EXPECT_EQ(check_model_health(models, "tiny", true).condition, Condition::Missing);
    EXPECT_EQ(check_model_health(models, "../tiny", true).condition, Condition::Missing);
    // A sound hub copy does not help while a damaged folder of the user's is there: a load
    // takes the user's folder.
    install_hub_copy();
    const fs::path local = install_model("faster-whisper-tiny");
    fs::remove(local / "model.bin");
    const ModelHealth health = check_model_health(models, "tiny", true);
    EXPECT_TRUE(health.damaged());
    EXPECT_EQ(health.folder, local);
    fs::remove_all(local);
    EXPECT_TRUE(check_model_health(models, "tiny", true).sound());
    // Hashed once: the sound content is noted; a file changed afterwards is hashed again.
    EXPECT_TRUE(fs::exists(hub() / ".parlomi-verified"));
    flip_a_byte(fs::canonical(snapshot() / "model.bin"));
    EXPECT_TRUE(check_model_health(models, "tiny", true).damaged());
    EXPECT_EQ(damaged_model_line("tiny", "model.bin is missing"),
              "The speech model tiny is damaged: model.bin is missing. Repair it in Settings -> "
              "Model Info.");
}

}  // namespace
}  // namespace parlomi
