// The chat prompt handed to the model.

#include "correction_prompt.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

TEST(CorrectionPrompt, IsTheLlama3ChatFormat) {
    EXPECT_EQ(build_correction_prompt("SYS", "  hello\nworld "),
              "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nSYS"
              "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\nCorrect this text:\n"
              "  hello\nworld <|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n");
}

}  // namespace
}  // namespace parlomi
