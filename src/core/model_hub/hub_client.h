#pragma once
// The model hub's HTTP interface, as far as fetching a model needs it:
//   GET  {endpoint}/api/models/{repo}/revision/{revision}   the commit and the file list;
//   HEAD {endpoint}/{repo}/resolve/{commit}/{file}          the file's digest (ETag, or
//        X-Linked-Etag for large files), size and download address (a redirect for large
//        files);
//   GET  that address, with a Range header to resume.
// Failures are thrown as ModelFetchError with a kind that tells them apart.

#include "fetch_error.h"
#include "http_session.h"
#include "hub_environment.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace parlomi {

struct RetryPolicy {
    int max_retries = 5;  // further attempts after a failed one
    std::chrono::milliseconds first_delay{500};
    std::chrono::milliseconds max_delay{8000};

    std::chrono::milliseconds delay_before(int retry) const;  // retry counts from 1
};

struct RepoRevision {
    std::string commit;              // 40 lower-case hex digits
    std::vector<std::string> files;  // every file of the repository at that commit
};

struct HubFile {
    std::string name;
    std::string etag;  // lower-case hex: SHA-256 (64 digits) or git blob SHA-1 (40 digits)
    std::uint64_t size = 0;
    std::string url;  // where the content is fetched
};

class HubClient {
  public:
    HubClient(HubEnvironment environment, HttpTimeouts timeouts, RetryPolicy retries,
              std::stop_token stop);

    const HubEnvironment& environment() const { return environment_; }

    RepoRevision revision(const std::string& repo_id, const std::string& revision = "main");
    HubFile file(const std::string& repo_id, const std::string& commit,
                 const std::string& filename);

    // Streams `file` from byte `offset` (a resumed download when > 0). The sink sees the
    // status (206 for a granted range, 200 when the server sends the whole file again).
    // Transport failures are thrown as HttpTransportError so that the caller can resume;
    // HTTP errors as ModelFetchError.
    // The transfer is broken off at `deadline` when one is given.
    void download(const HubFile& file, std::uint64_t offset, const HttpSession::BodySink& sink,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                  std::function<void()> on_tick = nullptr);

    // Waits before a retry; throws ModelFetchError (Cancelled) when stopped meanwhile.
    void wait_before_retry(int retry) const;

    int requests_sent() const { return session_.requests_sent(); }
    const HttpTimeouts& timeouts() const { return session_.timeouts(); }

  private:
    std::vector<std::string> headers_for(const std::string& url) const;
    HttpResponse send_with_retries(const HttpRequest& request, const std::string& what);

    HubEnvironment environment_;
    RetryPolicy retries_;
    std::stop_token stop_;
    HttpSession session_;
};

// Throws the ModelFetchError that an error status stands for; returns for 2xx and 3xx.
void throw_for_status(const HttpResponse& response, const std::string& what);

// An ETag header value without a weak marker and quotes, in lower case.
std::string normalize_etag(std::string_view value);

}  // namespace parlomi
