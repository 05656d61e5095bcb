// appareil_fictif_panel.exe: the device of a live process in a window, on
// the Win32 API alone.  At the top the user's processes that publish a live
// block; below, for the one chosen, every channel: each analog input with
// its value as the host last read it, a slider, an edit field and switches
// to set it by hand, make it absent or hold it stuck; each binary input
// with a switch; the analog output read back; the relays as lamps; the
// calls, calls per second, the last calls and the changes made by hand.
// It refreshes ten times a second, is worked with the keyboard alone (Tab
// between controls, Space a switch, Enter in an input's row sets it by
// hand to its value), scales with the system's DPI and says
// plainly when the host has gone.  `appareil_fictif_panel.exe PID` opens
// that process's block at once.
//
// The control IDs are part of its interface: a test drives the window by
// them (control_id below).
#ifndef UNICODE
#define UNICODE  // the wide forms of the API's macros (IDC_ARROW, TRACKBAR_CLASS)
#endif
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/paths.h"
#include "interface/export_names.h"
#include "interface/layout.h"
#include "live/place.h"
#include "live/panel_side.h"

namespace {

// The controls' IDs: the process list and status lines, then per input a
// row of 10 from 200 (analog 0 at 200, 1 at 210, 2 at 220; binary 0 at 230,
// 1 at 240), each row's controls at these offsets.
enum : int {
    id_processes = 100,
    id_status = 101,
    id_scenario = 102,
    id_reload = 103,
    id_release_all = 104,
    // The block for input i is 200 + 10 * i to 209 + 10 * i, and the handlers get input and offset
    // back by dividing by 10. So an offset has to stay below 10, and the inputs have to end before
    // 260, where the output's ID is.
    id_first_input = 200,
    row_name = 0,
    row_value = 1,
    row_slider = 2,
    row_edit = 3,
    row_by_hand = 4,
    row_absent = 5,
    row_stuck = 6,
    row_on = 7,  // binary inputs: the switch that is the value
    id_output = 260,
    // Relay r has the ID 270 + r; the next ID in use is 280, which leaves room for ten.
    id_first_relay = 270,
    id_last_calls = 280,
    id_changes = 281,
};
// control_id(3, row_on) is 200 + 30 + 7 = 237. Analog inputs come first, so with three of them
// input 3 is binary input 0.
constexpr int control_id(int input, int offset) { return id_first_input + 10 * input + offset; }

constexpr int analog_count = af::analog_input_count;
constexpr UINT_PTR refresh_timer = 1;
constexpr UINT refresh_ms = 100;  // ten times a second
constexpr int slider_steps = 2000;  // -10 V to +10 V by 0.01 V
constexpr double slider_volts = 10;

// The one state of the window, shared by the functions below. All of it is used on the thread that
// runs the message loop, so it needs no lock.
struct Panel {
    HWND window = nullptr;
    HFONT font = nullptr;
    int dpi = 96;
    // In the order of the list box's lines: the selected line's index is used as an index here.
    std::vector<live::Entry> entries;
    // Null until a process is chosen, and again when the chosen one could not be opened; the code
    // that uses the block checks this first.
    std::unique_ptr<live::Opened> opened;
    live::Snapshot now;
    // Whether `now` holds anything of the chosen process yet; choose clears it, so that the
    // process before is not shown under the new one's name.
    bool have_snapshot = false;
    std::uint64_t rate_calls = 0;
    std::chrono::steady_clock::time_point rate_time;
    double per_second = 0;
    int lists_in = 0;  // refreshes until the process list is looked at again
    // The relay states last shown. The window procedure colours the lamps from these, not from the
    // snapshot.
    bool relay_on[af::relay_count] = {};
} panel;

// The layout is written in pixels at 96 DPI: at 144 DPI, 18 becomes 27.
int scaled(int pixels) { return MulDiv(pixels, panel.dpi, 96); }

std::wstring from_1252(const std::string& bytes) {
    if (bytes.empty()) return L"";
    // In this code page each byte becomes one UTF-16 unit, so as many units as bytes are enough. A
    // failed conversion gives 0 and so an empty text.
    std::wstring out(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(1252, 0, bytes.data(), int(bytes.size()), out.data(), int(out.size()));
    out.resize(std::size_t(n > 0 ? n : 0));
    return out;
}

std::wstring wide(const std::string& utf8) { return host::widen(utf8); }

std::wstring real_text(double value) {
    // Checked by hand because the C library's own text for a NaN can carry a sign or a suffix.
    if (std::isnan(value)) return L"nan";
    wchar_t text[64];
    // Ten significant digits hide the rounding of binary fractions: 0.1 + 0.2 shows as 0.3.
    std::swprintf(text, 64, L"%.10g", value);
    return text;
}

HWND item(int id) { return GetDlgItem(panel.window, id); }

// A control's text set only when it changes, so that nothing flickers.
void set_text(int id, const std::wstring& text) {
    wchar_t old[1024];
    GetWindowTextW(item(id), old, 1024);
    if (text != old) SetWindowTextW(item(id), text.c_str());
}

// Setting a check by message sends no BN_CLICKED, so the refresh and the handlers can change
// switches without asking the library for anything.
void set_checked(int id, bool checked) {
    if ((SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED) != checked)
        SendMessageW(item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool checked(int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Position and size are in 96-DPI pixels and scaled here. For a child window the menu parameter
// carries the control's ID, by which item finds it later. The window, the font and the DPI have to
// be set in `panel` before the first call.
HWND make(const wchar_t* kind, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, scaled(x), scaled(y), scaled(w), scaled(h),
                             panel.window, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c, WM_SETFONT, WPARAM(panel.font), TRUE);
    return c;
}

// Lays the controls out from top to bottom, `y` carrying the height reached. The order of creation
// is also the order in which Tab visits them, so a control put in elsewhere in the code changes
// the keyboard's path.
void make_controls() {
    make(L"STATIC", L"Live processes (this user's):", 0, 0, 10, 8, 300, 18);
    make(L"LISTBOX", L"", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, id_processes, 10, 26,
         760, 64);
    make(L"STATIC", L"Choose a process.", SS_LEFTNOWORDWRAP, id_status, 10, 96, 760, 18);
    make(L"STATIC", L"", SS_LEFTNOWORDWRAP, id_scenario, 10, 114, 560, 18);
    make(L"BUTTON", L"Read the scenario again", WS_TABSTOP | BS_PUSHBUTTON, id_reload, 580, 112, 190, 22);
    int y = 142;
    make(L"STATIC", L"Input", 0, 0, 10, y, 180, 18);
    make(L"STATIC", L"As read", 0, 0, 190, y, 130, 18);
    make(L"STATIC", L"Set by hand", 0, 0, 330, y, 200, 18);
    y += 20;
    for (int i = 0; i < live::input_count; ++i, y += 30) {
        make(L"STATIC", L"", SS_LEFTNOWORDWRAP, control_id(i, row_name), 10, y + 4, 178, 18);
        make(L"STATIC", L"-", SS_LEFTNOWORDWRAP, control_id(i, row_value), 190, y + 4, 130, 18);
        if (i < analog_count) {
            HWND slider = make(TRACKBAR_CLASSW, L"", WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, control_id(i, row_slider), 330, y,
                               200, 26);
            // Position 0 is -10 V, 1000 is 0 V and 2000 is +10 V; the slider starts in the middle,
            // matching the "0" in the edit field.
            SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, slider_steps));
            SendMessageW(slider, TBM_SETPOS, TRUE, slider_steps / 2);
            make(L"EDIT", L"0", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, control_id(i, row_edit), 535, y + 2, 70, 22);
        } else {
            make(L"BUTTON", L"On", WS_TABSTOP | BS_AUTOCHECKBOX, control_id(i, row_on), 330, y + 2, 120, 22);
        }
        // The automatic style flips the check before BN_CLICKED is sent, so the handler already
        // reads the new state.
        make(L"BUTTON", L"By hand", WS_TABSTOP | BS_AUTOCHECKBOX, control_id(i, row_by_hand), 612, y + 2, 75, 22);
        make(L"BUTTON", L"Absent", WS_TABSTOP | BS_AUTOCHECKBOX, control_id(i, row_absent), 690, y + 2, 65, 22);
        make(L"BUTTON", L"Stuck", WS_TABSTOP | BS_AUTOCHECKBOX, control_id(i, row_stuck), 757, y + 2, 60, 22);
    }
    y += 6;
    make(L"STATIC", L"", SS_LEFTNOWORDWRAP, id_output, 10, y, 760, 18);
    y += 24;
    // Each lamp is 180 wide and starts 190 after the one before, which leaves a gap of 10.
    for (int r = 0; r < af::relay_count; ++r)
        make(L"STATIC", L"", SS_CENTER | SS_CENTERIMAGE | WS_BORDER, id_first_relay + r, 10 + 190 * r, y, 180, 24);
    y += 32;
    make(L"BUTTON", L"Release every input", WS_TABSTOP | BS_PUSHBUTTON, id_release_all, 10, y, 190, 22);
    y += 28;
    make(L"STATIC", L"Last calls", 0, 0, 10, y, 300, 18);
    make(L"STATIC", L"Set by hand, at the call it took effect", 0, 0, 420, y, 400, 18);
    y += 18;
    make(L"LISTBOX", L"", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT, id_last_calls, 10, y, 400, 150);
    make(L"LISTBOX", L"", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT, id_changes, 420, y, 397, 150);
}

// A list box's lines set only when they change.
void set_lines(int id, const std::vector<std::wstring>& lines) {
    HWND list = item(id);
    // The counts are compared first, then the lines up to the first that differs. Filling the list
    // again for nothing would flicker and lose the user's place in it.
    bool same = int(SendMessageW(list, LB_GETCOUNT, 0, 0)) == int(lines.size());
    for (std::size_t k = 0; same && k < lines.size(); ++k) {
        wchar_t old[512] = L"";
        // The length is asked first because LB_GETTEXT takes no buffer size. A line of 511
        // characters or more is not fetched; it compares as different, and the list is filled
        // again.
        if (SendMessageW(list, LB_GETTEXTLEN, k, 0) < 511) SendMessageW(list, LB_GETTEXT, k, LPARAM(old));
        same = lines[k] == old;
    }
    if (same) return;
    // Emptying the list loses the selection, so its index is put back afterwards. LB_SETCURSEL
    // sends no LBN_SELCHANGE, so this does not open the process again.
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    // With drawing off, emptying and filling are not seen; the list is painted once, after
    // InvalidateRect.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& line : lines) SendMessageW(list, LB_ADDSTRING, 0, LPARAM(line.c_str()));
    SendMessageW(list, LB_SETCURSEL, selected, 0);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

std::wstring base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return wide(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Opens each listed block for the length of one snapshot, to show what the process runs and how
// many calls it has made. The chosen process's own block in panel.opened is not touched.
void refresh_processes() {
    std::string why;
    panel.entries = live::list(&why);
    std::vector<std::wstring> lines;
    for (const live::Entry& e : panel.entries) {
        std::wstring line = wide(e.id);
        std::string ignored;
        auto opened = live::open(e.id, &ignored);
        live::Snapshot s;
        if (opened && live::take(*opened->block, &s, &ignored))
            line += L"    " + base_name(s.program) + L"    " + base_name(s.library) + L"    " +
                    (s.file.empty() ? L"(no scenario)" : wide(s.file)) + L"    calls " + std::to_wstring(s.calls);
        // A process whose block cannot be opened or read still gets a line, with its ID alone;
        // leaving it out would shift the lines against panel.entries.
        lines.push_back(line);
    }
    set_lines(id_processes, lines);
}

// Opens a process's block in place of the one before and starts its snapshot and call rate from
// nothing. On failure `opened` is null, refresh then stops before the status line, and the reason
// written here stays readable.
void choose(const std::string& id) {
    std::string why;
    panel.opened = live::open(id, &why);
    panel.have_snapshot = false;
    panel.per_second = 0;
    panel.rate_calls = 0;
    panel.rate_time = std::chrono::steady_clock::now();
    if (!panel.opened) set_text(id_status, L"Process " + wide(id) + L": " + wide(why));
    SetWindowTextW(panel.window, (L"Appareil fictif: panel of process " + wide(id)).c_str());
}

// The mode as the changes' lines say it.
std::wstring mode_text(live::Mode m) {
    // Only these two modes carry a value, so they get words a number can follow; the others use
    // their plain name.
    return m == live::Mode::value ? L"set to" : m == live::Mode::stuck ? L"stuck at" : wide(live::name_of(m));
}

std::wstring input_label(int i) {
    return i < analog_count ? L"analog " + std::to_wstring(i) : L"binary " + std::to_wstring(i - analog_count);
}

// Fills the controls from panel.now. Needs an open block and a snapshot, which refresh checks.
// After the host has ended it still shows the last state, marked as such and with a rate of 0.
void show_snapshot() {
    const live::Snapshot& s = panel.now;
    const bool gone = panel.opened->gone();
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - panel.rate_time).count();
    // Measured over at least half a second, as the few calls between two refreshes would make the
    // number jump: from 120 calls to 170 in 0.5 s gives 100 per second. The first pass after
    // choose has no earlier count and leaves the rate at 0.
    if (!panel.rate_calls || seconds >= 0.5) {
        if (panel.rate_calls) panel.per_second = double(s.calls - panel.rate_calls) / seconds;
        panel.rate_calls = s.calls ? s.calls : 1;
        panel.rate_time = now;
    }
    wchar_t rate[32];
    std::swprintf(rate, 32, L"%.0f", gone ? 0.0 : panel.per_second);
    set_text(id_status, (gone ? L"THE HOST HAS ENDED: process " : L"Process ") + std::to_wstring(s.pid) + L"  " +
                            base_name(s.program) + L"    calls " + std::to_wstring(s.calls) + L"    " + rate +
                            L" per second");
    set_text(id_scenario, L"Scenario: " + (s.file.empty() ? std::wstring(L"none") : wide(s.file)) +
                              (s.state == live::ScenarioState::refused ? L" (refused: the device answers)" : L"") +
                              (s.reload_result == live::ReloadResult::kept ? L" (read again with problems: kept)" : L""));
    for (int i = 0; i < live::input_count; ++i) {
        const live::InputNow& in = s.inputs[i];
        // The names are in one array with a start index for each kind, so a binary input's place
        // is counted from its own start, without the analog inputs before it.
        set_text(control_id(i, row_name),
                 input_label(i) + L"  " + from_1252(s.names[i < analog_count ? live::analog_input_name + i
                                                                             : live::binary_input_name + i - analog_count]));
        // An analog input can be read as an integer or as a real; the later call is shown, the
        // real one when both numbers are equal. A binary input has only the integer. `r` has to
        // stay a reference: its address tells the next line which of the two it is.
        const live::Read& r = i < analog_count && (in.real.call >= in.integer.call) ? in.real : in.integer;
        std::wstring value = L"-";
        if (r.seen) value = (&r == &in.real ? real_text(r.real) : std::to_wstring(r.integer)) + L"  (" + wide(live::name_of(r.source)) + L")";
        set_text(control_id(i, row_value), value);
        // The switches follow what the library took, unless the user has
        // the control in hand.
        if (GetFocus() != item(control_id(i, row_by_hand))) set_checked(control_id(i, row_by_hand), in.mode != live::Mode::released);
        if (GetFocus() != item(control_id(i, row_absent))) set_checked(control_id(i, row_absent), in.mode == live::Mode::absent);
        if (GetFocus() != item(control_id(i, row_stuck))) set_checked(control_id(i, row_stuck), in.mode == live::Mode::stuck);
    }
    set_text(id_output, L"Analog output 0 (" + from_1252(s.names[live::analog_output_name]) + L"): integer " +
                            std::to_wstring(s.sa) + L", real " + real_text(s.sad));
    for (int r = 0; r < af::relay_count; ++r) {
        const bool changed = panel.relay_on[r] != s.relays[r];
        // Stored before the lamp is made to repaint, because the window procedure takes the colour
        // from relay_on; the other way round it could paint the old colour.
        panel.relay_on[r] = s.relays[r];
        set_text(id_first_relay + r, from_1252(s.names[live::relay_name + r]) + (s.relays[r] ? L": ON" : L": off"));
        if (changed) InvalidateRect(item(id_first_relay + r), nullptr, TRUE);
    }
    std::vector<std::wstring> calls;
    for (const live::CallNow& c : s.last) {
        // The remainder keeps the index inside the table of names whatever number the block holds.
        std::wstring line = L"#" + std::to_wstring(c.call) + L" " + wide(af::export_names[c.exported % af::export_count]);
        if (c.read)
            line += L"(" + std::to_wstring(c.channel) + L")" + (c.has_value ? L" -> " + real_text(c.value) : L"") + L" (" +
                    wide(live::name_of(c.source)) + L")";
        else if (c.wrote && c.channel >= 0) line += L": output " + std::to_wstring(c.channel) + L" now " + real_text(c.value);
        calls.push_back(line);
    }
    set_lines(id_last_calls, calls);
    std::vector<std::wstring> changes;
    // Walked backwards, so that the last entry of the list comes first.
    for (auto c = s.changes.rbegin(); c != s.changes.rend(); ++c)
        changes.push_back(L"#" + std::to_wstring(c->call) + L" " + input_label(c->input) + L" " + mode_text(c->mode) +
                          (c->mode == live::Mode::value || c->mode == live::Mode::stuck ? L" " + real_text(c->value) : L""));
    set_lines(id_changes, changes);
}

void refresh() {
    // Listing opens the block of each process, so it is done on every tenth refresh, about once a
    // second. The counter starts at 0, which makes the first refresh list at once.
    if (--panel.lists_in <= 0) {
        refresh_processes();
        panel.lists_in = 10;
    }
    if (!panel.opened) return;
    std::string why;
    // Once a snapshot has been taken, a later failure keeps showing panel.now; the reason is shown
    // only while there is none.
    if (live::take(*panel.opened->block, &panel.now, &why)) panel.have_snapshot = true;
    if (panel.have_snapshot) show_snapshot();
    else set_text(id_status, L"Process " + std::to_wstring(panel.opened->pid) + L": " + wide(why));
}

// Sends the requests to the chosen process in one go and does nothing when none is open. A refusal
// is put in the status line.
void ask(const std::vector<live::Ask>& asks) {
    if (!panel.opened) return;
    std::uint32_t change = 0;
    std::string why;
    if (!live::ask(*panel.opened->block, live::this_process(), asks, &change, &why)) set_text(id_status, wide(why));
}

bool edit_value(int input, double* value) {
    wchar_t text[64] = L"";
    GetWindowTextW(item(control_id(input, row_edit)), text, 64);
    wchar_t* end = nullptr;
    *value = std::wcstod(text, &end);
    // The whole field has to be one finite number: "1.5" passes, while an empty field, "-",
    // "1.5x", "inf" and "1e999" are turned down.
    return end != text && *end == L'\0' && std::isfinite(*value);
}

// What the input's controls ask, as they stand.
void ask_input(int input) {
    // The switches are read in a fixed order: absent before stuck before by hand, and released
    // when none is checked. So by hand may stay checked beside either of the others without
    // changing what is asked.
    live::Ask a{input, live::Mode::released, 0};
    if (checked(control_id(input, row_absent))) a.mode = live::Mode::absent;
    else if (checked(control_id(input, row_stuck))) a.mode = live::Mode::stuck;
    else if (checked(control_id(input, row_by_hand))) {
        a.mode = live::Mode::value;
        if (input >= analog_count) a.value = checked(control_id(input, row_on)) ? 1 : 0;
        else if (!edit_value(input, &a.value)) return;
    }
    ask({a});
}

// Enter, as a dialog has it (IsDialogMessage sends IDOK): in an input's
// row, that input set by hand to the value its controls show.
void enter() {
    // The input is found from the control that has the focus; anywhere outside the inputs' rows
    // Enter does nothing.
    const int id = GetDlgCtrlID(GetFocus());
    if (id < id_first_input || id >= id_first_input + 10 * live::input_count) return;
    const int input = (id - id_first_input) / 10;
    // The switches are set before ask_input because it reads them to find the mode; absent or
    // stuck left checked would win over the value.
    set_checked(control_id(input, row_by_hand), true);
    set_checked(control_id(input, row_absent), false);
    set_checked(control_id(input, row_stuck), false);
    ask_input(input);
}

// Takes what the controls report: Enter, the process list, the two buttons, then anything in an
// input's row. Reports that match none of these are ignored.
void command(int id, int code) {
    if (id == IDOK) {
        enter();
        return;
    }
    if (id == id_processes && code == LBN_SELCHANGE) {
        const LRESULT k = SendMessageW(item(id), LB_GETCURSEL, 0, 0);
        // No selection gives -1, which is kept out before the index is used.
        if (k >= 0 && std::size_t(k) < panel.entries.size()) choose(panel.entries[std::size_t(k)].id);
        return;
    }
    if (id == id_reload && code == BN_CLICKED && panel.opened) {
        std::uint32_t request = 0;
        std::string why;
        live::ask_reload(*panel.opened->block, live::this_process(), &request, &why);
        return;
    }
    if (id == id_release_all && code == BN_CLICKED) {
        // All inputs go into one request. Their switches are cleared here at once and do not wait
        // for the next snapshot to show the release.
        std::vector<live::Ask> asks;
        for (int i = 0; i < live::input_count; ++i) {
            asks.push_back({i, live::Mode::released, 0});
            set_checked(control_id(i, row_by_hand), false);
            set_checked(control_id(i, row_absent), false);
            set_checked(control_id(i, row_stuck), false);
        }
        ask(asks);
        return;
    }
    if (id < id_first_input || id >= id_first_input + 10 * live::input_count) return;
    // ID 237 gives input 3 and offset 7, undoing control_id.
    const int input = (id - id_first_input) / 10, offset = (id - id_first_input) % 10;
    // A change in the edit field counts only while the input is plainly by hand; when absent or
    // stuck, the field's number is not part of the request.
    if (offset == row_edit && code == EN_CHANGE && checked(control_id(input, row_by_hand)) &&
        !checked(control_id(input, row_absent)) && !checked(control_id(input, row_stuck)))
        ask_input(input);
    else if (code == BN_CLICKED && (offset == row_by_hand || offset == row_absent || offset == row_stuck || offset == row_on)) {
        // Absent and stuck exclude each other, and checking either of them, or On, also checks by
        // hand. Clearing by hand clears both, so ask_input then finds nothing checked and releases
        // the input. Clearing absent alone leaves by hand checked, and the value shown is asked
        // for.
        if (offset == row_absent && checked(id)) set_checked(control_id(input, row_stuck), false);
        if (offset == row_stuck && checked(id)) set_checked(control_id(input, row_absent), false);
        if ((offset == row_absent || offset == row_stuck || offset == row_on) && checked(id))
            set_checked(control_id(input, row_by_hand), true);
        if (offset == row_by_hand && !checked(id)) {
            set_checked(control_id(input, row_absent), false);
            set_checked(control_id(input, row_stuck), false);
        }
        ask_input(input);
    }
}

void slid(HWND slider) {
    const int id = GetDlgCtrlID(slider);
    const int input = (id - id_first_input) / 10;
    const LRESULT position = SendMessageW(slider, TBM_GETPOS, 0, 0);
    // Position 1500 gives (1500 - 1000) * 0.01 = 5 V.
    const double volts = (double(position) - slider_steps / 2) * (2 * slider_volts / slider_steps);
    SetWindowTextW(item(control_id(input, row_edit)), real_text(volts).c_str());  // EN_CHANGE asks it when by hand
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_COMMAND: command(LOWORD(w), HIWORD(w)); return 0;
        case WM_HSCROLL:
            // `l` is the slider's handle; it is 0 when the message comes from a window's own
            // scroll bar.
            if (l) slid(reinterpret_cast<HWND>(l));
            return 0;
        case WM_TIMER: refresh(); return 0;
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(l));
            if (id >= id_first_relay && id < id_first_relay + af::relay_count) {
                // Made once and kept, as this message comes with each repaint of a lamp and the
                // control needs the brush after the return.
                static HBRUSH on = CreateSolidBrush(RGB(255, 200, 40)), off = CreateSolidBrush(RGB(90, 90, 90));
                const bool lit = panel.relay_on[id - id_first_relay];
                // The brush fills the lamp, while this colour goes behind the letters; they have
                // to match or the text would stand in a box of another colour.
                SetBkColor(reinterpret_cast<HDC>(w), lit ? RGB(255, 200, 40) : RGB(90, 90, 90));
                SetTextColor(reinterpret_cast<HDC>(w), lit ? RGB(0, 0, 0) : RGB(255, 255, 255));
                return LRESULT(lit ? on : off);
            }
            // Other labels get the system's colours from DefWindowProcW.
            break;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    // Has to come before the DPI is read and any window is made: to a process that is not DPI
    // aware the system reports 96 and stretches its window.
    SetProcessDPIAware();
    // The sliders' class is in ICC_BAR_CLASSES; without it, creating them could fail.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HDC screen = GetDC(nullptr);
    panel.dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // A negative height asks for the size of the characters without the leading. 9 points at 96
    // DPI give 9 * 96 / 72 = 12 pixels.
    metrics.lfMessageFont.lfHeight = -MulDiv(9, panel.dpi, 72);
    panel.font = CreateFontIndirectW(&metrics.lfMessageFont);

    WNDCLASSW kind{};
    kind.lpfnWndProc = window_procedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    kind.lpszClassName = L"AppareilFictifPanel";
    RegisterClassW(&kind);
    RECT size{0, 0, scaled(830), scaled(580)};
    // The 830 by 580 are the room for the controls; this adds the frame and the title bar around
    // it.
    AdjustWindowRect(&size, WS_OVERLAPPEDWINDOW, FALSE);
    panel.window = CreateWindowExW(0, kind.lpszClassName, L"Appareil fictif: panel", WS_OVERLAPPEDWINDOW, 0, 0,
                                   size.right - size.left, size.bottom - size.top, nullptr, nullptr, instance, nullptr);
    if (!panel.window) return 1;
    // Needs panel.window, the font and the DPI set above, and has to come before choose and
    // refresh, which write into the controls.
    make_controls();

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // The first argument after the program's name is the process to open. A failure shows in the
    // status line, and the panel goes on with the list.
    if (count > 1) choose(host::narrow(arguments[1]));
    // Run once before the window is shown, so that it appears filled in and not with the
    // placeholders until the first timer tick.
    refresh();
    ShowWindow(panel.window, show);
    UpdateWindow(panel.window);
    SetTimer(panel.window, refresh_timer, refresh_ms, nullptr);
    SetFocus(item(id_processes));

    MSG message;
    // WM_QUIT gives 0 and an error gives -1; either ends the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Asked first, because a message it has handled must not be dispatched again. It also
        // turns Enter into the IDOK that command waits for.
        if (IsDialogMessageW(panel.window, &message)) continue;  // Tab, Space and the arrows, as in a dialog
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
