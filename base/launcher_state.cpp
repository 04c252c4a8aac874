// Static storage for the launcher's state record: zero-filled before wWinMain runs
// (an all-zero SRWLOCK is an unlocked one).
#include "base/launcher_state.h"

LauncherState launcher_state;
