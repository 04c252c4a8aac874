// The progress window: its libraries, loaded on the display's thread when it is shown, its
// controls and its message loop.
#include <windows.h>
#include <commctrl.h>

#include "base/launcher_state.h"
#include "base/procedure_lookup.h"
#include "child/run_end.h"
#include "launcher/console_control.h"
#include "launcher/progress_text.h"
#include "launcher/progress_view.h"

namespace {
constexpr UINT_PTR REDRAW_TIMER_ID = 1;
constexpr UINT REDRAW_MS = 50;
// Client area and controls, in pixels.
constexpr int CLIENT_WIDTH = 380;
constexpr int CLIENT_HEIGHT = 112;
constexpr int MARGIN = 16;
constexpr int TEXT_TOP = 14;
constexpr int TEXT_HEIGHT = 20;
constexpr int BAR_TOP = 42;
constexpr int BAR_HEIGHT = 18;
constexpr int BUTTON_WIDTH = 88;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_TOP = 72;
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD WINDOW_EX_STYLE = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

struct WindowCalls {
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DefWindowProcW) default_window_procedure;
    decltype(&DestroyWindow) destroy_window;
    decltype(&ShowWindow) show_window;
    decltype(&SendMessageW) send_message;
    decltype(&SetTimer) set_timer;
    decltype(&MsgWaitForMultipleObjects) wait_for_objects_or_messages;
    decltype(&PeekMessageW) peek_message;
    decltype(&TranslateMessage) translate_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&IsDialogMessageW) is_dialog_message;
    decltype(&SystemParametersInfoW) system_parameters_info;
    decltype(&AdjustWindowRectEx) adjust_window_rect;
    decltype(&LoadImageW) load_image;
    decltype(&GetSystemMetrics) get_system_metrics;
    decltype(&SetFocus) set_focus;
    decltype(&GetStockObject) get_stock_object;
    decltype(&InitCommonControlsEx) init_common_controls;
};

// Filled on the display's thread before its window exists; read only on that thread.
WindowCalls calls;
HWND bar_control;
int shown_position = -1;

HMODULE load_system_library(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool load_user_calls(HMODULE user) {
    return find_procedure(user, "RegisterClassExW", &calls.register_class) &&
           find_procedure(user, "CreateWindowExW", &calls.create_window) &&
           find_procedure(user, "DefWindowProcW", &calls.default_window_procedure) &&
           find_procedure(user, "DestroyWindow", &calls.destroy_window) &&
           find_procedure(user, "ShowWindow", &calls.show_window) &&
           find_procedure(user, "SendMessageW", &calls.send_message) &&
           find_procedure(user, "SetTimer", &calls.set_timer) &&
           find_procedure(user, "MsgWaitForMultipleObjects",
                          &calls.wait_for_objects_or_messages) &&
           find_procedure(user, "PeekMessageW", &calls.peek_message) &&
           find_procedure(user, "TranslateMessage", &calls.translate_message) &&
           find_procedure(user, "DispatchMessageW", &calls.dispatch_message) &&
           find_procedure(user, "IsDialogMessageW", &calls.is_dialog_message) &&
           find_procedure(user, "SystemParametersInfoW", &calls.system_parameters_info) &&
           find_procedure(user, "AdjustWindowRectEx", &calls.adjust_window_rect) &&
           find_procedure(user, "LoadImageW", &calls.load_image) &&
           find_procedure(user, "GetSystemMetrics", &calls.get_system_metrics) &&
           find_procedure(user, "SetFocus", &calls.set_focus);
}

// user32, then gdi32 (which user32 has loaded) and comctl32: the manifest asks for the
// common controls of version 6, whose bar is the system's own.
bool load_window_calls() {
    HMODULE user = load_system_library(L"user32.dll");
    if (user == nullptr || !load_user_calls(user))
        return false;
    HMODULE gdi = load_system_library(L"gdi32.dll");
    HMODULE controls = load_system_library(L"comctl32.dll");
    return gdi != nullptr && controls != nullptr &&
           find_procedure(gdi, "GetStockObject", &calls.get_stock_object) &&
           find_procedure(controls, "InitCommonControlsEx", &calls.init_common_controls);
}

int current_position() {
    return progress_position(launcher_state.unpacked_bytes.load(std::memory_order_relaxed),
                             launcher_state.progress.total_bytes);
}

void redraw_bar() {
    int position = current_position();
    if (position == shown_position)
        return;
    shown_position = position;
    (void)calls.send_message(bar_control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Cancel, Esc and the close box: the end of a Ctrl+C, which does not return.
[[noreturn]] void cancel_run(HWND window) {
    (void)calls.show_window(window, SW_HIDE);  // gone at once; the cleanup may take a while
    (void)console_event_entry(CTRL_C_EVENT);
    for (;;)
        Sleep(INFINITE);  // not reached: the entry ends the process after its cleanup
}

LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM w_param,
                                           LPARAM l_param) {
    switch (message) {
    case WM_TIMER:
        redraw_bar();
        return 0;
    case WM_COMMAND:
        if (LOWORD(w_param) == IDCANCEL)
            cancel_run(window);
        return 0;
    case WM_CLOSE:
        cancel_run(window);
    // As the session window does: the system may end the process once WM_ENDSESSION has
    // returned, and during the unpack this window is the run's only one.
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (w_param != FALSE)
            end_run_for_event();
        return 0;
    case PROGRESS_GET_POSITION_MESSAGE:
        return calls.send_message(bar_control, PBM_GETPOS, 0, 0);
    default:
        return calls.default_window_procedure(window, message, w_param, l_param);
    }
}

struct IconRequest {
    int size;
    HICON icon;
};

// Loaded inside the enumeration: a group's name given as text lives only as long as it.
BOOL CALLBACK load_first_icon(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR request) {
    auto* wanted = reinterpret_cast<IconRequest*>(request);
    wanted->icon = static_cast<HICON>(
        calls.load_image(module, name, IMAGE_ICON, wanted->size, wanted->size, 0));
    return FALSE;  // the first group is the executable's icon
}

// The executable's first icon group, at the size asked for; nullptr when it has none.
HICON load_own_icon(int size) {
    IconRequest request = {size, nullptr};
    (void)EnumResourceNamesW(GetModuleHandleW(nullptr), RT_GROUP_ICON, load_first_icon,
                             reinterpret_cast<LONG_PTR>(&request));  // stopped: not an error
    return request.icon;
}

bool register_window_class(HICON large_icon, HICON small_icon) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = progress_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = large_icon;
    window_class.hIconSm = small_icon;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = PROGRESS_WINDOW_CLASS;
    // A second unpack of the run (a cache fill's fresh fallback) finds the class made.
    return calls.register_class(&window_class) != 0 ||
           GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Centred in the primary monitor's work area.
RECT centred_window_rect() {
    RECT frame = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    (void)calls.adjust_window_rect(&frame, WINDOW_STYLE, FALSE, WINDOW_EX_STYLE);
    RECT work = {0, 0, 800, 600};
    (void)calls.system_parameters_info(SPI_GETWORKAREA, 0, &work, 0);  // else the default
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    int left = work.left + (work.right - work.left - width) / 2;
    int top = work.top + (work.bottom - work.top - height) / 2;
    return {left, top, left + width, top + height};
}

HWND create_child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style,
                  int left, int top, int width, int height, int id) {
    HWND child = calls.create_window(0, window_class, text, WS_CHILD | WS_VISIBLE | style, left,
                                     top, width, height, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     GetModuleHandleW(nullptr), nullptr);
    if (child != nullptr)
        (void)calls.send_message(child, WM_SETFONT,
                                 reinterpret_cast<WPARAM>(calls.get_stock_object(DEFAULT_GUI_FONT)),
                                 FALSE);
    return child;
}

HWND create_progress_window(const wchar_t* name) {
    HICON large_icon = load_own_icon(calls.get_system_metrics(SM_CXICON));
    HICON small_icon = load_own_icon(calls.get_system_metrics(SM_CXSMICON));
    if (!register_window_class(large_icon, small_icon))
        return nullptr;
    RECT rect = centred_window_rect();
    HWND window = calls.create_window(WINDOW_EX_STYLE, PROGRESS_WINDOW_CLASS, name, WINDOW_STYLE,
                                      rect.left, rect.top, rect.right - rect.left,
                                      rect.bottom - rect.top, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return nullptr;
    wchar_t text[PROGRESS_LINE_CAPACITY];
    build_preparing_text(text, name);
    int inner_width = CLIENT_WIDTH - 2 * MARGIN;
    HWND label = create_child(window, L"STATIC", text, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS,
                              MARGIN, TEXT_TOP, inner_width, TEXT_HEIGHT, 0);
    bar_control = create_child(window, PROGRESS_CLASSW, L"", 0, MARGIN, BAR_TOP, inner_width,
                               BAR_HEIGHT, 0);
    HWND button = create_child(window, L"BUTTON", L"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP,
                               CLIENT_WIDTH - MARGIN - BUTTON_WIDTH, BUTTON_TOP, BUTTON_WIDTH,
                               BUTTON_HEIGHT, IDCANCEL);
    if (label == nullptr || bar_control == nullptr || button == nullptr ||
        calls.set_timer(window, REDRAW_TIMER_ID, REDRAW_MS, nullptr) == 0) {
        (void)calls.destroy_window(window);
        return nullptr;
    }
    (void)calls.send_message(bar_control, PBM_SETRANGE32, 0, PROGRESS_RANGE);
    redraw_bar();
    if (small_icon != nullptr)
        (void)calls.send_message(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    if (large_icon != nullptr)
        (void)calls.send_message(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon));
    // Shown as any new program's first window is: the system decides about the foreground.
    (void)calls.show_window(window, SW_SHOWNORMAL);
    (void)calls.set_focus(button);
    return window;
}

// Until the unpack has ended: the messages of the window, Esc through the dialog keys.
void run_message_loop(HWND window) {
    HANDLE ended = launcher_state.progress.unpack_ended;
    for (;;) {
        DWORD woken = calls.wait_for_objects_or_messages(1, &ended, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            return;  // the unpack has ended, or no wait can be had: the window goes
        MSG message;
        while (calls.peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (calls.is_dialog_message(window, &message))
                continue;
            (void)calls.translate_message(&message);
            (void)calls.dispatch_message(&message);  // the procedure's result is its own
        }
    }
}
}  // namespace

bool run_progress_window(const wchar_t* name) {
    if (!load_window_calls())
        return false;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    if (!calls.init_common_controls(&controls))
        return false;
    HWND window = create_progress_window(name);
    if (window == nullptr)
        return false;
    run_message_loop(window);
    (void)calls.destroy_window(window);
    return true;
}
