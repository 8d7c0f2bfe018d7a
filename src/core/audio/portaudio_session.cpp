#include "portaudio_session.h"

#include <fmt/format.h>
#include <portaudio.h>

#include <mutex>

namespace parlomi::audio {
namespace {

std::mutex g_mutex;
std::weak_ptr<PortAudioSession> g_session;  // guarded by g_mutex
std::mutex g_api_mutex;
std::atomic<int> g_open_streams{0};

}  // namespace

std::shared_ptr<PortAudioSession> PortAudioSession::acquire() {
    std::lock_guard lock(g_mutex);
    auto session = g_session.lock();
    if (!session) {
        session.reset(new PortAudioSession());
        g_session = session;
    }
    return session;
}

PortAudioSession::PortAudioSession() {
    const PaError result = Pa_Initialize();
    if (result != paNoError) {
        error_ = portaudio_error_text(result);
    }
}

PortAudioSession::~PortAudioSession() {
    if (ok()) {
        // Serialised with acquire(), so a new session never initialises while this one ends.
        std::lock_guard lock(g_mutex);
        Pa_Terminate();
    }
}

std::unique_lock<std::mutex> PortAudioSession::api_lock() {
    return std::unique_lock(g_api_mutex);
}

void PortAudioSession::stream_opened() {
    g_open_streams.fetch_add(1);
}

void PortAudioSession::stream_closed() {
    g_open_streams.fetch_sub(1);
}

int PortAudioSession::open_streams() {
    return g_open_streams.load();
}

bool PortAudioSession::refresh_device_list() {
    const auto api = api_lock();
    // Declared before the lock, so that should it be the last holder, it ends (and takes
    // g_mutex in its destructor) only after the lock is let go.
    std::shared_ptr<PortAudioSession> session;
    std::lock_guard lock(g_mutex);
    session = g_session.lock();
    if (!session || !session->ok() || g_open_streams.load() != 0) {
        return false;
    }
    // No stream is open and none can open meanwhile (api_lock), so nothing of PortAudio is in
    // use: terminating it ends nothing that runs.
    // Should the new start fail, PortAudio's calls say so (not initialised) until the last
    // holder lets go, and its final Pa_Terminate does nothing.
    Pa_Terminate();
    return Pa_Initialize() == paNoError;
}

std::string portaudio_error_text(int error) {
    std::string text = fmt::format("{} [PaErrorCode {}]", Pa_GetErrorText(error), error);
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            const PaHostApiInfo* api =
                Pa_GetHostApiInfo(Pa_HostApiTypeIdToHostApiIndex(host->hostApiType));
            text += fmt::format(": '{}' [{} error {}]", host->errorText,
                                api != nullptr ? api->name : "host", host->errorCode);
        }
    }
    return text;
}

}  // namespace parlomi::audio
