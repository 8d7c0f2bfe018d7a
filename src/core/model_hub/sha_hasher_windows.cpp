/*
 * Implements ShaHasher with Windows CNG: the constructor opens an algorithm provider and creates a
 * hash on it, update() feeds that hash in pieces, and finish() reads out the digest.
 */
#include "sha_hasher.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <stdexcept>

namespace parlomi {

struct ShaHasher::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. The null checks cover a constructor
    // that failed halfway.
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

ShaHasher::ShaHasher(Kind kind) : state_(std::make_unique<State>()) {
    const wchar_t* name = kind == Kind::Sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
    // The hash is created only if the provider opened. On a throw, state_ is already built, so its
    // destructor closes what was opened.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, name, nullptr, 0)) ||
        !BCRYPT_SUCCESS(
            BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("cannot start a digest");
    }
}

ShaHasher::~ShaHasher() = default;

void ShaHasher::update(const void* data, std::size_t length) {
    // BCryptHashData takes at most 4 GiB at a time.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Pieces of at most 1 GiB fit a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG chunk = length > 0x40000000 ? 0x40000000 : static_cast<ULONG>(length);
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
        bytes += chunk;
        length -= chunk;
    }
}

std::vector<unsigned char> ShaHasher::finish() {
    DWORD length = 0;
    ULONG written = 0;
    // The provider reports the digest size, 20 bytes for SHA-1 and 32 for SHA-256, and the buffer
    // is sized to it.
    BCryptGetProperty(state_->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                      sizeof length, &written, 0);
    std::vector<unsigned char> bytes(length);
    BCryptFinishHash(state_->hash, bytes.data(), length, 0);
    return bytes;
}

}  // namespace parlomi
