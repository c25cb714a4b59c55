/*
 * Turns the command line into a SimOptions, driven by one table in which each row holds an
 * option's name, its kind of value, its range, its role and a small function that stores it.
 * parse_sim_options splits each argument into name and value, looks the name up, and passes the
 * row to store_option, which converts and checks numbers before the row's function writes into the
 * settings. Checks that span several options wait until the whole line is read. The first error
 * ends the parse with a message, and options stored before it stay stored.
 */
#include "sim/sim_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sim/sim_numbers.h"

namespace sim {

// Written by hand, apart from the table below: a changed range, default or option name must be
// changed in both. The extern declaration in the header gives this const external linkage; without
// it the name would be local to this file.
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
    "  --rom FILE             ROM image file (created blank when missing, or extended\n"
    "                         with 0xFF)\n"
    "  --rom-size N           ROM size (default: the file's size; 4m without a file,\n"
    "                         or when it is missing or empty)\n"
    "  --rom-type N           1: mask ROM, 0: none, other: flash (default 2)\n"
    "  --erase-block N        flash erase-block size (default 0x20000)\n"
    "  --save FILE            backup memory file, sized by the backup type (created\n"
    "                         blank, 0xFF, when missing)\n"
    "  --backup-type N        0 none, 1 SRAM256K, 2 SRAM2M/8M, 3 FLASH512K, 4 EEP4K,\n"
    "                         5 EEP64K, 6 FLASH1M, 7 FLASH8M (default 0)\n"
    "  --cart-variant N       the LC_CART_VARIANT answer (default 0)\n"
    "  --write-protect A:N    N bytes of the flash ROM from offset A are write-\n"
    "                         protected: programming and erasing leave them as they are\n"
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
    "  --interrupt-on-frame N send SIGINT to the host's process (Unix socket) on\n"
    "                         receiving host frame N, before answering it\n"
    "                         (up to 4 times: a later one is a second Ctrl-C)\n"
    "  --interrupt-signal N   send signal number N instead of SIGINT\n"
    "  --hold-frame N[:MS]    answer host frame N only after MS milliseconds, or\n"
    "                         (no MS) never: the host's hanging up ends the hold\n"
    "  --stop-on-write N      stop the simulator itself (SIGSTOP) on receiving the\n"
    "                         Nth W frame, before answering it; SIGCONT goes on\n"
    "                         (a host on TCP held in the middle of a command)\n"
    "  --fault-connection N   apply the faults to connection N only (default: all)\n"
    "  --flip-bit A[:B]       one read of the ROM byte at offset A gets bit B flipped\n"
    "                         (default bit 0); the other reads are right\n"
    "  --repeat-byte A        one read of the ROM byte at offset A delivers it twice:\n"
    "                         the rest of that chunk comes one byte late\n"
    "  --fault-read N         the read of that byte that goes wrong (default 1: the\n"
    "                         first), counted over every connection\n"
    "  --fault-in-save        --flip-bit and --repeat-byte strike the save memory\n"
    "                         (offsets in it) rather than the ROM\n"
    "\n"
    "  --help                 this text\n"
    "Numbers: decimal or 0x hex, with an optional k or m suffix.\n";

namespace {

// PAIR: a number, or two joined by ':' (the second -1 when not given).
enum OptionKind { FLAG, TEXT, NUMBER, PAIR };

// What an option sets up: the listening, or the simulated cable with its
// target, cartridge and faults. A replay answers from the trace and takes
// none of the latter.
enum OptionRole { LISTENING, MODEL };

struct OptionValue {
  // Refers to the parser's own string, so it holds only during the store call; a row that keeps it
  // must copy it. For a PAIR it is the whole text, colon included.
  const std::string& text;
  std::int64_t number;  // NUMBER, PAIR: the value, within the option's range
  std::int64_t second;  // PAIR: the number after ':', -1 when none
};

using StoreOption = void (*)(SimOptions& options, OptionValue value);

// The table rows fill these fields by position, so a new field or a changed order touches every
// row.
struct SimOption {
  const char* name;
  OptionKind kind;
  std::int64_t low;  // NUMBER: the range
  // Inclusive, like low. For a PAIR the two bound the first number only, and second_fits bounds
  // the other. FLAG and TEXT rows carry 0, 0, which is not looked at.
  std::int64_t high;
  OptionRole role;
  // A plain function pointer, so the lambdas in the table cannot capture anything: all they need
  // has to come in through the two parameters.
  StoreOption store;
};

// The largest number u32() can keep whole; a row that stores through u32() must not have a higher
// limit.
constexpr std::int64_t U32_MAX = 0xFFFFFFFFll;
// Also bounds --fault-read, which counts reads.
constexpr std::int64_t COUNT_MAX = 0x7FFFFFFFFFFFll;  // frames and connections

// The cast would drop the high bits of a larger number, so it relies on the range check in
// store_option having run first.
std::uint32_t u32(OptionValue value) { return static_cast<std::uint32_t>(value.number); }
// A negative number would turn into a huge one here; the rows that use this have a low limit of 0
// or 1, which keeps that out.
std::uint64_t u64(OptionValue value) { return static_cast<std::uint64_t>(value.number); }

// Lookup takes the first row whose name matches, so names must be unique. An option given twice
// simply stores twice and the later value stands, except for --interrupt-on-frame, which collects
// its values.
const SimOption SIM_OPTIONS[] = {
    {"--help", FLAG, 0, 0, LISTENING, [](SimOptions& o, OptionValue) { o.help = true; }},
    {"-h", FLAG, 0, 0, LISTENING, [](SimOptions& o, OptionValue) { o.help = true; }},
    {"--once", FLAG, 0, 0, LISTENING, [](SimOptions& o, OptionValue) { o.server.once = true; }},
    {"--push", FLAG, 0, 0, LISTENING, [](SimOptions& o, OptionValue) { o.server.push = true; }},
    {"--socket", TEXT, 0, 0, LISTENING, [](SimOptions& o, OptionValue v) { o.server.socket_path = v.text; }},
    {"--tcp", NUMBER, 0, 65535, LISTENING, [](SimOptions& o, OptionValue v) {
       // A flag apart from the port, because port 0 is a valid request (any free port) and so
       // cannot mean "no TCP".
       o.server.tcp = true;
       o.server.tcp_port = static_cast<std::uint16_t>(v.number);
     }},
    {"--ready-fd", NUMBER, 0, 1 << 20, LISTENING,
     [](SimOptions& o, OptionValue v) { o.server.ready_fd = static_cast<int>(v.number); }},
    {"--transcript", TEXT, 0, 0, LISTENING, [](SimOptions& o, OptionValue v) { o.transcript = v.text; }},
    {"--replay", TEXT, 0, 0, LISTENING, [](SimOptions& o, OptionValue v) { o.replay = v.text; }},

    {"--loader-resident", FLAG, 0, 0, MODEL, [](SimOptions& o, OptionValue) { o.cable.loader_resident = true; }},
    {"--stale-words", NUMBER, 0, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cable.stale_words = u32(v); }},
    {"--ready-after", NUMBER, 0, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cable.ready_after = u32(v); }},
    {"--loader-root", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.loader_root = v.text; }},
    {"--image-out", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.image_out = v.text; }},

    {"--rom", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.cart.rom_path = v.text; }},
    {"--rom-size", NUMBER, 0, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cart.rom_size = v.number; }},
    {"--rom-type", NUMBER, 0, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cart.rom_type = u32(v); }},
    {"--erase-block", NUMBER, 1, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cart.erase_block = u32(v); }},
    {"--save", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.cart.save_path = v.text; }},
    {"--backup-type", NUMBER, 0, 7, MODEL, [](SimOptions& o, OptionValue v) { o.cart.backup_type = u32(v); }},
    {"--cart-variant", NUMBER, 0, U32_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.cart.cart_variant = u32(v); }},

    {"--script", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.script = v.text; }},
    {"--results", TEXT, 0, 0, MODEL, [](SimOptions& o, OptionValue v) { o.results = v.text; }},

    {"--close-after-frame", NUMBER, 1, COUNT_MAX, MODEL,
     [](SimOptions& o, OptionValue v) { o.faults.close_after_frame = u64(v); }},
    {"--short-write", NUMBER, 1, COUNT_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.faults.short_write = u64(v); }},
    {"--short-read", NUMBER, 1, COUNT_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.faults.short_read = u64(v); }},
    {"--interrupt-on-frame", NUMBER, 1, COUNT_MAX, MODEL,
     [](SimOptions& o, OptionValue v) {
       // Each time given, one more frame; a fifth replaces the last.
       std::uint64_t* frames = o.faults.interrupt_on_frame;
       // Looks for the first free slot, 0 meaning free, which is why the row's low limit is 1.
       // With 9 and then 3 given, 9 goes to slot 0 and 3 to slot 1: the order is that of the
       // command line, not sorted.
       int at = 0;
       while (at < FaultSettings::MAX_INTERRUPTS - 1 && frames[at] != 0) ++at;
       frames[at] = u64(v);
     }},
    {"--hold-frame", PAIR, 1, COUNT_MAX, MODEL,
     [](SimOptions& o, OptionValue v) {
       o.faults.hold_frame = u64(v);
       // "12:500" stores frame 12 and 500 ms; "12" alone stores -1, the hold without an end.
       // "12:0" stays distinct from that, as 0 ms.
       o.faults.hold_ms = v.second;
     }},
    {"--interrupt-signal", NUMBER, 1, 64, MODEL,
     [](SimOptions& o, OptionValue v) { o.faults.interrupt_signal = static_cast<int>(u64(v)); }},
    {"--stop-on-write", NUMBER, 1, COUNT_MAX, MODEL,
     [](SimOptions& o, OptionValue v) { o.faults.stop_on_write = u64(v); }},
    {"--fault-connection", NUMBER, 1, COUNT_MAX, MODEL,
     [](SimOptions& o, OptionValue v) { o.faults.connection = u64(v); }},
    {"--write-protect", PAIR, 0, U32_MAX, MODEL,
     [](SimOptions& o, OptionValue v) {
       o.cart.protect_start = u64(v);
       // second_fits has already refused a missing or zero length, so the cast cannot meet the -1.
       // "0x1000:4k" gives start 4096 and length 4096.
       o.cart.protect_length = static_cast<std::uint64_t>(v.second);
     }},
    {"--flip-bit", PAIR, 0, U32_MAX, MODEL,
     [](SimOptions& o, OptionValue v) {
       // --flip-bit and --repeat-byte share the fault kind and the offset, so only one of them can
       // be in force: the one given last.
       o.faults.read_fault = ReadFault::flip_bit;
       o.faults.read_fault_offset = u64(v);
       // "0x100" arrives with -1 and flips bit 0; "0x100:7" flips bit 7.
       o.faults.flip_bit = v.second < 0 ? 0 : static_cast<unsigned>(v.second);
     }},
    {"--repeat-byte", NUMBER, 0, U32_MAX, MODEL,
     [](SimOptions& o, OptionValue v) {
       o.faults.read_fault = ReadFault::repeat_byte;
       o.faults.read_fault_offset = u64(v);
     }},
    {"--fault-read", NUMBER, 1, COUNT_MAX, MODEL, [](SimOptions& o, OptionValue v) { o.faults.read_fault_on = u64(v); }},
    {"--fault-in-save", FLAG, 0, 0, MODEL, [](SimOptions& o, OptionValue) { o.faults.read_fault_in_save = true; }},
};

// What a PAIR's second number may be, and whether it must be given.
bool second_fits(const std::string& name, std::int64_t second) {
  // Starting at 1 makes the second number compulsory: the -1 of a missing one fails here.
  if (name == "--write-protect") return second >= 1 && second <= U32_MAX;
  // The -1 of a missing number passes, while the -2 that store_option sets for a malformed one
  // does not.
  if (name == "--flip-bit") return second >= -1 && second <= 7;
  // The longest hold is 600000 ms, ten minutes.
  if (name == "--hold-frame") return second >= -1 && second <= 600000;
  // A new PAIR option needs a line of its own above, or even the -2 of a malformed second number
  // would pass.
  return true;
}

// Names must match in full; abbreviations are not tried. The result points into the static table
// and stays valid; nullptr means no such option.
const SimOption* find_option(const std::string& name) {
  for (const SimOption& option : SIM_OPTIONS) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Stores one option's value, checking a number against the option's range.
bool store_option(const SimOption& option, const std::string& name, const std::string& text, SimOptions* options,
                  std::string* error) {
  std::int64_t number = 0;
  std::int64_t second = -1;
  std::string first_text = text;
  if (option.kind == PAIR) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      first_text = text.substr(0, colon);
      // A typed negative becomes -2 as well; otherwise "5:-1" would look the same as "5" with no
      // second number.
      if (!parse_sim_number(text.substr(colon + 1), &second) || second < 0) second = -2;
    }
  }
  // The parse comes first in the chain, so the limits are compared only with a number that was
  // really read. "--backup-type 8" parses but exceeds the row's high limit of 7, and nothing is
  // stored.
  if ((option.kind == NUMBER || option.kind == PAIR) &&
      (!parse_sim_number(first_text, &number) || number < option.low || number > option.high ||
       (option.kind == PAIR && !second_fits(name, second)))) {
    *error = "bad number for " + name + ": \"" + text + "\"";
    return false;
  }
  option.store(*options, OptionValue{text, number, second});
  return true;
}

// What must hold of the options taken together.
bool check_combination(const SimOptions& options, const std::string& model_option, std::string* error) {
  // Applies even with --help. The message names the first cable-side option on the line.
  if (!options.replay.empty() && !model_option.empty()) {
    *error = "--replay answers from the trace alone; it takes no " + model_option;
    return false;
  }
  // One of the two listeners is enough, and --help needs neither.
  if (!options.help && options.server.socket_path.empty() && !options.server.tcp) {
    *error = "give --socket PATH or --tcp PORT (or both)";
    return false;
  }
  return true;
}

}  // namespace

// Expects *options to hold the defaults already, since only what is given gets written. After
// false, *options may be half filled and should not be used.
bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error) {
  const char* root = std::getenv("WRENLO_ROOT");
  // Done before the loop so that --loader-root overrides the environment. The null test is needed
  // because a std::string must not be assigned a null pointer.
  if (root != nullptr) options->loader_root = root;
  std::string model_option;  // the first option that sets up the simulated cable
  for (int i = 1; i < argc; ++i) {
    // --name=value or --name value; a flag takes no value.
    std::string name = argv[i];
    std::string value;
    // Splits at the first '=', so the value may contain more: "--rom=a=b.bin" gives the path
    // "a=b.bin".
    std::size_t equals = name.find('=');
    const bool inline_value = name.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const SimOption* option = find_option(name);
    if (option != nullptr && option->role == MODEL && model_option.empty()) model_option = name;
    if (option != nullptr && option->kind == FLAG && inline_value) {
      *error = name + " takes no value";
      return false;
    }
    // An unknown name is treated as if it took a value: "--foo" at the end of the line reports a
    // missing value, "--foo x" an unknown option.
    if ((option == nullptr || option->kind != FLAG) && !inline_value) {
      if (i + 1 >= argc) {
        *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected argument \"" + name + "\"";
        return false;
      }
      // Taken as it stands, even when it begins with "--"; advancing i keeps the loop from reading
      // it again as an option.
      value = argv[++i];
    }
    if (option == nullptr) {
      *error = "unknown option \"" + name + "\"";
      return false;
    }
    if (!store_option(*option, name, value, options, error)) return false;
  }
  // Only now, because options may come in any order: --replay can stand before or after the option
  // it conflicts with.
  return check_combination(*options, model_option, error);
}

}  // namespace sim
