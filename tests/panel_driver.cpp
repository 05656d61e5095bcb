// Drives appareil_fictif_panel.exe as a person would, through its controls'
// IDs and the Win32 API alone, for the panel's test:
//   panel_driver PID set INPUT VALUE   types VALUE into the input's edit field and
//                                  switches it to "by hand" (INPUT 0 to 4)
//   panel_driver PID click ID          clicks the button of that ID
//   panel_driver PID text ID           prints the control's text
//   panel_driver PID rect           prints the window's place on its desktop, WxH+X+Y
//   panel_driver PID close             closes the panel
// PID is the process the panel watches, whose id its title shows; the panel
// runs on a Wine desktop of its own, af-panel-PID (a window of the virtual
// screen, made by the explorer that started it with that screen's DISPLAY).
// It waits for the panel's window, 60 seconds at most; exit 1 without it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The panel's layout of IDs (tools/panel/panel_windows.cpp).
constexpr int control_id(int input, int offset) { return 200 + 10 * input + offset; }
constexpr int row_edit = 3, row_by_hand = 4;

HWND panel(const char* pid) {
    const std::wstring desktop = L"af-panel-" + std::wstring(pid, pid + std::strlen(pid));
    for (int tries = 0; tries < 600; ++tries) {
        if (HDESK d = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL)) {
            SetThreadDesktop(d);
            break;
        }
        Sleep(100);
    }
    const std::wstring title = L"Appareil fictif: panel of process " + std::wstring(pid, pid + std::strlen(pid));
    for (int tries = 0; tries < 600; ++tries) {
        if (HWND w = FindWindowW(L"AppareilFictifPanel", title.c_str())) return w;
        Sleep(100);
    }
    return nullptr;
}

std::string utf8(const wchar_t* text) {
    char out[2048];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return n > 0 ? out : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    HWND window = panel(argv[1]);
    --argc, ++argv;
    if (!window) {
        std::fprintf(stderr, "panel_driver: no panel window\n");
        return 1;
    }
    const std::string action = argv[1];
    if (action == "set" && argc == 4) {
        const int input = std::atoi(argv[2]);
        HWND edit = GetDlgItem(window, control_id(input, row_edit));
        HWND by_hand = GetDlgItem(window, control_id(input, row_by_hand));
        if (!edit || !by_hand) return 1;
        const std::wstring value(argv[3], argv[3] + std::strlen(argv[3]));
        SendMessageW(edit, WM_SETTEXT, 0, LPARAM(value.c_str()));
        if (SendMessageW(by_hand, BM_GETCHECK, 0, 0) != BST_CHECKED) SendMessageW(by_hand, BM_CLICK, 0, 0);
        return 0;
    }
    if (action == "click" && argc == 3) {
        HWND button = GetDlgItem(window, std::atoi(argv[2]));
        if (!button) return 1;
        SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (action == "text" && argc == 3) {
        wchar_t text[1024] = L"";
        SendMessageW(GetDlgItem(window, std::atoi(argv[2])), WM_GETTEXT, 1024, LPARAM(text));
        std::printf("%s\n", utf8(text).c_str());
        return 0;
    }
    if (action == "rect") {
        RECT r;
        GetWindowRect(window, &r);
        std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
        return 0;
    }
    if (action == "close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    return 2;
}
