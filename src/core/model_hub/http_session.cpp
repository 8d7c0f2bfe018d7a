/*
 * Sends HTTP requests through one libcurl handle, which a session keeps so that connections are
 * reused. send() collects the body in the response, while stream() passes a successful body to a
 * sink; both go through perform(). That method sets the handle up afresh and runs the transfer,
 * during which libcurl calls back into a Transfer record on its stack. The callbacks can only
 * abort, so they leave flags there from which perform() picks the exception. Because the handle is
 * shared, a session must run one request at a time.
 */
#include "http_session.h"
#include "text_utils.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace parlomi {

namespace {

// Bounds what is kept of an error answer when the caller streams; otherwise the request's own
// `max_body` applies.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
constexpr long kReceiveBuffer = 512 * 1024;

// libcurl's global setup must come before the first handle, and sessions may be created on several
// threads.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A URL fit for a message: download addresses may carry signatures in their query.
std::string without_query(const std::string& url) {
    return url.substr(0, url.find('?'));
}

}  // namespace

// Holds pointers to the caller's request and sink and to the session's stop token, so it is valid
// only while perform() runs. `last_data` starts at construction, so connecting and waiting for the
// first byte count towards the stall limit.
struct HttpSession::Transfer {
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    const BodySink* on_body = nullptr;
    const std::stop_token* stop = nullptr;
    std::chrono::milliseconds stall_limit{0};
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
    curl_off_t last_received = 0;
    bool stalled = false;
    HttpResponse response;
    bool body_refused = false;
    bool body_too_large = false;

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::string line = trim(std::string_view(data, size * count));
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer begins (after a redirect or a 100 Continue): forget the last one.
            self->response.headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            // Names are stored in lower case, as HttpResponse::header looks them up. A repeated
            // header keeps its last value.
            self->response.headers[lower(trim(line.substr(0, colon)))] =
                trim(line.substr(colon + 1));
        }
        return size * count;
    }

    static size_t on_data(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t length = size * count;
        const long code = self->status();
        // Only 2xx bodies reach the sink. An error page is collected in the response instead, so
        // it cannot end up in a caller's file.
        if (self->on_body != nullptr && code >= 200 && code < 300) {
            if (!(*self->on_body)(code, data, length)) {
                self->body_refused = true;
                // Returning fewer bytes than were given makes libcurl end the transfer with a
                // write error; the flag tells perform() why.
                return 0;
            }
            return length;
        }
        const size_t limit = self->on_body != nullptr ? kErrorBodyLimit : self->request->max_body;
        if (self->response.body.size() + length > limit) {
            self->body_too_large = true;
            return 0;
        }
        self->response.body.append(data, length);
        return length;
    }

    // Called at least once a second, also while nothing arrives.
    static int on_progress(void* self_ptr, curl_off_t, curl_off_t received, curl_off_t,
                           curl_off_t) {
        auto* self = static_cast<Transfer*>(self_ptr);
        // A non-zero return aborts the transfer. Cancelling is tested first, so it takes effect
        // even while no data arrives.
        if (self->stop->stop_requested()) {
            return 1;
        }
        if (self->request->on_tick) {
            self->request->on_tick();
        }
        const auto now = std::chrono::steady_clock::now();
        // Compares for a difference, not an increase, so a counter that starts again also counts
        // as activity.
        if (received != self->last_received) {
            self->last_received = received;
            self->last_data = now;
        } else if (now - self->last_data > self->stall_limit) {
            self->stalled = true;
            return 1;
        }
        return 0;
    }
};

std::chrono::milliseconds HttpTimeouts::download_budget(std::uint64_t bytes) const {
    const std::uint64_t speed = std::max<std::uint64_t>(download_budget_speed, 1);
    // Splitting off the remainder avoids multiplying the whole size by 1000, which could overflow.
    // For 2500 bytes at 1000 bytes per second it gives 2000 + 500 = 2500 ms, on top of the base
    // time.
    const std::uint64_t ms = bytes / speed * 1000 + bytes % speed * 1000 / speed;
    return download_base + std::chrono::milliseconds(ms);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto it = headers.find(lower(name));
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

HttpSession::HttpSession(HttpTimeouts timeouts, std::stop_token stop)
    : timeouts_(timeouts), stop_(std::move(stop)) {
    global_init_once();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) {
        throw HttpTransportError("cannot start the HTTP client", false);
    }
}

HttpSession::~HttpSession() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResponse HttpSession::send(const HttpRequest& request) {
    return perform(request, nullptr);
}

HttpResponse HttpSession::stream(const HttpRequest& request, const BodySink& on_body) {
    return perform(request, &on_body);
}

HttpResponse HttpSession::perform(const HttpRequest& request, const BodySink* on_body) {
    // A stop requested earlier ends here, before anything is sent.
    if (stop_.stop_requested()) {
        throw HttpTransportError("cancelled", true);
    }
    CURL* curl = static_cast<CURL*>(curl_);
    // Reset options but keep the connection cache, so the next request reuses the connection.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.curl = curl;
    transfer.request = &request;
    transfer.on_body = on_body;
    transfer.stop = &stop_;
    transfer.stall_limit = timeouts_.stall;

    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) {
        headers = curl_slist_append(headers, h.c_str());
    }
    char error_text[CURL_ERROR_SIZE] = {0};
    // An open-ended range: a start of 500 becomes "500-", from byte 500 to the end.
    const std::string range =
        request.range_start ? std::to_string(*request.range_start) + "-" : std::string();

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Also keeps a redirect from leading to another protocol, such as a local file. The string
    // options exist from libcurl 7.85.0, which is 0x075500.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    // Without this libcurl may use signals for timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, request.head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "parlomi/0.1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is off by default; cancelling, ticks and stall detection depend on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (!range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, timeouts_.min_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(timeouts_.min_speed_window.count()));
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline = request.deadline;
    // A buffered request without a deadline gets the default one. A stream without one has no
    // total limit and is bounded by the connect, stall and minimum speed checks.
    if (!deadline && on_body == nullptr) {
        deadline = now + timeouts_.buffered_request;
    }
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
        // A timeout of 0 means no limit to libcurl, so it must not be passed on. With 0.6 ms left
        // the cast gives 0, and the request is refused. The header list is freed here because the
        // throw skips the later call.
        if (left.count() <= 0) {
            curl_slist_free_all(headers);
            throw HttpTransportError("no time is left for " + without_query(request.url), false);
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }

    const CURLcode result = curl_easy_perform(curl);
    // libcurl does not copy the header list, so it has to live until the transfer is over.
    curl_slist_free_all(headers);

    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    // Each redirect followed is a request of its own: two redirects make three. Counted before the
    // result is examined, so failed transfers are included.
    requests_sent_ += 1 + static_cast<int>(redirects);

    if (result != CURLE_OK) {
        // A stall and a cancellation both abort through the progress callback and give the same
        // result code, so the flag has to be tested first.
        if (transfer.stalled) {
            throw HttpTransportError("no data from " + without_query(request.url) + " for " +
                                         std::to_string(timeouts_.stall.count()) + " ms",
                                     false);
        }
        if (result == CURLE_ABORTED_BY_CALLBACK || stop_.stop_requested()) {
            throw HttpTransportError("cancelled", true);
        }
        if (transfer.body_too_large) {
            throw HttpTransportError(
                "the answer from " + without_query(request.url) + " is too large", false);
        }
        if (transfer.body_refused) {
            throw HttpTransportError(
                "the transfer from " + without_query(request.url) + " was stopped", false);
        }
        std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
        // libcurl uses this code for the connect and minimum speed limits too; the clock shows
        // whether the deadline was the cause.
        if (result == CURLE_OPERATION_TIMEDOUT && deadline &&
            std::chrono::steady_clock::now() >= *deadline) {
            text = "the request to " + without_query(request.url) +
                   " did not finish in the time it was given (" + text + ")";
        }
        throw HttpTransportError(text, false);
    }

    transfer.response.status = transfer.status();
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle, so it is copied. After redirects it is the last address.
    transfer.response.url = effective != nullptr ? effective : request.url;
    return std::move(transfer.response);
}

// Lower-case scheme and host, with the port if one is given, so that two origins can be compared
// as text. With "://" at position 5 the search for the end of the host starts at 8. Without a
// scheme the result is empty.
std::string url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    const auto host_end = url.find_first_of("/?#", scheme_end + 3);
    return lower(url.substr(0, host_end));
}

// Setting a second URL on the handle resolves it against the first, so a relative location takes
// over the missing parts of `base`. If any step fails, `location` comes back unchanged.
std::string resolve_url(const std::string& base, const std::string& location) {
    CURLU* handle = curl_url();
    std::string result = location;
    if (handle != nullptr && curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* resolved = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
            result = resolved;
            curl_free(resolved);
        }
    }
    curl_url_cleanup(handle);
    return result;
}

// Works byte by byte: a space becomes "%20" and a multi-byte UTF-8 character several escapes. A
// slash becomes "%2F", so a path has to be passed one segment at a time.
std::string escape_url_segment(std::string_view segment) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : segment) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

}  // namespace parlomi
