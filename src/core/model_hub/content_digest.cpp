/*
 * Hashes content piece by piece and yields a hex digest to compare with the one an ETag names. The
 * ETag's length picks the algorithm, and the constructor calls reset() so that the hasher is ready
 * for the first update. After finish(), call reset() before feeding new content.
 */
#include "content_digest.h"
#include "sha_hasher.h"
#include "text_utils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <time.h>
#endif

namespace parlomi {

namespace {

bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Writes the high half of each byte first: 0xaf becomes "af".
std::string to_hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

double thread_cpu_seconds() {
#ifdef _WIN32
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

}  // namespace

// Keeps the hasher type out of the header.
struct ContentDigest::Context {
    std::unique_ptr<ShaHasher> hasher;
};

std::optional<ContentDigest> ContentDigest::for_etag(std::string_view etag, std::uint64_t size) {
    // An empty ETag passes this test but fails both length checks below. Lower-casing the accepted
    // ones lets them be compared directly with the output of to_hex.
    if (!is_hex(etag)) {
        return std::nullopt;
    }
    if (etag.size() == 64) {
        return ContentDigest(Algorithm::Sha256, lower(etag), size);
    }
    if (etag.size() == 40) {
        return ContentDigest(Algorithm::GitBlobSha1, lower(etag), size);
    }
    return std::nullopt;
}

ContentDigest::ContentDigest(Algorithm algorithm, std::string expected_hex, std::uint64_t size)
    : algorithm_(algorithm),
      expected_(std::move(expected_hex)),
      size_(size),
      context_(std::make_unique<Context>()) {
    reset();
}

// Defaulted here because deleting the context needs its complete type.
ContentDigest::~ContentDigest() = default;
ContentDigest::ContentDigest(ContentDigest&&) noexcept = default;
ContentDigest& ContentDigest::operator=(ContentDigest&&) noexcept = default;

void ContentDigest::reset() {
    context_->hasher = std::make_unique<ShaHasher>(
        algorithm_ == Algorithm::Sha256 ? ShaHasher::Kind::Sha256 : ShaHasher::Kind::Sha1);
    // Git hashes a header before the content: for 5 bytes, "blob 5" and a zero byte. The size must
    // therefore be known before the first piece arrives.
    if (algorithm_ == Algorithm::GitBlobSha1) {
        const std::string header = "blob " + std::to_string(size_) + std::string(1, '\0');
        context_->hasher->update(header.data(), header.size());
    }
}

void ContentDigest::update(const void* data, std::size_t length) {
    const double start = thread_cpu_seconds();
    context_->hasher->update(data, length);
    cpu_seconds_ += thread_cpu_seconds() - start;
}

std::string ContentDigest::finish() {
    const std::vector<unsigned char> bytes = context_->hasher->finish();
    return to_hex(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string sha256_hex(std::string_view data) {
    // Nothing is compared here, so the expected digest stays empty; the size plays no part in
    // SHA-256.
    ContentDigest digest(ContentDigest::Algorithm::Sha256, {}, data.size());
    digest.update(data.data(), data.size());
    return digest.finish();
}

}  // namespace parlomi
