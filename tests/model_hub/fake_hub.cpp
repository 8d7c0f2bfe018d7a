#include "fake_hub.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace parlomi::test {

namespace fs = std::filesystem;

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Reads one line from `fd` within `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    throw std::runtime_error("the fake hub did not start: '" + line + "'");
}

}  // namespace

FakeHub::FakeHub() {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::string python = PARLOMI_TEST_PYTHON;
    std::string script = PARLOMI_FAKE_HUB_SCRIPT;
    char* argv[] = {python.data(), script.data(), nullptr};
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start " + python);
    }
    stdin_fd_ = in_pipe[1];
    const std::string line = read_line(out_pipe[0], std::chrono::seconds(20));
    ::close(out_pipe[0]);
    if (line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("unexpected fake hub output: " + line);
    }
    port_ = std::stoi(line.substr(5));
}

FakeHub::~FakeHub() {
    stop();
}

void FakeHub::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::close(stdin_fd_);  // the server ends when its input closes
    stdin_fd_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string FakeHub::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

HubEnvironment FakeHub::environment(std::optional<std::string> token) const {
    HubEnvironment env;
    env.endpoint = endpoint();
    env.token = std::move(token);
    env.offline = false;
    return env;
}

nlohmann::json FakeHub::admin(const std::string& method, const std::string& path,
                              const std::string& body) const {
    CURL* curl = curl_easy_init();
    std::string out;
    const std::string url = endpoint() + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status != 200) {
        throw std::runtime_error("fake hub admin call " + path + " failed");
    }
    return nlohmann::json::parse(out);
}

void FakeHub::set_state(const nlohmann::json& state) {
    admin("PUT", "/_admin/state", state.dump());
}

nlohmann::json FakeHub::requests() const {
    return admin("GET", "/_admin/log");
}

void FakeHub::clear_requests() {
    admin("DELETE", "/_admin/log");
}

nlohmann::json FakeRepo::to_json() const {
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [name, path] : this->files) {
        files[name] = {{"path", path.string()}, {"lfs", lfs.count(name) ? lfs.at(name) : false}};
    }
    return {{"commit", commit}, {"files", files}};
}

void write_random_file(const fs::path& path, std::uint64_t bytes, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 16);
    while (bytes > 0) {
        for (auto& word : block) {
            word = random();
        }
        const auto length = std::min<std::uint64_t>(bytes, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(length));
        bytes -= length;
    }
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

FakeRepo make_fake_whisper_repo(const fs::path& folder, const std::string& size,
                                std::uint64_t model_bytes, unsigned seed) {
    fs::create_directories(folder);
    FakeRepo repo;
    repo.repo_id = "Systran/faster-whisper-" + size;
    std::mt19937 random(seed);
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 40; ++i) {
        repo.commit += hex[random() % 16];
    }
    const auto small = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        repo.files[name] = folder / name;
        repo.lfs[name] = false;
    };
    small("config.json",
          R"({"alignment_heads": [[1, 0]], "lang_ids": [], "seed": )" + std::to_string(seed) + "}");
    small("tokenizer.json", R"({"model": {"vocab": {}}})");
    small("vocabulary.txt", "<|endoftext|>\nhello\n");
    small("README.md", "not a model file\n");
    write_random_file(folder / "model.bin", model_bytes, seed);
    repo.files["model.bin"] = folder / "model.bin";
    repo.lfs["model.bin"] = true;
    return repo;
}

}  // namespace parlomi::test
