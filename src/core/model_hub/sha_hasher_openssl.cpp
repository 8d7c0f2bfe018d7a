/*
 * Implements ShaHasher with an OpenSSL digest context, started in the constructor, fed by update()
 * and closed by finish().
 */
#include "sha_hasher.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace parlomi {

struct ShaHasher::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Freeing a null context is allowed, so this also suits a failed allocation.
    ~State() { EVP_MD_CTX_free(ctx); }
};

ShaHasher::ShaHasher(Kind kind) : state_(std::make_unique<State>()) {
    if (state_->ctx == nullptr) {
        throw std::bad_alloc();
    }
    const EVP_MD* md = kind == Kind::Sha256 ? EVP_sha256() : EVP_sha1();
    if (EVP_DigestInit_ex(state_->ctx, md, nullptr) != 1) {
        throw std::runtime_error("cannot start a digest");
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
ShaHasher::~ShaHasher() = default;

void ShaHasher::update(const void* data, std::size_t length) {
    EVP_DigestUpdate(state_->ctx, data, length);
}

std::vector<unsigned char> ShaHasher::finish() {
    std::vector<unsigned char> bytes(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, bytes.data(), &length);
    // Cuts the buffer to the real length: 20 bytes for SHA-1, 32 for SHA-256.
    bytes.resize(length);
    return bytes;
}

}  // namespace parlomi
