#pragma once
// A small HTTP client on libcurl for the model hub: one connection kept alive across
// requests, a connect timeout, stall detection, and cancellation through a stop token.
// Not thread-safe: one session per thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

struct HttpTimeouts {
    std::chrono::milliseconds connect{10000};
    // A request that receives no data for this long (also while waiting for the answer) is
    // broken off.
    std::chrono::milliseconds stall{30000};
    // A transfer that moves fewer than `min_speed_bytes` a second, on average over
    // `min_speed_window`, is broken off: a server that drips a byte now and then never stalls.
    long min_speed_bytes = 1024;
    std::chrono::seconds min_speed_window{60};
    // The whole of a request whose answer is kept in memory (the hub's file lists and file
    // details).
    std::chrono::milliseconds buffered_request{120000};
    // The whole of one file's download, resumptions included: `download_base` plus the time
    // the file takes at `download_budget_speed` bytes a second.
    std::chrono::milliseconds download_base{600000};
    std::uint64_t download_budget_speed = 32 * 1024;

    // The budget of a download of `bytes`.
    std::chrono::milliseconds download_budget(std::uint64_t bytes) const;
};

struct HttpRequest {
    std::string url;
    bool head = false;
    bool follow_redirects = false;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::uint64_t> range_start;
    // Body bytes kept in HttpResponse::body; more is an error (buffered requests only).
    std::size_t max_body = 1 << 20;
    // The request is broken off at this moment; without one, a buffered request gets
    // HttpTimeouts::buffered_request and a streamed one no overall limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Called on the transferring thread at least once a second while the request runs, also
    // while nothing arrives (a download shows what it has while the server is silent).
    std::function<void()> on_tick;
};

struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // of the last answer, names in lower case
    std::string body;
    std::string url;  // after redirects

    // Header value by name (any case); empty when absent.
    std::optional<std::string> header(std::string_view name) const;
};

// A request that got no complete answer: no connection, a timeout, a cut connection, or a
// stop request (cancelled() is then true).
class HttpTransportError : public std::runtime_error {
  public:
    HttpTransportError(const std::string& what, bool cancelled)
        : std::runtime_error(what), cancelled_(cancelled) {}
    bool cancelled() const { return cancelled_; }

  private:
    bool cancelled_;
};

class HttpSession {
  public:
    HttpSession(HttpTimeouts timeouts, std::stop_token stop);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and keeps the whole body. Throws HttpTransportError.
    HttpResponse send(const HttpRequest& request);

    // Sends the request; the body of a 2xx answer goes to `on_body` piece by piece (return
    // false to stop the transfer, which then throws HttpTransportError), the body of any other
    // answer is kept in the response (up to 64 KiB). `status` is the answer's status code.
    using BodySink = std::function<bool(long status, const char* data, std::size_t length)>;
    HttpResponse stream(const HttpRequest& request, const BodySink& on_body);

    // Requests sent since construction (each redirect counts as one).
    int requests_sent() const { return requests_sent_; }
    const HttpTimeouts& timeouts() const { return timeouts_; }

  private:
    struct Transfer;
    HttpResponse perform(const HttpRequest& request, const BodySink* on_body);

    HttpTimeouts timeouts_;
    std::stop_token stop_;
    void* curl_ = nullptr;
    int requests_sent_ = 0;
};

// The "scheme://host[:port]" part of an absolute URL; empty for anything else.
std::string url_origin(std::string_view url);

// `location` made absolute against `base` (redirect targets may be relative).
std::string resolve_url(const std::string& base, const std::string& location);

// Percent-encodes one path segment.
std::string escape_url_segment(std::string_view segment);

}  // namespace parlomi
