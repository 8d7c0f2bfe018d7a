// The engine's CPU code: variant names from module files, the names PARLOMI_CPU_VARIANT may
// take, and what this build's engine reports running.

#include "engine_backends.h"

#include <gtest/gtest.h>

#include <string>

namespace parlomi {
namespace {

TEST(EngineBackendsTest, VariantOfModuleFileName) {
    const struct {
        const char* file;
        const char* variant;
    } cases[] = {
        {"libggml-cpu-haswell.so", "haswell"},
        {"libggml-cpu-x64.so", "x64"},
        {"libggml-cpu-sapphirerapids.so", "sapphirerapids"},
        {"libggml-cpu-.so", ""},
        {"libggml-cpu.so", ""},
        {"libggml-vulkan.so", ""},
        {"libggml-cpu-zen4.so.1", ""},
        {"ggml-cpu-zen4.dll", ""},
        {"libggml-cpu-a.b.so", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cpu_variant_of_module(c.file), c.variant) << c.file;
    }
}

TEST(EngineBackendsTest, OnlyPlainNamesNameAVariant) {
    EXPECT_TRUE(is_cpu_variant_name("zen4"));
    EXPECT_TRUE(is_cpu_variant_name("x64"));
    EXPECT_TRUE(is_cpu_variant_name("my_variant2"));
    for (const char* bad : {"", "../lib", "haswell/..", "a b", "zen4.so", "-x", "ha\nswell"}) {
        EXPECT_FALSE(is_cpu_variant_name(bad)) << bad;
    }
    EXPECT_FALSE(is_cpu_variant_name(std::string(33, 'a')));
}

TEST(EngineBackendsTest, ThisBuildNamesTheCodeItRuns) {
    const std::string variant = cpu_variant();
    const std::string description = cpu_code_description();
    ASSERT_FALSE(variant.empty()) << description;
    if (variant == "built-in") {
        EXPECT_EQ(description.rfind("built in for the build machine's CPU", 0), 0U) << description;
    } else {
        EXPECT_NE(description.find("the " + variant + " variant (libggml-cpu-" + variant + ".so)"),
                  std::string::npos)
            << description;
    }
    // The features are the instructions the code uses: on x86-64 at least SSE3 unless the
    // baseline variant runs.
#if defined(__x86_64__)
    if (variant != "x64") {
        EXPECT_NE(description.find("SSE3"), std::string::npos) << description;
    }
#endif
}

}  // namespace
}  // namespace parlomi
