#pragma once
// Checks a downloaded file against the digest that the hub names in its ETag: the SHA-256 of
// the content for large (LFS) files, the git blob SHA-1 for small ones. The content is fed in
// pieces as it arrives, so a download is verified without reading the file again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlomi {

class ContentDigest {
  public:
    enum class Algorithm { Sha256, GitBlobSha1 };

    // The digest that an ETag stands for: 64 hex digits are a SHA-256, 40 a git blob SHA-1 of
    // `size` bytes. Empty for any other ETag.
    static std::optional<ContentDigest> for_etag(std::string_view etag, std::uint64_t size);

    ContentDigest(Algorithm algorithm, std::string expected_hex, std::uint64_t size);
    ~ContentDigest();
    ContentDigest(ContentDigest&&) noexcept;
    ContentDigest& operator=(ContentDigest&&) noexcept;

    // Starts over (a server that ignored a range request sends the whole file again).
    void reset();
    void update(const void* data, std::size_t length);
    // The hex digest of everything fed since the last reset.
    std::string finish();

    Algorithm algorithm() const { return algorithm_; }
    const std::string& expected() const { return expected_; }
    // Processor time that this thread spent hashing, in seconds.
    double cpu_seconds() const { return cpu_seconds_; }

  private:
    struct Context;
    Algorithm algorithm_;
    std::string expected_;
    std::uint64_t size_;
    std::unique_ptr<Context> context_;
    double cpu_seconds_ = 0.0;
};

// SHA-256 of a whole byte string, in lower-case hex.
std::string sha256_hex(std::string_view data);

}  // namespace parlomi
