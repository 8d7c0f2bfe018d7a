#pragma once
// A WebSocket server on libwebsockets: accepts connections on one address and port (any path;
// a handshake with an Origin header gets 403), hands every whole incoming message to its owner
// and writes the messages queued for each connection.
//
// Every new TCP connection is first offered to the owner's admit event, before anything is read
// from it; a connection it refuses is closed at once. At most `max_in_progress` handshakes run at
// once (a new connection ends the oldest of them) and each has `timeout` to complete; the
// library's own time limits for a handshake are set longer, so these are the ones that hold.
//
// It has no thread of its own: the owner calls service() often (it waits for nothing), and the
// events are called from inside it, in the order they happen for a connection: opened, then
// any number of received or one oversize, then closed. The events may queue messages and close
// connections. Everything here belongs to the one thread that calls service().

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lws;
struct lws_context;

namespace parlomi {

class WebSocketServer {
  public:
    using ConnectionId = std::uint64_t;  // from 1, never used twice by one server

    struct Events {
        // A new TCP connection (the system's socket handle): whether to serve it.
        std::function<bool(std::intptr_t socket)> admit;
        std::function<void(ConnectionId)> opened;
        std::function<void(ConnectionId, std::string)> received;
        // A message over the size limit arrived; the server closes the connection (1009).
        std::function<void(ConnectionId)> oversize;
        std::function<void(ConnectionId)> closed;
    };

    struct HandshakeLimits {
        int max_in_progress = 64;
        std::chrono::milliseconds timeout{10000};
    };

    WebSocketServer(Events events, std::size_t max_message_bytes);
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Takes effect at the next start().
    void set_handshake_limits(HandshakeLimits limits) { limits_ = limits; }
    // Listens on `address` (an IP address) and `port` (0: a free one). Throws
    // std::runtime_error when the address cannot be used.
    void start(const std::string& address, std::uint16_t port);
    // Closes every connection (1001, going away) and stops listening.
    void stop();
    bool listening() const { return context_ != nullptr; }
    // The port listened on; 0 when not listening.
    std::uint16_t port() const { return port_; }

    // Accepts, reads and writes what is ready now, without waiting. Returns whether anything
    // happened (a connection came, went, sent or was written to) or still waits to be done (a
    // handshake, queued messages, a close), so that the owner knows whether to come back soon.
    bool service();

    // Queues one text message for a connection; false when the connection is gone or closing.
    bool enqueue(ConnectionId id, std::shared_ptr<const std::string> text);
    // Closes a connection with a WebSocket close code and reason; what is queued is dropped.
    void close(ConnectionId id, int code, const std::string& reason);
    // Ends a connection without a close frame: what is queued is dropped, the socket closed at
    // the end of this pass of service(); no event comes for it any more.
    void abort(ConnectionId id);
    // Bytes queued for a connection and not yet handed to its socket.
    std::int64_t queued_bytes(ConnectionId id) const;
    // Accepted connections whose handshake has not ended yet.
    int handshakes_in_progress() const { return static_cast<int>(handshakes_.size()); }

  private:
    struct Connection {
        lws* wsi = nullptr;
        std::deque<std::shared_ptr<const std::string>> out;
        std::int64_t queued = 0;
        int close_code = 0;
        std::string close_reason;
        std::string partial;  // the message being received
    };
    struct Handshake {
        lws* wsi;
        std::chrono::steady_clock::time_point deadline;
    };

    friend struct ServerCallback;  // the library's entry into on_event

    int on_event(lws* wsi, int reason, ConnectionId* id, void* in, std::size_t len);
    int write_queued(lws* wsi, Connection& connection);
    void request_writes();
    void begin_handshake(lws* wsi);
    // Whether `wsi` was a handshake in progress (it is no longer one).
    bool finish_handshake(lws* wsi);
    void end_late_handshakes();
    // Closes the connections set to end, outside the library's callbacks.
    void end_connections();
    void forget(lws* wsi);

    Events events_;
    const std::size_t max_message_bytes_;
    lws_context* context_ = nullptr;
    std::uint16_t port_ = 0;
    ConnectionId next_id_ = 1;
    std::map<ConnectionId, Connection> connections_;
    HandshakeLimits limits_;
    // Oldest first.
    std::deque<Handshake> handshakes_;
    // Connections to close at the end of the pass: handshakes pushed out or late, aborted ones.
    std::vector<lws*> ending_;
    std::string write_buffer_;
    bool active_ = false;  // something happened during the current pass
};

}  // namespace parlomi
