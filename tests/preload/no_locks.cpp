// A file system without its lock service, as a network mount without lockd shows itself: every
// flock fails with ENOLCK. Loaded into a run with LD_PRELOAD.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
