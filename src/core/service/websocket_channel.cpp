#include "websocket_channel.h"

#include "logging.h"
#include "websocket_server.h"

#include <QHostAddress>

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

WebSocketChannel::WebSocketChannel(QObject* parent) : QObject(parent), ticker_(this) {
    WebSocketServer::Events events;
    events.opened = [this](Client client) { accept(client); };
    events.received = [this](Client client, std::string payload) { receive(client, payload); };
    events.oversize = [](Client client) {
        log_error("Connection handler failed: message of client {} over {} bytes", client,
                  kMaxIncomingBytes);
    };
    events.closed = [this](Client client) { drop(client); };
    server_ = std::make_unique<WebSocketServer>(std::move(events), kMaxIncomingBytes);
    // The server waits for nothing: the event loop services it often.
    ticker_.setInterval(kServiceIntervalMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { server_->service(); });
}

WebSocketChannel::~WebSocketChannel() {
    ticker_.stop();
    server_.reset();
}

void WebSocketChannel::listen(const std::string& host, std::uint16_t port) {
    server_->start(loopback_address(host), port);
    ticker_.start();
}

void WebSocketChannel::close() {
    ticker_.stop();
    server_->stop();
}

std::uint16_t WebSocketChannel::port() const {
    return server_->port();
}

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
        message = Json::parse(payload);
    } catch (const Json::exception& e) {
        reject(client, std::string("message is not JSON: ") + e.what());
        return;
    }
    if (!message.is_object()) {
        reject(client, "message is not a JSON object");
        return;
    }
    if (!on_message_) {
        return;
    }
    try {
        on_message_(client, message);
    } catch (const MessageRejected& e) {
        reject(client, e.what());
    }
}

void WebSocketChannel::reject(Client client, const std::string& reason) {
    log_error("Connection handler failed: {}", reason);
    drop(client);
    server_->close(client, kCloseRejected, reason);
}

void WebSocketChannel::drop(Client client) {
    if (clients_.erase(client) == 0) {
        return;
    }
    client_count_.store(static_cast<int>(clients_.size()), std::memory_order_relaxed);
    log_info("C# Client disconnected.");
}

void WebSocketChannel::send(Client client, const std::string& text, bool droppable) {
    if (!clients_.contains(client)) {
        return;
    }
    if (droppable && server_->queued_bytes(client) > kMaxPendingBytes) {
        return;
    }
    server_->enqueue(client, std::make_shared<const std::string>(text));
}

void WebSocketChannel::broadcast(const std::string& text, bool droppable) {
    if (clients_.empty()) {
        return;
    }
    const auto frame = std::make_shared<const std::string>(text);
    for (Client client : clients_) {
        if (droppable && server_->queued_bytes(client) > kMaxPendingBytes) {
            continue;
        }
        server_->enqueue(client, frame);
    }
}

std::int64_t WebSocketChannel::queued_bytes(Client client) const {
    return server_->queued_bytes(client);
}

}  // namespace parlomi
