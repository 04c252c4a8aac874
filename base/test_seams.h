// The points of a run where a test build of the launcher acts (tests/fixtures/
// seamed_launcher.cpp): moments that no real failure can reach from outside, such as a
// parent ended between its child's creation and resume. The shipped launcher sets none of
// them, so each costs the test of a null pointer. Set only before wWinMain runs, by a
// test build's own start-up code; called on the main thread.
#pragma once

struct TestSeams {
    void (*before_child_resume)();  // the child created suspended and published
    void (*after_child_resume)();   // the child resumed and its start job released
};

extern TestSeams test_seams;
