// Two fetches of one size at the same time, in two threads and in two processes, take turns:
// the model is transferred once and the cache ends complete.

#include "hub_test_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <future>
#include <string>

extern char** environ;

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::read_whole_file;

class ConcurrentFetchTest : public test::HubTest {
  protected:
    // The first transfer of model.bin waits a moment, so that the second fetch starts while the
    // first one still holds the model.
    void SetUp() override {
        publish({{{"file", "model.bin"}, {"kind", "delay"}, {"seconds", 0.5}}});
    }

    void expect_complete_once(const fs::path& snapshot) {
        EXPECT_EQ(read_whole_file(snapshot / "model.bin"),
                  read_whole_file(repo.files.at("model.bin")));
        EXPECT_EQ(requests_to("/_lfs/").size(), 1u) << hub.requests().dump();
        for (const auto& entry : fs::directory_iterator(repo_folder() / "blobs")) {
            EXPECT_NE(entry.path().extension(), ".incomplete");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(repo_folder() / "snapshots"),
                                fs::directory_iterator()),
                  1);
    }
};

TEST_F(ConcurrentFetchTest, TwoThreads) {
    auto first = std::async(std::launch::async, [&] { return fetch(); });
    auto second = std::async(std::launch::async, [&] { return fetch(); });
    const fs::path a = first.get();
    const fs::path b = second.get();

    EXPECT_EQ(a, b);
    expect_complete_once(a);
    EXPECT_EQ(log.count("Waiting for another download of Systran/faster-whisper-tiny to finish..."),
              1);
}

TEST_F(ConcurrentFetchTest, TwoProcesses) {
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
    ::unsetenv("HF_HUB_OFFLINE");
    std::string helper = PARLOMI_FETCH_HELPER;
    std::string size = "tiny";
    std::string folder = models.path().string();
    char* argv[] = {helper.data(), size.data(), folder.data(), nullptr};
    pid_t pids[2];
    for (auto& pid : pids) {
        ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    for (const auto pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    expect_complete_once(repo_folder() / "snapshots" / repo.commit);
}

}  // namespace
}  // namespace parlomi
