/*
 * Reads and replaces the clipboard through the compositor's data-control protocol. DataControl
 * lives on the connection's thread, follows the current selection through events and answers other
 * applications that ask for the text; WaylandClipboard reaches it through client_.run(). Bytes
 * travel through pipes and not on that thread: serve() writes from a thread of its own, and save()
 * reads on the caller's. save() must therefore be called from another thread than the
 * connection's, or content that this process itself offers could not be delivered while it waits.
 */
#include "wayland_clipboard.h"

#include "platform_error.h"
#include "wayland_client.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace parlomi::platform::wayland {
namespace {

// The formats a text is offered in: what Wayland and X11 applications ask for.
const std::vector<std::string> kTextFormats{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                            "STRING", "TEXT"};
// How long a read of one format of another application's content may take.
constexpr int kReadTimeoutMs = 1000;

// Raised on the connection's thread and read from others through reads(), hence atomic.
std::atomic<std::uint64_t> served_reads{0};

// Writes `bytes` into `fd` and closes it, on a thread of its own: a reader that is slow to read
// must not hold up the connection.
void serve(int fd, std::string bytes) {
    std::thread([fd, bytes = std::move(bytes)] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take fewer bytes than asked: if 40 of 100 are taken, the next one starts
            // at 40 with 60 left.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }).detach();
}

// The data-control device of the seat, with what the clipboard offers now. Only on the
// connection's thread.
class DataControl {
  public:
    // Made on the first call, for the client given then; later arguments are not looked at. If the
    // constructor throws, the static stays unmade and the next call tries again.
    static DataControl& get(WaylandClient& client) {
        static DataControl control(client);
        return control;
    }

    // Puts `formats` (each with its bytes) on the clipboard; empty clears it.
    void offer(std::vector<std::pair<std::string, std::string>> formats) {
        if (formats.empty()) {
            zwlr_data_control_device_v1_set_selection(device_, nullptr);
            return;
        }
        auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
        // Belongs to the source from here on, since the offer must be answered for as long as it
        // is on the clipboard; on_cancelled() deletes it when the compositor drops the source.
        auto* held = new Source{std::move(formats)};
        for (const auto& [type, bytes] : held->formats) {
            zwlr_data_control_source_v1_offer(source, type.c_str());
        }
        // Formats and listener are in place before set_selection, because a request for the text
        // may come right after it.
        zwlr_data_control_source_v1_add_listener(source, &kSourceListener, held);
        zwlr_data_control_device_v1_set_selection(device_, source);
        wl_display_roundtrip(display_);  // the selection event of our own offer has come back
    }

    // The formats another application offers now, and their offer (null when it is empty).
    zwlr_data_control_offer_v1* selection() const { return selection_; }
    std::vector<std::string> selection_formats() const {
        // With an empty clipboard selection_ is null, which is not a key in the map, so the list
        // is empty.
        const auto it = formats_.find(selection_);
        return it == formats_.end() ? std::vector<std::string>{} : it->second;
    }

  private:
    struct Source {
        std::vector<std::pair<std::string, std::string>> formats;
    };

    explicit DataControl(WaylandClient& client) : display_(client.display()) {
        const Globals& globals = client.globals();
        if (globals.data_control == nullptr || globals.seat == nullptr) {
            throw Error("this Wayland compositor offers no data-control clipboard");
        }
        manager_ = globals.data_control;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, globals.seat);
        zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
        // Without this wait, the first selection_formats() would find nothing even when the
        // clipboard is full.
        wl_display_roundtrip(display_);  // the current selection
    }

    static void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
        const auto* source = static_cast<Source*>(data);
        for (const auto& [offered, bytes] : source->formats) {
            if (offered == type) {
                // Counts requests for a format on offer when they arrive, not finished transfers.
                // Reads by save() of this process's own text count too.
                ++served_reads;
                // serve() takes a copy of the bytes, so on_cancelled() may delete the source while
                // the thread is still writing.
                serve(fd, bytes);
                return;
            }
        }
        ::close(fd);
    }
    static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
        delete static_cast<Source*>(data);
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

    // Arrives once for each format, between the announcement of the offer and the selection event
    // that makes it current.
    static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        static_cast<DataControl*>(data)->formats_[offer].push_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

    static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControl*>(data);
        // Makes an empty entry, so that an offer is known before its first format. The listener is
        // added in this same handler because the formats follow directly.
        self->formats_[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
    }
    static void on_selection(void* data, zwlr_data_control_device_v1*,
                             zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControl*>(data);
        // The replaced offer is of no more use and is destroyed here. A null offer means an empty
        // clipboard, and selection_ then becomes null.
        if (self->selection_ != nullptr && self->selection_ != offer) {
            self->forget(self->selection_);
        }
        self->selection_ = offer;
    }
    static void on_finished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<DataControl*>(data);
        zwlr_data_control_device_v1_destroy(device);
        self->device_ = nullptr;
    }
    static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                     zwlr_data_control_offer_v1* offer) {
        // The primary selection is not used, but each of its offers was entered by on_data_offer()
        // and would pile up if it were not dropped.
        if (offer != nullptr) {
            static_cast<DataControl*>(data)->forget(offer);
        }
    }
    static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
        on_data_offer, on_selection, on_finished, on_primary_selection};

    // The entry goes with the proxy: a new offer at the same address would otherwise add its
    // formats to the old list.
    void forget(zwlr_data_control_offer_v1* offer) {
        formats_.erase(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }

    wl_display* display_;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> formats_;
};

// Reads everything from `fd` until the writer closes it, or gives up after the timeout.
bool read_all(int fd, std::string& out) {
    // One deadline for the whole read, not for each piece: if the first piece comes after 300 ms,
    // 700 ms are left for the rest. A slow trickle of data cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        // Zero bytes means that every write end is closed, the only way to succeed. On failure,
        // out may hold a part, which save() throws away.
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

WaylandClipboard::WaylandClipboard(WaylandClient& client) : client_(client) {
    if (client.globals().data_control == nullptr) {
        throw Error("this Wayland compositor offers no data-control clipboard");
    }
}

void WaylandClipboard::set_text(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> formats;
    // Each format gets its own copy of the same bytes, so five formats hold the text five times.
    for (const std::string& type : kTextFormats) {
        formats.emplace_back(type, std::string(text));
    }
    client_.run([&] { DataControl::get(client_).offer(std::move(formats)); });
}

// Asks for the formats one after another, each through a pipe of its own. A format that fails or
// is not finished in time is left out, so the result may be incomplete; with five silent formats
// the call takes about five seconds.
std::shared_ptr<const ClipboardContent> WaylandClipboard::save() {
    auto content = std::make_shared<ClipboardContent>();
    std::vector<std::string> types;
    client_.run([&] { types = DataControl::get(client_).selection_formats(); });
    for (const std::string& type : types) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw Error("cannot make a pipe to read the clipboard");
        }
        bool asked = false;
        client_.run([&] {
            DataControl& control = DataControl::get(client_);
            // Looked up anew for each format, since the selection may have been replaced or
            // cleared since the list was taken.
            if (control.selection() != nullptr) {
                zwlr_data_control_offer_v1_receive(control.selection(), type.c_str(), pipe[1]);
                asked = true;
            }
        });
        ::close(pipe[1]);
        std::string bytes;
        const bool whole = asked && read_all(pipe[0], bytes);
        ::close(pipe[0]);
        if (whole) {
            content->formats.emplace_back(type, std::move(bytes));
        }
    }
    return content;
}

// The formats are copied, so the same content can be restored more than once. Content saved from
// an empty clipboard has no formats, and restoring it clears the clipboard.
void WaylandClipboard::restore(const ClipboardContent& content) {
    client_.run([&] { DataControl::get(client_).offer(content.formats); });
}

std::uint64_t WaylandClipboard::reads() const {
    return served_reads.load();
}

}  // namespace parlomi::platform::wayland
