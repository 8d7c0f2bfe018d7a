#include "websocket_server.h"

#include "logging.h"

#include <libwebsockets.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace parlomi {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr std::size_t kMaxCloseReasonBytes = 123;  // what fits in a close frame
constexpr auto kCloseGrace = std::chrono::seconds(1);
// The library's own limits for a connection that has not completed its handshake, past ours.
constexpr int kLibraryTimeoutMarginSeconds = 5;

// The library's own lines: errors only, into the process log.
void log_library_line(int /*level*/, const char* line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    log_warning("WebSocket server: {}", text);
}

}  // namespace

struct ServerCallback {
    static int call(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
        auto* server = static_cast<WebSocketServer*>(lws_context_user(lws_get_context(wsi)));
        if (server == nullptr) {
            return lws_callback_http_dummy(wsi, reason, user, in, len);
        }
        return server->on_event(wsi, static_cast<int>(reason),
                                static_cast<WebSocketServer::ConnectionId*>(user), in, len);
    }
};

namespace {

const lws_protocols kProtocols[] = {
    // Without a Sec-WebSocket-Protocol header a handshake gets the first protocol.
    {"parlomi", &ServerCallback::call, sizeof(WebSocketServer::ConnectionId), kReadChunkBytes, 0,
     nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

WebSocketServer::WebSocketServer(Events events, std::size_t max_message_bytes)
    : events_(std::move(events)), max_message_bytes_(max_message_bytes) {
    static std::once_flag log_setup;
    std::call_once(log_setup, [] { lws_set_log_level(LLL_ERR, log_library_line); });
}

WebSocketServer::~WebSocketServer() {
    stop();
}

void WebSocketServer::start(const std::string& address, std::uint16_t port) {
    if (context_ != nullptr) {
        throw std::runtime_error("the WebSocket server is already listening");
    }
    const bool ipv6 = address.find(':') != std::string::npos;

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    if (!ipv6) {
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    }
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.user = this;
    // The library gives a connection 5 s to send its headers and 10 s holding a header table;
    // our own handshake limit, checked on every pass, is the one that holds.
    const auto library_timeout =
        static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(limits_.timeout).count() +
                              kLibraryTimeoutMarginSeconds);
    info.timeout_secs = library_timeout;
    info.timeout_secs_ah_idle = library_timeout;
    info.keepalive_timeout = static_cast<int>(library_timeout);
    info.gid = -1;
    info.uid = -1;
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        throw std::runtime_error("cannot create the WebSocket server");
    }

    info.port = port;
    info.iface = address.c_str();
    info.protocols = kProtocols;
    info.vhost_name = "parlomi";
    lws_vhost* vhost = lws_create_vhost(context_, &info);
    const int listening = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : -1;
    if (listening <= 0) {
        lws_context_destroy(context_);
        context_ = nullptr;
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    }
    port_ = static_cast<std::uint16_t>(listening);
}

void WebSocketServer::stop() {
    if (context_ == nullptr) {
        return;
    }
    for (const Handshake& handshake : handshakes_) {
        ending_.push_back(handshake.wsi);
    }
    handshakes_.clear();
    end_connections();
    for (auto& [id, connection] : connections_) {
        if (connection.close_code == 0) {
            connection.close_code = LWS_CLOSE_STATUS_GOINGAWAY;
        }
    }
    // The close frames go out; a client that does not answer is cut off.
    const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
    while (!connections_.empty() && std::chrono::steady_clock::now() < deadline) {
        service();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lws_context_destroy(context_);
    context_ = nullptr;
    port_ = 0;
    handshakes_.clear();
    ending_.clear();
}

bool WebSocketServer::service() {
    if (context_ == nullptr) {
        return false;
    }
    active_ = false;
    request_writes();
    // A negative timeout: poll what is ready and return at once.
    lws_service(context_, -1);
    end_late_handshakes();
    end_connections();
    if (active_ || !handshakes_.empty()) {
        return true;
    }
    return std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
        return !entry.second.out.empty() || entry.second.close_code != 0;
    });
}

void WebSocketServer::begin_handshake(lws* wsi) {
    if (static_cast<int>(handshakes_.size()) >= limits_.max_in_progress) {
        // A client that means it completes its handshake at once; one that has not after all
        // the others came is the first to give way.
        ending_.push_back(handshakes_.front().wsi);
        handshakes_.pop_front();
    }
    handshakes_.push_back({wsi, std::chrono::steady_clock::now() + limits_.timeout});
}

bool WebSocketServer::finish_handshake(lws* wsi) {
    const auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                                 [wsi](const Handshake& h) { return h.wsi == wsi; });
    if (it == handshakes_.end()) {
        return false;
    }
    handshakes_.erase(it);
    return true;
}

void WebSocketServer::end_late_handshakes() {
    const auto now = std::chrono::steady_clock::now();
    while (!handshakes_.empty() && handshakes_.front().deadline <= now) {
        ending_.push_back(handshakes_.front().wsi);
        handshakes_.pop_front();
    }
}

void WebSocketServer::end_connections() {
    // One at a time: closing one tells forget(), which takes it off the list.
    while (!ending_.empty()) {
        lws* wsi = ending_.back();
        ending_.pop_back();
        lws_set_timeout(wsi, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_SYNC);
    }
}

void WebSocketServer::forget(lws* wsi) {
    finish_handshake(wsi);
    ending_.erase(std::remove(ending_.begin(), ending_.end(), wsi), ending_.end());
}

bool WebSocketServer::enqueue(ConnectionId id, std::shared_ptr<const std::string> text) {
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second.close_code != 0) {
        return false;
    }
    Connection& connection = it->second;
    const bool idle = connection.out.empty();
    connection.queued += static_cast<std::int64_t>(text->size());
    connection.out.push_back(std::move(text));
    // Straight to the socket while it takes more (as a writable callback would); the rest
    // waits for the socket.
    if (idle && !lws_send_pipe_choked(connection.wsi)) {
        if (write_queued(connection.wsi, connection) < 0) {
            lws_set_timeout(connection.wsi, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
        }
    } else {
        lws_callback_on_writable(connection.wsi);
    }
    return true;
}

void WebSocketServer::close(ConnectionId id, int code, const std::string& reason) {
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second.close_code != 0) {
        return;
    }
    Connection& connection = it->second;
    connection.close_code = code;
    connection.close_reason = reason.substr(0, kMaxCloseReasonBytes);
    connection.out.clear();
    connection.queued = 0;
    lws_callback_on_writable(connection.wsi);
}

void WebSocketServer::abort(ConnectionId id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    lws* wsi = it->second.wsi;
    connections_.erase(it);
    if (std::find(ending_.begin(), ending_.end(), wsi) == ending_.end()) {
        ending_.push_back(wsi);
    }
}

std::int64_t WebSocketServer::queued_bytes(ConnectionId id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? 0 : it->second.queued;
}

void WebSocketServer::request_writes() {
    // Asked for again on every pass while anything waits, so that no request can get lost.
    for (auto& [id, connection] : connections_) {
        if (!connection.out.empty() || connection.close_code != 0) {
            lws_callback_on_writable(connection.wsi);
        }
    }
}

int WebSocketServer::write_queued(lws* wsi, Connection& connection) {
    if (connection.close_code != 0) {
        lws_close_reason(wsi, static_cast<lws_close_status>(connection.close_code),
                         reinterpret_cast<unsigned char*>(connection.close_reason.data()),
                         connection.close_reason.size());
        return -1;
    }
    // As many queued messages as the socket takes now; the rest when it is writable again.
    while (!connection.out.empty()) {
        const std::shared_ptr<const std::string> next = std::move(connection.out.front());
        connection.out.pop_front();
        connection.queued -= static_cast<std::int64_t>(next->size());
        // The library writes its frame header into the LWS_PRE bytes before the payload.
        write_buffer_.resize(LWS_PRE + next->size());
        std::memcpy(write_buffer_.data() + LWS_PRE, next->data(), next->size());
        const int written =
            lws_write(wsi, reinterpret_cast<unsigned char*>(write_buffer_.data() + LWS_PRE),
                      next->size(), LWS_WRITE_TEXT);
        if (written < static_cast<int>(next->size())) {
            return -1;  // the connection failed: it is closed
        }
        if (lws_send_pipe_choked(wsi)) {
            lws_callback_on_writable(wsi);
            return 0;
        }
    }
    return 0;
}

int WebSocketServer::on_event(lws* wsi, int reason, ConnectionId* id, void* in, std::size_t len) {
    switch (static_cast<lws_callback_reasons>(reason)) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
        case LWS_CALLBACK_ESTABLISHED:
        case LWS_CALLBACK_RECEIVE:
        case LWS_CALLBACK_SERVER_WRITEABLE:
        case LWS_CALLBACK_CLOSED:
        case LWS_CALLBACK_WSI_DESTROY:
        case LWS_CALLBACK_HTTP:
            active_ = true;
            break;
        default:
            break;
    }
    switch (static_cast<lws_callback_reasons>(reason)) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
            // A new TCP connection, before anything is read from it (nonzero refuses it); `in`
            // is its socket.
            return events_.admit(static_cast<std::intptr_t>(reinterpret_cast<lws_intptr_t>(in)))
                       ? 0
                       : -1;

        case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
            // The admitted connection, now with its own wsi: its handshake starts.
            begin_handshake(wsi);
            return 0;

        case LWS_CALLBACK_WSI_DESTROY:
            forget(wsi);
            return 0;

        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            // Browsers always send Origin; local programs do not. Refusing it keeps web pages out.
            if (lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) > 0) {
                static const char kForbidden[] =
                    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                std::string reply(LWS_PRE, '\0');
                reply += kForbidden;
                lws_write(wsi, reinterpret_cast<unsigned char*>(reply.data() + LWS_PRE),
                          sizeof kForbidden - 1, LWS_WRITE_HTTP_HEADERS);
                return -1;
            }
            return 0;

        case LWS_CALLBACK_ESTABLISHED:
            if (!finish_handshake(wsi)) {
                return -1;  // pushed out or late: it is being closed
            }
            *id = next_id_++;
            connections_[*id].wsi = wsi;
            events_.opened(*id);
            return 0;

        case LWS_CALLBACK_RECEIVE: {
            const auto it = connections_.find(*id);
            if (it == connections_.end()) {
                return -1;
            }
            std::string& message = it->second.partial;
            if (message.size() + len > max_message_bytes_) {
                message.clear();
                events_.oversize(*id);
                static const char kReason[] = "message too large";
                lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                                 reinterpret_cast<unsigned char*>(const_cast<char*>(kReason)),
                                 sizeof kReason - 1);
                return -1;
            }
            message.append(static_cast<const char*>(in), len);
            if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
                std::string whole = std::move(message);
                message.clear();
                events_.received(*id, std::move(whole));
            }
            return 0;
        }

        case LWS_CALLBACK_SERVER_WRITEABLE: {
            const auto it = connections_.find(*id);
            return it == connections_.end() ? 0 : write_queued(wsi, it->second);
        }

        case LWS_CALLBACK_CLOSED:
            if (connections_.erase(*id) != 0) {
                events_.closed(*id);
            }
            return 0;

        default:
            // Plain HTTP requests get the library's answer (404): there are no pages.
            return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), id, in,
                                           len);
    }
}

}  // namespace parlomi
