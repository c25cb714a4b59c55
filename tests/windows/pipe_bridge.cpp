// pipe-bridge: plays the cable's driver for wrenlo.exe under Windows (or
// wine) with Windows named pipes, and carries every pipe call to the
// simulator over TCP as vcable/1 in push mode (docs/vcable.md).
//
//   pipe-bridge --name NAME --port PORT [--hold-file FILE] [--verbose]
//
// It serves four names: \\.\pipe\NAME (the device path, which the tool
// opens and never uses) and \\.\pipe\NAME\if000pipe000, ...002, ...001, the
// names the tool builds from that device path. One tool run is one session:
// once the tool holds all four, the bridge connects to 127.0.0.1:PORT, sends
// O and P for pipes 0, 2 and 1, and relays until either side goes away. Any
// number of sessions follow one another. "ready" on standard output means
// every name is listening.
//
// How a synchronous WriteFile is kept synchronous. The tool's pipe writes
// must reach the simulator in the order the tool made them, across pipes 0
// and 2, and a write should finish only when the cable took it. Pipes 0 and
// 2 are created with an inbound buffer of 0 bytes, so the tool's WriteFile
// stays pending until the bridge has read the whole message. The bridge
// never reads blindly: it looks with a zero-byte read (which reports a
// waiting message without taking it), copies the message with
// PeekNamedPipe, sends the W frame, waits for its answer, and only then
// reads the message, which completes the tool's WriteFile. A short answer
// (the cable took fewer bytes) is turned into a failed WriteFile: the bridge
// disconnects the pipes instead of reading. Since the tool is blocked in the
// pending write, no later write can overtake it.
//
// The one exception is a write of 0 bytes: the pipe completes it at once.
// It is still queued in order, before anything the tool writes after it, so
// on each turn the bridge forwards the empty writes it finds before the one
// pending write. Two empty writes in a row on different pipes could not be
// ordered; the tool never makes them (an empty data phase on pipe 2 always
// follows a header on pipe 0).
//
// Reads. The bridge cannot see how many bytes the tool asks for, hence push
// mode: every D frame is written to pipe 1 as one message, at once (pipe 1
// has a 1 MiB outbound buffer). The tool opens the pipes in byte read mode,
// so a read of exactly the frame's size takes exactly that message.
//
// Ends. The tool closing its pipes ends the session and closes the TCP
// connection. The simulator closing the connection (the cable unplugged):
// the bridge waits for the tool to take what is still buffered on pipe 1,
// then disconnects the pipes, so the tool's next call fails as it would
// with the cable gone.
//
// Holds (--hold-file). When FILE exists as a session begins, its first line
// arms a hold for that session (transfer_hold.h): "block N" or "read N",
// with " ctrl-c" after it for a Ctrl-C delivered to the tool there. At that
// write the bridge prints "held before data block N" (or "read request N")
// and leaves the tool's write pending. With ctrl-c it delivers the event as
// a console does, by a thread of the tool's started at CtrlRoutine, waits
// for that thread to end (the tool's handler has returned), prints "Ctrl-C
// handled while data block N is held" and carries the write on; without,
// it carries it on once FILE is gone, or never if the bridge is stopped
// meanwhile (the cable pulled out in the middle of a transfer).
//
// A test tool, not part of wrenlo: it uses threads (one listener per name).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/cable_backend.h"
#include "transfer_hold.h"

namespace {

enum Endpoint { DEVICE, PIPE0, PIPE2, PIPE1, ENDPOINT_COUNT };
const int PIPE_NUMBER[ENDPOINT_COUNT] = {-1, 0, 2, 1};

constexpr DWORD PIPE1_BUFFER = 1 << 20;
constexpr std::size_t MAX_MESSAGE = 1 << 20;
constexpr int QUEUE_CAPACITY = 16;
constexpr int SPIN_TURNS = 200;

char endpoint_name[ENDPOINT_COUNT][300];
unsigned short sim_port = 0;
bool verbose = false;
const char* hold_file = nullptr;

// Connected pipe instances, handed from each name's listener thread to the
// session loop.
struct InstanceQueue {
  CRITICAL_SECTION lock;
  HANDLE available;  // semaphore: one count per queued instance
  HANDLE items[QUEUE_CAPACITY];
  int head;
  int count;
};
InstanceQueue queues[ENDPOINT_COUNT];
HANDLE first_instance_ready[ENDPOINT_COUNT];

std::uint8_t message[MAX_MESSAGE];
// Bytes from the simulator not yet handled: [input_start, input_end).
std::uint8_t input[2 * MAX_MESSAGE];
std::size_t input_start = 0;
std::size_t input_end = 0;

void trace(const char* format, ...) {
  if (!verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "pipe-bridge: ");
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  va_end(arguments);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// ---- Listening ----

DWORD WINAPI listen_endpoint(void* argument) {
  const int endpoint = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  const DWORD out_buffer = endpoint == PIPE1 ? PIPE1_BUFFER : 0;
  for (;;) {
    // Inbound buffer 0: a client's write stays pending until read.
    HANDLE pipe = CreateNamedPipeA(endpoint_name[endpoint], PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                   out_buffer, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "pipe-bridge: cannot create %s (error %lu)\n", endpoint_name[endpoint], GetLastError());
      std::fflush(stderr);
      ExitProcess(2);
    }
    SetEvent(first_instance_ready[endpoint]);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    InstanceQueue& queue = queues[endpoint];
    EnterCriticalSection(&queue.lock);
    bool queued = queue.count < QUEUE_CAPACITY;
    if (queued) {
      queue.items[(queue.head + queue.count) % QUEUE_CAPACITY] = pipe;
      ++queue.count;
    }
    LeaveCriticalSection(&queue.lock);
    if (queued) {
      ReleaseSemaphore(queue.available, 1, nullptr);
    } else {
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
  }
}

// The next connected instance of a name whose client is still there.
HANDLE take_instance(int endpoint) {
  InstanceQueue& queue = queues[endpoint];
  for (;;) {
    WaitForSingleObject(queue.available, INFINITE);
    EnterCriticalSection(&queue.lock);
    HANDLE pipe = queue.items[queue.head];
    queue.head = (queue.head + 1) % QUEUE_CAPACITY;
    --queue.count;
    LeaveCriticalSection(&queue.lock);
    DWORD waiting = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return pipe;
    trace("dropped a stale instance of %s", endpoint_name[endpoint]);  // a client that already left
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

// ---- The simulator's side ----

SOCKET connect_simulator() {
  SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (peer == INVALID_SOCKET) return peer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(sim_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "pipe-bridge: cannot connect to 127.0.0.1:%u (error %d)\n", sim_port, WSAGetLastError());
    closesocket(peer);
    return INVALID_SOCKET;
  }
  BOOL on = TRUE;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return peer;
}

bool send_all(SOCKET peer, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    int chunk = length > 0x10000000 ? 0x10000000 : static_cast<int>(length);
    int sent = send(peer, reinterpret_cast<const char*>(data), chunk, 0);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Waits up to `milliseconds` (-1: without limit) for bytes from the
// simulator and appends them to `input`. False: the connection is gone.
bool receive_some(SOCKET peer, int milliseconds) {
  if (input_start == input_end) input_start = input_end = 0;
  if (input_end == sizeof input) {
    std::memmove(input, input + input_start, input_end - input_start);
    input_end -= input_start;
    input_start = 0;
  }
  if (milliseconds >= 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(peer, &readable);
    timeval limit{0, milliseconds * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready < 0) return false;
    if (ready == 0) return true;
  }
  int got = recv(peer, reinterpret_cast<char*>(input + input_end), static_cast<int>(sizeof input - input_end), 0);
  if (got <= 0) return false;
  input_end += static_cast<std::size_t>(got);
  return true;
}

// ---- One session ----

struct Session {
  HANDLE pipe[ENDPOINT_COUNT];
  SOCKET peer;
  bool unplugged;       // the simulator closed the connection
  HANDLE drain_thread;  // see let_client_drain
  TransferHold hold;
  bool hold_with_ctrl_c;
};

// ---- Holds ----

void arm_hold(Session& session) {
  if (hold_file == nullptr) return;
  FILE* file = std::fopen(hold_file, "r");
  if (file == nullptr) return;
  char line[100] = {};
  if (std::fgets(line, sizeof line, file) != nullptr) {
    session.hold = parse_hold(line);
    session.hold_with_ctrl_c = std::strstr(line, " ctrl-c") != nullptr;
  }
  std::fclose(file);
  trace("hold armed: %s", line);
}

void say_line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
  std::fflush(stdout);
}

// The address of the client's CtrlRoutine: kernelbase's, at the base the
// client has it.
LPTHREAD_START_ROUTINE remote_ctrl_routine(HANDLE process) {
  HMODULE local = GetModuleHandleA("kernelbase.dll");
  FARPROC routine = local == nullptr ? nullptr : GetProcAddress(local, "CtrlRoutine");
  if (routine == nullptr) return nullptr;
  HMODULE modules[512];
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof modules, &needed)) return nullptr;
  for (DWORD i = 0; i < needed / sizeof modules[0] && i < 512; ++i) {
    char name[MAX_PATH];
    if (GetModuleBaseNameA(process, modules[i], name, sizeof name) == 0 || lstrcmpiA(name, "kernelbase.dll") != 0) continue;
    const auto offset = reinterpret_cast<std::uintptr_t>(routine) - reinterpret_cast<std::uintptr_t>(local);
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<std::uintptr_t>(modules[i]) + offset);
  }
  return nullptr;
}

// A Ctrl-C for the process at the other end of `pipe`, delivered as the
// console delivers one. Returns the thread that runs its handlers, or null.
HANDLE deliver_ctrl_c(HANDLE pipe) {
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client)) {
    std::fprintf(stderr, "pipe-bridge: no client process id (error %lu)\n", GetLastError());
    return nullptr;
  }
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_READ | PROCESS_VM_WRITE,
                               FALSE, client);
  if (process == nullptr) {
    std::fprintf(stderr, "pipe-bridge: cannot open process %lu (error %lu)\n", client, GetLastError());
    return nullptr;
  }
  HANDLE thread = nullptr;
  LPTHREAD_START_ROUTINE routine = remote_ctrl_routine(process);
  if (routine == nullptr) {
    std::fprintf(stderr, "pipe-bridge: no CtrlRoutine in process %lu\n", client);
  } else {
    thread = CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void*>(CTRL_C_EVENT), 0, nullptr);
    if (thread == nullptr) std::fprintf(stderr, "pipe-bridge: no thread in process %lu (error %lu)\n", client, GetLastError());
  }
  CloseHandle(process);
  return thread;
}

// Holds the write if it is the one the session's hold names. False: the
// hold could not do what it was asked, which ends the session.
bool hold_if_asked(Session& session, int pipe_number, const std::uint8_t* data, std::uint32_t length) {
  TransferHold& hold = session.hold;
  if (!reaches_hold(hold, pipe_number, data, length)) return true;
  const char* kind = held_kind_name(hold.kind);
  say_line("held before %s %lu", kind, hold.number);
  HANDLE volatile ctrl_c_thread = nullptr;
  if (session.hold_with_ctrl_c) {
    ctrl_c_thread = deliver_ctrl_c(session.pipe[PIPE0]);
    if (ctrl_c_thread == nullptr) return false;
  }
  if (wait_while_held(hold_file, ctrl_c_thread)) {
    CloseHandle(ctrl_c_thread);
    say_line("Ctrl-C handled while %s %lu is held", kind, hold.number);
  }
  return true;
}

// Writes every complete D frame at the front of `input` to pipe 1; a frame
// that has begun is completed first (the simulator sends each in one piece).
// False ends the session.
bool deliver_pushed(Session& session) {
  for (;;) {
    std::size_t have = input_end - input_start;
    if (have == 0) return true;
    const std::uint8_t* frame = input + input_start;
    if (frame[0] != 'D') {
      std::fprintf(stderr, "pipe-bridge: unexpected byte 0x%02X from the simulator\n", frame[0]);
      return false;
    }
    while (input_end - input_start < 6) {
      if (!receive_some(session.peer, -1)) return false;
    }
    frame = input + input_start;
    const std::uint32_t length = get_u32(frame + 2);
    if (frame[1] != 1 || length > MAX_MESSAGE) {
      std::fprintf(stderr, "pipe-bridge: bad D frame (pipe %u, %u bytes)\n", frame[1], length);
      return false;
    }
    while (input_end - input_start < 6 + static_cast<std::size_t>(length)) {
      if (!receive_some(session.peer, -1)) return false;
    }
    frame = input + input_start;
    DWORD written = 0;
    if (!WriteFile(session.pipe[PIPE1], frame + 6, length, &written, nullptr) || written != length) {
      trace("pipe 1 write failed (error %lu)", GetLastError());
      return false;
    }
    trace("D %u bytes -> pipe 1", length);
    input_start += 6 + length;
  }
}

// Looks for bytes from the simulator for up to `milliseconds` and delivers
// them. False ends the session; a closed connection sets `unplugged`.
bool pump_simulator(Session& session, int milliseconds) {
  if (!receive_some(session.peer, milliseconds)) {
    session.unplugged = true;
    return false;
  }
  return deliver_pushed(session);
}

enum Waiting { NOTHING, EMPTY_WRITE, PENDING_WRITE, CLIENT_GONE };

// What the client has written on a pipe, taking nothing but an empty write.
Waiting look_at(HANDLE pipe) {
  std::uint8_t none;
  DWORD got = 0;
  if (ReadFile(pipe, &none, 0, &got, nullptr)) return EMPTY_WRITE;  // a 0-byte message, now taken
  switch (GetLastError()) {
    case ERROR_MORE_DATA: return PENDING_WRITE;
    case ERROR_NO_DATA: return NOTHING;
    default: return CLIENT_GONE;
  }
}

// One W frame and its answer. Returns the bytes the cable took, or -1.
std::int64_t forward_write(Session& session, int pipe_number, const std::uint8_t* data, std::uint32_t length) {
  // Replies to earlier writes that already came are delivered first, so the
  // next bytes after this frame are its answer. (The tool has read every
  // reply it needed before making this write, and the simulator sends an
  // answer with its D frames in one piece; answers carry no tag, so a D
  // frame still on its way would be taken for the answer.)
  if (!pump_simulator(session, 0)) return -1;
  std::uint8_t head[6] = {'W', static_cast<std::uint8_t>(pipe_number)};
  put_u32(head + 2, length);
  if (!send_all(session.peer, head, sizeof head) || !send_all(session.peer, data, length)) return -1;
  while (input_end - input_start < 4) {
    if (!receive_some(session.peer, -1)) {
      session.unplugged = true;
      return -1;
    }
  }
  std::uint32_t taken = get_u32(input + input_start);
  input_start += 4;
  trace("W pipe %d: %u bytes, taken %u", pipe_number, length, taken);
  return taken;
}

// False ends the session.
bool relay_pending_write(Session& session, int endpoint) {
  HANDLE pipe = session.pipe[endpoint];
  DWORD length = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &length, nullptr)) return false;
  if (length > MAX_MESSAGE) {
    std::fprintf(stderr, "pipe-bridge: a write of %lu bytes is too large\n", length);
    return false;
  }
  DWORD copied = 0;
  if (!PeekNamedPipe(pipe, message, length, &copied, nullptr, nullptr) || copied != length) return false;
  if (!hold_if_asked(session, PIPE_NUMBER[endpoint], message, length)) return false;
  std::int64_t taken = forward_write(session, PIPE_NUMBER[endpoint], message, length);
  // Fewer bytes taken: the tool's WriteFile must fail, which it does when
  // the pipe is disconnected under it.
  if (taken != static_cast<std::int64_t>(length)) return false;
  DWORD read = 0;
  return ReadFile(pipe, message, length, &read, nullptr) && read == length;
}

void set_no_wait(HANDLE pipe) {
  DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
}

// Runs until the client has read everything pipe 1 holds, or the pipe is
// disconnected.
DWORD WINAPI flush_pipe(void* pipe) {
  FlushFileBuffers(static_cast<HANDLE>(pipe));
  return 0;
}

// The simulator is gone. Replies it sent before going are still the tool's
// to read; the pipes go as soon as the tool has read them, or makes its next
// write, or leaves.
void let_client_drain(Session& session) {
  HANDLE flusher = CreateThread(nullptr, 0, flush_pipe, session.pipe[PIPE1], 0, nullptr);
  if (flusher == nullptr) return;
  while (WaitForSingleObject(flusher, 1) == WAIT_TIMEOUT) {
    if (look_at(session.pipe[PIPE0]) != NOTHING || look_at(session.pipe[PIPE2]) != NOTHING) break;
  }
  session.drain_thread = flusher;
}

void end_session(Session& session) {
  if (session.peer != INVALID_SOCKET) {
    shutdown(session.peer, SD_BOTH);
    closesocket(session.peer);
  }
  if (session.unplugged) let_client_drain(session);
  for (HANDLE pipe : session.pipe) DisconnectNamedPipe(pipe);
  if (session.drain_thread != nullptr) {
    // The flush returns once pipe 1 is disconnected; the limit only guards
    // against a pipe implementation that would not let it go.
    if (WaitForSingleObject(session.drain_thread, 10000) != WAIT_OBJECT_0) TerminateThread(session.drain_thread, 1);
    CloseHandle(session.drain_thread);
  }
  for (HANDLE pipe : session.pipe) CloseHandle(pipe);
  input_start = input_end = 0;
}

void run_session() {
  Session session{};
  for (int endpoint = 0; endpoint < ENDPOINT_COUNT; ++endpoint) session.pipe[endpoint] = take_instance(endpoint);
  trace("session: the client holds all four names");
  arm_hold(session);
  set_no_wait(session.pipe[PIPE0]);
  set_no_wait(session.pipe[PIPE2]);
  session.peer = connect_simulator();
  if (session.peer == INVALID_SOCKET) {
    end_session(session);
    return;
  }
  // The tool opened 0, 2, 1 and sent the prepare request to each; the
  // request never reaches a named-pipe server, so the bridge reports it.
  bool linked = true;
  for (int endpoint : {PIPE0, PIPE2, PIPE1}) {
    std::uint8_t frames[8] = {'O', static_cast<std::uint8_t>(PIPE_NUMBER[endpoint]), 'P',
                              static_cast<std::uint8_t>(PIPE_NUMBER[endpoint])};
    put_u32(frames + 4, IOCTL_PREPARE_PIPE);
    linked = linked && send_all(session.peer, frames, sizeof frames);
  }
  int idle_turns = 0;
  while (linked) {
    Waiting on0 = look_at(session.pipe[PIPE0]);
    Waiting on2 = look_at(session.pipe[PIPE2]);
    if (on0 == CLIENT_GONE || on2 == CLIENT_GONE) {
      trace("session: the client closed its pipes");
      break;
    }
    // Empty writes first: the pending write, if any, came after them.
    std::uint8_t none = 0;
    if (on0 != NOTHING || on2 != NOTHING) idle_turns = 0;
    if (on0 == EMPTY_WRITE && forward_write(session, 0, &none, 0) != 0) break;
    if (on2 == EMPTY_WRITE && forward_write(session, 2, &none, 0) != 0) break;
    if (on0 == PENDING_WRITE) {
      if (!relay_pending_write(session, PIPE0)) break;
    } else if (on2 == PENDING_WRITE) {
      if (!relay_pending_write(session, PIPE2)) break;
    } else if (on0 == NOTHING && on2 == NOTHING) {
      // Right after a write the tool's next one usually follows within
      // microseconds: look again at once for a while, then wait in steps
      // of a millisecond.
      if (!pump_simulator(session, ++idle_turns < SPIN_TURNS ? 0 : 1)) break;
    }
  }
  if (session.unplugged) trace("session: the simulator closed the connection");
  end_session(session);
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: pipe-bridge --name NAME --port PORT [--hold-file FILE] [--verbose]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
      name = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      long port = std::strtol(argv[++i], nullptr, 10);
      if (port <= 0 || port > 65535) usage();
      sim_port = static_cast<unsigned short>(port);
    } else if (std::strcmp(argv[i], "--hold-file") == 0 && i + 1 < argc) {
      hold_file = argv[++i];
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      usage();
    }
  }
  if (name == nullptr || sim_port == 0 || std::strlen(name) > 200) usage();

  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
    std::fprintf(stderr, "pipe-bridge: no winsock\n");
    return 2;
  }
  std::snprintf(endpoint_name[DEVICE], sizeof endpoint_name[DEVICE], "\\\\.\\pipe\\%s", name);
  for (int endpoint : {PIPE0, PIPE2, PIPE1}) {
    std::snprintf(endpoint_name[endpoint], sizeof endpoint_name[endpoint], "%s\\if%03dpipe%03d",
                  endpoint_name[DEVICE], 0, PIPE_NUMBER[endpoint]);
  }
  for (int endpoint = 0; endpoint < ENDPOINT_COUNT; ++endpoint) {
    InitializeCriticalSection(&queues[endpoint].lock);
    queues[endpoint].available = CreateSemaphoreA(nullptr, 0, QUEUE_CAPACITY, nullptr);
    first_instance_ready[endpoint] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE listener = CreateThread(nullptr, 0, listen_endpoint, reinterpret_cast<void*>(static_cast<std::intptr_t>(endpoint)),
                                   0, nullptr);
    if (listener == nullptr) return 2;
    CloseHandle(listener);
  }
  WaitForMultipleObjects(ENDPOINT_COUNT, first_instance_ready, TRUE, INFINITE);
  std::printf("ready %s\n", endpoint_name[DEVICE]);
  std::fflush(stdout);
  for (;;) run_session();
}
