// wake_reference: the reference beside the silent route in `make bench`, a process that does
// nothing but wake 8 times a second (it sleeps 125 ms in a loop) until it is ended, as a sound
// clock that wakes once a tone of a bank run would at the least.
//
//   wake_reference [PERIOD_MS]   (125 unless told)

#include <time.h>

#include <cerrno>
#include <cstdlib>

int main(int argc, char** argv) {
  const long periodMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 125;
  if (periodMs <= 0) return 2;
  const timespec period{periodMs / 1000, periodMs % 1000 * 1'000'000};
  for (;;) {
    timespec left = period;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
}
