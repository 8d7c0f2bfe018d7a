#pragma once
// The service's WebSocket server: loopback only, any path, no browser pages (a handshake that
// carries an Origin header is refused with 403 and never becomes a client).
//
// Every frame carries one JSON object; text frames and binary frames holding UTF-8 JSON are
// read alike. A message over kMaxIncomingBytes, or a message the receiver rejects (not a JSON
// object, or a MessageRejected thrown by the message handler), closes that one connection with
// an error code; nothing else changes.
//
// Outgoing data is queued per client. Droppable messages (the live level) are skipped for a
// client whose queue already holds more than kMaxPendingBytes, so a client that stops reading
// cannot stall the loop or grow the service's memory without bound; other messages are always
// queued.
//
// The server is libwebsockets, serviced by the Qt event loop of the thread that owns the
// channel every few milliseconds. The handlers, the client set and every public call belong to
// that thread, except client_count(), which any thread may read.

#include "config_manager.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace parlomi {

class WebSocketServer;

// Thrown by a message handler for a message it cannot use: the channel closes that connection.
class MessageRejected : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class WebSocketChannel : public QObject {
    Q_OBJECT

  public:
    static constexpr std::uint64_t kMaxIncomingBytes = 1024 * 1024;
    static constexpr std::int64_t kMaxPendingBytes = 256 * 1024;
    static constexpr int kServiceIntervalMs = 5;

    // A connection's number, never used twice by one channel.
    using Client = std::uint64_t;
    using ConnectHandler = std::function<void(Client)>;
    using MessageHandler = std::function<void(Client, const Json&)>;

    explicit WebSocketChannel(QObject* parent = nullptr);
    ~WebSocketChannel() override;

    void set_connect_handler(ConnectHandler handler) { on_connect_ = std::move(handler); }
    void set_message_handler(MessageHandler handler) { on_message_ = std::move(handler); }

    // Starts listening; port 0 picks a free one. Throws std::runtime_error when `host` is not a
    // loopback address or the address cannot be used (for example the port is taken).
    void listen(const std::string& host, std::uint16_t port);
    // Stops listening and closes every connection.
    void close();
    std::uint16_t port() const;

    // Queues `text` for one client, or for every client; `droppable` as described above.
    void send(Client client, const std::string& text, bool droppable = false);
    void broadcast(const std::string& text, bool droppable = false);

    int client_count() const { return client_count_.load(std::memory_order_relaxed); }
    // Bytes queued for `client` and not yet handed to its socket.
    std::int64_t queued_bytes(Client client) const;

  private:
    void accept(Client client);
    void receive(Client client, const std::string& payload);
    void reject(Client client, const std::string& reason);
    void drop(Client client);

    std::unique_ptr<WebSocketServer> server_;
    QTimer ticker_;
    std::set<Client> clients_;
    std::atomic<int> client_count_{0};
    ConnectHandler on_connect_;
    MessageHandler on_message_;
};

}  // namespace parlomi
