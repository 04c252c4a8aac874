// The session window and its message pump. The user library is loaded only here, from
// System32, so that a nested instance's start never pays for it.
#include "child/session_window.h"

#include "base/procedure_lookup.h"
#include "child/run_end.h"

namespace {
constexpr wchar_t WINDOW_CLASS_NAME[] = L"ZorbleOnefileSession";

struct UserCalls {
    decltype(&RegisterClassW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DefWindowProcW) default_window_procedure;
    decltype(&MsgWaitForMultipleObjects) wait_for_objects_or_messages;
    decltype(&PeekMessageW) peek_message;
    decltype(&DispatchMessageW) dispatch_message;
};

// Filled once on the main thread, before the window exists; read only on that thread.
UserCalls user_calls;

bool load_user_calls() {
    HMODULE user = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user == nullptr)
        return false;
    return find_procedure(user, "RegisterClassW", &user_calls.register_class) &&
           find_procedure(user, "CreateWindowExW", &user_calls.create_window) &&
           find_procedure(user, "DefWindowProcW", &user_calls.default_window_procedure) &&
           find_procedure(user, "MsgWaitForMultipleObjects",
                          &user_calls.wait_for_objects_or_messages) &&
           find_procedure(user, "PeekMessageW", &user_calls.peek_message) &&
           find_procedure(user, "DispatchMessageW", &user_calls.dispatch_message);
}

// Agrees to every end of the session; at a true end (a logoff or shutdown that goes
// ahead) ends the run before returning, since the process may be ended right after.
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM w_param,
                                          LPARAM l_param) {
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (w_param != FALSE)
            end_run_for_event();
        return 0;
    }
    return user_calls.default_window_procedure(window, message, w_param, l_param);
}
}  // namespace

bool create_session_window() {
    if (!load_user_calls())
        return false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = WINDOW_CLASS_NAME;
    if (user_calls.register_class(&window_class) == 0)
        return false;
    // Top-level, never shown: a message-only window is not told of the session's end.
    HWND window = user_calls.create_window(0, WINDOW_CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0,
                                           nullptr, nullptr, instance, nullptr);
    return window != nullptr;
}

bool wait_for_child_or_message(HANDLE child, DWORD timeout_ms) {
    DWORD woken = user_calls.wait_for_objects_or_messages(1, &child, FALSE, timeout_ms,
                                                          QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0)
        return true;
    if (woken == WAIT_FAILED)  // no message wait to be had: the plain one
        return WaitForSingleObject(child, timeout_ms) == WAIT_OBJECT_0;
    MSG message;
    while (user_calls.peek_message(&message, nullptr, 0, 0, PM_REMOVE))
        (void)user_calls.dispatch_message(&message);  // the procedure's result is its own
    return false;
}
