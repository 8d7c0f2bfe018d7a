/*
 * Notices when an X11 client asks for the content of the clipboard and reports it to the shared
 * ClipboardReads object. install() puts an event filter on the running QGuiApplication; the filter
 * sees native events before Qt does, calls request_seen() for matching ones and lets them all
 * pass. This works only in a build with XCB support and on an X11 connection; elsewhere install()
 * does no more than mark itself done.
 */
#include "clipboard_reads.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#if defined(PARLOMI_CLIPBOARD_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace parlomi::platform {
namespace {

#if defined(PARLOMI_CLIPBOARD_XCB)
// Waits for the server's reply, which the caller must free. A failed request gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

class SelectionRequestFilter final : public QAbstractNativeEventFilter {
  public:
    SelectionRequestFilter(xcb_atom_t clipboard, xcb_atom_t targets)
        : clipboard_(clipboard), targets_(targets) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The type string says what `message` points to, so it has to be checked before the cast.
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client through SendEvent; masking it off
        // recognizes those as well.
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
            // A TARGETS request asks only which formats are on offer, not for the content, so it
            // does not count as a read.
            if (request->selection == clipboard_ && request->target != targets_) {
                ClipboardReads::instance().request_seen();
            }
        }
        return false;  // Qt answers it
    }

  private:
    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
};
#endif

}  // namespace

ClipboardReads& ClipboardReads::instance() {
    static ClipboardReads reads;
    return reads;
}

// Call this after the QGuiApplication exists: the first call counts as the installation even when
// it finds no application, and later calls return at once.
void ClipboardReads::install() {
    if (installed_) {
        return;
    }
    installed_ = true;
#if defined(PARLOMI_CLIPBOARD_XCB)
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>()
                               : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;  // another platform (offscreen, Wayland)
    }
    xcb_connection_t* connection = x11->connection();
    // The filter lives as long as the application.
    app->installNativeEventFilter(new SelectionRequestFilter(intern(connection, "CLIPBOARD"),
                                                             intern(connection, "TARGETS")));
    // Set only after the filter is in place, so the early return above does not reach it.
    can_tell_ = true;
#endif
}

}  // namespace parlomi::platform
