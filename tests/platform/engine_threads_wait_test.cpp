// The engines' threads wait passively: a program linked with the start-up object sees
// OMP_WAIT_POLICY=PASSIVE from its first line on (its OpenMP runtime reads it before that),
// keeps its arguments and its name, and a value the user set stays.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    ::pclose(pipe);
    return output;
}

TEST(EngineThreadsWait, PassiveUnlessTheUserChose) {
    const std::string probe = PARLOMI_ENGINE_WAIT_PROBE;
    struct Case {
        const char* environment;
        const char* expected;
    };
    const Case cases[] = {
        {"env -u OMP_WAIT_POLICY", "PASSIVE|two words|engine_wait_pro\n"},
        {"env OMP_WAIT_POLICY=ACTIVE", "ACTIVE|two words|engine_wait_pro\n"},
        {"env OMP_WAIT_POLICY=passive", "passive|two words|engine_wait_pro\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        EXPECT_EQ(run(std::string(c.environment) + " '" + probe + "' 'two words'"), c.expected);
    }
}

}  // namespace
