#pragma once
// A WebSocket server on libwebsockets: accepts connections on one address and port (any path;
// a handshake with an Origin header gets 403), hands every whole incoming message to its owner
// and writes the messages queued for each connection.
//
// It has no thread of its own: the owner calls service() often (it waits for nothing), and the
// events are called from inside it, in the order they happen for a connection: opened, then
// any number of received or one oversize, then closed. The events may queue messages and close
// connections. Everything here belongs to the one thread that calls service().

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct lws;
struct lws_context;

namespace parlomi {

class WebSocketServer {
  public:
    using ConnectionId = std::uint64_t;  // from 1, never used twice by one server

    struct Events {
        std::function<void(ConnectionId)> opened;
        std::function<void(ConnectionId, std::string)> received;
        // A message over the size limit arrived; the server closes the connection (1009).
        std::function<void(ConnectionId)> oversize;
        std::function<void(ConnectionId)> closed;
    };

    WebSocketServer(Events events, std::size_t max_message_bytes);
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Listens on `address` (an IP address) and `port` (0: a free one). Throws
    // std::runtime_error when the address cannot be used.
    void start(const std::string& address, std::uint16_t port);
    // Closes every connection (1001, going away) and stops listening.
    void stop();
    bool listening() const { return context_ != nullptr; }
    // The port listened on; 0 when not listening.
    std::uint16_t port() const { return port_; }

    // Accepts, reads and writes what is ready now, without waiting.
    void service();

    // Queues one text message for a connection; false when the connection is gone or closing.
    bool enqueue(ConnectionId id, std::shared_ptr<const std::string> text);
    // Closes a connection with a WebSocket close code and reason; what is queued is dropped.
    void close(ConnectionId id, int code, const std::string& reason);
    // Bytes queued for a connection and not yet handed to its socket.
    std::int64_t queued_bytes(ConnectionId id) const;

  private:
    struct Connection {
        lws* wsi = nullptr;
        std::deque<std::shared_ptr<const std::string>> out;
        std::int64_t queued = 0;
        int close_code = 0;
        std::string close_reason;
        std::string partial;  // the message being received
    };

    friend struct ServerCallback;  // the library's entry into on_event

    int on_event(lws* wsi, int reason, ConnectionId* id, void* in, std::size_t len);
    int write_queued(lws* wsi, Connection& connection);
    void request_writes();

    Events events_;
    const std::size_t max_message_bytes_;
    lws_context* context_ = nullptr;
    std::uint16_t port_ = 0;
    ConnectionId next_id_ = 1;
    std::map<ConnectionId, Connection> connections_;
    std::string write_buffer_;
};

}  // namespace parlomi
