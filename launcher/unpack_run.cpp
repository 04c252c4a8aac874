// The parent's unpack steps, shared by the fresh run, the cache fill and the fresh run that
// a cache falls back to.
#include "launcher/unpack_run.h"

#include "child/run_end.h"
#include "launcher/progress_display.h"
#include "payload/cache_record.h"
#include "payload/extract.h"
#include "payload/payload_reader.h"

namespace {
void unpack_with_progress() {
    open_payload_for_unpack();
    start_progress_display();
    unpack_payload();
    end_progress_display();
    close_payload();
}
}  // namespace

void unpack_fresh() {
    set_unpack_failure_removal(end_run_for_event, false);  // a full disk keeps nothing
    unpack_with_progress();
}

void unpack_cache_fill() {
    set_unpack_failure_removal(end_run_for_event, true);  // no fatal end leaves it behind
    begin_cache_record();  // the unpack hands every entry it writes to the record
    unpack_with_progress();
}
