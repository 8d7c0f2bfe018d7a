// Presses and releases one key with SendInput, as a user's keyboard would, for the application's
// tests under Wine: the key goes through the system's low-level keyboard hooks.
//   wine_send_key.exe <virtual-key code in hex, e.g. 77 for F8>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_send_key.exe <virtual-key code in hex>\n");
        return 2;
    }
    const auto key = static_cast<WORD>(std::strtoul(argv[1], nullptr, 16));
    INPUT inputs[2]{};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    if (SendInput(1, &inputs[0], sizeof(INPUT)) != 1) {
        std::fprintf(stderr, "SendInput failed (error %lu)\n", GetLastError());
        return 1;
    }
    Sleep(50);  // a key held for a moment, as by a hand
    if (SendInput(1, &inputs[1], sizeof(INPUT)) != 1) {
        std::fprintf(stderr, "SendInput failed (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("sent key 0x%02x\n", key);
    return 0;
}
