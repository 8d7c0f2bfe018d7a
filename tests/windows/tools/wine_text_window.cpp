// A Windows text window for the application's tests under Wine: a top-level window with an edit
// field that takes the focus and prints "READY" once it has it, then "TEXT <its text in UTF-8>"
// whenever its text changes, each line flushed at once.
//   wine_text_window.exe <window title>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Shared by the window procedure and report_text. It stays null until wmain's second
// CreateWindowExW returns, so messages handled during creation see null here.
HWND edit_field = nullptr;

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. With an explicit length, the count leaves out a terminator:
    // "é" is one UTF-16 unit and gives size 2. A length of 0 would make the call fail, hence the
    // early return above.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

void report_text() {
    const int length = GetWindowTextLengthW(edit_field);
    // GetWindowTextW's limit counts the terminating null: for "abc", length is 3, the buffer holds
    // 4, and the resize below drops the null again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(edit_field, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    std::printf("TEXT %s\n", utf8_of(text).c_str());
    std::fflush(stdout);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            // For a control's notification, lparam carries its handle and the high word of wparam
            // the code.
            if (reinterpret_cast<HWND>(lparam) == edit_field && HIWORD(wparam) == EN_CHANGE) {
                report_text();
            }
            return 0;
        case WM_SETFOCUS:
            // Activating the top-level window gives it the focus, so it is handed on to keep typed
            // keys reaching the field.
            SetFocus(edit_field);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* title = argc > 1 ? argv[1] : L"Parlomi test text window";
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ParlomiTestTextWindow";
    // A class background given as a system colour must be the colour's index plus one.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&window_class);
    HWND window =
        CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                        420, 600, 200, nullptr, nullptr, window_class.hInstance, nullptr);
    edit_field =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 8,
                        8, 570, 140, window, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr || edit_field == nullptr) {
        std::fprintf(stderr, "cannot create the window (error %lu)\n", GetLastError());
        return 1;
    }
    SetForegroundWindow(window);
    SetFocus(edit_field);
    // Printed only after the SetFocus call, and flushed because piped output is otherwise held in
    // a buffer.
    std::printf("READY\n");
    std::fflush(stdout);
    MSG message;
    // Ends on WM_QUIT (0), which WM_DESTROY posts, and on an error (-1).
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Turns key presses into the WM_CHAR messages from which the edit field takes its text.
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
