/*
 * Turns a SaveCopyRecord into one line of checksummed JSON and back, and holds a copy's bytes or
 * another cartridge against it. On the way out, record_text takes the body, hashes its dumped text
 * and adds the hash as one more key. On the way in, read_save_record loads the file and
 * parse_save_record takes that key off, dumps the rest again and compares the hashes before it
 * reads the fields of the parts. copy_matches_record sizes its buffer by the record's length, so
 * it needs a record that parse_save_record has accepted. Checks that fail return false and leave a
 * phrase in `why`.
 */
#include "cart/save_copy_record.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cart/journal_binding.h"
#include "cart/rom_header.h"
#include "link/protocol_sizes.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "run/data_hashes.h"

namespace {

// Keys sorted, so the text a record's checksum covers is the same however
// the record was read.
using json = nlohmann::json;

// Both go into the record and parse_save_record wants them exactly, so changing either makes the
// copies already kept unreadable to `sw`.
constexpr const char* RECORD_KIND = "wrenlo save copy";
constexpr int RECORD_VERSION = 1;
// A record is a few hundred bytes; anything much larger is not one.
constexpr long RECORD_MAX = 16 * 1024;
// The largest save memory is 1 MiB; a copy's length beyond this is damage.
constexpr std::uint32_t COPY_MAX = 16 * 1024 * 1024;

// The result is false in every case, so a check can give its reason and leave in one statement.
// `why` may be null when only the answer matters.
bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// High half of each byte first, in lower case: 0x1A gives "1a". parse_save_record accepts a
// SHA-256 in lower case only, so the two must stay in step.
std::string hex_digits(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string sha256_text(const void* bytes, std::size_t size) {
  unsigned char digest[32];
  buffer_sha256(bytes, size, digest);
  return hex_digits(digest, sizeof digest);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// The header's check byte as the header lines show a byte: two digits.
std::string byte_hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// The record without its checksum. A cartridge with no header gets an explicit null, so that
// parse_save_record can tell "had no header" from a field that was lost.
json body_of(const SaveCopyRecord& record) {
  json header = nullptr;
  if (record.has_header) {
    header = {{"title", record.title},
              {"game_code", record.game_code},
              {"maker", record.maker},
              {"version", record.version},
              {"complement", record.complement}};
  }
  return {{"kind", RECORD_KIND},
          {"version", RECORD_VERSION},
          {"save", {{"offset", record.offset}, {"length", record.length}, {"backup_type", record.backup_type},
                    {"backup", record.backup}}},
          {"cartridge", {{"rom_size", record.rom_size}, {"rom_type", record.rom_type},
                         {"cart_variant", record.cart_variant}, {"header", header}}},
          {"data", {{"crc32", record.crc32}, {"sha256", record.sha256}}}};
}

// Hashes the compact dump, not the file's own text, so spacing and key order in the file do not
// matter. Bytes that are not UTF-8 are replaced, where the default handler would throw; the
// replacement is valid text and dumps the same after a reading, so the checksum still matches.
std::string checksum_of(const json& body) {
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return sha256_text(text.data(), text.size());
}

// The field `key` of `object` as an unsigned 32-bit number, or false.
bool take_number(const json& object, const char* key, std::uint32_t* value) {
  const auto found = object.find(key);
  // The parser stores a whole number without a minus sign as unsigned, so -1, 1.0 and "1" are all
  // refused here.
  if (found == object.end() || !found->is_number_unsigned()) return false;
  const std::uint64_t number = found->get<std::uint64_t>();
  // Checked while still 64 bits wide: 0x100000000 would otherwise be narrowed to 0 and pass for a
  // real value.
  if (number > 0xFFFFFFFFu) return false;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

bool take_text(const json& object, const char* key, std::string* value) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  *value = found->get<std::string>();
  return true;
}

bool is_object(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_object();
}

// Exactly `size` digits in one case. Checksums are compared as text, so the same value in the
// other case would count as different.
bool all_hex(const std::string& text, std::size_t size, bool upper) {
  if (text.size() != size) return false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace

std::string record_path_of(const std::string& copy_path) {
  const std::string suffix = ".sav";
  std::string path = copy_path;
  // The size is compared first because the subtraction would wrap round for a shorter name. A name
  // without the suffix keeps its whole text: "a.sav" gives "a.json", "a.bin" gives "a.bin.json".
  if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    path.resize(path.size() - suffix.size());
  }
  return path + ".json";
}

SaveCopyRecord save_copy_record(const CartInfo& info, const std::vector<std::uint8_t>& header_bytes,
                                std::uint32_t offset, const std::uint8_t* bytes, std::size_t size) {
  SaveCopyRecord record;
  record.offset = offset;
  record.length = static_cast<std::uint32_t>(size);
  record.backup_type = info.backup_type;
  // A std::string must not be built from a null pointer, so a missing name becomes empty text.
  record.backup = info.backup_name != nullptr ? info.backup_name : "";
  record.rom_size = static_cast<std::uint32_t>(info.rom_size);
  record.rom_type = info.rom_type;
  record.cart_variant = info.cart_variant;
  // With fewer bytes has_header stays false and the header's fields keep their defaults, which
  // body_of writes as a null header.
  if (header_bytes.size() >= ROM_HEADER_SIZE) {
    const RomHeader header = decode_rom_header(header_bytes.data());
    record.has_header = true;
    record.title = header.title;
    record.game_code = header.game_code;
    record.maker = header.maker;
    record.version = header.version;
    record.complement = header.complement;
  }
  // Both checksums stay empty here. Such a record serves for comparing cartridges; its text would
  // not be read back, as parse_save_record refuses a length of 0.
  if (size == 0) return record;  // the cartridge alone
  // Eight digits and the closing zero. The padding matters: 0x1A2B must become "00001A2B", since a
  // record's CRC32 is accepted only with eight digits.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(buffer_crc32(bytes, size)));
  record.crc32 = crc;
  record.sha256 = sha256_text(bytes, size);
  return record;
}

std::string record_text(const SaveCopyRecord& record) {
  json whole = body_of(record);
  // The right side of an assignment is evaluated first, so the hash is taken before the "checksum"
  // key exists. parse_save_record removes the key again to hash the same text.
  whole["checksum"] = checksum_of(whole);
  return whole.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool parse_save_record(const std::string& text, SaveCopyRecord* record, std::string* why) {
  // The last argument turns exceptions off: bad text comes back as a discarded value.
  const json whole = json::parse(text, nullptr, false);
  if (whole.is_discarded() || !whole.is_object()) return fail(why, "it is not JSON (cut short, or not a record)");
  std::string kind;
  std::uint32_t version = 0;
  // Kind and version are looked at before the checksum, so that another file or another layout is
  // called what it is and not damaged.
  if (!take_text(whole, "kind", &kind) || kind != RECORD_KIND) return fail(why, "it is not a save copy's record");
  if (!take_number(whole, "version", &version) || version != RECORD_VERSION)
    return fail(why, "it is of a layout this wrenlo does not know");
  std::string checksum;
  if (!take_text(whole, "checksum", &checksum)) return fail(why, "it has no checksum");
  // Erased from a copy of all that was read, so keys this code does not know are covered by the
  // checksum too.
  json body = whole;
  body.erase("checksum");
  if (checksum != checksum_of(body)) return fail(why, "its checksum does not match: it was changed since it was written");
  // Needed before the lookups below: operator[] on a const object is undefined for a key that is
  // not there. The test for "header" that closes the chain of fields does the same for
  // cart["header"].
  if (!is_object(whole, "save") || !is_object(whole, "cartridge") || !is_object(whole, "data"))
    return fail(why, "a part of it is missing");
  const json& save = whole["save"];
  const json& cart = whole["cartridge"];
  const json& data = whole["data"];
  // Filled apart and handed over at the end, so a refused text leaves the caller's record as it
  // was.
  SaveCopyRecord read;
  const bool fields = take_number(save, "offset", &read.offset) && take_number(save, "length", &read.length) &&
                      take_number(save, "backup_type", &read.backup_type) && take_text(save, "backup", &read.backup) &&
                      take_number(cart, "rom_size", &read.rom_size) && take_number(cart, "rom_type", &read.rom_type) &&
                      take_number(cart, "cart_variant", &read.cart_variant) &&
                      take_text(data, "crc32", &read.crc32) && take_text(data, "sha256", &read.sha256) &&
                      cart.contains("header");
  if (!fields) return fail(why, "a field of it is missing or not of its kind");
  const json& header = cart["header"];
  if (header.is_object()) {
    read.has_header = true;
    if (!take_text(header, "title", &read.title) || !take_text(header, "game_code", &read.game_code) ||
        !take_text(header, "maker", &read.maker) || !take_number(header, "version", &read.version) ||
        !take_number(header, "complement", &read.complement)) {
      return fail(why, "a field of its ROM header is missing or not of its kind");
    }
  } else if (!header.is_null()) {
    return fail(why, "its ROM header is not of its kind");
  }
  // Bounds the memory copy_matches_record will allocate from this number.
  if (read.length == 0 || read.length > COPY_MAX) return fail(why, "its length " + hex(read.length) + " is no save's");
  if (!all_hex(read.crc32, 8, true) || !all_hex(read.sha256, 64, false)) return fail(why, "its checksums are not of their kind");
  *record = read;
  return true;
}

bool read_save_record(const std::string& copy_path, SaveCopyRecord* record, bool* missing, std::string* why) {
  const std::string path = record_path_of(copy_path);
  *missing = false;
  std::FILE* file = open_file(path.c_str(), "rb");
  if (file == nullptr) {
    // Kept at once, because the calls that build the message may change errno. Only ENOENT counts
    // as missing; a record that is there but cannot be opened is a plain failure.
    const int error = errno;
    *missing = error == ENOENT;
    return fail(why, std::string("its record ") + path + " cannot be read (" + system_reason(error) + ")");
  }
  if (const std::string owner = not_private_because(path.c_str(), false); !owner.empty()) {
    std::fclose(file);
    return fail(why, "its record " + path + " is not yours alone (" + owner + ")");
  }
  std::string text;
  char piece[4096];
  // Stops at the first piece that passes the limit, so at most 20 KiB are held however large the
  // file is. A text of exactly 16 KiB still goes on to the parser.
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) {
    text.append(piece, got);
    if (static_cast<long>(text.size()) > RECORD_MAX) break;
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and must
  // be asked before the file is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return fail(why, "its record " + path + " cannot be read");
  if (static_cast<long>(text.size()) > RECORD_MAX) return fail(why, "its record " + path + " is too large to be one");
  std::string damage;
  if (!parse_save_record(text, record, &damage)) return fail(why, "its record " + path + " is damaged: " + damage);
  return true;
}

bool copy_matches_record(const std::string& copy_path, const SaveCopyRecord& record, std::string* why) {
  std::FILE* file = open_file(copy_path.c_str(), "rb");
  if (file == nullptr) return fail(why, std::string("it cannot be read (") + system_reason(errno) + ")");
  // At most a save's size (the record's length is checked): read whole.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(record.length) + 1);
  // The buffer has room for one byte more than the record's length, which is how a longer file
  // shows. With a length of 0x8000, a file of 0x10000 bytes gives 0x8001, hence "or more" in the
  // message.
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return fail(why, "it cannot be read");
  if (got != record.length) {
    return fail(why, "it holds " + hex(static_cast<std::uint32_t>(got)) + (got > record.length ? " bytes or more" : " bytes") +
                         ", its record " + hex(record.length));
  }
  if (sha256_text(bytes.data(), got) != record.sha256) return fail(why, "its bytes are not those its record names");
  return true;
}

std::string cartridge_difference(const SaveCopyRecord& recorded, const SaveCopyRecord& plugged) {
  // An empty answer means these numbers agree; only then is the header worth comparing.
  const std::string numbers =
      identification_difference({recorded.rom_size, recorded.rom_type, recorded.backup_type, recorded.cart_variant},
                                {plugged.rom_size, plugged.rom_type, plugged.backup_type, plugged.cart_variant},
                                "the copy's");
  if (!numbers.empty()) return numbers;
  if (recorded.has_header != plugged.has_header)
    return plugged.has_header ? "it has a ROM header, the copy's had none" : "it has no ROM header, the copy's had one";
  // Neither has a header, so the numbers above are all there is to compare.
  if (!recorded.has_header) return "";
  // Numbers are turned into text so that one loop compares and words all the fields. No two values
  // share a text: byte_hex pads to two digits but never cuts.
  const struct {
    const char* what;
    std::string recorded, plugged;
  } texts[] = {{"title", recorded.title, plugged.title},
               {"game code", recorded.game_code, plugged.game_code},
               {"maker", recorded.maker, plugged.maker},
               {"version", std::to_string(recorded.version), std::to_string(plugged.version)},
               {"header check", byte_hex(recorded.complement), byte_hex(plugged.complement)}};
  for (const auto& field : texts) {
    if (field.recorded != field.plugged)
      return std::string("its ") + field.what + " is \"" + field.plugged + "\", the copy's \"" + field.recorded + "\"";
  }
  return "";
}

// Words for the user, not an identity: maker, ROM type and save type are left out, so two
// cartridges can read the same here and still differ in cartridge_difference.
std::string cartridge_words(const SaveCopyRecord& record) {
  std::string words = record.has_header ? "\"" + record.title + "\" " + record.game_code + " version " +
                                              std::to_string(record.version) + " (header check " +
                                              byte_hex(record.complement) + ")"
                                        : std::string("a cartridge with no ROM header");
  return words + ", ROM " + hex(record.rom_size) + ", variant " + std::to_string(record.cart_variant);
}

bool same_save_copy(const SaveCopyRecord& first, const SaveCopyRecord& second) {
  // The plain fields come first, as cartridge_difference builds strings. Only whether its answer
  // is empty counts here.
  return first.offset == second.offset && first.length == second.length && first.sha256 == second.sha256 &&
         first.crc32 == second.crc32 && cartridge_difference(first, second).empty();
}
