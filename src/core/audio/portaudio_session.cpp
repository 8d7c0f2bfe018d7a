#include "portaudio_session.h"

#include <fmt/format.h>
#include <portaudio.h>

#include <mutex>

namespace parlomi::audio {
namespace {

std::mutex g_mutex;
std::weak_ptr<PortAudioSession> g_session;  // guarded by g_mutex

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
