/*
 * Connects the WebSocket server to the service's handlers. A timer drives the server, whose events
 * come back here: a socket is admitted, its client joins the set, and its messages are parsed and
 * passed on. Outgoing text goes through the queue bound, which decides whether a client gets it,
 * misses it or is closed. The client set is the authority throughout: a client taken out of it is
 * neither heard nor written to, even while its connection is still closing.
 */
#include "websocket_channel.h"

#include "logging.h"
#include "websocket_server.h"

#include <QHostAddress>

#include <vector>

namespace parlomi {
namespace {

// Close codes of a connection the channel ends.
constexpr int kCloseRejected = 1011;  // the message could not be used

std::string loopback_address(const std::string& host) {
    if (host == "localhost") {
        return "127.0.0.1";
    }
    const QHostAddress address(QString::fromStdString(host));
    if (address.isNull()) {
        throw std::runtime_error("not an IP address: " + host);
    }
    if (!address.isLoopback()) {
        throw std::runtime_error("the channel listens on loopback addresses only, not " + host);
    }
    return address.toString().toStdString();
}

}  // namespace

WebSocketChannel::WebSocketChannel(QObject* parent)
    : QObject(parent), ticker_(this), peer_owner_(platform::loopback_peer_owner) {
    WebSocketServer::Events events;
    events.admit = [this](std::intptr_t socket) { return admit(socket); };
    events.opened = [this](Client client) { accept(client); };
    events.received = [this](Client client, std::string payload) { receive(client, payload); };
    events.oversize = [](Client client) {
        log_error("Connection handler failed: message of client {} over {} bytes", client,
                  kMaxIncomingBytes);
    };
    events.closed = [this](Client client) { drop(client); };
    server_ = std::make_unique<WebSocketServer>(std::move(events), kMaxIncomingBytes);
    // The server waits for nothing: the event loop services it, often while there is traffic.
    ticker_.setInterval(kServiceIntervalMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { service(); });
}

// Slows the timer from 5 ms to 50 ms once a pass finds no work and the last activity is at least a
// second old.
void WebSocketChannel::service() {
    ++service_passes_;
    if (server_->service()) {
        note_activity();
    } else if (ticker_.interval() != kIdleServiceIntervalMs &&
               std::chrono::steady_clock::now() - last_activity_ >= kQuietAfter) {
        ticker_.setInterval(kIdleServiceIntervalMs);
    }
}

// The interval is set only when it differs: setting it restarts a running QTimer, so frequent
// sends could otherwise keep putting off the next pass.
void WebSocketChannel::note_activity() {
    last_activity_ = std::chrono::steady_clock::now();
    if (ticker_.interval() != kServiceIntervalMs) {
        ticker_.setInterval(kServiceIntervalMs);
    }
}

// The server goes first, while the other members still exist: stopping it reports closed
// connections, and drop() then uses the client set. Left to member order, it would be destroyed
// after that set.
WebSocketChannel::~WebSocketChannel() {
    ticker_.stop();
    server_.reset();
}

void WebSocketChannel::set_handshake_timeout(std::chrono::milliseconds timeout) {
    handshake_timeout_ = timeout;
}

void WebSocketChannel::listen(const std::string& host, std::uint16_t port) {
    const std::string address = loopback_address(host);
    // Must come before start(), which derives the library's own timeouts from these limits.
    server_->set_handshake_limits({kMaxHandshakes, handshake_timeout_});
    server_->start(address, port);
    note_activity();
    ticker_.start();
}

void WebSocketChannel::close() {
    ticker_.stop();
    server_->stop();
}

std::uint16_t WebSocketChannel::port() const {
    return server_->port();
}

int WebSocketChannel::handshakes_in_progress() const {
    return server_->handshakes_in_progress();
}

bool WebSocketChannel::admit(std::intptr_t socket) {
    if (!admit_peer(socket, peer_owner_)) {
        return false;
    }
    // Handshakes count as clients to be, so they cannot overshoot the limit together: with 500
    // clients and 12 handshakes, the next connection is refused.
    if (clients_.size() + static_cast<std::size_t>(server_->handshakes_in_progress()) >=
        static_cast<std::size_t>(kMaxClients)) {
        log_warning("Refused a connection: {} clients are connected", clients_.size());
        return false;
    }
    return true;
}

// The client joins the set before the handler runs, so the handler can already send to it; send()
// ignores clients outside the set.
void WebSocketChannel::accept(Client client) {
    clients_.insert(client);
    client_count_.store(static_cast<int>(clients_.size()), std::memory_order_relaxed);
    log_info("C# Client connected. Total: {}", clients_.size());
    if (on_connect_) {
        on_connect_(client);
    }
}

void WebSocketChannel::receive(Client client, const std::string& payload) {
    if (!clients_.contains(client)) {
        return;  // rejected earlier; its close is under way
    }
    Json message;
    try {
        message = parse_client_message(payload);
    } catch (const MessageRejected& e) {
        reject(client, e.what());
        return;
    }
    if (!on_message_) {
        return;
    }
    try {
        on_message_(client, std::move(message));
    } catch (const MessageRejected& e) {
        reject(client, e.what());
    }
}

// Dropping the client at once makes receive() ignore whatever else arrives before the close
// completes.
void WebSocketChannel::reject(Client client, const std::string& reason) {
    log_error("Connection handler failed: {}", reason);
    drop(client);
    server_->close(client, kCloseRejected, reason);
}

// Can run twice for one client, on rejection and again when the server reports the close; only the
// first call changes the count and logs.
void WebSocketChannel::drop(Client client) {
    if (clients_.erase(client) == 0) {
        return;
    }
    client_count_.store(static_cast<int>(clients_.size()), std::memory_order_relaxed);
    log_info("C# Client disconnected.");
}

// False means only that the client must be closed; a skipped message counts as success. With
// 300,000 bytes queued, a droppable message is skipped and any other is still sent.
bool WebSocketChannel::queue(Client client, const std::shared_ptr<const std::string>& frame,
                             bool droppable) {
    switch (SendQueueBound::decide(server_->queued_bytes(client), droppable)) {
        case SendQueueBound::Decision::Send:
            server_->enqueue(client, frame);
            return true;
        case SendQueueBound::Decision::Skip:
            return true;
        case SendQueueBound::Decision::Close:
            break;
    }
    return false;
}

// The size is logged before the abort, which forgets the connection and would leave 0 to report.
// The server sends no closed event for an aborted client, so it is dropped here.
void WebSocketChannel::close_lagging(Client client) {
    log_warning("Closing a client that does not read: {} bytes wait for it",
                server_->queued_bytes(client));
    drop(client);
    // Nothing more reaches it, not even a close frame: its queue is dropped at once.
    server_->abort(client);
}

void WebSocketChannel::send(Client client, const std::string& text, bool droppable) {
    if (!clients_.contains(client)) {
        return;
    }
    note_activity();
    if (!queue(client, std::make_shared<const std::string>(text), droppable)) {
        close_lagging(client);
    }
}

void WebSocketChannel::broadcast(const std::string& text, bool droppable) {
    if (clients_.empty()) {
        return;
    }
    note_activity();
    // One shared copy of the text serves every client's queue.
    const auto frame = std::make_shared<const std::string>(text);
    // Lagging clients are closed after the loop, because closing one erases it from the set being
    // iterated.
    std::vector<Client> lagging;
    for (Client client : clients_) {
        if (!queue(client, frame, droppable)) {
            lagging.push_back(client);
        }
    }
    for (Client client : lagging) {
        close_lagging(client);
    }
}

// With clients 3, 5 and 8 connected and `newest` 5, the text goes to 3 and 5. It is never
// droppable, so a client over the bound is closed.
void WebSocketChannel::broadcast_up_to(Client newest, const std::string& text) {
    if (clients_.empty()) {
        return;
    }
    note_activity();
    const auto frame = std::make_shared<const std::string>(text);
    std::vector<Client> lagging;
    for (Client client : clients_) {
        if (client > newest) {
            break;  // the set is ordered: the rest came later still
        }
        if (!queue(client, frame, false)) {
            lagging.push_back(client);
        }
    }
    for (Client client : lagging) {
        close_lagging(client);
    }
}

std::int64_t WebSocketChannel::queued_bytes(Client client) const {
    return server_->queued_bytes(client);
}

}  // namespace parlomi
