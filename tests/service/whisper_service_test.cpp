// The dictation cycle as clients of the channel see it: a real audio capture on the harness's
// virtual microphone, stand-ins for the transcriber, the paste, the model fetch and the
// keyboard hook.
#include "whisper_service.h"
#include "data_paths.h"
#include "log_capture.h"
#include "temp_folder.h"
#include "ws_test_client.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::run_until;
using test::WsTestClient;

// Runs a WhisperService with real WebSocket clients and checks the state, settings, amplitude and
// error messages they receive. ServiceTest builds a new service for each test on a config in a
// temporary folder; the lambdas it hands over read the fixture's fields at call time, so a test
// steers the service by assigning transcribe, during_fetch or inject_error. CountingHook records
// hotkey registrations and fires them when a test calls press. Results arrive through the event
// loop, so a test sends or toggles first, then waits with run_until or wait_messages, and only
// then compares.
class CountingHook final : public platform::KeyboardHook {
  public:
    // The second handler is accepted and dropped, so press runs only the first. Ids count up from
    // 1 and are not reused, so unregistering an old id cannot remove a newer registration of the
    // same hotkey.
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler = {}) override {
        std::lock_guard lock(mutex_);
        ++registrations;
        handlers_[next_id_] = {std::string(hotkey), std::move(handler)};
        return next_id_++;
    }
    // An id that is not in the map erases nothing but is still counted.
    void unregister_hotkey(RegistrationId id) override {
        std::lock_guard lock(mutex_);
        ++unregistrations;
        handlers_.erase(id);
    }
    // Lists the hotkeys in force now, oldest first, because the map is ordered by id and ids only
    // grow.
    std::vector<std::string> registered() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [id, entry] : handlers_) {
            out.push_back(entry.first);
        }
        return out;
    }
    void press() {
        // The handlers are copied under the lock and called after it is released. A handler that
        // registers or unregisters a hotkey would otherwise lock the same non-recursive mutex
        // again and deadlock.
        std::vector<Handler> due;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, entry] : handlers_) {
                due.push_back(entry.second);
            }
        }
        for (auto& handler : due) {
            handler();
        }
    }
    // Running totals that never go down: registering f8 anew adds one to each, while registered()
    // still lists a single f8.
    int registrations = 0;
    int unregistrations = 0;

  private:
    std::mutex mutex_;
    std::map<RegistrationId, std::pair<std::string, Handler>> handlers_;
    RegistrationId next_id_ = 1;
};

// Port 0 lets the system pick a free port. The probe closes when it leaves scope, which frees that
// port for the service to bind.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensure_app();
        // The config comes first because the audio engine, the hotkey manager and the service are
        // all built on this one object.
        config = std::make_unique<ConfigManager>(home.path());
        config->set("silence_duration", 30.0);  // no auto-stop unless a test asks for it
        port = free_port();
        ServiceParts parts;
        parts.audio_engine = std::make_unique<AudioEngine>(*config);
        // Calls through the fixture's transcribe field, so a test can swap the function after the
        // service is built. The count is added before the call and so is there even while a
        // transcription is blocked.
        parts.transcribe = [this](const std::vector<float>& samples, const CancelFlag&) {
            sample_counts.push_back(samples.size());
            return transcribe(samples);
        };
        parts.hotkey_manager = std::make_unique<HotkeyManager>("hotkey", *config, hook);
        // The throw comes before the text is stored, so a failed paste leaves injected as it was.
        // The lock pairs with the one in injected_texts.
        parts.inject = [this](const std::string& text) {
            if (inject_error) {
                throw std::runtime_error("no clipboard");
            }
            std::lock_guard lock(mutex);
            injected.push_back(text);
        };
        parts.reload_model = [this] { ++reloads; };
        // The folder is noted before during_fetch runs, so it is known even when that blocks or
        // throws.
        parts.fetch_model = [this](const std::filesystem::path& folder) {
            fetched_into = folder;
            during_fetch();
        };
        service = std::make_unique<WhisperService>(*config, std::move(parts), "127.0.0.1", port);
    }

    // The service must go while config, hook and the fields its lambdas reach through this are
    // still alive.
    void TearDown() override { service.reset(); }

    // Starts the service and waits until the default model is there.
    void start_ready() {
        service->start();
        // Whatever status follows "Initializing..." ends the wait. ASSERT_TRUE returns from the
        // function it stands in, which is why this helper has to return void.
        ASSERT_TRUE(run_until([&] { return service->status() != "Initializing..."; }));
    }

    std::vector<std::string> injected_texts() {
        std::lock_guard lock(mutex);
        return injected;
    }

    test::LogCapture log;
    test::TempFolder home;
    std::unique_ptr<ConfigManager> config;
    CountingHook hook;
    int port = 0;
    std::function<TranscriptionResult(const std::vector<float>&)> transcribe = [](const auto&) {
        return TranscriptionResult::transcript("hello world");
    };
    std::function<void()> during_fetch = [] {};
    // One entry for each transcription call, so its size also tells how many jobs have reached the
    // transcriber.
    std::vector<std::size_t> sample_counts;
    bool inject_error = false;
    std::mutex mutex;
    std::vector<std::string> injected;
    std::filesystem::path fetched_into;
    // Atomic because the test polls it while the model may be loading on another thread.
    std::atomic<int> reloads{0};
    std::unique_ptr<WhisperService> service;
};

TEST_F(ServiceTest, StartUpListensWhileTheModelIsFetchedAndRegistersTheHotkeyAfter) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool channel_open_during_fetch = false;
    // Starts with a dummy entry, so the check for an empty list passes only if the fetch really
    // ran and replaced it.
    std::vector<std::string> hotkeys_during_fetch{"not read"};
    during_fetch = [&] {
        hotkeys_during_fetch = hook.registered();
        channel_open_during_fetch = test::accepts_connections(port);
        // Holds the fetch open until the test sets release, but for 20 seconds at most, so that it
        // cannot block forever.
        released.wait_for(std::chrono::seconds(20));
    };
    service->start();

    // A client that comes during the download sees it, and cannot start a recording yet.
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    EXPECT_EQ(client.messages[0],
              R"({"type": "state", "status": "Initializing...", "is_recording": false})");
    EXPECT_EQ(service->status(), "Initializing...");
    // The toggle must produce no message. The settings request behind it proves that: messages
    // from one client are handled in order, so a state sent for the toggle would have arrived
    // before the settings reply, in its place at index 1.
    client.send(R"({"command": "toggle_recording"})");
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(client.wait_messages(2));
    EXPECT_EQ(client.parsed()[1]["type"], "settings");
    EXPECT_FALSE(service->is_recording());
    release.set_value();

    ASSERT_TRUE(client.wait_messages(3));
    EXPECT_EQ(client.messages[2], R"({"type": "state", "status": "Ready", "is_recording": false})");
    EXPECT_TRUE(channel_open_during_fetch);
    EXPECT_TRUE(hotkeys_during_fetch.empty());
    EXPECT_EQ(service->status(), "Ready");
    EXPECT_EQ(hook.registered(), std::vector<std::string>{"f8"});
    EXPECT_EQ(fetched_into, get_models_path());
    // Checked for null first, since building a std::string from a null pointer is undefined.
    // HF_HOME is the variable that tells Hugging Face libraries where to keep their files, and it
    // must name the folder the fetch was given.
    ASSERT_NE(std::getenv("HF_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HF_HOME")), get_models_path().string());

    const auto messages = log.messages();
    const std::vector<std::string> expected = {
        "Whisper Service starting on ws://127.0.0.1:" + std::to_string(port),
        "Verifying AI Core in " + get_models_path().string() + "...", "System Ready!"};
    // Picks out only the expected lines, in the order they were logged. Other log lines do not
    // matter, but a missing, repeated or misplaced one of these three fails the comparison.
    std::vector<std::string> seen;
    for (const auto& m : messages) {
        if (std::find(expected.begin(), expected.end(), m) != expected.end()) {
            seen.push_back(m);
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(ServiceTest, FailedFetchOrTakenPortEndsStartUp) {
    during_fetch = [] { throw std::runtime_error("hub unreachable"); };
    std::optional<std::string> failure;
    QObject::connect(service.get(), &WhisperService::start_failed,
                     [&](const QString& reason) { failure = reason.toStdString(); });
    // A failing fetch does not make start throw; its reason comes later through start_failed. A
    // taken port, tried further down, makes start itself throw.
    service->start();
    ASSERT_TRUE(run_until([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "hub unreachable");
    EXPECT_TRUE(hook.registered().empty());
    // After the failure the service no longer listens. The squatter below depends on this, as it
    // could not bind the port otherwise.
    EXPECT_EQ(test::handshake_status(port, ""), "no connection");

    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    // The fetch is made to succeed again, so that the taken port is the only thing left to fail.
    during_fetch = [] {};
    EXPECT_THROW(service->start(), std::runtime_error);
}

TEST_F(ServiceTest, ClientSeesTheWholeRecordingCycle) {
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    client.send(R"({"command": "toggle_recording"})");
    // Three levels show that audio has really come in before the stop, which the check for a
    // sample count above zero relies on.
    ASSERT_TRUE(run_until([&] { return client.parsed("amplitude").size() >= 3; }));
    EXPECT_TRUE(service->is_recording());
    EXPECT_EQ(service->status(), "Recording");
    for (const auto& level : client.parsed("amplitude")) {
        EXPECT_GE(level["value"].get<double>(), 0.0);
        EXPECT_LE(level["value"].get<double>(), 1.0);
    }
    client.send(R"({"command": "toggle_recording"})");
    // The state sent on connecting counts as the first of the four, so the recording itself
    // accounts for three: Recording, Thinking and Ready.
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 4; }));
    const std::vector<std::string> expected = {"Ready/false", "Recording/true", "Thinking/false",
                                               "Ready/false"};
    EXPECT_EQ(client.states(), expected);
    EXPECT_EQ(injected_texts(), std::vector<std::string>{"hello world"});
    ASSERT_EQ(sample_counts.size(), 1u);
    EXPECT_GT(sample_counts[0], 0u);
    EXPECT_EQ(log.count("Starting Recording..."), 1);
    EXPECT_EQ(log.count("Stopping and Transcribing..."), 1);
}

// The outcomes themselves are the dictation cycle's; here only how they reach the clients.
TEST_F(ServiceTest, JobOutcomes) {
    struct OutcomeCase {
        const char* name;
        std::function<TranscriptionResult(const std::vector<float>&)> transcribe;
        bool inject_error;
        const char* status;
        std::vector<std::string> pasted;
        int error_lines;
    };
    const OutcomeCase cases[] = {
        {"transcript pasted",
         [](const auto&) { return TranscriptionResult::transcript("one two"); },
         false,
         "Ready",
         {"one two"},
         0},
        {"a model that fails to load: nothing pasted, the state says Error",
         [](const auto&) {
             return TranscriptionResult::failure(
                 "Model failed to load. Please check Settings -> Model Info.");
         },
         false,
         "Error",
         {},
         1},
        {"paste throws",
         [](const auto&) { return TranscriptionResult::transcript("x"); },
         true,
         "Error",
         {},
         1},
    };
    // All cases share one service, so each starts from the status the case before it left behind.
    start_ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            injected.clear();
        }
        log.clear();
        // The job of the previous case is over by now, as the loop waited for its final state, so
        // the function can be replaced between jobs.
        transcribe = c.transcribe;
        inject_error = c.inject_error;
        WsTestClient client(port);
        ASSERT_TRUE(client.wait_messages(1));
        // Start and stop follow each other without the event loop running in between. The outcome
        // here depends on the replaced transcribe and inject, not on what was recorded.
        service->toggle_recording();
        service->toggle_recording();
        ASSERT_TRUE(run_until([&] { return client.states().size() >= 4; }));
        // Only the last state is compared. The first is the status the client found on connecting,
        // which in the third case may be the "Error" left by the second.
        EXPECT_EQ(client.states().back(), std::string(c.status) + "/false");
        EXPECT_EQ(service->status(), c.status);
        EXPECT_EQ(injected_texts(), c.pasted);
        int error_lines = 0;
        for (const auto& m : log.messages()) {
            // rfind with position 0 can match only at the very start, so this counts the messages
            // that begin with the prefix.
            error_lines += m.rfind("Transcription error: ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(error_lines, c.error_lines);
    }
}

TEST_F(ServiceTest, JobsRunInStopOrderWithoutBlockingTheChannel) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // The first call blocks until release is set, and later calls return at once. If jobs ran side
    // by side, "second" would be pasted before "first".
    transcribe = [&](const auto&) {
        const int n = ++calls;
        if (n == 1) {
            released.wait();
            return TranscriptionResult::transcript("first");
        }
        return TranscriptionResult::transcript("second");
    };
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    // Start, stop, start: with the state sent on connecting, that makes the four states awaited
    // below, and the second recording runs while the first job is stuck.
    client.send(R"({"command": "toggle_recording"})");
    client.send(R"({"command": "toggle_recording"})");
    client.send(R"({"command": "toggle_recording"})");
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 4; }));
    // The first job is stuck in its transcription; the channel still answers.
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(run_until([&] { return client.parsed("settings").size() == 1; }));
    client.send(R"({"command": "toggle_recording"})");
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 5; }));
    // Both recordings are stopped by now, yet nothing is pasted: the second job waits for the
    // first although its own transcription would return at once.
    EXPECT_TRUE(injected_texts().empty());

    release.set_value();
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 6; }));
    EXPECT_EQ(injected_texts(), (std::vector<std::string>{"first", "second"}));
    // "Ready" once both jobs are done, not after the first while the second still waits.
    const std::vector<std::string> expected = {"Ready/false",    "Recording/true",
                                               "Thinking/false", "Recording/true",
                                               "Thinking/false", "Ready/false"};
    EXPECT_EQ(client.states(), expected);
}

TEST_F(ServiceTest, SettingsRepliesGoToTheAskerAndChangesAreNotAnnounced) {
    start_ready();
    WsTestClient asker(port);
    WsTestClient other(port);
    ASSERT_TRUE(asker.wait_messages(1));
    ASSERT_TRUE(other.wait_messages(1));

    // A successful set_setting gets no reply, so the asker's second message is already the answer
    // to get_settings.
    asker.send(R"({"command": "set_setting", "key": "silence_duration", "value": 2.5})");
    asker.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(asker.wait_messages(2));
    const auto reply = asker.parsed().at(1);
    EXPECT_EQ(reply["type"], "settings");
    EXPECT_EQ(reply["settings"], config->data());
    EXPECT_EQ(reply["settings"]["silence_duration"], 2.5);

    // The other client's next message is the reply to its own question.
    other.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(other.wait_messages(2));
    EXPECT_EQ(other.parsed().at(1)["type"], "settings");
    // Still the opening state and its own reply: neither the change nor the other client's answer
    // was sent to the asker.
    EXPECT_EQ(asker.messages.size(), 2u);

    // The change must be in the file as well as in memory, without the service being shut down
    // first.
    std::ifstream saved(config->config_file());
    EXPECT_EQ(Json::parse(saved)["silence_duration"], 2.5);
}

TEST_F(ServiceTest, HotkeySettingReregistersEvenWhenUnchanged) {
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    // Taken after start-up, which has already registered the hotkey once, so that only what the
    // client causes is measured.
    const int registrations = hook.registrations;
    client.send(R"({"command": "set_setting", "key": "hotkey", "value": "f8"})");
    // set_setting is silent on success, so this request serves as a marker: once its reply is
    // here, the setting sent before it has been dealt with.
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(client.wait_messages(2));
    // Setting f8 over f8 still drops the old registration and makes a new one: one more of each,
    // and one f8 in force.
    EXPECT_EQ(hook.registrations, registrations + 1);
    EXPECT_EQ(hook.unregistrations, 1);
    EXPECT_EQ(hook.registered(), std::vector<std::string>{"f8"});

    client.send(R"({"command": "set_setting", "key": "hotkey", "value": "ctrl+f9"})");
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(client.wait_messages(3));
    EXPECT_EQ(hook.registered(), std::vector<std::string>{"ctrl+f9"});
}

TEST_F(ServiceTest, ModelSettingsReloadTheModelWhoeverChangesThem) {
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    // The model loads in the background at start, not at the first dictation.
    ASSERT_TRUE(run_until([&] { return reloads.load() == 1; }));
    client.send(R"({"command": "set_setting", "key": "model_size", "value": "tiny"})");
    ASSERT_TRUE(run_until([&] { return reloads.load() == 2; }));
    // Unchanged: nothing to reload. A change from another thread (the transcriber switching to
    // the CPU, say) has the same effect as one from a client.
    client.send(R"({"command": "set_setting", "key": "model_size", "value": "tiny"})");
    // Joined at once, so the change is complete before the wait begins; only its effect on the
    // service is still to come.
    std::thread([&] { config->set("compute_device", "cpu"); }).join();
    ASSERT_TRUE(run_until([&] { return reloads.load() == 3; }));
    client.send(R"({"command": "set_setting", "key": "beam_size", "value": 2})");
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(client.wait_messages(2));
    // The count goes 1 at start, 2 for tiny, 3 for the compute device. Repeating tiny and changing
    // beam_size add nothing, and the settings reply shows that beam_size has been handled by now.
    EXPECT_EQ(reloads.load(), 3);
}

TEST_F(ServiceTest, AMicrophoneThatCannotOpenIsAnErrorNotARecording) {
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    config->set("input_device", 9999);
    client.send(R"({"command": "toggle_recording"})");
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 2; }));
    // The state goes straight from Ready to Error. A Recording state in between would tell clients
    // of a recording that never began.
    EXPECT_EQ(client.states(), (std::vector<std::string>{"Ready/false", "Error/false"}));
    EXPECT_FALSE(service->is_recording());
}

TEST_F(ServiceTest, UnknownCommandsAreIgnoredAndIncompleteSetSettingClosesThatClient) {
    start_ready();
    WsTestClient bystander(port);
    ASSERT_TRUE(bystander.wait_messages(1));
    {
        WsTestClient client(port);
        ASSERT_TRUE(client.wait_messages(1));
        for (const char* ignored : {R"({})", R"({"command": "nope"})", R"({"command": 5})"}) {
            client.send(ignored);
        }
        client.send(R"({"command": "get_settings"})");
        // The settings reply is the second message, so none of the three ignored commands was
        // answered, not even with an error.
        ASSERT_TRUE(client.wait_messages(2));
        EXPECT_EQ(client.parsed().at(1)["type"], "settings");
        EXPECT_FALSE(client.closed);
    }
    const char* incomplete[] = {
        R"({"command": "set_setting", "value": 1})",
        R"({"command": "set_setting", "key": "silence_duration"})",
        R"({"command": "set_setting", "key": 7, "value": 1})",
    };
    for (const char* message : incomplete) {
        SCOPED_TRACE(message);
        WsTestClient client(port);
        ASSERT_TRUE(client.wait_messages(1));
        client.send(message);
        ASSERT_TRUE(client.wait_closed());
        // 1011 is the WebSocket close code for an unexpected condition on the server's side. These
        // messages are valid JSON objects, so it is reading the command that fails, not parsing
        // the frame.
        EXPECT_EQ(client.close_code, 1011);
    }
    // Still the value from SetUp: the message that names silence_duration but carries no value has
    // not reset it.
    EXPECT_EQ(config->get("silence_duration"), 30.0);
    bystander.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(bystander.wait_messages(2));
    EXPECT_FALSE(bystander.closed);
}

struct HostileSetting {
    const char* name;
    std::string message;
    const char* reason;  // part of the error reply
};

// Both parts go in unescaped. value_json must be complete JSON, so a text brings its own quotes:
// "\"abc\"" gives "value": "abc".
std::string set_setting_text(const std::string& key, const std::string& value_json) {
    return R"({"command": "set_setting", "key": ")" + key + R"(", "value": )" + value_json + "}";
}

TEST_F(ServiceTest, HostileSetSettingGetsAnErrorReplyChangesNothingAndTheServiceStartsAgain) {
    // deep(2) gives [[]]. Within the message object, deep(60) makes 61 levels, which the channel
    // still reads, so the refusal comes from the limit on settings; deep(9) is the first depth
    // beyond that limit of 8.
    const auto deep = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    const std::vector<HostileSetting> cases = {
        // Deeper than the channel reads (64), a message closes its connection instead: the
        // channel's own tests cover that.
        {"a list nested 60 deep", set_setting_text("hotkey", deep(60)),
         "nested more than 8 levels deep"},
        {"a list nested 9 deep under the prompt", set_setting_text("initial_prompt", deep(9)),
         "nested more than 8 levels deep"},
        {"a prompt of 200,000 characters",
         set_setting_text("initial_prompt", "\"" + std::string(200000, 'p') + "\""),
         "a text longer than 2000 characters"},
        {"an unknown key", set_setting_text("experimental", "42"), "unknown setting"},
        {"an unknown key of 100 KB", set_setting_text(std::string(100000, 'k'), "1"),
         "unknown setting"},
    };
    service->start();
    WsTestClient client(port);
    WsTestClient bystander(port);
    ASSERT_TRUE(client.wait_messages(1));
    ASSERT_TRUE(bystander.wait_messages(1));
    const Json settings_before = config->data();
    // Reads the file's raw text rather than parsed JSON, so that a change in what was written
    // shows.
    const auto file_text = [&] {
        std::ifstream in(config->config_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string file_before = file_text();

    std::size_t expected = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.message);
        ASSERT_TRUE(client.wait_messages(++expected));
        const auto reply = client.parsed().back();
        EXPECT_EQ(reply["type"], "error");
        EXPECT_EQ(reply["command"], "set_setting");
        EXPECT_NE(reply["message"].get<std::string>().find(c.reason), std::string::npos)
            << reply["message"];
        // The error must not echo what was sent: repeating the key of 100,000 characters would go
        // far past this bound.
        EXPECT_LT(client.messages.back().size(), 300u);
        EXPECT_FALSE(client.closed);
    }
    // A value of another type than the default is stored as given; its reader converts it.
    client.send(set_setting_text("beam_size", "\"abc\""));
    client.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(client.wait_messages(++expected));
    auto settings = client.parsed().back();
    ASSERT_EQ(settings["type"], "settings");
    // The expected settings are the ones from before the refused messages plus beam_size alone, so
    // a trace left by a refused one would show here.
    Json wanted = settings_before;
    wanted["beam_size"] = "abc";
    EXPECT_EQ(settings["settings"], wanted);
    EXPECT_EQ(bystander.messages.size(), 1u) << "errors go to the asker alone";
    EXPECT_NE(file_text(), file_before);

    // The program starts again on what was saved, and serves.
    const fs::path folder = home.path();
    // The service is built on *config, so it has to be gone before that object is replaced. This
    // also gives up the port that the next service binds.
    service.reset();
    config = std::make_unique<ConfigManager>(folder);
    EXPECT_EQ(config->get("beam_size"), "abc");
    EXPECT_EQ(config->get("hotkey"), "f8");
    // A small file shows that neither the prompt of 200,000 characters nor the key of 100 KB was
    // written to disk.
    EXPECT_LT(std::filesystem::file_size(config->config_file()), 8u * 1024);
    ServiceParts parts;
    parts.audio_engine = std::make_unique<AudioEngine>(*config);
    parts.transcribe = [](const std::vector<float>&, const CancelFlag&) {
        return TranscriptionResult::transcript("again");
    };
    parts.hotkey_manager = std::make_unique<HotkeyManager>("hotkey", *config, hook);
    parts.inject = [](const std::string&) {};
    parts.fetch_model = [](const std::filesystem::path&) {};
    service = std::make_unique<WhisperService>(*config, std::move(parts), "127.0.0.1", port);
    service->start();
    WsTestClient after(port);
    ASSERT_TRUE(after.wait_messages(1));
    after.send(R"({"command": "get_settings"})");
    ASSERT_TRUE(after.wait_messages(2));
    EXPECT_EQ(after.parsed().back()["settings"]["beam_size"], "abc");
}

TEST_F(ServiceTest, HotkeyPressFromAnotherThreadTogglesOnTheLoop) {
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    // The handler must not wait for the event loop: this thread runs the loop and is blocked in
    // join until press returns. The toggle takes effect once run_until lets the loop run.
    std::thread([&] { hook.press(); }).join();
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 2; }));
    EXPECT_EQ(client.states().back(), "Recording/true");
    std::thread([&] { hook.press(); }).join();
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 4; }));
    // Read by position, because the Ready that ends the job follows as the fourth state and may be
    // the last one by now.
    EXPECT_EQ(client.states().at(2), "Thinking/false");
}

TEST_F(ServiceTest, SilenceEndsTheRecordingOnceAndNothingIsPasted) {
    config->set("silence_duration", 0.4);
    config->set("auto_stop_after_speech_only", false);  // nobody speaks in this test
    // An empty transcript still ends in Ready, but there is nothing to paste.
    transcribe = [](const auto&) { return TranscriptionResult::transcript(""); };
    start_ready();
    WsTestClient client(port);
    ASSERT_TRUE(client.wait_messages(1));
    client.send(R"({"command": "toggle_recording"})");
    ASSERT_TRUE(run_until([&] { return client.states().size() >= 4; }));
    const std::vector<std::string> expected = {"Ready/false", "Recording/true", "Thinking/false",
                                               "Ready/false"};
    EXPECT_EQ(client.states(), expected);
    // The silence may be reported more than once before the recording stops, but only one stop may
    // follow, hence the exact count on the next line.
    EXPECT_GE(log.count("Silence detected, stopping recording..."), 1);
    EXPECT_EQ(log.count("Stopping and Transcribing..."), 1);
    EXPECT_EQ(sample_counts.size(), 1u);
    EXPECT_TRUE(injected_texts().empty());
    EXPECT_FALSE(service->audio_engine().recording());
}

// Counts the calls posted to an object's event loop as they are delivered.
class PostedCallCounter : public QObject {
  public:
    std::atomic<int> calls{0};

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt delivers queued signals and queued invokeMethod calls as MetaCall events, so direct
        // calls are not counted.
        if (event->type() == QEvent::MetaCall) {
            ++calls;
        }
        // The base class returns false, which lets the event go on to its object; the counter only
        // watches.
        return QObject::eventFilter(watched, event);
    }
};

// While nobody listens, the input level costs the event loop nothing: the audio thread keeps
// delivering blocks, but no call reaches the service until a client connects.
TEST_F(ServiceTest, InputLevelsPostNothingWhileNoClientIsConnected) {
    start_ready();
    PostedCallCounter counter;
    // A posted call is an event for its receiver, and the receiver can be the service or its
    // dictation cycle, so both are watched.
    service->installEventFilter(&counter);
    service->cycle().installEventFilter(&counter);
    service->toggle_recording();
    ASSERT_TRUE(run_until([&] { return counter.calls >= 1; }));  // the "Recording" state
    const int posted_before = counter.calls;
    const std::uint64_t blocks_before = service->audio_engine().recorded_blocks();
    // Twenty more blocks give the audio thread twenty chances to post a level; without them, a
    // count of zero would prove nothing.
    ASSERT_TRUE(run_until(
        [&] { return service->audio_engine().recorded_blocks() >= blocks_before + 20; }));
    const int posted_without_clients = counter.calls - posted_before;

    WsTestClient client(port);
    ASSERT_TRUE(run_until([&] { return client.parsed("amplitude").size() >= 10; }));
    // Takes off what was posted before the client came: with 1 at the baseline, none during the
    // wait and 12 now, 12 - 1 - 0 leaves 11.
    const int posted_with_a_client = counter.calls - posted_before - posted_without_clients;
    service->toggle_recording();
    ASSERT_TRUE(run_until([&] { return !sample_counts.empty(); }));

    EXPECT_EQ(posted_without_clients, 0);
    EXPECT_GE(posted_with_a_client, 10);
}

TEST_F(ServiceTest, FiftyClientsSeeEveryStateInOrder) {
    start_ready();
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<WsTestClient>(port));
    }
    // Each client must have its opening state before the first toggle, or a late one would start
    // its list with a different state.
    ASSERT_TRUE(run_until([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->messages.size() >= 1; });
    }));
    EXPECT_EQ(service->client_count(), 50);
    for (int round = 0; round < 3; ++round) {
        service->toggle_recording();
        service->toggle_recording();
    }
    // Eight states are one on connecting, two for each of the three rounds, and the final Ready.
    ASSERT_TRUE(run_until([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->states().size() >= 8; });
    }));
    // The stops all came before any job could end, so every client sees the three recordings,
    // then one "Ready" when the last job is done.
    const std::vector<std::string> expected = {
        "Ready/false",    "Recording/true", "Thinking/false", "Recording/true",
        "Thinking/false", "Recording/true", "Thinking/false", "Ready/false"};
    for (const auto& c : clients) {
        EXPECT_EQ(c->states(), expected);
    }
}

}  // namespace
}  // namespace parlomi
