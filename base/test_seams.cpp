// The seams' one instance: zero, so that nothing acts, unless a test build set it.
#include "base/test_seams.h"

TestSeams test_seams;
