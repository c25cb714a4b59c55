# The USB backend of a POSIX build: libusb when the build finds it, else a
# backend that reports the cable as not found and says why.
target_sources(wrenlo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/usb_unavailable/usb_backend_unavailable.cpp)
