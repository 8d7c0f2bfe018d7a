// Feeds arbitrary bytes to the model-folder readers: model.bin (index and Whisper checks),
// config.json, and the three vocabulary forms. Any input may be rejected; none may crash, leak
// or read out of bounds.

#include "ct2_config.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "whisper_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace parlomi::ct2;
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (selector % 5) {
            case 0: {
                auto source = memory_source(std::vector<uint8_t>(data + 1, data + size));
                const ModelFile model = read_model_file(*source);
                validate_whisper_model(model, *source);
                break;
            }
            case 1: parse_whisper_config(text, 51865); break;
            case 2: parse_vocabulary_json(text); break;
            case 3: parse_vocabulary_txt(text); break;
            case 4: {
                const Vocabulary v = parse_tokenizer_json(text);
                for (const auto& t : v.tokens) {
                    byte_level_encode(byte_level_decode(t));
                }
                break;
            }
        }
    } catch (const ModelFormatError&) {
    }
    return 0;
}
