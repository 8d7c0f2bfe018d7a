#pragma once
// An incremental SHA-1 or SHA-256 hash: OpenSSL's on Linux (sha_hasher_openssl.cpp), the
// system's CNG on Windows (sha_hasher_windows.cpp).

#include <cstddef>
#include <memory>
#include <vector>

namespace parlomi {

class ShaHasher {
  public:
    enum class Kind { Sha1, Sha256 };

    explicit ShaHasher(Kind kind);
    ~ShaHasher();
    ShaHasher(const ShaHasher&) = delete;
    ShaHasher& operator=(const ShaHasher&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything given so far; the hasher is used up.
    std::vector<unsigned char> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace parlomi
