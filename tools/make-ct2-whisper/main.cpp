// make-ct2-whisper: writes a CTranslate2 Whisper model folder with seeded random weights, and
// optionally the same weights as the whisper engine's native model file. With --plant-text the
// model transcribes any audio as that text.

#include "ct2_whisper_writer.h"

#include "compute_settings.h"
#include "ct2_config.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_model_stream.h"
#include "whisper_layout.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Parses the command line into one set of writer options, has the writer create the model folder,
// and on request converts that folder into a second, native file. Options apply from left to right
// to the same object, so a later one overwrites what an earlier one set. The conversion reads the
// weights and the vocabulary back from the folder, so it has to come after the writer has
// finished. Exceptions from parsing, writing or converting end up in one handler, which prints the
// message and exits with 2.
const char* kUsage = R"(usage: make-ct2-whisper OUT_DIR [options]
  --shape NAME        tiny, base, small, medium, large-v2, large-v3 (or NAME.en), large-v3-turbo,
                      distil-large-v3, distil-large-v2, distil-medium.en, distil-small.en;
                      default tiny
  --width N --heads N --layers N [--text-layers N]   a custom shape instead
  --mels 80|128       number of mel bands (default: the shape's)
  --vocab en|multi|v3 vocabulary size 51864, 51865 or 51866 (default: the shape's)
  --type T            float32, float16, int8, int8_float16 (default float32)
  --seed N            random seed (default 1)
  --vocabulary-txt    write vocabulary.txt instead of vocabulary.json
  --plant-text TEXT   every transcription decodes to TEXT, whatever the audio (width >= 128)
  --plant-long-text TEXT   with --plant-text: audio with more sound than the threshold
                      decodes to this TEXT instead (voiced speech counts, silence does not)
  --sound-threshold S seconds of sound between the two texts (default 1)
  --native FILE       also write the engine's native model file of the same weights
  --native-type T     compute type for --native: int8, float16, bfloat16, default
)";

// Returning the exit code lets main report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "make-ct2-whisper: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parlomi;
    // The output folder has to be the first argument, because argv[1] is taken as the path without
    // looking for options. With no arguments the usage text comes with exit code 2, while an
    // explicit request for help exits with 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    tools::WriterOptions options;
    options.shape = *tools::named_shape("tiny");
    std::string native, native_type = "default";
    const std::filesystem::path out = argv[1];
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            // Reads the value of the current option by advancing the loop index, captured by
            // reference, so a branch must call it exactly once. The next argument is taken
            // whatever it looks like: --native --seed would use --seed as the file name.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::runtime_error(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--shape") {
                const std::string name = value();
                auto shape = tools::named_shape(name);
                if (!shape) {
                    return fail("unknown shape " + name);
                }
                // Replaces the whole shape, so --width 256 --shape base loses the 256; custom
                // dimensions belong after --shape.
                options.shape = *shape;
            } else if (arg == "--width") {
                options.shape.n_state = std::stoi(value());
            } else if (arg == "--heads") {
                options.shape.n_head = std::stoi(value());
            } else if (arg == "--layers") {
                // Sets both stacks: --layers 6 --text-layers 2 gives 6 and 2, but the reverse
                // order gives 6 and 6.
                options.shape.n_audio_layer = options.shape.n_text_layer = std::stoi(value());
            } else if (arg == "--text-layers") {
                options.shape.n_text_layer = std::stoi(value());
            } else if (arg == "--mels") {
                options.shape.n_mels = std::stoi(value());
            } else if (arg == "--vocab") {
                const std::string v = value();
                // 0 marks an unrecognised name and is rejected just below.
                options.shape.n_vocab = v == "en"      ? 51864
                                        : v == "multi" ? 51865
                                        : v == "v3"    ? 51866
                                                       : 0;
                if (options.shape.n_vocab == 0) {
                    return fail("unknown vocabulary " + v);
                }
            } else if (arg == "--type") {
                const std::string t = value();
                auto type = tools::parse_stored_type(t);
                if (!type) {
                    return fail("unknown type " + t);
                }
                options.type = *type;
            } else if (arg == "--seed") {
                options.seed = std::stoull(value());
            } else if (arg == "--vocabulary-txt") {
                options.vocabulary_txt = true;
            } else if (arg == "--plant-text") {
                options.planted_text = value();
            } else if (arg == "--plant-long-text") {
                options.long_text = value();
            } else if (arg == "--sound-threshold") {
                options.sound_threshold_seconds = std::stod(value());
            } else if (arg == "--native") {
                native = value();
            } else if (arg == "--native-type") {
                native_type = value();
            } else {
                return fail("unknown option " + arg + "\n" + kUsage);
            }
        }
        tools::write_ct2_whisper(out, options);
        if (!native.empty()) {
            auto source = ct2::open_file_source(out / "model.bin");
            const ct2::ModelFile model = ct2::read_model_file(*source);
            const ct2::WhisperDims dims = ct2::validate_whisper_model(model, *source);
            std::vector<std::string> raw;
            // The tokens are decoded from their byte-level spelling but keep their order in the
            // list.
            for (const std::string& token : ct2::read_vocabulary(out).tokens) {
                raw.push_back(ct2::byte_level_decode(token));
            }
            const EngineWeightType weights =
                weight_type_for(native_type, model.get("decoder/embeddings/weight").dtype);
            EngineModelStream stream(*source, model, dims, std::move(raw), weights);
            std::ofstream file(native, std::ios::binary);
            stream.write_all(file);
            // Opening the file is not checked separately, so this test also catches a path that
            // could not be opened, besides failed writes and errors the engine stream recorded
            // itself.
            if (!file || !stream.error().empty()) {
                return fail("cannot write " + native + " " + stream.error());
            }
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
