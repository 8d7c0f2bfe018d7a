// The CTranslate2 reader against damaged model folders: every defect gives an error text that
// names it (with the words the transcriber keys on), never a crash.

#include "compute_devices.h"
#include "compute_settings.h"
#include "test_models.h"
#include "whisper_recognizer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Writing a model is done once for the suite: folder_ holds the two master models and has to stay
// undamaged. A test damages its own copies under work_, which belongs to the fixture object and so
// is new for each test.
class ModelReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder();
        tools::write_ct2_whisper(folder_->path() / "good", test::small_model());
        tools::WriterOptions int8 = test::small_model(tools::StoredType::Int8);
        tools::write_ct2_whisper(folder_->path() / "int8", int8);
    }
    static void TearDownTestSuite() { delete folder_; }

    // A copy of a good model folder, for one test to damage.
    fs::path copy(const std::string& name = "good") {
        // The counter makes each target name new, such as good1 and then good2, so one test can
        // hold several copies. Without the recursive option fs::copy takes just the files directly
        // inside the folder.
        const fs::path target = work_.path() / (name + std::to_string(++copies_));
        fs::copy(folder_->path() / name, target);
        return target;
    }

    // Returns the error text, or an empty string when the model loads, so comparing with "" is how
    // the tests check for success. An exception of another type is not caught here and fails the
    // test.
    static std::string load_error(const fs::path& folder, const std::string& compute = "int8",
                                  const std::string& device = "cpu") {
        try {
            WhisperRecognizer::load_folder(folder, device, compute);
        } catch (const RecognizerError& e) {
            return e.what();
        }
        return "";
    }

    static test::TempFolder* folder_;
    test::TempFolder work_;
    int copies_ = 0;
};

test::TempFolder* ModelReaderTest::folder_ = nullptr;

// Offset of the first byte after `name`'s record header fields, found by its name string.
size_t find_name(const std::vector<uint8_t>& bytes, const std::string& name) {
    // The terminating zero is part of the search, so a name that merely begins with the wanted one
    // does not match. The result is the offset just past that zero, where the variable's rank byte
    // stands.
    const std::string needle = name + '\0';
    // Written as a sum because sizes are unsigned: bytes.size() - needle.size() would wrap round
    // to a huge number for a file shorter than the name.
    for (size_t i = 0; i + needle.size() <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, needle.data(), needle.size()) == 0) {
            return i + needle.size();
        }
    }
    // ADD_FAILURE records the failure and goes on, which a function returning a value needs; the
    // fatal assertions return without one and would not compile here.
    ADD_FAILURE() << name << " not found";
    return 0;
}

// The damage function edits the file's bytes in place, and expected is a part of the error text,
// not the whole of it.
struct BinCase {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expected;
};

TEST_F(ModelReaderTest, DamagedModelBinIsRejectedWithAReason) {
    // The fixed offsets follow the file header: version at 0, spec name at 6, revision at 18,
    // variable count at 22. "Bert" overwrites four letters without changing the name's length, so
    // the later fields stay in place. In a record of rank 1, counted from find_name's result, the
    // rank is at 0, the dimension at 1, the data type at 5 and the byte count at 6. Changing the
    // dimension or the byte count alone makes the two disagree, which is why both cases expect
    // "bytes".
    const std::vector<BinCase> cases = {
        {"empty", [](auto& b) { b.clear(); }, "truncated"},
        {"truncated in the data", [](auto& b) { b.resize(b.size() / 2); }, "truncated"},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "unexpected bytes"},
        {"newer binary version", [](auto& b) { b[0] = 7; }, "binary version 7"},
        {"older binary version", [](auto& b) { b[0] = 3; }, "binary version 3"},
        {"other spec", [](auto& b) { std::memcpy(&b[6], "Bert", 4); }, "not a Whisper model"},
        {"newer revision", [](auto& b) { b[18] = 4; }, "revision 4"},
        {"variable count too large", [](auto& b) { std::memset(&b[22], 0xff, 4); },
         "variable count"},
        {"unknown data type",
         [](auto& b) { b[find_name(b, "decoder/layer_norm/beta") + 1 + 4] = 9; },
         "unknown data type 9"},
        {"byte count off by one",
         [](auto& b) { b[find_name(b, "decoder/layer_norm/beta") + 1 + 4 + 1] ^= 1; }, "bytes"},
        {"rank too high", [](auto& b) { b[find_name(b, "decoder/layer_norm/beta")] = 200; },
         "rank 200"},
        {"dimension changed", [](auto& b) { b[find_name(b, "decoder/layer_norm/beta") + 1] = 32; },
         "bytes"},
    };
    const fs::path folder = copy();
    const std::vector<uint8_t> good = test::read_bytes(folder / "model.bin");
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the intact bytes and rewrites the whole file, so damage does not
        // add up although the folder is shared.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        test::write_bytes(folder / "model.bin", bytes);
        const std::string error = load_error(folder);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // The defect is in model.bin, so an error that mentions another file or the device would
        // point to the wrong cause.
        for (const char* word : {"vocabulary", "config.json", "tokenizer", "device", "library"}) {
            EXPECT_EQ(error.find(word), std::string::npos) << "misleading word in: " << error;
        }
    }
}

TEST_F(ModelReaderTest, RandomByteFlipsNeverCrash) {
    const fs::path folder = copy();
    const std::vector<uint8_t> good = test::read_bytes(folder / "model.bin");
    // A fixed seed gives the same flips on every run, so a failure can be repeated.
    uint32_t state = 12345;
    // Flips within the index region (the first variable records), where the checks matter.
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 4; ++k) {
            state = state * 1664525u + 1013904223u;
            // The low 12 bits of the state choose the byte and the top three choose the bit. The
            // first step turns 12345 into 87628868, which flips bit 0 of byte 3140. The
            // multiplication above may overflow, since unsigned arithmetic wraps.
            bytes[state % 4096] ^= static_cast<uint8_t>(1u << (state >> 29));
        }
        test::write_bytes(folder / "model.bin", bytes);
        load_error(folder);  // any outcome but a crash
    }
}

TEST_F(ModelReaderTest, ModelContentsThatTheEngineCannotRepresentAreRejected) {
    {
        // A non-zero key bias (CTranslate2 stores zeros there).
        const fs::path folder = copy();
        std::vector<uint8_t> bytes = test::read_bytes(folder / "model.bin");
        const size_t record = find_name(bytes, "encoder/layer_0/self_attention/linear_0/bias");
        // Skips the rank, one dimension, the data type and the byte count, ten bytes in all, to
        // reach the values.
        const size_t data = record + 1 + 4 + 1 + 4;
        const size_t key_part = data + 64 * 2;  // float16 values, second block of 64
        // This is the high byte of a little-endian float16. With the low byte still zero the value
        // reads 3C00, which is 1.0.
        bytes[key_part + 1] = 0x3c;             // 1.0
        test::write_bytes(folder / "model.bin", bytes);
        EXPECT_NE(load_error(folder).find("non-zero key bias"), std::string::npos);
    }
    {
        // A missing variable.
        const fs::path folder = copy();
        std::vector<uint8_t> bytes = test::read_bytes(folder / "model.bin");
        // find_name points past the terminating zero, so the name's length and one more byte are
        // taken off to get back to its first letter.
        const size_t at =
            find_name(bytes, "encoder/num_heads") - std::strlen("encoder/num_heads") - 1;
        // Sixteen of the seventeen letters are replaced and the final s stays, giving
        // encoder/num_heaps. The length is unchanged, so the records after it still parse and the
        // missing name is the one defect.
        std::memcpy(&bytes[at], "encoder/num_heap", 16);
        test::write_bytes(folder / "model.bin", bytes);
        EXPECT_NE(load_error(folder).find("no variable encoder/num_heads"), std::string::npos);
    }
}

TEST_F(ModelReaderTest, ConfigAndVocabularyErrorsNameTheirFile) {
    struct FolderCase {
        const char* label;
        std::function<void(const fs::path&)> damage;
        const char* expected;
    };
    // The damage works on the folder here, since several cases remove a file. The overlong
    // vocabulary has 52001 entries, the 52000 from the loop and a last one without a comma.
    const std::vector<FolderCase> cases = {
        {"no config", [](const fs::path& f) { fs::remove(f / "config.json"); }, "config.json"},
        {"config not JSON", [](const fs::path& f) { test::write_text(f / "config.json", "{"); },
         "config.json"},
        {"suppressed id out of range",
         [](const fs::path& f) {
             test::write_text(f / "config.json", R"({"suppress_ids":[60000]})");
         },
         "config.json"},
        {"no vocabulary", [](const fs::path& f) { fs::remove(f / "vocabulary.json"); },
         "vocabulary"},
        {"vocabulary not JSON",
         [](const fs::path& f) { test::write_text(f / "vocabulary.json", "[\"a\","); },
         "vocabulary"},
        {"vocabulary of numbers",
         [](const fs::path& f) { test::write_text(f / "vocabulary.json", "[1,2]"); }, "vocabulary"},
        {"vocabulary longer than the model",
         [](const fs::path& f) {
             std::string many = "[";
             for (int i = 0; i < 52000; ++i)
                 many += "\"t\",";
             test::write_text(f / "vocabulary.json", many + "\"t\"]");
         },
         "vocabulary"},
        {"no model.bin", [](const fs::path& f) { fs::remove(f / "model.bin"); },
         "model.bin is missing"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A removed file cannot be put back by rewriting one, so each case gets its own copy,
        // deleted again at the end of the round.
        const fs::path folder = copy();
        c.damage(folder);
        const std::string error = load_error(folder);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        fs::remove_all(folder);
    }
}

TEST_F(ModelReaderTest, VocabularyFallsBackToTextFileThenTokenizerJson) {
    const fs::path folder = copy();
    // vocabulary.txt: one token per line.
    const std::string json = [&] {
        std::ifstream in(folder / "vocabulary.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // A token's position in this array is its id. The line order of the text file and the numbers
    // in tokenizer.json below carry the same ids.
    const auto tokens = nlohmann::json::parse(json).get<std::vector<std::string>>();
    {
        // The enclosing block closes the stream, so the tokens are written out before the model is
        // loaded.
        std::ofstream out(folder / "vocabulary.txt");
        for (const auto& t : tokens)
            out << t << "\n";
    }
    // With vocabulary.json still there a successful load would prove nothing about the text file.
    fs::remove(folder / "vocabulary.json");
    EXPECT_EQ(load_error(folder), "");

    // tokenizer.json only.
    fs::remove(folder / "vocabulary.txt");
    nlohmann::json tokenizer;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The mapping runs from token to id, the reverse of the array.
        tokenizer["model"]["vocab"][tokens[i]] = i;
    }
    tokenizer["model"]["merges"] = nlohmann::json::array({"a b"});
    test::write_text(folder / "tokenizer.json", tokenizer.dump());
    EXPECT_EQ(load_error(folder), "");
    // Well-formed JSON without a vocabulary, so the error must come from the check of the contents
    // and not from the parser.
    test::write_text(folder / "tokenizer.json", "{\"model\":{}}");
    EXPECT_NE(load_error(folder).find("tokenizer.json has no vocabulary"), std::string::npos);
}

TEST_F(ModelReaderTest, ComputeTypesAndDevices) {
    const fs::path good = folder_->path() / "good";
    const fs::path int8 = folder_->path() / "int8";
    struct Case {
        fs::path folder;
        const char* compute;
        const char* weights;
    };
    // A named type decides the weights whatever the folder stores: float16 gives f16 even from the
    // int8 model. "default" follows the stored type, so it gives f16 for one folder and q8_0 for
    // the other. float32 ends up as f16 as well.
    for (const Case& c : {Case{good, "int8", "q8_0"}, Case{good, "int8_float16", "q8_0"},
                          Case{good, "float16", "f16"}, Case{good, "float32", "f16"},
                          Case{good, "bfloat16", "bf16"}, Case{good, "default", "f16"},
                          Case{int8, "default", "q8_0"}, Case{int8, "float16", "f16"},
                          Case{int8, "auto", "q8_0"}}) {
        SCOPED_TRACE(std::string(c.compute) + " " + c.folder.filename().string());
        // The device is "auto" so that these cases do not depend on whether the machine has a GPU.
        auto r = WhisperRecognizer::load_folder(c.folder, "auto", c.compute);
        EXPECT_EQ(r->info().weight_type, c.weights);
        EXPECT_EQ(r->info().n_state, 64);
        EXPECT_TRUE(r->info().multilingual);
    }
    EXPECT_NE(load_error(good, "int4").find("'int4'"), std::string::npos);
    // No GPU on a test machine: "cuda" must fail with a text that makes the caller use the CPU.
    if (gpu_device_count() == 0) {
        const std::string error = load_error(good, "int8", "cuda");
        EXPECT_NE(error.find("CUDA device"), std::string::npos) << error;
        EXPECT_NE(error.find("not available"), std::string::npos) << error;
        // Unlike an explicit "cuda", "auto" has to settle for the CPU without an error.
        EXPECT_EQ(WhisperRecognizer::load_folder(good, "auto", "int8")->info().device, "cpu");
    }
}

TEST_F(ModelReaderTest, ShapesOfEveryKindLoad) {
    struct Case {
        const char* label;
        tools::WriterOptions options;
    };
    std::vector<Case> cases = {
        {"English-only int8_float16", test::small_model(tools::StoredType::Int8Float16, 51864)},
        {"large-v3 vocabulary, 128 mels",
         test::small_model(tools::StoredType::Float32, 51866, 128)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = work_.path() / c.label;
        tools::write_ct2_whisper(folder, c.options);
        auto r = WhisperRecognizer::load_folder(folder, "cpu", "int8");
        EXPECT_EQ(r->info().n_vocab, c.options.shape.n_vocab);
        EXPECT_EQ(r->info().n_mels, c.options.shape.n_mels);
        // The vocabulary size tells the two kinds apart: 51864 tokens is English-only, and 51865
        // or more is multilingual, as with 51866 here.
        EXPECT_EQ(r->info().multilingual, c.options.shape.n_vocab >= 51865);
    }
}

TEST_F(ModelReaderTest, SizeNamesGoThroughTheResolver) {
    // The resolver outlives a single load, so an empty one is set first to make sure that none is
    // in place.
    set_model_resolver({});
    try {
        WhisperRecognizer::load("small", "cpu", "int8", work_.path(), true);
        // Reached when load does not throw. FAIL records the failure and returns, so the handler
        // below does not swallow it.
        FAIL() << "a size name without a resolver must fail";
    } catch (const RecognizerError& e) {
        EXPECT_NE(std::string(e.what()).find("small"), std::string::npos);
    }
    std::string seen;
    // Records what load passes on and answers with the good model, so both the arguments and the
    // use of the returned folder can be checked.
    set_model_resolver([&](const std::string& size, const fs::path& root, bool local) {
        seen = size + "|" + root.string() + "|" + (local ? "local" : "fetch");
        return folder_->path() / "good";
    });
    auto r = WhisperRecognizer::load("tiny", "cpu", "int8", work_.path(), false);
    EXPECT_EQ(seen, "tiny|" + work_.path().string() + "|fetch");
    EXPECT_EQ(r->info().n_state, 64);
    // The lambda refers to the local string and to this fixture, so it must be removed before they
    // go away.
    set_model_resolver({});
}

}  // namespace
}  // namespace parlomi
