#include "sim/sim_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sim/sim_numbers.h"

namespace sim {

const char* const SIM_HELP_TEXT =
    "usage: wrenlo-sim [options]\n"
    "\n"
    "Plays the cable, the handheld and its cartridge for wrenlo over the virtual\n"
    "cable (vcable/1): one tool run per connection, any number of runs, the\n"
    "cable's registers and the cartridge kept between runs. Point wrenlo at it\n"
    "with WRENLO_CABLE=PATH. See docs/simulator.md.\n"
    "\n"
    "Listening:\n"
    "  --socket PATH          listen on a Unix-domain socket at PATH\n"
    "  --tcp PORT             listen on 127.0.0.1:PORT (0: any free port)\n"
    "  --once                 serve one connection, then exit: 0 if no violation\n"
    "                         was reported, 1 otherwise\n"
    "  --ready-fd N           write the ready line to file descriptor N, then close it\n"
    "  --push                 push mode: the host sends only O, P and W; replies\n"
    "                         come as D frames right after the W answer\n"
    "The ready line (\"ready unix=PATH tcp=PORT\") goes to standard output once the\n"
    "simulator listens; the socket file appears only then.\n"
    "\n"
    "The cable and the handheld:\n"
    "  --stale-words N        REG_BOOT misses the pattern N times, each miss followed\n"
    "                         by a stale word for the host's bare read (default 0)\n"
    "  --ready-after N        REG_STATUS shows not-ready for N polls after the boot\n"
    "  --loader-resident      start with the loader resident, registers 3 to 6 filled\n"
    "  --loader-root DIR      where agb/devkitadv/{wramloader,fwbulib_hs}/fwlib.bin lie\n"
    "                         (default $WRENLO_ROOT); an upload equal to the image\n"
    "                         built from them is the loader\n"
    "  --image-out FILE       write every uploaded image to FILE\n"
    "\n"
    "The cartridge:\n"
    "  --rom FILE             ROM image file (created, or extended with 0xFF)\n"
    "  --rom-size N           ROM size (default: the file's size; 4m without a file)\n"
    "  --rom-type N           1: mask ROM, 0: none, other: flash (default 2)\n"
    "  --erase-block N        flash erase-block size (default 0x20000)\n"
    "  --save FILE            backup memory file, sized by the backup type\n"
    "  --backup-type N        0 none, 1 SRAM256K, 2 SRAM2M/8M, 3 FLASH512K, 4 EEP4K,\n"
    "                         5 EEP64K, 6 FLASH1M, 7 FLASH8M (default 0)\n"
    "  --cart-variant N       the LC_CART_VARIANT answer (default 0)\n"
    "\n"
    "The target program:\n"
    "  --script FILE          the requests a user program makes of the host\n"
    "  --results FILE         where the host's replies are recorded\n"
    "\n"
    "Replay:\n"
    "  --replay FILE          play back a trace that wrenlo wrote with --trace and\n"
    "                         --trace-full: the host must send the same operations\n"
    "                         with the same bytes, and gets the recorded answers; the\n"
    "                         first difference is a violation. Takes no cable,\n"
    "                         cartridge, script or fault options. See docs/trace.md.\n"
    "\n"
    "Records and faults (frames counted from 1 in each connection):\n"
    "  --transcript FILE      log every frame in both directions\n"
    "  --close-after-frame N  close the connection on receiving host frame N\n"
    "  --short-write N        answer the Nth W frame with fewer bytes taken\n"
    "  --short-read N         deliver fewer bytes for the Nth read (R or D)\n"
    "  --fault-connection N   apply the faults to connection N only (default: all)\n"
    "\n"
    "  --help                 this text\n"
    "Numbers: decimal or 0x hex, with an optional k or m suffix.\n";

namespace {

bool number_option(const std::string& name, const std::string& text, std::int64_t low, std::int64_t high,
                   std::int64_t* value, std::string* error) {
  if (!parse_sim_number(text, value) || *value < low || *value > high) {
    *error = "bad number for " + name + ": \"" + text + "\"";
    return false;
  }
  return true;
}

// The options that set up the simulated cable, its target and cartridge,
// or its faults; a replay has none of those.
bool models_the_cable(const std::string& name) {
  static const char* const NAMES[] = {"--loader-resident", "--stale-words", "--ready-after", "--loader-root",
                                      "--image-out", "--rom", "--rom-size", "--rom-type", "--erase-block", "--save",
                                      "--backup-type", "--cart-variant", "--script", "--results",
                                      "--close-after-frame", "--short-write", "--short-read", "--fault-connection"};
  for (const char* model : NAMES) {
    if (name == model) return true;
  }
  return false;
}

}  // namespace

bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error) {
  const char* root = std::getenv("WRENLO_ROOT");
  if (root != nullptr) options->loader_root = root;
  std::string model_option;  // the first option that sets up the simulated cable
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool inline_value = false;
    std::size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      inline_value = true;
    }
    auto flag = [&](bool* target) {
      if (inline_value) {
        *error = name + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };
    if (name == "--help" || name == "-h") {
      if (!flag(&options->help)) return false;
      continue;
    }
    if (name == "--once") {
      if (!flag(&options->server.once)) return false;
      continue;
    }
    if (name == "--push") {
      if (!flag(&options->server.push)) return false;
      continue;
    }
    if (models_the_cable(name) && model_option.empty()) model_option = name;
    if (name == "--loader-resident") {
      if (!flag(&options->cable.loader_resident)) return false;
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected argument \"" + name + "\"";
        return false;
      }
      value = argv[++i];
    }
    std::int64_t number = 0;
    bool ok = true;
    if (name == "--socket") {
      options->server.socket_path = value;
    } else if (name == "--tcp") {
      ok = number_option(name, value, 0, 65535, &number, error);
      options->server.tcp = true;
      options->server.tcp_port = static_cast<std::uint16_t>(number);
    } else if (name == "--ready-fd") {
      ok = number_option(name, value, 0, 1 << 20, &number, error);
      options->server.ready_fd = static_cast<int>(number);
    } else if (name == "--stale-words") {
      ok = number_option(name, value, 0, 0xFFFFFFFFll, &number, error);
      options->cable.stale_words = static_cast<std::uint32_t>(number);
    } else if (name == "--ready-after") {
      ok = number_option(name, value, 0, 0xFFFFFFFFll, &number, error);
      options->cable.ready_after = static_cast<std::uint32_t>(number);
    } else if (name == "--loader-root") {
      options->loader_root = value;
    } else if (name == "--image-out") {
      options->image_out = value;
    } else if (name == "--rom") {
      options->cart.rom_path = value;
    } else if (name == "--rom-size") {
      ok = number_option(name, value, 0, 0xFFFFFFFFll, &number, error);
      options->cart.rom_size = number;
    } else if (name == "--rom-type") {
      ok = number_option(name, value, 0, 0xFFFFFFFFll, &number, error);
      options->cart.rom_type = static_cast<std::uint32_t>(number);
    } else if (name == "--erase-block") {
      ok = number_option(name, value, 1, 0xFFFFFFFFll, &number, error);
      options->cart.erase_block = static_cast<std::uint32_t>(number);
    } else if (name == "--save") {
      options->cart.save_path = value;
    } else if (name == "--backup-type") {
      ok = number_option(name, value, 0, 7, &number, error);
      options->cart.backup_type = static_cast<std::uint32_t>(number);
    } else if (name == "--cart-variant") {
      ok = number_option(name, value, 0, 0xFFFFFFFFll, &number, error);
      options->cart.cart_variant = static_cast<std::uint32_t>(number);
    } else if (name == "--script") {
      options->script = value;
    } else if (name == "--results") {
      options->results = value;
    } else if (name == "--transcript") {
      options->transcript = value;
    } else if (name == "--replay") {
      options->replay = value;
    } else if (name == "--close-after-frame") {
      ok = number_option(name, value, 1, 0x7FFFFFFFFFFFll, &number, error);
      options->faults.close_after_frame = static_cast<std::uint64_t>(number);
    } else if (name == "--short-write") {
      ok = number_option(name, value, 1, 0x7FFFFFFFFFFFll, &number, error);
      options->faults.short_write = static_cast<std::uint64_t>(number);
    } else if (name == "--short-read") {
      ok = number_option(name, value, 1, 0x7FFFFFFFFFFFll, &number, error);
      options->faults.short_read = static_cast<std::uint64_t>(number);
    } else if (name == "--fault-connection") {
      ok = number_option(name, value, 1, 0x7FFFFFFFFFFFll, &number, error);
      options->faults.connection = static_cast<std::uint64_t>(number);
    } else {
      *error = "unknown option \"" + name + "\"";
      return false;
    }
    if (!ok) return false;
  }
  if (!options->replay.empty() && !model_option.empty()) {
    *error = "--replay answers from the trace alone; it takes no " + model_option;
    return false;
  }
  if (!options->help && options->server.socket_path.empty() && !options->server.tcp) {
    *error = "give --socket PATH or --tcp PORT (or both)";
    return false;
  }
  return true;
}

}  // namespace sim
