// Preloaded into the program usb-bridge runs, beside umockdev's preload.
//
// umockdev's preload ends every emulated ioctl the same way: it sets errno
// to the emulated answer, unblocks the signals it held while talking to the
// bridge, and calls usleep(0) to let other threads run. A signal pending at
// that moment cuts the sleep short, and the sleep's EINTR replaces the
// answer's errno. A reap that found no finished URB (EAGAIN) then reads as a
// failed reap ("reap failed, errno=4"), and libusb cancels the transfer it
// was waiting on: a Ctrl-C during a transfer looks like a broken cable. A
// real usbfs never fails a reap with EINTR, so the test bed must not either.
//
// This usleep(0) yields without touching errno; any other length sleeps as
// the C library's usleep does.
#include <sched.h>
#include <time.h>
#include <unistd.h>

extern "C" int usleep(useconds_t microseconds) {
  if (microseconds == 0) {
    sched_yield();  // cannot fail on Linux, so errno stays as the caller left it
    return 0;
  }
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(microseconds / 1000000);
  pause.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  return nanosleep(&pause, nullptr);
}
