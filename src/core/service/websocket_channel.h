#pragma once
// The service's WebSocket server: loopback only, any path, no browser pages (a handshake that
// carries an Origin header is refused with 403 and never becomes a client).
//
// Every frame carries one JSON object; text frames and binary frames holding UTF-8 JSON are
// read alike. A message over kMaxIncomingBytes, or a message the receiver rejects (not a JSON
// object, nested too deep, or a MessageRejected thrown by the message handler), closes that one
// connection with an error code; nothing else changes.
//
// Only connections whose peer runs as our own user are served (peer_admission.h): any other
// is closed before its handshake is read. At most kMaxHandshakes handshakes are in progress at
// once (a new connection then ends the oldest of them), each has kHandshakeTimeout to
// complete, and at most kMaxClients clients are connected, so slow or idle connections cannot
// use up the process's descriptors.
//
// Outgoing data is queued per client and bounded (send_queue_bound.h): droppable messages (the
// live level) are skipped for a client that lags, and a client whose queue outgrows the bound
// is closed, so a client that stops reading can neither stall the loop nor grow the service's
// memory.
//
// The server is libwebsockets, serviced by the Qt event loop of the thread that owns the
// channel: every few milliseconds while connections are busy, and less often once all has been
// quiet for a while, so that an idle service hardly wakes the processor. (Debian's library has
// no hooks for watching its sockets from another event loop.) The handlers, the client set and
// every public call belong to that thread, except client_count(), which any thread may read.

#include "client_commands.h"
#include "config_manager.h"
#include "peer_admission.h"
#include "send_queue_bound.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace parlomi {

class WebSocketServer;

class WebSocketChannel : public QObject {
    Q_OBJECT

  public:
    static constexpr std::uint64_t kMaxIncomingBytes = 1024 * 1024;
    static constexpr std::int64_t kMaxPendingBytes = SendQueueBound::kDropLevelsAbove;
    static constexpr int kMaxHandshakes = 64;
    static constexpr int kMaxClients = 512;
    static constexpr std::chrono::milliseconds kHandshakeTimeout{10000};
    static constexpr int kServiceIntervalMs = 5;
    // After kQuietAfter without traffic, the server is serviced every kIdleServiceIntervalMs: a
    // message that ends a quiet spell waits at most that long.
    static constexpr int kIdleServiceIntervalMs = 50;
    static constexpr std::chrono::milliseconds kQuietAfter{1000};

    // A connection's number, never used twice by one channel.
    using Client = std::uint64_t;
    using ConnectHandler = std::function<void(Client)>;
    // The message is the handler's to keep (or to move from).
    using MessageHandler = std::function<void(Client, Json&&)>;

    explicit WebSocketChannel(QObject* parent = nullptr);
    ~WebSocketChannel() override;

    void set_connect_handler(ConnectHandler handler) { on_connect_ = std::move(handler); }
    void set_message_handler(MessageHandler handler) { on_message_ = std::move(handler); }
    // Who is behind a connection; the platform's lookup unless a test gives another.
    void set_peer_owner_lookup(PeerOwnerLookup lookup) { peer_owner_ = std::move(lookup); }
    // For tests; kHandshakeTimeout otherwise. Takes effect at the next listen().
    void set_handshake_timeout(std::chrono::milliseconds timeout);

    // Starts listening; port 0 picks a free one. Throws std::runtime_error when `host` is not a
    // loopback address or the address cannot be used (for example the port is taken).
    void listen(const std::string& host, std::uint16_t port);
    // Stops listening and closes every connection.
    void close();
    std::uint16_t port() const;

    // Queues `text` for one client, or for every client; `droppable` as described above.
    void send(Client client, const std::string& text, bool droppable = false);
    void broadcast(const std::string& text, bool droppable = false);
    // Queues `text` for the clients that connected no later than `newest` (client numbers
    // grow): a message built before a client came, which that client has no use for, skips it.
    void broadcast_up_to(Client newest, const std::string& text);

    int client_count() const { return client_count_.load(std::memory_order_relaxed); }
    // Connections accepted whose handshake has not ended yet.
    int handshakes_in_progress() const;
    // Bytes queued for `client` and not yet handed to its socket.
    std::int64_t queued_bytes(Client client) const;
    // How many times the server has been serviced, for tests that check an idle channel rests.
    std::uint64_t service_passes() const { return service_passes_; }

  private:
    void service();
    // Traffic now: the server is serviced often again.
    void note_activity();
    bool admit(std::intptr_t socket);
    void accept(Client client);
    // Queues one frame for a client, or tells to close it (see send_queue_bound.h).
    bool queue(Client client, const std::shared_ptr<const std::string>& frame, bool droppable);
    void close_lagging(Client client);
    void receive(Client client, const std::string& payload);
    void reject(Client client, const std::string& reason);
    void drop(Client client);

    std::unique_ptr<WebSocketServer> server_;
    QTimer ticker_;
    std::chrono::steady_clock::time_point last_activity_;
    std::uint64_t service_passes_ = 0;
    PeerOwnerLookup peer_owner_;
    std::chrono::milliseconds handshake_timeout_ = kHandshakeTimeout;
    std::set<Client> clients_;
    std::atomic<int> client_count_{0};
    ConnectHandler on_connect_;
    MessageHandler on_message_;
};

}  // namespace parlomi
