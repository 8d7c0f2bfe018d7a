#pragma once
// Runs fake_hub.py on a free loopback port for the lifetime of the object, and builds
// repositories for it from generated files.

#include "hub_environment.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace parlomi::test {

class FakeHub {
  public:
    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // "http://127.0.0.1:<port>"
    std::string endpoint() const;
    // An environment that points at this hub, online, with an optional token.
    HubEnvironment environment(std::optional<std::string> token = std::nullopt) const;

    // Replaces repositories, token and faults (see fake_hub.py).
    void set_state(const nlohmann::json& state);
    // The requests received since the last clear: [{"method", "path", "range", "authorization"}].
    nlohmann::json requests() const;
    void clear_requests();

    // Ends the server; its port then refuses connections.
    void stop();

  private:
    nlohmann::json admin(const std::string& method, const std::string& path,
                         const std::string& body = {}) const;

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

// A repository made of generated files in `folder`: file name -> content.
struct FakeRepo {
    std::string repo_id;
    std::string commit;
    std::map<std::string, std::filesystem::path> files;
    std::map<std::string, bool> lfs;

    nlohmann::json to_json() const;
};

// Writes a Whisper-like repository: config.json, tokenizer.json, vocabulary.txt (small files)
// and model.bin of `model_bytes` pseudo-random bytes (a large file), seeded by `seed`.
FakeRepo make_fake_whisper_repo(const std::filesystem::path& folder, const std::string& size,
                                std::uint64_t model_bytes, unsigned seed = 1);

// Writes `bytes` pseudo-random bytes, fast enough for hundreds of megabytes.
void write_random_file(const std::filesystem::path& path, std::uint64_t bytes, unsigned seed);

std::string read_whole_file(const std::filesystem::path& path);

}  // namespace parlomi::test
