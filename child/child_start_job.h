// The job that ends a suspended child when its parent dies before resuming it.
//
// A child is created suspended and resumed only once its handle is published
// (child_handle.h). A parent killed in that gap (a task manager, a crash, a console
// handler's end) would leave the child suspended for ever, holding the run's directory
// through its inherited hold, so no sweep ever removes it. So the child is created inside
// a job of its own whose only handle the parent holds, uninheritable, with kill-on-close:
// the parent's death closes that handle and the system ends the child. Right after the
// resume the limit is cleared and the handle closed; from then on the parent's death
// leaves the child running as it always has. The job is created with silent breakaway,
// so that nothing the child starts is in it. Where the job can't be had (process
// creation takes a job list from Windows 10 on; a job that can't be made or set), the
// child starts without one, as before. Main thread only.
#pragma once

#include <windows.h>

#include <cstddef>

// Room for a creation attribute list of one entry: 48 bytes on x64 Windows and Wine.
constexpr size_t CHILD_JOB_ATTRIBUTE_LIST_BYTES = 256;

struct ChildJobAttributes {
    alignas(16) unsigned char list[CHILD_JOB_ATTRIBUTE_LIST_BYTES];
    bool initialised;
};

// Makes the job into launcher_state.child_start_job and points startup's attribute list
// (in attributes' storage) at it. True when the creation is to pass
// EXTENDED_STARTUPINFO_PRESENT; false, with no job, where it can't be had.
bool prepare_child_start_job(STARTUPINFOEXW* startup, ChildJobAttributes* attributes);

// Releases what prepare_child_start_job made for the creation call itself (the list);
// the job stays. Called right after CreateProcessW, whatever its result.
void end_child_job_attributes(ChildJobAttributes* attributes);

// Once the child runs (or was never made): clears kill-on-close, so that the child,
// which stays in the job, outlives the parent as before, and closes the job's handle.
// Where the limit can't be cleared the handle is kept open for the process's life rather
// than closed, which would end the child now. Does nothing without a job.
void release_child_start_job();
