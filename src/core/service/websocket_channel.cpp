#include "websocket_channel.h"

#include "logging.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <vector>

namespace parlomi {
namespace {

QHostAddress loopback_address(const std::string& host) {
    if (host == "localhost") {
        return QHostAddress(QHostAddress::LocalHost);
    }
    const QHostAddress address(QString::fromStdString(host));
    if (address.isNull()) {
        throw std::runtime_error("not an IP address: " + host);
    }
    if (!address.isLoopback()) {
        throw std::runtime_error("the channel listens on loopback addresses only, not " + host);
    }
    return address;
}

}  // namespace

WebSocketChannel::WebSocketChannel(QObject* parent)
    : QObject(parent),
      listener_(new QTcpServer(this)),
      server_(
          new QWebSocketServer(QStringLiteral("Parlomi"), QWebSocketServer::NonSecureMode, this)),
      peer_owner_(platform::loopback_peer_owner),
      handshake_timer_(new QTimer(this)) {
    // The channel accepts the connections itself and hands those it serves to the WebSocket
    // server for their handshake (whose own time limit covers only connections it accepts).
    connect(listener_, &QTcpServer::newConnection, this, &WebSocketChannel::accept_connection);
    handshake_timer_->setInterval(std::chrono::milliseconds(200));
    connect(handshake_timer_, &QTimer::timeout, this, &WebSocketChannel::end_late_handshakes);
    // Browsers always send Origin; local programs do not. Refusing it keeps web pages out.
    connect(server_, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* authenticator) {
                authenticator->setAllowed(authenticator->origin().isEmpty());
            });
    connect(server_, &QWebSocketServer::newConnection, this, &WebSocketChannel::accept_pending);
}

WebSocketChannel::~WebSocketChannel() {
    for (const Handshake& handshake : handshakes_) {
        handshake.socket->disconnect(this);
    }
    handshakes_.clear();
    for (Client client : clients_) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
    clients_.clear();
}

void WebSocketChannel::listen(const std::string& host, std::uint16_t port) {
    const QHostAddress address = loopback_address(host);
    if (!listener_->listen(address, port)) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 listener_->errorString().toStdString());
    }
}

void WebSocketChannel::set_handshake_timeout(std::chrono::milliseconds timeout) {
    handshake_timeout_ = timeout;
}

void WebSocketChannel::close() {
    listener_->close();
    while (!handshakes_.empty()) {
        end_handshake(handshakes_.front().socket);
    }
    const std::set<Client> open = clients_;
    for (Client client : open) {
        client->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

std::uint16_t WebSocketChannel::port() const {
    return listener_->serverPort();
}

void WebSocketChannel::accept_connection() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        if (!admit_peer(*socket, peer_owner_)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (clients_.size() + handshakes_.size() >= static_cast<std::size_t>(kMaxClients)) {
            log_warning("Refused a connection: {} clients are connected", clients_.size());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (handshakes_.size() >= static_cast<std::size_t>(kMaxHandshakes)) {
            // A client that means it completes its handshake at once; one that has not after
            // all the others came is the first to give way.
            end_handshake(handshakes_.front().socket);
        }
        handshakes_.push_back({socket, std::chrono::steady_clock::now() + handshake_timeout_});
        if (!handshake_timer_->isActive()) {
            handshake_timer_->start();
        }
        connect(socket, &QAbstractSocket::disconnected, this,
                [this, socket] { forget_handshake(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket] { forget_handshake(socket); });
        server_->handleConnection(socket);
    }
}

void WebSocketChannel::forget_handshake(QTcpSocket* socket) {
    const auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                                 [socket](const Handshake& h) { return h.socket == socket; });
    if (it != handshakes_.end()) {
        handshakes_.erase(it);
    }
    if (handshakes_.empty()) {
        handshake_timer_->stop();
    }
}

void WebSocketChannel::end_handshake(QTcpSocket* socket) {
    forget_handshake(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WebSocketChannel::end_late_handshakes() {
    const auto now = std::chrono::steady_clock::now();
    while (!handshakes_.empty() && handshakes_.front().deadline <= now) {
        end_handshake(handshakes_.front().socket);
    }
}

void WebSocketChannel::accept_pending() {
    while (Client client = server_->nextPendingConnection()) {
        // Its handshake is over: the connection is the one with the same peer.
        const auto done =
            std::find_if(handshakes_.begin(), handshakes_.end(), [&](const Handshake& h) {
                return h.socket->peerPort() == client->peerPort() &&
                       h.socket->peerAddress() == client->peerAddress();
            });
        if (done != handshakes_.end()) {
            QTcpSocket* socket = done->socket;
            socket->disconnect(this);
            forget_handshake(socket);
        }
        client->setParent(this);
        client->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
        client->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
        clients_.insert(client);
        client_count_.store(static_cast<int>(clients_.size()), std::memory_order_relaxed);
        log_info("C# Client connected. Total: {}", clients_.size());

        connect(client, &QWebSocket::textMessageReceived, this,
                [this, client](const QString& text) { receive(client, text.toUtf8()); });
        connect(client, &QWebSocket::binaryMessageReceived, this,
                [this, client](const QByteArray& data) { receive(client, data); });
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            drop(client);
            client->deleteLater();
        });

        if (on_connect_) {
            on_connect_(client);
        }
    }
}

void WebSocketChannel::receive(Client client, const QByteArray& payload) {
    if (!clients_.contains(client)) {
        return;  // rejected earlier; its close is under way
    }
    Json message;
    try {
        message = parse_client_message(std::string_view(payload.constData(),
                                                        static_cast<std::size_t>(payload.size())));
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

void WebSocketChannel::reject(Client client, const std::string& reason) {
    log_error("Connection handler failed: {}", reason);
    drop(client);
    client->close(QWebSocketProtocol::CloseCodeBadOperation, QString::fromStdString(reason));
}

void WebSocketChannel::drop(Client client) {
    if (clients_.erase(client) == 0) {
        return;
    }
    client_count_.store(static_cast<int>(clients_.size()), std::memory_order_relaxed);
    log_info("C# Client disconnected.");
}

bool WebSocketChannel::queue(Client client, const QString& frame, bool droppable) {
    switch (SendQueueBound::decide(client->bytesToWrite(), droppable)) {
        case SendQueueBound::Decision::Send:
            client->sendTextMessage(frame);
            return true;
        case SendQueueBound::Decision::Skip:
            return true;
        case SendQueueBound::Decision::Close:
            break;
    }
    return false;
}

void WebSocketChannel::close_lagging(Client client) {
    log_warning("Closing a client that does not read: {} bytes wait for it",
                client->bytesToWrite());
    drop(client);
    // Nothing more reaches it, not even a close frame: its queue is dropped at once.
    client->abort();
}

void WebSocketChannel::send(Client client, const std::string& text, bool droppable) {
    if (!clients_.contains(client)) {
        return;
    }
    if (!queue(client, QString::fromStdString(text), droppable)) {
        close_lagging(client);
    }
}

void WebSocketChannel::broadcast(const std::string& text, bool droppable) {
    if (clients_.empty()) {
        return;
    }
    const QString frame = QString::fromStdString(text);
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

}  // namespace parlomi
