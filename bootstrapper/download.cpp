/*
 * Downloads a URL into a newly created file with libcurl and turns block counts into figures for a
 * progress display. fetch_to_file sets up one easy handle and blocks in curl_easy_perform, which
 * hands the body piece by piece to on_body; both work on one Transfer that holds the file, the
 * counters and the callback. Curl's pieces need not match the 8192-byte blocks, so on_body counts
 * the whole blocks and fetch_to_file reports a partial last one once the transfer is over.
 */
#include "download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "owned_path.h"
#include "path_text.h"

namespace parlomi::launcher {
namespace {

struct Transfer {
    std::FILE* file = nullptr;
    CURL* curl = nullptr;
    const BlockProgress* progress = nullptr;
    bool started = false;
    // Stays -1 when the server announces no length.
    std::int64_t total = -1;
    std::int64_t received = 0;
    std::int64_t blocks = 0;
    // Lets fetch_to_file tell a failed disk write from a network failure, as curl returns an error
    // for both.
    bool write_failed = false;

    // Runs at the first piece of the body, when the headers have arrived and curl knows the
    // length. The flag keeps the report of block 0 to a single one.
    void start() {
        if (started) {
            return;
        }
        started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            total = length;
        }
        report();
    }
    void report() {
        if (*progress) {
            (*progress)(blocks, kDownloadBlockSize, total);
        }
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->start();
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->write_failed = true;
        // A count other than n makes curl abort the transfer.
        return 0;
    }
    t->received += static_cast<std::int64_t>(n);
    // Whole blocks completed by this piece, each reported as it would be by a reader that
    // reads the body block by block.
    while (t->received >= (t->blocks + 1) * kDownloadBlockSize) {
        // With 8000 bytes received, a piece of 10000 makes 18000: blocks 1 and 2 are reported and
        // the remaining 1616 bytes wait for the next piece.
        ++t->blocks;
        t->report();
    }
    return n;
}

// The certificate authorities to trust: SSL_CERT_FILE when set, else the system's bundle where
// the distribution keeps it (the libcurl linked in knows only Debian's place).
std::string ca_bundle() {
    const char* chosen = std::getenv("SSL_CERT_FILE");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch
                             "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
                             "/etc/ssl/ca-bundle.pem",              // openSUSE
                             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}) {
        // With an error code, a path that cannot be checked counts as absent instead of throwing.
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            return path;
        }
    }
    // Empty tells the caller to leave curl's own default in place.
    return {};
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void fetch_to_file(const std::string& url, const std::filesystem::path& dest,
                   const BlockProgress& progress) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        throw std::runtime_error("Cannot start a download");
    }
    // A new file of our own: never written through a link planted at that name.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(open_fresh_file(dest), std::fclose);
    Transfer t;
    t.file = file.get();
    t.curl = curl.get();
    t.progress = &progress;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    // A status of 400 or above fails the transfer; otherwise the error page would be saved as the
    // file.
    curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled connection (under 1 byte/s for a minute) is a failed download.
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // Signal-based timeouts don't suit a process with several threads.
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "parlomi-launcher");
    const std::string ca = ca_bundle();
    if (!ca.empty()) {
        curl_easy_setopt(t.curl, CURLOPT_CAINFO, ca.c_str());
    }
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(t.curl);
    if (rc != CURLE_OK) {
        if (t.write_failed) {
            throw std::runtime_error("Cannot write " + path_text(dest));
        }
        throw std::runtime_error("Download of " + url +
                                 " failed: " + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
    }
    t.start();  // an empty body still announces its start
    // For 18000 bytes two blocks (16384) are counted, so a third is reported; a body of exactly
    // 16384 bytes adds none.
    if (t.received > t.blocks * kDownloadBlockSize) {
        ++t.blocks;  // the last, partial block
        t.report();
    }
    // fwrite buffers, so a full disk may show up only here.
    if (std::fflush(t.file) != 0) {
        throw std::runtime_error("Cannot write " + path_text(dest));
    }
    if (t.total >= 0 && t.received < t.total) {
        throw std::runtime_error("Download of " + url +
                                 " ended early: " + std::to_string(t.received) + " of " +
                                 std::to_string(t.total) + " bytes");
    }
}

std::optional<ProgressView> progress_view(std::int64_t block_count, std::int64_t block_size,
                                          std::int64_t total_size) {
    if (total_size <= 0) {
        return std::nullopt;
    }
    const std::int64_t done = block_count * block_size;
    ProgressView view;
    // A partial last block counts in full, so done can pass the total: 3 blocks for 18000 bytes
    // make 24576, which is 136 percent, cut to 100.
    view.percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_size));
    char text[64];
    std::snprintf(text, sizeof text, "%.1f / %.1f MB", static_cast<double>(done) / 1048576.0,
                  static_cast<double>(total_size) / 1048576.0);
    view.detail = text;
    return view;
}

}  // namespace parlomi::launcher
