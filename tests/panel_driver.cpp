// Drives appareil_fictif_panel.exe as a person would, through its controls'
// IDs and the Win32 API alone, for the panel's test:
//   panel_driver PID set INPUT VALUE   types VALUE into the input's edit field and
//                                  switches it to "by hand" (INPUT 0 to 4)
//   panel_driver PID click ID          clicks the button of that ID
//   panel_driver PID text ID           prints the control's text
//   panel_driver PID rect           prints the window's place on its desktop, WxH+X+Y
//   panel_driver PID focus             prints the ID of the control that has the keyboard
//   panel_driver PID checked ID        prints 1 when the switch of that ID is on, else 0
//   panel_driver PID layout            prints the height of a list's line (its font's), then
//                                  a line per control in the order of their making: ID,
//                                  class and its rectangle in the window (x y w h)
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
constexpr int id_last_calls = 280;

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

// A control's line of the layout: its ID, class and rectangle in the window.
BOOL CALLBACK print_control(HWND child, LPARAM) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    wchar_t kind[64] = L"";
    GetClassNameW(child, kind, 64);
    std::printf("%d %s %ld %ld %ld %ld\n", GetDlgCtrlID(child), utf8(kind).c_str(), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
    return TRUE;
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
    if (action == "checked" && argc == 3) {
        std::printf("%d\n", SendMessageW(GetDlgItem(window, std::atoi(argv[2])), BM_GETCHECK, 0, 0) == BST_CHECKED);
        return 0;
    }
    if (action == "layout") {
        // A list's lines are as high as its font: the font's handle is the
        // panel's own, which this process cannot read.
        std::printf("line %d\n", int(SendMessageW(GetDlgItem(window, id_last_calls), LB_GETITEMHEIGHT, 0, 0)));
        EnumChildWindows(window, print_control, 0);
        return 0;
    }
    if (action == "focus") {  // the ID of the control that has the keyboard
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui)) return 1;
        std::printf("%d\n", gui.hwndFocus ? GetDlgCtrlID(gui.hwndFocus) : 0);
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
