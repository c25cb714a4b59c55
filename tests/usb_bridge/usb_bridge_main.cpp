// usb-bridge: runs a program (the real wrenlo) against a USB cable that
// exists only in a umockdev test bed, with every URB carried to wrenlo-sim
// as vcable/1 frames. Test-only; see docs/usb.md.
//
//   usb-bridge --sim SOCKET [options] -- PROGRAM [ARGUMENTS...]
//
// PROGRAM runs under umockdev's preload with WRENLO_USB naming the device
// (unless the environment already sets it, or --no-setting leaves it out)
// and WRENLO_CABLE removed. Its
// standard streams are the bridge's. The bridge ends as PROGRAM ended: the
// same exit status, or the same signal. SIGINT, SIGTERM and SIGHUP sent to
// the bridge are passed on to PROGRAM.
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cable_device.h"
#include "sim_link.h"
#include "usbfs_bridge.h"

extern char** environ;

namespace {

const char* const USAGE =
    "usage: usb-bridge --sim SOCKET [options] -- PROGRAM [ARGUMENTS...]\n"
    "  --sim SOCKET         wrenlo-sim's Unix-domain socket\n"
    "  --ids VVVV:PPPP      the device's vendor and product IDs (default ffff:c0de)\n"
    "  --place BUS.ADDRESS  its bus and address (default 1.5)\n"
    "  --shape NAME         cable (OUT, IN, OUT bulk endpoints; default) or two-endpoints\n"
    "  --busy               another program has claimed interface 0\n"
    "  --no-permission      PROGRAM's user may not open the device node\n"
    "  --no-setting         PROGRAM runs without WRENLO_USB (a user who has not set it yet)\n"
    "  --fault KIND:PIPE:N  the Nth URB on PIPE: stall, nodev, zlp, split or hang (repeatable)\n"
    "  --log FILE           notes on what the bridge did, and the URB round trip at the end\n";

constexpr int PASSED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t child_pid = 0;

sigset_t passed_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : PASSED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

extern "C" void pass_signal_on(int signal_number) {
  if (child_pid > 0) kill(child_pid, signal_number);
}

[[noreturn]] void usage_error(const char* problem) {
  std::fprintf(stderr, "usb-bridge: %s\n%s", problem, USAGE);
  std::exit(2);
}

struct Options {
  BridgeSettings bridge;
  bool no_permission = false;
  bool no_setting = false;
  const char* log_path = nullptr;
  std::vector<char*> program;  // PROGRAM and its arguments, then nullptr
};

Options parse_options(int argc, char** argv) {
  Options options;
  options.bridge.device.endpoints = cable_endpoints();
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    bool has_value = i + 1 < argc;
    if (option == "--busy") {
      options.bridge.interface_busy = true;
    } else if (option == "--no-permission") {
      options.no_permission = true;
    } else if (option == "--no-setting") {
      options.no_setting = true;
    } else if (!has_value) {
      usage_error(("unknown option or missing value: " + option).c_str());
    } else if (option == "--sim") {
      options.bridge.sim_socket = argv[++i];
    } else if (option == "--log") {
      options.log_path = argv[++i];
    } else if (option == "--ids") {
      unsigned vendor = 0, product = 0;
      char end = 0;
      if (std::sscanf(argv[++i], "%4x:%4x%c", &vendor, &product, &end) != 2) usage_error("bad --ids");
      options.bridge.device.vendor_id = static_cast<std::uint16_t>(vendor);
      options.bridge.device.product_id = static_cast<std::uint16_t>(product);
    } else if (option == "--place") {
      unsigned bus = 0, address = 0;
      char end = 0;
      if (std::sscanf(argv[++i], "%u.%u%c", &bus, &address, &end) != 2 || bus < 1 || bus > 255 || address < 1 ||
          address > 127) {
        usage_error("bad --place");
      }
      options.bridge.device.bus = bus;
      options.bridge.device.address = address;
    } else if (option == "--shape") {
      std::string shape = argv[++i];
      if (shape == "cable") {
        options.bridge.device.endpoints = cable_endpoints();
      } else if (shape == "two-endpoints") {
        options.bridge.device.endpoints = two_endpoints();
      } else {
        usage_error("bad --shape");
      }
    } else if (option == "--fault") {
      UrbFault fault;
      if (!parse_urb_fault(argv[++i], &fault)) usage_error("bad --fault");
      options.bridge.faults.push_back(fault);
    } else {
      usage_error(("unknown option: " + option).c_str());
    }
  }
  if (options.bridge.sim_socket == nullptr) usage_error("--sim is required");
  if (i >= argc) usage_error("no program to run");
  for (; i < argc; ++i) options.program.push_back(argv[i]);
  options.program.push_back(nullptr);
  return options;
}

// The program's environment: ours (which now holds the test bed's
// UMOCKDEV_DIR) with umockdev's preload in front, the cable's IDs, and no
// virtual cable. Built before the fork: the child of a threaded process
// must not allocate. Our own preload keeps a signal from turning an
// emulated ioctl's answer into EINTR (signal_safe_sleep.cpp); a program run
// as another user, who cannot open the device at all, goes without it (that
// user may not be able to read the build tree).
std::vector<std::string> program_environment(const CableDevice& device, bool no_setting, bool other_user) {
  std::vector<std::string> result;
  std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
  if (!other_user) preload += ":" USB_BRIDGE_PRELOAD;
  // The preload comes first, so a sanitizer runtime cannot; it does not need to.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  char ids[32];
  std::snprintf(ids, sizeof ids, "WRENLO_USB=%04x:%04x", device.vendor_id, device.product_id);
  std::string usb = ids;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    std::string value = item.size() > name.size() ? item.substr(name.size() + 1) : "";
    if (name == "LD_PRELOAD") {
      if (!value.empty()) preload += ":" + value;
    } else if (name == "ASAN_OPTIONS") {
      if (!value.empty()) asan = item + ":verify_asan_link_order=0";
    } else if (name == "WRENLO_USB") {
      usb = item;  // the test names the cable itself
    } else if (name != "WRENLO_CABLE") {
      result.push_back(item);
    }
  }
  result.insert(result.end(), {preload, asan});
  if (!no_setting) result.push_back(usb);
  return result;
}

// PROGRAM as execve wants it: a path (searched in PATH when it has no slash).
std::string program_path(const char* program) {
  if (std::strchr(program, '/') != nullptr) return program;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// The node keeps its owner; the program must not be able to open it. As
// root that takes another user (root may open anything), as anyone else a
// node with no permissions at all.
bool deny_access(UMockdevTestbed* testbed, const CableDevice& device, uid_t* run_as, gid_t* run_as_group) {
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::string node = std::string(root) + device_node(device);
  bool denied;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    // The other user still needs the test bed: its directory (where the
    // preload makes its fake netlink socket) and the ioctl socket.
    std::string ioctl_socket = std::string(root) + "/ioctl" + device_node(device);
    denied = nobody != nullptr && chmod(node.c_str(), 0600) == 0 && chmod(root, 01777) == 0 &&
             chmod(ioctl_socket.c_str(), 0666) == 0;
    if (denied) {
      *run_as = nobody->pw_uid;
      *run_as_group = nobody->pw_gid;
    }
  } else {
    denied = chmod(node.c_str(), 0) == 0;
  }
  g_free(root);
  return denied;
}

pid_t start_program(const Options& options, bool drop_to_user, uid_t user, gid_t group) {
  std::vector<std::string> environment =
      program_environment(options.bridge.device, options.no_setting, drop_to_user);
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  const std::string path = program_path(options.program[0]);

  // The passed signals are blocked in every thread (see main); here they
  // are let in on the main thread only, once it knows whom to pass them to.
  const sigset_t passed = passed_signals();
  pid_t pid = fork();
  if (pid != 0) {
    child_pid = pid;
    pthread_sigmask(SIG_UNBLOCK, &passed, nullptr);
    return pid;
  }
  for (int signal_number : PASSED_SIGNALS) signal(signal_number, SIG_DFL);
  sigprocmask(SIG_UNBLOCK, &passed, nullptr);
  if (drop_to_user && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) _exit(126);
  execve(path.c_str(), options.program.data(), envp.data());
  const char message[] = "usb-bridge: cannot run the program\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(127);
}

// Waits for PROGRAM to end without reaping it first, so that no signal is
// passed on to its process ID once that ID is free for another process.
int wait_for_program(pid_t pid) {
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return -1;
  }
  child_pid = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  if (options.log_path != nullptr) {
    options.bridge.log = std::fopen(options.log_path, "a");
    if (options.bridge.log == nullptr) usage_error("cannot open the --log file");
  }

  // Blocked before umockdev starts its threads, which inherit the mask: the
  // passed signals are then handled on the main thread alone, so none is
  // passed on after wait_for_program has cleared child_pid.
  const sigset_t passed = passed_signals();
  pthread_sigmask(SIG_BLOCK, &passed, nullptr);
  UMockdevTestbed* testbed = umockdev_testbed_new();
  UMockdevIoctlBase* handler = make_usbfs_bridge(&options.bridge);
  // The handler first, so the device answers from the moment it appears.
  const std::string node = device_node(options.bridge.device);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error) ||
      !umockdev_testbed_add_from_string(testbed, device_record(options.bridge.device).c_str(), &error)) {
    std::fprintf(stderr, "usb-bridge: cannot set up the test bed: %s\n", error != nullptr ? error->message : "?");
    return 2;
  }
  uid_t user = 0;
  gid_t group = 0;
  bool drop_to_user = false;
  if (options.no_permission) {
    if (!deny_access(testbed, options.bridge.device, &user, &group)) {
      std::fprintf(stderr, "usb-bridge: cannot take the permission to the device node away\n");
      return 2;
    }
    drop_to_user = geteuid() == 0;
  }

  struct sigaction action {};
  action.sa_handler = pass_signal_on;
  sigemptyset(&action.sa_mask);
  for (int signal_number : PASSED_SIGNALS) sigaction(signal_number, &action, nullptr);
  pid_t pid = start_program(options, drop_to_user, user, group);
  int status = wait_for_program(pid);

  // The program is gone, and with it the cable's user: the simulator sees
  // the host hang up, as when the tool's own socket closes.
  sim_hang_up();
  umockdev_testbed_detach_ioctl(testbed, node.c_str(), nullptr);
  release_held_urbs();
  g_object_unref(testbed);
  g_object_unref(handler);

  if (options.bridge.log != nullptr) {
    UrbTimes times = urb_times();
    std::fprintf(options.bridge.log, "urbs %lu round trip mean %.1f us max %.1f us; empty reaps %lu\n", times.urbs,
                 times.urbs > 0 ? times.total_microseconds / static_cast<double>(times.urbs) : 0.0,
                 times.max_microseconds, times.empty_reaps);
    std::fclose(options.bridge.log);
  }
  if (status < 0) return 2;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
