// The WebSocket channel with real clients on loopback: origin refusal, framing, bad messages,
// oversize frames and the bound on a stalled client's queue.
#include "websocket_channel.h"
#include "log_capture.h"
#include "ws_test_client.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parlomi {
namespace {

using test::run_until;
using test::stalled_client;
using test::WsTestClient;

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensure_app();
        channel.set_connect_handler([this](WebSocketChannel::Client client) {
            server_side.push_back(client);
            channel.send(client, R"({"type": "hello"})");
        });
        channel.set_message_handler([this](WebSocketChannel::Client client, const Json& message) {
            received.push_back(message);
            if (message.contains("reject")) {
                throw MessageRejected("rejected on request");
            }
            channel.send(client, R"({"type": "echo"})");
        });
        channel.listen("127.0.0.1", 0);
        port = channel.port();
    }

    test::LogCapture log;
    WebSocketChannel channel;
    std::vector<WebSocketChannel::Client> server_side;
    std::vector<Json> received;
    int port = 0;
};

TEST_F(ChannelTest, RefusesNonLoopbackAndUnusableAddresses) {
    WebSocketChannel other;
    EXPECT_THROW(other.listen("0.0.0.0", 0), std::runtime_error);
    EXPECT_THROW(other.listen("not-an-address", 0), std::runtime_error);
    // The port the fixture's channel holds is taken.
    EXPECT_THROW(other.listen("127.0.0.1", static_cast<std::uint16_t>(port)), std::runtime_error);
}

TEST_F(ChannelTest, HandshakeWithOriginGets403AndNeverBecomesAClient) {
    EXPECT_EQ(test::handshake_status(port, "Origin: http://evil.example\r\n"),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(test::handshake_status(port, "Origin: null\r\n").substr(0, 12), "HTTP/1.1 403");
    EXPECT_EQ(channel.client_count(), 0);
    EXPECT_EQ(log.count("C# Client connected. Total: 1"), 0);

    // The raw client closes at once: its coming is seen in the log (the count may already be
    // back to 0).
    EXPECT_EQ(test::handshake_status(port, ""), "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(run_until([&] { return log.count("C# Client connected. Total: 1") == 1; }));
}

TEST_F(ChannelTest, CountsClientsAndLogsTheirComingAndGoing) {
    auto first = std::make_unique<WsTestClient>(port);
    ASSERT_TRUE(first->wait_messages(1));
    WsTestClient second(port);
    ASSERT_TRUE(second.wait_messages(1));
    EXPECT_EQ(first->messages[0], R"({"type": "hello"})");
    EXPECT_EQ(channel.client_count(), 2);
    EXPECT_EQ(log.count("C# Client connected. Total: 1"), 1);
    EXPECT_EQ(log.count("C# Client connected. Total: 2"), 1);

    first.reset();
    EXPECT_TRUE(run_until([&] { return channel.client_count() == 1; }));
    EXPECT_EQ(log.count("C# Client disconnected."), 1);
}

TEST_F(ChannelTest, IdleChannelSleepsYetAnswersAtOnce) {
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    // Past the first quiet spell, two seconds with nothing to do: serviced every 50 ms that is
    // 40 passes; a channel that kept polling every few milliseconds would pass hundreds of times.
    run_until([] { return false; }, WebSocketChannel::kQuietAfter + std::chrono::milliseconds(500));
    const std::uint64_t before = channel.service_passes();
    run_until([] { return false; }, std::chrono::milliseconds(2000));
    EXPECT_LE(channel.service_passes() - before, 60u);
    EXPECT_GE(channel.service_passes() - before, 10u);

    // The sleeping channel still takes a message as it comes and answers it.
    client.send(R"({"command": "ping"})");
    ASSERT_TRUE(client.wait_messages(2));
    EXPECT_EQ(client.messages[1], R"({"type": "echo"})");
}

TEST_F(ChannelTest, AMessageBuiltBeforeAClientCameSkipsThatClient) {
    WsTestClient first(port);
    ASSERT_TRUE(first.wait_messages(1));
    WsTestClient second(port);
    ASSERT_TRUE(second.wait_messages(1));
    ASSERT_EQ(server_side.size(), 2u);
    const WebSocketChannel::Client before_the_second = server_side[0];

    channel.broadcast_up_to(before_the_second, R"({"type": "old state"})");
    channel.broadcast(R"({"type": "for all"})");
    ASSERT_TRUE(first.wait_messages(3));
    ASSERT_TRUE(second.wait_messages(2));
    EXPECT_EQ(first.messages[1], R"({"type": "old state"})");
    EXPECT_EQ(second.messages[1], R"({"type": "for all"})") << "the late client got the old state";
}

TEST_F(ChannelTest, ReadsTextAndBinaryFramesAlike) {
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    client.send(R"({"command": "a", "n": "é"})");
    client.send_binary(R"({"command": "b", "n": "é"})");
    ASSERT_TRUE(client.wait_messages(3));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["command"], "a");
    EXPECT_EQ(received[1]["command"], "b");
    EXPECT_EQ(received[1]["n"], "é");
}

TEST_F(ChannelTest, UnusableMessageClosesOnlyThatClientWithAnErrorCode) {
    struct BadCase {
        const char* name;
        std::string payload;
        bool binary;
    };
    const BadCase cases[] = {
        {"not JSON", "hello", false},
        {"JSON array", "[1, 2]", false},
        {"JSON number", "42", false},
        {"binary frame, not UTF-8 JSON", "\xff\xfe", true},
        {"rejected by the handler", R"({"reject": true})", false},
        {"a value nested 100,000 deep",
         R"({"command": "set_setting", "key": "x", "value": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         false},
        {"frame over the size limit",
         R"({"pad": ")" + std::string(WebSocketChannel::kMaxIncomingBytes, 'x') + "\"}", false},
    };
    WsTestClient bystander(port);
    ASSERT_TRUE(bystander.wait_messages(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        WsTestClient client(port);
        ASSERT_TRUE(client.wait_messages(1));
        ASSERT_EQ(channel.client_count(), 2);
        c.binary ? client.send_binary(c.payload) : client.send(c.payload);
        ASSERT_TRUE(client.wait_closed());
        EXPECT_NE(client.close_code, 1000);
        EXPECT_GE(client.close_code, 1002);
        EXPECT_TRUE(run_until([&] { return channel.client_count() == 1; }));
        EXPECT_EQ(log.count("C# Client disconnected."), 1);

        const auto before = bystander.messages.size();
        bystander.send(R"({"command": "still here"})");
        ASSERT_TRUE(bystander.wait_messages(before + 1));
        EXPECT_FALSE(bystander.closed);
    }
}

TEST_F(ChannelTest, StalledClientQueueStaysBoundedButKeepsUndroppableMessages) {
    const int fd = stalled_client(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(run_until([&] { return channel.client_count() == 1; }));
    WsTestClient reader(port);
    ASSERT_TRUE(reader.wait_messages(1));
    WebSocketChannel::Client stalled = server_side.at(0);

    const std::string level(200, 'x');
    const std::string droppable = R"({"type": "amplitude", "pad": ")" + level + "\"}";
    int sent = 0;
    // Far more than the bound, in rounds so that the sockets get to write.
    std::int64_t most_queued = 0;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 50; ++i, ++sent) {
            channel.broadcast(droppable, true);
        }
        most_queued = std::max(most_queued, channel.queued_bytes(stalled));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The queue reached the bound and never went past it by more than one message.
    EXPECT_LE(most_queued, WebSocketChannel::kMaxPendingBytes + 1024);
    EXPECT_GE(most_queued, WebSocketChannel::kMaxPendingBytes - 1024);
    const std::int64_t queued = channel.queued_bytes(stalled);
    // The reading client got every one of them.
    EXPECT_TRUE(reader.wait_messages(static_cast<std::size_t>(sent) + 1));

    // Messages that are not droppable are queued even over the bound.
    channel.broadcast(R"({"type": "state"})", false);
    EXPECT_GT(channel.queued_bytes(stalled), queued);
    ::close(fd);
}

}  // namespace
}  // namespace parlomi
