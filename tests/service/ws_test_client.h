#pragma once
// A WebSocket client for the channel tests: keeps every text message it receives, in order,
// and lets the test wait (running the event loop) until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QWebSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace parlomi::test {

// The process's QCoreApplication, created on first use.
inline void ensure_app() {
    static int argc = 1;
    static char name[] = "service-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done` holds or `timeout` passes; returns whether it holds.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class WsTestClient {
  public:
    explicit WsTestClient(int port) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { messages.push_back(text.toStdString()); });
        QObject::connect(&socket_, &QWebSocket::disconnected, [this] {
            closed = true;
            close_code = static_cast<int>(socket_.closeCode());
        });
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }

    bool wait_connected() {
        return run_until([this] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    bool wait_messages(std::size_t count) {
        return run_until([this, count] { return messages.size() >= count; });
    }
    bool wait_closed() {
        return run_until([this] { return closed; });
    }

    void send(const std::string& text) { socket_.sendTextMessage(QString::fromStdString(text)); }
    void send_binary(const std::string& data) {
        socket_.sendBinaryMessage(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    }

    // The received messages parsed, optionally only those of one type.
    std::vector<nlohmann::ordered_json> parsed(const std::string& type = {}) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& text : messages) {
            auto message = nlohmann::ordered_json::parse(text);
            if (type.empty() || message.value("type", "") == type) {
                out.push_back(std::move(message));
            }
        }
        return out;
    }
    // The received messages of type "state" as "status/is_recording" words.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& message : parsed("state")) {
            out.push_back(message["status"].get<std::string>() + "/" +
                          (message["is_recording"].get<bool>() ? "true" : "false"));
        }
        return out;
    }

    std::vector<std::string> messages;
    bool closed = false;
    int close_code = 0;

  private:
    QWebSocket socket_;
};

// A raw WebSocket upgrade request; `extra_headers` are whole header lines ending in "\r\n".
inline std::string handshake_request(const std::string& extra_headers = {}) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           extra_headers + "\r\n";
}

// A client with a small receive buffer that completes the handshake and then never reads.
// Returns its socket, or -1 when it cannot connect.
inline int stalled_client(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = handshake_request();
    [[maybe_unused]] auto sent = ::write(fd, request.data(), request.size());
    return fd;
}

// Whether something listens on the port: a loopback connection is accepted by the system
// without the listener's event loop, so this waits without one and works on any thread. A
// refusal ends the wait at once.
inline bool accepts_connections(QTcpSocket& socket, int port) {
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(10000);
}

inline bool accepts_connections(int port) {
    QTcpSocket socket;
    return accepts_connections(socket, port);
}

// Sends a raw WebSocket handshake, with extra header lines, and returns the status line of the
// reply.
inline std::string handshake_status(int port, const std::string& extra_headers) {
    QTcpSocket socket;
    if (!accepts_connections(socket, port)) {
        return "no connection";
    }
    const std::string request = handshake_request(extra_headers);
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray reply;
    run_until([&] {
        reply += socket.readAll();
        return reply.contains("\r\n");
    });
    return reply.left(reply.indexOf("\r\n")).toStdString();
}

}  // namespace parlomi::test
