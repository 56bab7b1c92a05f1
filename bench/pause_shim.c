/* Loaded with LD_PRELOAD by the benchmark, so the shipped executable stays
 * as it is. tolvane's pause between cycles is one long nanosleep; with
 * BENCH_CYCLES=N set, the first N-1 pauses return at once and the N-th ends
 * the process, so a run is exactly N cycles. Without it, sleeps are real. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static int pauses;
  const char* cycles = getenv("BENCH_CYCLES");
  if (cycles && request && request->tv_sec >= 60) {
    if (++pauses >= atoi(cycles)) _exit(0);
    return 0;
  }
  int (*real)(const struct timespec*, struct timespec*) =
      (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  return real(request, remaining);
}
