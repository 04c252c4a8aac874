// The end of a run that an event asks for, the same whatever the event.
#include "child/run_end.h"

#include "child/child_handle.h"
#include "child/cleanup.h"
#include "payload/unpack_guard.h"

void end_run_for_event() {
    stop_unpacking();  // nothing may be written after the deletion
    stop_child_launch();  // nor a child started that would outlive it
    cleanup_child_and_directory();
}
