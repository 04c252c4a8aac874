// The child's start inside a job that ends it with its parent until it runs.
#include "child/child_start_job.h"

#include "base/launcher_state.h"

namespace {
// The child alone is in the job: what it starts breaks away without asking.
constexpr DWORD WHILE_SUSPENDED_LIMITS =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
constexpr DWORD ONCE_RUNNING_LIMITS = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

bool set_job_limits(HANDLE job, DWORD limits) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION information = {};
    information.BasicLimitInformation.LimitFlags = limits;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &information,
                                   sizeof information) != FALSE;
}

HANDLE create_child_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);  // uninheritable: the child holds none
    if (job == nullptr)
        return nullptr;
    if (!set_job_limits(job, WHILE_SUSPENDED_LIMITS)) {
        (void)CloseHandle(job);  // no process is in it yet
        return nullptr;
    }
    return job;
}

// The list names launcher_state.child_start_job, which outlives the creation call.
bool point_list_at_job(ChildJobAttributes* attributes) {
    SIZE_T size = sizeof attributes->list;
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes->list);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return false;
    attributes->initialised = true;
    return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                     &launcher_state.child_start_job,
                                     sizeof launcher_state.child_start_job, nullptr,
                                     nullptr) != FALSE;
}
}  // namespace

bool prepare_child_start_job(STARTUPINFOEXW* startup, ChildJobAttributes* attributes) {
    attributes->initialised = false;
    launcher_state.child_start_job = create_child_job();
    if (launcher_state.child_start_job == nullptr)
        return false;
    if (!point_list_at_job(attributes)) {
        end_child_job_attributes(attributes);
        (void)CloseHandle(launcher_state.child_start_job);  // empty: closing ends nothing
        launcher_state.child_start_job = nullptr;
        return false;
    }
    startup->lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes->list);
    return true;
}

void end_child_job_attributes(ChildJobAttributes* attributes) {
    if (attributes->initialised)
        DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes->list));
    attributes->initialised = false;
}

void release_child_start_job() {
    HANDLE job = launcher_state.child_start_job;
    if (job == nullptr)
        return;
    launcher_state.child_start_job = nullptr;
    if (set_job_limits(job, ONCE_RUNNING_LIMITS))
        (void)CloseHandle(job);  // the job lives on with the child in it, doing nothing
}
