#pragma once
// Tiny llama models with planted answers, written once per test program.

#include "temp_folder.h"
#include "tiny_llama_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace parlomi::test {

struct TinyModels {
    TempFolder folder;
    // "\n", " Hello", " world", ".", " \n", then the end-of-turn token; "LEAK" would come next.
    std::filesystem::path hello;
    // The end-of-turn token right away.
    std::filesystem::path empty_answer;
    // "Sure", then "<|", "eot_id", "|>" written as plain text, then " more".
    std::filesystem::path typed_stop;
    // "x" for ever.
    std::filesystem::path endless;

    TinyModels() {
        hello = write("hello.gguf", {"\n", " Hello", " world", ".", " \n"}, true, "LEAK");
        empty_answer = write("empty.gguf", {}, true, "LEAK");
        typed_stop = write("typed-stop.gguf", {"Sure", "<|", "eot_id", "|>", " more"}, true, "");
        endless = write("endless.gguf", {"x"}, false, "");
    }

    static const TinyModels& get() {
        static const TinyModels models;
        return models;
    }

  private:
    std::filesystem::path write(const std::string& name, std::vector<std::string> answer, bool end,
                                const std::string& after_end) {
        tools::TinyLlamaOptions options;
        options.answer = std::move(answer);
        options.end_with_end_of_turn = end;
        options.after_end_of_turn = after_end;
        const auto path = folder / name;
        tools::write_tiny_llama(options, path);
        return path;
    }
};

}  // namespace parlomi::test
