// SHA-256 with the system's own cryptography (CNG), which every Windows has.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "path_text.h"
#include "sha256_file.h"

namespace parlomi::launcher {

// Reads the file in 64 KiB pieces and feeds each to CNG, so memory use does not grow with the
// file. The result is 64 hex digits.
std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + path_text(path));
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG returns 0 for success. If opening the provider fails, no hash is created and `algorithm`
    // stays null, which is how the cleanup knows whether there is a provider to close.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
        throw std::runtime_error("SHA-256 is not available");
    }
    std::array<char, 1 << 16> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto n = in.gcount();
        if (n > 0) {
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(buffer.data()), static_cast<ULONG>(n), 0);
        }
    }
    // Noted now but thrown only after both handles are released, as nothing else would free them.
    const bool failed = in.bad();
    std::array<unsigned char, 32> digest{};
    BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    // The hash goes before the provider it was created from.
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (failed) {
        throw std::runtime_error("Cannot read " + path_text(path));
    }
    std::string hex;
    for (unsigned char byte : digest) {
        char two[3];
        // The zero padding keeps each byte at two digits: 10 becomes "0a".
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

}  // namespace parlomi::launcher
