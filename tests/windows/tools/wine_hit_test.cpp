// Asks a visible top-level window of a given size (the pill, in the application's tests under
// Wine) how it answers hit tests: at a point of its transparent margin and at its centre. Prints
// "MARGIN <answer> CENTRE <answer>" with the WM_NCHITTEST answers (-1 is HTTRANSPARENT, 1
// HTCLIENT, 2 HTCAPTION), or "NOT FOUND".
//   wine_hit_test.exe <width> <height> <margin x> <margin y>   (window coordinates)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Search {
    int width;
    int height;
    HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    RECT rect{};
    if (IsWindowVisible(window) && GetWindowRect(window, &rect) &&
        rect.right - rect.left == search->width && rect.bottom - rect.top == search->height) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

long hit_test(HWND window, int x, int y) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 5000,
                             &answer)) {
        return -100;
    }
    return static_cast<long>(static_cast<LRESULT>(answer));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: wine_hit_test.exe <width> <height> <margin x> <margin y>\n");
        return 2;
    }
    Search search{std::atoi(argv[1]), std::atoi(argv[2]), nullptr};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::printf("NOT FOUND\n");
        return 1;
    }
    RECT rect{};
    GetWindowRect(search.found, &rect);
    const long margin = hit_test(search.found, rect.left + std::atoi(argv[3]),
                                 rect.top + std::atoi(argv[4]));
    const long centre = hit_test(search.found, (rect.left + rect.right) / 2,
                                 (rect.top + rect.bottom) / 2);
    std::printf("MARGIN %ld CENTRE %ld\n", margin, centre);
    return 0;
}
