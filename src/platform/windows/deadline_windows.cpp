// The run's deadline on Windows: a timer-queue timer. At the deadline it
// raises the flag and wakes any pause of sleep_ms; should the run still be
// there a grace period later (stuck in a synchronous pipe call), the same
// timer thread writes the message straight to the console handle and ends
// the process.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace {

volatile LONG passed = 0;
HANDLE wake = nullptr;  // manual-reset: once set, every later pause ends at once
const char* overdue_message = nullptr;
DWORD overdue_stream = STD_OUTPUT_HANDLE;
int overdue_status = 1;
DWORD grace = 0;
void (*volatile overdue_action)() = nullptr;

VOID CALLBACK on_deadline(PVOID, BOOLEAN) {
  InterlockedExchange(&passed, 1);
  SetEvent(wake);
  Sleep(grace);
  DWORD written = 0;
  WriteFile(GetStdHandle(overdue_stream), overdue_message, static_cast<DWORD>(std::strlen(overdue_message)), &written,
            nullptr);
  if (overdue_action != nullptr) overdue_action();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(overdue_status));
}

}  // namespace

void sleep_ms(unsigned milliseconds) {
  if (wake != nullptr) {
    WaitForSingleObject(wake, milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

void arm_deadline(unsigned seconds, unsigned grace_ms, const char* message, bool to_stderr, int status) {
  // Written past the C library's text mode, so its line ends are made the
  // console's here, as every other message of the tool has them.
  static char crlf_message[512];
  std::size_t at = 0;
  for (const char* c = message; *c != '\0' && at + 2 < sizeof crlf_message; ++c) {
    if (*c == '\n') crlf_message[at++] = '\r';
    crlf_message[at++] = *c;
  }
  crlf_message[at] = '\0';
  overdue_message = crlf_message;
  overdue_stream = to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  overdue_status = status;
  grace = grace_ms;
  InterlockedExchange(&passed, 0);
  if (wake == nullptr) wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE timer = nullptr;
  CreateTimerQueueTimer(&timer, nullptr, on_deadline, nullptr, static_cast<DWORD>(seconds) * 1000, 0,
                        WT_EXECUTEONLYONCE | WT_EXECUTELONGFUNCTION);
}

bool deadline_passed() { return InterlockedCompareExchange(&passed, 0, 0) != 0; }

void set_deadline_overdue_action(void (*action)()) { overdue_action = action; }
