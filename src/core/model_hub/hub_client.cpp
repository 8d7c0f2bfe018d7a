/*
 * Asks the hub for a repository's commit and file list, then for each file's digest, size and
 * address, and streams the content. The calls build on each other: revision() yields the commit
 * that file() needs, and file() yields the HubFile that download() fetches. Metadata requests go
 * through send_with_retries, which repeats them after passing failures, while download() makes a
 * single attempt and leaves resuming to its caller. One session carries all requests, and
 * throw_for_status turns error answers into ModelFetchError.
 */
#include "hub_client.h"

#include "content_digest.h"
#include "logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

namespace parlomi {

namespace {

// 8 MiB in place of HttpRequest's default of 1 MiB, since the answer lists the whole repository.
constexpr std::size_t kRevisionBodyLimit = 8 << 20;
constexpr int kMaxRedirects = 5;

// Upper-case digits are refused. The parameter is an unsigned char because std::isdigit is
// undefined for negative values.
bool is_commit_hash(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

// A server-supplied text made safe for one log line.
std::string printable(std::string_view text, std::size_t limit = 300) {
    std::string out;
    for (const unsigned char c : text.substr(0, limit)) {
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    return out;
}

// Digits only, because std::stoull by itself would accept leading spaces, a sign and trailing
// text. A number too large for the type makes it throw, which also ends as no size.
std::optional<std::uint64_t> parse_size(const std::optional<std::string>& text) {
    if (!text || text->empty() ||
        !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    try {
        return std::stoull(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_retryable_status(long status) {
    return status == 429 || status >= 500;
}

}  // namespace

// Doubles from `first_delay` up to `max_delay`: with the defaults, retries 1 to 5 wait 500, 1000,
// 2000, 4000 and 8000 ms, and later ones stay at 8000. The loop stops at the cap, so a large
// `retry` cannot overflow the delay. The final min also covers a `first_delay` above the cap.
std::chrono::milliseconds RetryPolicy::delay_before(int retry) const {
    auto delay = first_delay;
    for (int i = 1; i < retry && delay < max_delay; ++i) {
        delay *= 2;
    }
    return std::min(delay, max_delay);
}

// For example, W/"ABC1" becomes abc1. Quotes are dropped wherever they stand, not just at the
// ends.
std::string normalize_etag(std::string_view value) {
    if (value.rfind("W/", 0) == 0) {
        value.remove_prefix(2);
    }
    std::string out;
    for (const unsigned char c : value) {
        if (c != '"') {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

// Redirects pass through untouched, which file() relies on to read them itself. The order of the
// checks sorts the rest: 429 and 5xx count as Unreachable, and whatever 4xx is left after 401, 403
// and 404 is a BadResponse.
void throw_for_status(const HttpResponse& response, const std::string& what) {
    const long status = response.status;
    if (status < 400) {
        return;
    }
    std::string detail;
    if (const auto message = response.header("x-error-message")) {
        detail = ": " + printable(*message);
    }
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    using Kind = ModelFetchError::Kind;
    if (status == 401 || status == 403) {
        throw ModelFetchError(Kind::Unauthorized,
                              "The model hub refused access to " + what + code + detail +
                                  ". The repository may be private or missing; check HF_TOKEN.");
    }
    if (status == 404) {
        throw ModelFetchError(Kind::NotFound, "The model hub has no " + what + code + detail + ".");
    }
    if (is_retryable_status(status)) {
        throw ModelFetchError(Kind::Unreachable,
                              "The model hub failed to serve " + what + code + detail + ".");
    }
    throw ModelFetchError(Kind::BadResponse,
                          "The model hub rejected the request for " + what + code + detail + ".");
}

// The stop token is kept here and also handed to the session, so one stop request ends both a wait
// between attempts and a running transfer.
HubClient::HubClient(HubEnvironment environment, HttpTimeouts timeouts, RetryPolicy retries,
                     std::stop_token stop)
    : environment_(std::move(environment)),
      retries_(retries),
      stop_(stop),
      session_(timeouts, stop) {}

std::vector<std::string> HubClient::headers_for(const std::string& url) const {
    // Asks for uncompressed content: file() takes Content-Length as the file's size, and resume
    // offsets count bytes of the plain file.
    std::vector<std::string> headers = {"Accept-Encoding: identity"};
    // The token goes to the hub only, never to a download server it redirects to.
    if (environment_.token && url_origin(url) == url_origin(environment_.endpoint)) {
        headers.push_back("Authorization: Bearer " + *environment_.token);
    }
    return headers;
}

void HubClient::wait_before_retry(int retry) const {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up does not cut the wait short; it ends
    // when the delay is over or a stop is requested. The mutex guards nothing and is there because
    // the wait needs a lock.
    wake.wait_for(lock, stop_, retries_.delay_before(retry), [] { return false; });
    if (stop_.stop_requested()) {
        throw ModelFetchError(ModelFetchError::Kind::Cancelled, "Download cancelled");
    }
}

HttpResponse HubClient::send_with_retries(const HttpRequest& request, const std::string& what) {
    // Metadata requests are small; when the hub is down the caller may fall back on the cache,
    // so they give up sooner than downloads do.
    const int max_retries = std::min(retries_.max_retries, 2);
    // With the default policy this makes up to three attempts, with waits of 500 and 1000 ms
    // between them.
    for (int attempt = 0;; ++attempt) {
        try {
            HttpResponse response = session_.send(request);
            // After the last attempt a 429 or 5xx answer is returned rather than thrown, so
            // callers must pass the result to throw_for_status.
            if (!is_retryable_status(response.status) || attempt >= max_retries) {
                return response;
            }
            log_warning("The model hub answered HTTP {} for {}; retrying", response.status, what);
        } catch (const HttpTransportError& e) {
            if (e.cancelled()) {
                throw ModelFetchError(ModelFetchError::Kind::Cancelled, "Download cancelled");
            }
            if (attempt >= max_retries) {
                throw ModelFetchError(ModelFetchError::Kind::Unreachable,
                                      "Cannot reach the model hub at " + environment_.endpoint +
                                          " for " + what + ": " + e.what());
            }
            log_warning("Model hub request for {} failed ({}); retrying", what, e.what());
        }
        // Reached from both kinds of failure. `attempt` counts from 0 but delay_before counts from
        // 1.
        wait_before_retry(attempt + 1);
    }
}

RepoRevision HubClient::revision(const std::string& repo_id, const std::string& revision) {
    HttpRequest request;
    // `repo_id` goes in as it is, so that its slash still separates owner and name, while a slash
    // within a revision name is escaped and stays in one segment.
    request.url = environment_.endpoint + "/api/models/" + repo_id + "/revision/" +
                  escape_url_segment(revision);
    request.follow_redirects = true;
    request.headers = headers_for(request.url);
    request.max_body = kRevisionBodyLimit;
    const HttpResponse response = send_with_retries(request, repo_id);
    throw_for_status(response, repo_id);

    const auto bad = [&](const std::string& why) {
        return ModelFetchError(
            ModelFetchError::Kind::BadResponse,
            "The model hub's answer for " + repo_id + " is not a model revision (" + why + ").");
    };
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an object
    // and so fails the next check.
    const auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (!json.is_object() || !json.contains("sha") || !json["sha"].is_string()) {
        throw bad("no commit");
    }
    RepoRevision result;
    result.commit = json["sha"].get<std::string>();
    // file() puts the commit into a URL unescaped, so its form is checked before it leaves this
    // method.
    if (!is_commit_hash(result.commit)) {
        throw bad("malformed commit");
    }
    if (!json.contains("siblings") || !json["siblings"].is_array()) {
        throw bad("no file list");
    }
    // Entries without a textual file name are skipped, so the list may come out shorter than the
    // hub's, or empty.
    for (const auto& sibling : json["siblings"]) {
        if (sibling.is_object() && sibling.contains("rfilename") &&
            sibling["rfilename"].is_string()) {
            result.files.push_back(sibling["rfilename"].get<std::string>());
        }
    }
    return result;
}

HubFile HubClient::file(const std::string& repo_id, const std::string& commit,
                        const std::string& filename) {
    const std::string what = repo_id + "/" + filename;
    HttpRequest request;
    request.url = environment_.endpoint + "/" + repo_id + "/resolve/" + commit + "/" +
                  escape_url_segment(filename);
    request.head = true;
    HttpResponse response;
    // Redirects are followed by hand, because the digest and size of a large file stand in the
    // headers of the redirect itself and would be lost if the session followed it. Each round
    // rebuilds the headers, so the token is dropped once the address leaves the hub's origin.
    for (int hop = 0;; ++hop) {
        request.headers = headers_for(request.url);
        response = send_with_retries(request, what);
        throw_for_status(response, what);
        const bool redirect = response.status >= 300 && response.status < 400;
        if (!redirect) {
            break;
        }
        const auto location = response.header("location");
        if (!location) {
            throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                                  "The model hub redirected " + what + " to nowhere.");
        }
        // Resolved against the address of this hop, not the first one, as a relative target refers
        // to the request that it answers.
        const std::string target = resolve_url(request.url, *location);
        if (response.header("x-linked-etag")) {
            // A large file: the digest is here, the content at the redirect target.
            HubFile result;
            result.name = filename;
            result.etag = normalize_etag(*response.header("x-linked-etag"));
            const auto size = parse_size(response.header("x-linked-size"));
            if (!size) {
                throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                                      "The model hub gave no size for " + what + ".");
            }
            result.size = *size;
            result.url = target;
            // Checked before any content is fetched, so a file that could not be verified fails
            // here and not after a long download.
            if (!ContentDigest::for_etag(result.etag, result.size)) {
                throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                                      "The model hub gave no usable digest for " + what + ".");
            }
            return result;
        }
        // `hop` counts from 0, so five redirects are followed and the sixth is an error.
        if (hop >= kMaxRedirects) {
            throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                                  "Too many redirects for " + what + ".");
        }
        request.url = target;  // a renamed repository: ask again at the new address
    }

    HubFile result;
    result.name = filename;
    result.url = request.url;
    result.etag = normalize_etag(
        response.header("x-linked-etag").value_or(response.header("etag").value_or("")));
    // The linked size wins over Content-Length, just as the linked digest wins over the plain ETag
    // above, so that both describe the same content.
    const auto size =
        parse_size(response.header("x-linked-size") ? response.header("x-linked-size")
                                                    : response.header("content-length"));
    if (!size) {
        throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                              "The model hub gave no size for " + what + ".");
    }
    result.size = *size;
    if (!ContentDigest::for_etag(result.etag, result.size)) {
        throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                              "The model hub gave no usable digest for " + what + ".");
    }
    return result;
}

// Makes one attempt. A stop request surfaces here as an HttpTransportError with cancelled() set,
// unlike in the metadata calls, which turn it into a ModelFetchError.
void HubClient::download(const HubFile& file, std::uint64_t offset,
                         const HttpSession::BodySink& sink,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         std::function<void()> on_tick) {
    HttpRequest request;
    request.deadline = deadline;
    request.on_tick = std::move(on_tick);
    request.url = file.url;
    request.follow_redirects = true;
    request.headers = headers_for(file.url);
    // A download from the start sends no Range header, so a plain 200 is the normal answer to it.
    if (offset > 0) {
        request.range_start = offset;
    }
    const HttpResponse response = session_.stream(request, sink);
    // 416 means that the range starts outside the file. It must be caught before throw_for_status,
    // which would report it as a BadResponse.
    if (response.status == 416) {
        return;  // the caller sees that nothing arrived and starts over
    }
    throw_for_status(response, file.name);
}

}  // namespace parlomi
