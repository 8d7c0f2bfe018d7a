// make-tiny-llama: writes a llama-architecture GGUF model with random weights.
//
//   make-tiny-llama [--llama-3.2-1b] [--answer PIECE]... [--empty-answer] [--no-end] [--after-end
//   PIECE]
//                   [--seed N] OUT.gguf
//
// --llama-3.2-1b  the real Llama 3.2 1B shape, Q4_K_M (about 0.8 GB); default: a tiny F32 model
// --answer        one token of the planted answer (repeat for more); "\n" escapes a line feed
// --empty-answer  plant an empty answer: the end-of-turn token right after the prompt
// --no-end        the answer repeats instead of ending with the end-of-turn token
// --after-end     the token the model would say right after the end-of-turn token

#include "tiny_llama_writer.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: make-tiny-llama [--llama-3.2-1b] [--answer PIECE]... [--empty-answer] [--no-end] "
        "[--after-end PIECE] [--seed N] OUT.gguf\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    parlomi::tools::TinyLlamaOptions options;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--llama-3.2-1b") {
            options = parlomi::tools::llama_3_2_1b_shape();
        } else if (arg == "--answer" && has_value) {
            if (!options.answer) {
                options.answer.emplace();
            }
            options.answer->push_back(unescape(argv[++i]));
        } else if (arg == "--empty-answer") {
            options.answer.emplace();
        } else if (arg == "--after-end" && has_value) {
            options.after_end_of_turn = unescape(argv[++i]);
        } else if (arg == "--no-end") {
            options.end_with_end_of_turn = false;
        } else if (arg == "--seed" && has_value) {
            options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (out.empty() && !arg.starts_with("--")) {
            out = arg;
        } else {
            return usage();
        }
    }
    if (out.empty()) {
        return usage();
    }
    try {
        parlomi::tools::write_tiny_llama(options, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-tiny-llama: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
