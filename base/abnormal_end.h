// The launcher's own abnormal end, used wherever a buffer would overflow or a path
// operation cannot go on. msvcrt's abort may show a message box in a GUI program.
#pragma once

// Ends the process at once, without a message and without flushing any stream: through
// the fail-fast service with FAST_FAIL_FATAL_APP_EXIT (exit status 0xC0000409) where the
// system has it, else through a non-continuable STATUS_FATAL_APP_EXIT fault, else with 3.
[[noreturn]] void end_abnormally();

// Parks the calling thread for good. Used once a console handler has stopped the work of
// the main thread: the system's default handling of the event ends the process next.
[[noreturn]] void wait_for_the_end_of_the_process();
