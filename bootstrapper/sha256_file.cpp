/*
 * Hashes a file in 64 KiB pieces through OpenSSL, so that its size does not matter for memory, and
 * returns the digest as hex text.
 */
#include "sha256_file.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "path_text.h"

namespace parlomi::launcher {

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + path_text(path));
    }
    // Frees the context on the throwing paths too.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    std::array<char, 1 << 16> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last read usually falls short and fails the stream, yet its bytes count: 100000
        // bytes come as 65536 and 34464.
        const auto n = in.gcount();
        if (n > 0) {
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        }
    }
    // Only bad() means a read error; fail() is also set at a normal end.
    if (in.bad()) {
        throw std::runtime_error("Cannot read " + path_text(path));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        // Two digits per byte, so 10 becomes "0a".
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

}  // namespace parlomi::launcher
