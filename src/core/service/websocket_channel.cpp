#include "websocket_channel.h"

#include "logging.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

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
      server_(
          new QWebSocketServer(QStringLiteral("Parlomi"), QWebSocketServer::NonSecureMode, this)) {
    // Browsers always send Origin; local programs do not. Refusing it keeps web pages out.
    connect(server_, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* authenticator) {
                authenticator->setAllowed(authenticator->origin().isEmpty());
            });
    connect(server_, &QWebSocketServer::newConnection, this, &WebSocketChannel::accept_pending);
}

WebSocketChannel::~WebSocketChannel() {
    for (Client client : clients_) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
    clients_.clear();
}

void WebSocketChannel::listen(const std::string& host, std::uint16_t port) {
    const QHostAddress address = loopback_address(host);
    if (!server_->listen(address, port)) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 server_->errorString().toStdString());
    }
}

void WebSocketChannel::close() {
    server_->close();
    const std::set<Client> open = clients_;
    for (Client client : open) {
        client->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

std::uint16_t WebSocketChannel::port() const {
    return server_->serverPort();
}

void WebSocketChannel::accept_pending() {
    while (Client client = server_->nextPendingConnection()) {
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
        message = Json::parse(payload.constBegin(), payload.constEnd());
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
    client->close(QWebSocketProtocol::CloseCodeBadOperation, QString::fromStdString(reason));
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
    if (droppable && client->bytesToWrite() > kMaxPendingBytes) {
        return;
    }
    client->sendTextMessage(QString::fromStdString(text));
}

void WebSocketChannel::broadcast(const std::string& text, bool droppable) {
    if (clients_.empty()) {
        return;
    }
    const QString frame = QString::fromStdString(text);
    for (Client client : clients_) {
        if (droppable && client->bytesToWrite() > kMaxPendingBytes) {
            continue;
        }
        client->sendTextMessage(frame);
    }
}

}  // namespace parlomi
