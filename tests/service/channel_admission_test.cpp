// Who and how much the WebSocket channel serves: only its own user (a client run as another
// uid is refused before its handshake), a bounded number of handshakes in progress, each with
// a time limit, and a bounded queue for a client that never reads.
#include "log_capture.h"
#include "process_stats.h"
#include "websocket_channel.h"
#include "ws_test_client.h"

#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace parlomi {
namespace {

using test::run_until;
using test::stalled_client;
using test::WsTestClient;

// Holds a channel that greets each new client with a hello, answers the command "big" with a reply
// of over 256 KiB and other messages with a pong. Tests call listen() themselves, so that a peer
// lookup or a handshake timeout can be set before the first connection arrives.
class AdmissionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensure_app();
        channel.set_connect_handler([this](WebSocketChannel::Client client) {
            channel.send(client, R"({"type": "hello"})");
        });
        channel.set_message_handler([this](WebSocketChannel::Client client, const Json& message) {
            // A message without a command reads as an empty string here and so gets a pong as
            // well.
            if (message.value("command", "") == "big") {
                channel.send(client, big_reply);
            } else {
                channel.send(client, R"({"type": "pong"})");
            }
        });
    }
    void listen() {
        // Port 0 lets the system choose a free port, which is then read back, so test runs side by
        // side do not collide.
        channel.listen("127.0.0.1", 0);
        port = channel.port();
    }

    // Members are destroyed in reverse order, so the log capture, declared before the channel, is
    // still there while the channel shuts down.
    test::LogCapture log;
    WebSocketChannel channel;
    std::string big_reply = R"({"type": "big", "pad": ")" + std::string(256 * 1024, 'x') + "\"}";
    int port = 0;
};

// How a raw handshake ends: its status line, or "closed" when the server hangs up first.
std::string handshake_outcome(int port) {
    QTcpSocket socket;
    if (!test::accepts_connections(socket, port)) {
        return "no connection";
    }
    const std::string request = test::handshake_request();
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray reply;
    // The channel runs on this same thread, so waiting has to keep the event loop turning; a
    // blocking read would stop the server from ever answering.
    run_until([&] {
        reply += socket.readAll();
        return reply.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Bytes can still arrive between the last read in the loop and its end, so they are collected
    // before the reply is judged.
    reply += socket.readAll();
    if (!reply.contains("\r\n")) {
        return "closed";
    }
    return reply.left(reply.indexOf("\r\n")).toStdString();
}

TEST_F(AdmissionTest, OnlyConnectionsOfTheSameUserBecomeClients) {
    struct Case {
        const char* name;
        platform::PeerOwner owner;
        std::string outcome;
        std::string warning;
    };
    const Case cases[] = {
        {"same user",
         {platform::PeerOwner::Verdict::SameUser, "1000"},
         "HTTP/1.1 101 Switching Protocols",
         ""},
        {"another user",
         {platform::PeerOwner::Verdict::OtherUser, "4242"},
         "closed",
         "Refused a connection from another user (4242)"},
        {"owner unknown",
         {platform::PeerOwner::Verdict::Unknown, ""},
         "closed",
         "Refused a connection whose user cannot be told (unknown)"},
    };
    platform::PeerOwner answer;
    std::vector<std::pair<platform::TcpEndpoint, platform::TcpEndpoint>> asked;
    // The lookup returns whatever answer holds at the time, so one listening channel serves all
    // the cases, and it records the endpoints it was asked about.
    channel.set_peer_owner_lookup(
        [&](const platform::TcpEndpoint& ours, const platform::TcpEndpoint& theirs) {
            asked.emplace_back(ours, theirs);
            return answer;
        });
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        asked.clear();
        answer = c.owner;
        const auto connected = [&] {
            const auto m = log.messages();
            // Only the start of the line is compared, as the running total after it is of no
            // interest here.
            return std::count_if(m.begin(), m.end(), [](const std::string& line) {
                return line.rfind("C# Client connected. Total: ", 0) == 0;
            });
        };

        EXPECT_EQ(handshake_outcome(port), c.outcome);

        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first,
                  platform::TcpEndpoint::ipv4(0x7f000001, static_cast<std::uint16_t>(port)));
        // The system picks the client's port, so only its address can be compared; the port just
        // has to be set.
        EXPECT_EQ(asked[0].second.address, platform::TcpEndpoint::ipv4(0x7f000001, 0).address);
        EXPECT_NE(asked[0].second.port, 0);
        if (c.warning.empty()) {
            EXPECT_EQ(connected(), 1);
        } else {
            EXPECT_EQ(log.count(c.warning), 1);
            EXPECT_EQ(connected(), 0);
        }
        // The client's socket closed when handshake_outcome returned; waiting for the channel to
        // notice keeps one case's client from running into the next.
        EXPECT_TRUE(run_until([&] { return channel.client_count() == 0; }));
    }
}

// A WebSocket client in Python that prints the first message it gets, or how it was refused.
constexpr const char* kPythonClient = R"(
import base64, os, socket, sys
port = int(sys.argv[1])
try:
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            print("REFUSED"); sys.exit(0)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    status = head.split(b"\r\n")[0]
    if b" 101 " not in status + b" ":
        print("STATUS", status.decode()); sys.exit(0)
    while len(rest) < 2 or len(rest) < 2 + (rest[1] & 0x7f):
        chunk = s.recv(4096)
        if not chunk:
            print("CLOSED"); sys.exit(0)
        rest += chunk
    print("MESSAGE", rest[2:2 + (rest[1] & 0x7f)].decode())
except OSError as e:
    print("REFUSED", type(e).__name__)
)";

// as_user is a command put in front of the Python call, such as setpriv with its options; an empty
// list runs the client as the current user.
std::string run_python_client(int port, const QStringList& as_user) {
    QProcess process;
    QStringList arguments = as_user;
    arguments << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c")
              << QString::fromUtf8(kPythonClient) << QString::number(port);
    // takeFirst removes the program from the list, and start takes the list by reference, so it
    // sees just the remaining arguments.
    process.start(arguments.takeFirst(), arguments);
    if (!process.waitForStarted(10000)) {
        return "not started";
    }
    // The event loop must run while the client does, since the channel answering it lives on this
    // thread; waitForFinished would block both.
    run_until([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    // Error output is appended, so a Python traceback shows up in the failed comparison.
    return process.readAllStandardOutput().trimmed().toStdString() +
           process.readAllStandardError().trimmed().toStdString();
}

TEST_F(AdmissionTest, AClientOfAnotherUidIsRefusedWhileOursIsServed) {
    // Only a privileged process can switch to another uid, hence the check for root besides the
    // two programs.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") ||
        !std::filesystem::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs root, setpriv and /usr/bin/python3 to run a client as nobody";
    }
    listen();  // the platform's own lookup of the peer's socket
    const QStringList as_nobody = {QStringLiteral("/usr/bin/setpriv"),
                                   QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups")};

    // Only the first seven letters are compared, because the script prints REFUSED alone when the
    // connection ends quietly and adds the error's name when it is reset.
    EXPECT_EQ(run_python_client(port, as_nobody).substr(0, 7), "REFUSED");
    EXPECT_EQ(log.count("Refused a connection from another user (65534)"), 1);
    EXPECT_EQ(log.count("C# Client connected. Total: 1"), 0);

    EXPECT_EQ(run_python_client(port, {}), R"(MESSAGE {"type": "hello"})");
    // A total of 1 also shows that the refused client was never counted.
    EXPECT_EQ(log.count("C# Client connected. Total: 1"), 1);
}

int open_descriptors() {
    int count = 0;
    // The iterator's own descriptor is counted as well, but equally in each call, so it cancels
    // out when two counts are subtracted.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

int raw_connection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connect once the connection is queued, before the server
    // accepts it, so this works without running the event loop. The caller owns the descriptor and
    // must close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the far end of `fd` (read sees the end, not "no data yet").
bool closed_by_server(int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // An orderly end reads as 0. A reset counts too, since a server that closes with unread bytes
    // pending resets the connection; only "no data yet" means it is still open.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(AdmissionTest, SlowHandshakesAreCappedAndTimedOut) {
    constexpr int kSlow = 1100;
    // The limit has to outlast opening all the connections and the short wait after them, or the
    // first handshakes would expire before the cap is checked.
    channel.set_handshake_timeout(std::chrono::seconds(3));
    listen();
    const int descriptors_before = open_descriptors();

    // Slow clients that send the first line of a handshake, and never the rest.
    std::vector<int> slow;
    const std::string first_line = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < kSlow; ++i) {
        const int fd = raw_connection(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        [[maybe_unused]] auto sent = ::write(fd, first_line.data(), first_line.size());
        slow.push_back(fd);
        // Every 16th connection (i = 15, 31, 47 and so on) lets the server accept, so that its
        // queue does not fill up and block the next connect. The last 12 of the 1100 are taken in
        // by the wait after the loop.
        if (i % 16 == 15) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_LE(channel.handshakes_in_progress(), WebSocketChannel::kMaxHandshakes);
        }
    }
    // The condition is never true, so this simply runs the event loop for 300 ms.
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(channel.handshakes_in_progress(), WebSocketChannel::kMaxHandshakes);
    // This process holds the slow clients' ends; the channel holds no more than its cap of
    // theirs (without the cap it would hold all of them).
    EXPECT_LE(open_descriptors() - descriptors_before,
              kSlow + WebSocketChannel::kMaxHandshakes + 16);
    int closed = 0;
    for (const int fd : slow) {
        closed += closed_by_server(fd) ? 1 : 0;
    }
    EXPECT_GE(closed, kSlow - WebSocketChannel::kMaxHandshakes);

    // A client that completes its handshake is still served meanwhile.
    WsTestClient client(port);
    // All handshake places were found taken just above, so this shows that slow clients cannot
    // lock out a proper one.
    ASSERT_TRUE(client.wait_messages(1));
    EXPECT_EQ(client.messages[0], R"({"type": "hello"})");

    // The rest run out of time.
    EXPECT_TRUE(
        run_until([&] { return channel.handshakes_in_progress() == 0; }, std::chrono::seconds(10)));
    closed = 0;
    for (const int fd : slow) {
        // Clients found closed earlier are counted again from zero, which works because a closed
        // connection keeps reporting its end.
        closed += closed_by_server(fd) ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(closed, kSlow);
}

// One masked client text frame (a zero mask), as a client must send it.
std::string client_frame(const std::string& text) {
    std::string frame;
    frame += static_cast<char>(0x81);
    // The top bit marks the frame as masked and the other seven hold the length, so text may be at
    // most 125 bytes. The "big" request is 18 bytes, giving 0x92 and a frame of 2 + 4 + 18 = 24
    // bytes. XOR with the zero mask leaves the text as it is.
    frame += static_cast<char>(0x80 | text.size());
    frame.append(4, '\0');
    return frame + text;
}

TEST_F(AdmissionTest, AClientThatNeverReadsIsClosedWhileOthersAreAnsweredPromptly) {
    listen();
    auto stats = platform::make_process_stats();
    WsTestClient reader(port);
    ASSERT_TRUE(reader.wait_messages(1));
    // Measured once the reader is connected, so that its own cost is already in the baseline.
    const std::uint64_t resident_before = stats->resident_bytes();

    const int fd = stalled_client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(run_until([&] { return channel.client_count() == 2; }));
    // It asks for 4,000 replies of 256 KiB (1 GiB) and reads none of them.
    std::string requests;
    for (int i = 0; i < 4000; ++i) {
        requests += client_frame(R"({"command": "big"})");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    std::chrono::milliseconds slowest{0};
    for (int round = 0; round < 40; ++round) {
        if (written < requests.size()) {
            // The socket is non-blocking, so a write may take only part of the 96,000 bytes or
            // fail when the server has stopped reading; the next round carries on from what was
            // taken.
            const ssize_t n = ::write(fd, requests.data() + written, requests.size() - written);
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        const auto asked = std::chrono::steady_clock::now();
        const std::size_t before = reader.messages.size();
        reader.send(R"({"command": "ping"})");
        // Waiting for the pong also runs the event loop, so the channel handles the stalled
        // client's requests in the same time that the reader's reply is measured.
        ASSERT_TRUE(reader.wait_messages(before + 1));
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asked));
    }
    // Just the reader may be left; the test has not closed the stalled client's socket, so its
    // removal is the channel's doing.
    EXPECT_TRUE(run_until([&] { return channel.client_count() == 1; }));
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Closing a client that does not read: ", 0) == 0;
    }));
    const std::uint64_t resident_after = stats->resident_bytes();
    std::printf(
        "stalled client: %zu of %zu request bytes taken, slowest other reply %lld ms, "
        "resident %llu -> %llu MB\n",
        written, requests.size(), static_cast<long long>(slowest.count()),
        static_cast<unsigned long long>(resident_before >> 20),
        static_cast<unsigned long long>(resident_after >> 20));
    // Generous: without the bound the service would hold the whole gigabyte (twice, as text).
    EXPECT_LT(resident_after, resident_before + 200ull * 1024 * 1024);
    EXPECT_LT(slowest, std::chrono::seconds(3));
    // Closing the stalled client must leave the other connection open.
    EXPECT_FALSE(reader.closed);
    ::close(fd);
}

}  // namespace
}  // namespace parlomi
