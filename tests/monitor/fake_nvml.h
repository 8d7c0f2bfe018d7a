#pragma once
// The stand-in NVML library of these tests (fake_nvml.c), loaded by path like the real one.

#include <QLibrary>

#include <gtest/gtest.h>

namespace parlomi::test {

struct FakeNvmlAnswers {
    bool init_fails = false;
    int devices = 1;
    bool memory_fails = false;
    unsigned long long used_bytes = 0;
    unsigned long long total_bytes = 0;
};

class FakeNvml {
  public:
    static const char* path() { return FAKE_NVML_PATH; }

    FakeNvml() : library_(QString::fromUtf8(path())) {
        EXPECT_TRUE(library_.load()) << library_.errorString().toStdString();
        configure_ = reinterpret_cast<Configure>(library_.resolve("fake_nvml_configure"));
        shutdown_calls_ =
            reinterpret_cast<ShutdownCalls>(library_.resolve("fake_nvml_shutdown_calls"));
    }

    // Sets what the library answers from now on and clears its shutdown count.
    void answer(const FakeNvmlAnswers& a) {
        configure_(a.init_fails ? 1 : 0, a.devices, a.memory_fails ? 1 : 0, a.used_bytes,
                   a.total_bytes);
    }
    int shutdown_calls() const { return shutdown_calls_(); }

  private:
    using Configure = void (*)(int, int, int, unsigned long long, unsigned long long);
    using ShutdownCalls = int (*)();
    QLibrary library_;
    Configure configure_ = nullptr;
    ShutdownCalls shutdown_calls_ = nullptr;
};

constexpr unsigned long long kMiB = 1048576ULL;

}  // namespace parlomi::test
