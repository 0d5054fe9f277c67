/* Marks for the performance guard: the workload driver calls these through
   ctypes so that callgrind counts each workload's calls alone. */
#include <valgrind/callgrind.h>

void perf_guard_zero(void) { CALLGRIND_ZERO_STATS; }

void perf_guard_dump(const char* name) { CALLGRIND_DUMP_STATS_AT(name); }
