#include "sim/server/sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/backends/posix/socket_parts.h"
#include "sim/device/sim_cable.h"
#include "sim/device/sim_cartridge.h"
#include "sim/replay/sim_replay.h"
#include "sim/script/sim_script_player.h"
#include "sim/server/sim_faults.h"
#include "sim/server/sim_transcript.h"
#include "sim/sim_frames.h"
#include "sim/sim_in_pipe.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

// Set in the signal handler and tested by the loops; volatile sig_atomic_t is the type that C and
// C++ allow a handler to write.
volatile sig_atomic_t stop_requested = 0;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Where the flag does not exist, ignoring SIGPIPE in install_signals does the same work.
constexpr int SEND_FLAGS = 0;
#endif

// Socket input: room for the largest frame and more, so most reads bring
// several small frames at once.
std::uint8_t input[MAX_HOST_FRAME + 65536];

ServerSettings settings;
std::uint64_t connection_number = 0;
// Tells connection_end that the simulator chose to close, so the end is not counted as the host's
// hang-up.
bool closed_by_us = false;

void on_stop_signal(int) { stop_requested = 1; }

void install_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked poll or recv returns EINTR
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Sending to a host that has gone then fails with EPIPE instead of ending the simulator.
  signal(SIGPIPE, SIG_IGN);
}

// The answer to a W, followed in push mode by a D frame per reply the
// message caused; all in one send.
bool answer_write(int fd, std::uint64_t frame, std::uint32_t taken) {
  // Row 0 holds the 4-byte answer, rows 1 to 8 the 6-byte heads of D frames: type, pipe and a
  // 4-byte length. parts only points at them, so each frame needs its own row. With a head and
  // data for each of 8 frames, parts needs 1 + 2 * 8 = 17 places.
  static std::uint8_t heads[1 + 8][6];
  iovec parts[1 + 2 * 8];
  int count = 0;
  store_le32(heads[0], taken);
  parts[count++] = {heads[0], 4};
  transcript_write_answer(connection_number, frame, taken);
  int pushed = 0;
  while (settings.push && in_pipe_segments() > 0 && pushed < 8) {
    InPipeSegment segment = in_pipe_front();
    // The head carries the delivered count, so a shortened D frame is still well formed: a
    // 100-byte reply chosen for the fault goes out as a head saying 50 and 50 bytes.
    std::uint32_t delivered = fault_read_answer(segment.length);
    std::uint8_t* head = heads[1 + pushed++];
    head[0] = FRAME_PUSH;
    head[1] = 1;
    store_le32(head + 2, delivered);
    parts[count++] = {head, 6};
    // The cast is needed because iovec has no const form; sending does not write to the data.
    if (delivered > 0) parts[count++] = {const_cast<std::uint8_t*>(segment.data), delivered};
    transcript_push(connection_number, frame, 1, segment.data, delivered);
    in_pipe_pop();  // the bytes stay in place until the next reply is staged
  }
  return send_parts(fd, parts, count, SEND_FLAGS, &stop_requested);
}

bool answer_read(int fd, std::uint64_t frame, const std::uint8_t* data, std::uint32_t delivered) {
  std::uint8_t head[4];
  store_le32(head, delivered);
  iovec parts[2] = {{head, 4}, {const_cast<std::uint8_t*>(data), delivered}};
  transcript_read_answer(connection_number, frame, data, delivered);
  // With nothing delivered, the length word goes out alone.
  return send_parts(fd, parts, delivered > 0 ? 2 : 1, SEND_FLAGS, &stop_requested);
}

void close_by_us(const char* why) {
  closed_by_us = true;
  transcript_note(connection_number, why);
}

// One host frame, answered from the trace (--replay). False ends the connection.
bool replay_frame(int fd, std::uint64_t number, const HostFrame& frame) {
  const ReplayStep step = replay_host_frame(frame, settings.push);
  switch (step.action) {
    case REPLAY_GO_ON:
      return true;
    case REPLAY_CLOSE:
      close_by_us(step.why);
      return false;
    case REPLAY_VIOLATION:
      return false;
    case REPLAY_ANSWER:
      break;
  }
  // step.moved is the count taken for a W and the count delivered for an R.
  const bool sent = frame.type == FRAME_WRITE ? answer_write(fd, number, step.moved)
                                              : answer_read(fd, number, step.data, step.moved);
  if (!sent) return false;
  // The answer goes out first, so the host gets it before the connection closes.
  if (step.close_after_answer) {
    close_by_us(step.why);
    return false;
  }
  return true;
}

// SIGINT (or the signal --interrupt-signal names) to the process at the
// other end of a Unix-domain connection, as a user's Ctrl-C would reach it:
// before the frame is answered, so the signal is there when the host sees
// the answer.
void interrupt_peer(int fd) {
#if defined(SO_PEERCRED)
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.pid > 0) {
    const int signal_number = fault_interrupt_signal();
    kill(credentials.pid, signal_number);
    report_notice("signal %d sent to the host, process %d (--interrupt-on-frame)", signal_number,
                  static_cast<int>(credentials.pid));
    return;
  }
#endif
  (void)fd;
  report_notice("--interrupt-on-frame: the host's process is not known on this connection; nothing was sent");
}

// One host frame. False ends the connection.
bool handle_frame(int fd, std::uint64_t number, const HostFrame& frame) {
  report_set_frame(number);
  transcript_host_frame(connection_number, number, frame);
  if (fault_answered_short()) {
    report_violation("the host sent another frame after a short answer; it must end the run at once");
    return false;
  }
  if (script_close_pending() && in_pipe_segments() == 0) {  // the last reply has been read
    close_by_us("closed: the target script ended with \"end close\"");
    return false;
  }
  if (fault_close_on_frame(number)) {
    close_by_us("closed: fault injection (--close-after-frame)");
    return false;
  }
  if (fault_interrupt_on_frame(number)) interrupt_peer(fd);
  if (const std::int64_t hold = fault_hold_ms(number); hold != -2) {
    // The host waits for this answer: anything it sends meanwhile, or its
    // hanging up, ends the hold and the connection.
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, hold < 0 ? -1 : static_cast<int>(hold)) != 0) {
      close_by_us("closed: the host hung up or sent more while a frame was held (--hold-frame)");
      return false;
    }
  }
  if (replay_enabled()) return replay_frame(fd, number, frame);
  switch (frame.type) {
    case FRAME_OPEN:
      return cable_open_pipe(frame.pipe);
    case FRAME_PREPARE:
      return cable_prepare_pipe(frame.pipe, frame.value);
    case FRAME_WRITE: {
      if (fault_stop_on_this_write()) {
        report_notice("stopped on W frame %llu (--stop-on-write); SIGCONT lets the simulator go on",
                      static_cast<unsigned long long>(number));
        raise(SIGSTOP);
      }
      std::uint32_t taken = fault_write_answer(frame.value);
      if (taken < frame.value) return answer_write(fd, number, taken);  // not taken: nothing happens
      if (!cable_host_write(frame.pipe, frame.data, frame.value)) return false;
      return answer_write(fd, number, taken);
    }
    default: {  // FRAME_READ
      if (settings.push) {
        report_violation("an R frame in push mode; the host sends only O, P and W frames and gets D frames unasked");
        return false;
      }
      const std::uint8_t* data = nullptr;
      if (!cable_host_read(frame.pipe, frame.value, &data)) return false;
      return answer_read(fd, number, data, fault_read_answer(frame.value));
    }
  }
}

// The simulated cable (or the trace) and the records, at the start and at
// the end of a connection.
void connection_begin() {
  // Connections count from 1, which leaves 0 free for the time between them.
  ++connection_number;
  closed_by_us = false;
  report_connection_begin(connection_number);
  if (replay_enabled()) {
    replay_connection_begin();
  } else {
    cable_connection_begin();
    script_connection_begin(connection_number);
  }
  faults_connection_begin(connection_number);
  transcript_note(connection_number, "connected");
}

void connection_end(bool host_hung_up) {
  transcript_note(connection_number, host_hung_up ? "closed by the host" : "closed");
  if (replay_enabled()) {
    replay_connection_end(host_hung_up && !closed_by_us);
  } else {
    // After a short answer the host is required to hang up, so that is not passed on as an
    // ordinary hang-up.
    cable_connection_end(host_hung_up && !closed_by_us && !fault_answered_short());
    script_connection_end();
    cart_sync();
  }
  transcript_flush();
}

// Receives and handles the host's frames until the connection ends. True
// when the host hung up between frames.
bool serve_frames(int fd) {
  // The bytes from start up to end have been received but not yet handled.
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t frames = 0;
  for (;;) {
    HostFrame frame;
    // Parsing comes before receiving, so the frames that one recv brought are all handled before
    // the loop blocks again.
    ParseResult parsed = parse_host_frame(input + start, end - start, MAX_FRAME_PAYLOAD, &frame);
    if (parsed.status == PARSE_FRAME) {
      start += parsed.size;
      if (!handle_frame(fd, ++frames, frame)) return false;
      continue;
    }
    if (parsed.status == PARSE_ERROR) {
      report_set_frame(frames + 1);
      report_violation("%s; got the byte 0x%02X", parsed.error, input[start]);
      return false;
    }
    if (start == end) {
      // With nothing left over, the buffer starts again from the front at no cost.
      start = end = 0;
    } else if (start + parsed.size > sizeof input) {
      // A partial frame is moved only when the rest of it would not fit behind it. memmove is
      // needed because the old and new places may overlap.
      std::memmove(input, input + start, end - start);
      end -= start;
      start = 0;
    }
    // The steps above leave room for the rest of the frame, so the size asked for is never 0 and a
    // result of 0 can only mean a hang-up.
    ssize_t got = recv(fd, input + end, sizeof input - end, 0);
    if (got < 0) {
      // Other signals are ignored, but a stop request ends the connection even in the middle of a
      // frame.
      if (errno == EINTR && !stop_requested) continue;
      return false;
    }
    if (got == 0) {
      if (end == start) return true;
      report_set_frame(frames + 1);
      report_violation("the host closed the connection inside a frame (%zu of %zu bytes)", end - start, parsed.size);
      return false;
    }
    end += static_cast<std::size_t>(got);
  }
}

void serve_connection(int fd) {
  connection_begin();
  // The records are finished before the socket is closed, so they are complete when the host sees
  // the connection end.
  connection_end(serve_frames(fd));
  close(fd);
  report_connection_begin(0);
}

int listen_unix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound under a temporary name, then renamed: the socket appears at its
  // path only when it is already listening.
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  // The terminator needs a place as well, so a name of exactly the array's size is too long. The
  // test covers the temporary name, which is longer than the path itself.
  if (temporary.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "wrenlo-sim: the socket path %s is too long\n", path.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind fails on a name that exists, so a leftover from an earlier process with the same pid is
  // removed first.
  unlink(temporary.c_str());
  // The order matters: rename comes after listen and replaces whatever socket was at the path in
  // one step.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "wrenlo-sim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(temporary.c_str());
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int listen_tcp(std::uint16_t port, std::uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Lets a restarted simulator bind the same port while old connections are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // With port 0 the system picks a free port, and getsockname finds out which one, for
  // announce_ready to report.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "wrenlo-sim: cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  *bound = ntohs(address.sin_port);
  return fd;
}

// Called once the sockets are listening, so whoever reads the line can connect at once. The socket
// path fits in the line because listen_unix has already limited its length.
void announce_ready(std::uint16_t tcp_port) {
  char line[600];
  int used = std::snprintf(line, sizeof line, "ready");
  if (!settings.socket_path.empty()) {
    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " unix=%s",
                          settings.socket_path.c_str());
  }
  if (settings.tcp) used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " tcp=%u", tcp_port);
  std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "\n");
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (settings.ready_fd >= 0) {
    std::size_t length = std::strlen(line);
    ssize_t written;
    do {
      written = write(settings.ready_fd, line, length);
    } while (written < 0 && errno == EINTR);
    // Closing gives the reader an end of file after the line.
    close(settings.ready_fd);
  }
}

}  // namespace

int server_run(const ServerSettings& wanted) {
  settings = wanted;
  install_signals();
  int listeners[2];
  int listener_count = 0;
  std::uint16_t tcp_port = 0;
  if (!settings.socket_path.empty()) {
    int fd = listen_unix(settings.socket_path);
    if (fd < 0) return 2;
    listeners[listener_count++] = fd;
  }
  if (settings.tcp) {
    int fd = listen_tcp(settings.tcp_port, &tcp_port);
    if (fd < 0) {
      for (int i = 0; i < listener_count; ++i) close(listeners[i]);
      if (!settings.socket_path.empty()) unlink(settings.socket_path.c_str());
      return 2;
    }
    listeners[listener_count++] = fd;
  }
  announce_ready(tcp_port);

  // The stop signals are held back between the test of stop_requested and
  // the wait, and let through only inside it (ppoll), so one that comes just
  // before the wait ends it instead of being noticed at the next connection.
  sigset_t stop_signals;
  sigset_t unblocked;
  sigemptyset(&stop_signals);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, signal_number);
  sigprocmask(SIG_BLOCK, &stop_signals, &unblocked);
  while (!stop_requested) {
    pollfd waiting[2];
    for (int i = 0; i < listener_count; ++i) waiting[i] = {listeners[i], POLLIN, 0};
    int ready = ppoll(waiting, static_cast<nfds_t>(listener_count), nullptr, &unblocked);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool served = false;
    for (int i = 0; i < listener_count && !stop_requested; ++i) {
      if ((waiting[i].revents & POLLIN) == 0) continue;
      int fd = accept(listeners[i], nullptr, nullptr);
      if (fd < 0) continue;
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      if (settings.tcp && listeners[i] == listeners[listener_count - 1]) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      // A connection is served with the signals let through: a stop ends
      // its blocked recv or send.
      sigprocmask(SIG_SETMASK, &unblocked, nullptr);
      serve_connection(fd);
      sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
      served = true;
      if (settings.once) break;
    }
    if (settings.once && served) break;
  }
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  for (int i = 0; i < listener_count; ++i) close(listeners[i]);
  if (!settings.socket_path.empty()) unlink(settings.socket_path.c_str());
  return report_any_violation() ? 1 : 0;
}

}  // namespace sim
