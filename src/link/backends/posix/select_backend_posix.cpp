// On POSIX the virtual cable is chosen when WRENLO_CABLE names a socket;
// otherwise the run goes to the USB backend the build provides.
#include <cstdlib>

#include "link/backends/posix/vcable_backend.h"
#include "link/backends/usb_backend.h"

const CableBackend& platform_cable_backend() {
  if (std::getenv(VCABLE_ENVIRONMENT_VARIABLE) != nullptr) return vcable_backend();
  return usb_backend();
}
