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
};

struct HttpRequest {
    std::string url;
    bool head = false;
    bool follow_redirects = false;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::uint64_t> range_start;
    // Body bytes kept in HttpResponse::body; more is an error (buffered requests only).
    std::size_t max_body = 1 << 20;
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
