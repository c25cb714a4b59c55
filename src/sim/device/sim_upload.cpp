/*
 * Takes an image upload in as a small state machine and decides whether it is the loader. Each
 * transfer is a call of upload_write_header, which checks the word count, then one of
 * upload_write_data, which takes the bytes; the first transfer carries the length and the later
 * ones the image. When no words are left, finish trims the image, compares it with the one built
 * from the loader files and saves it if a path was set. The state is shared at file level, and
 * upload_reset prepares it for the next upload.
 */
#include "sim/device/sim_upload.h"

#include <cstdio>
#include <cstring>

#include "link/byte_order.h"
#include "link/link_messages.h"
#include "sim/sim_report.h"

namespace sim {

namespace {

enum UploadPhase {
  UPLOAD_LENGTH_HEADER,  // waiting for the header of the length word
  UPLOAD_LENGTH_WORD,    // waiting for the length word itself
  UPLOAD_IMAGE,          // image words arriving
  UPLOAD_DONE,
};

std::string loader_root;
std::string image_out;
UploadPhase phase = UPLOAD_LENGTH_HEADER;
std::uint32_t announced = 0;       // bytes
std::uint32_t words_left = 0;
std::uint32_t transfer_words = 0;  // words of the header being answered
std::vector<std::uint8_t> image;
// Written only by finish, so upload_reset leaves the verdict on the last finished upload in place.
bool was_loader = false;

// Only a file that cannot be opened is a failure; a file shorter than limit succeeds with a
// smaller *got.
bool read_prefix(const std::string& path, std::uint8_t* out, std::size_t limit, std::size_t* got) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  *got = std::fread(out, 1, limit, file);
  std::fclose(file);
  return true;
}

void finish() {
  phase = UPLOAD_DONE;
  // Drops the pad bytes of the last word, which would spoil the comparison: 5 announced bytes
  // arrive as 2 words, 8 bytes, and are cut back to 5.
  image.resize(announced);
  was_loader = false;
  std::vector<std::uint8_t> expected;
  if (!loader_root.empty()) {
    if (build_expected_loader(loader_root, &expected)) {
      was_loader = expected.size() == image.size() && std::memcmp(expected.data(), image.data(), image.size()) == 0;
    } else {
      report_notice("the loader files under %s cannot be read; the upload is taken as a user program",
                    loader_root.c_str());
    }
  }
  report_notice("upload of 0x%X bytes: %s", announced, was_loader ? "the loader" : "a user program");
  // A failed save gives a notice only; the verdict on the upload stands.
  if (!image_out.empty()) {
    std::FILE* file = std::fopen(image_out.c_str(), "wb");
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
      report_notice("cannot write the uploaded image to %s", image_out.c_str());
    }
    if (file != nullptr) std::fclose(file);
  }
}

}  // namespace

void upload_set_loader_root(const std::string& root) { loader_root = root; }
void upload_set_image_out(const std::string& path) { image_out = path; }

bool build_expected_loader(const std::string& root, std::vector<std::uint8_t>* out) {
  // The zeros pad the first file to its full 0x8000 bytes. With files of 0x6000 and 0x1234 bytes,
  // 0x6000 to 0x7FFF stays zero and the image ends at 0x9234.
  out->assign(0x10000, 0);
  std::size_t first = 0;
  std::size_t second = 0;
  if (!read_prefix(root + "/agb/devkitadv/wramloader/fwlib.bin", out->data(), 0x8000, &first)) return false;
  if (!read_prefix(root + "/agb/devkitadv/fwbulib_hs/fwlib.bin", out->data() + 0x8000, 0x8000, &second)) return false;
  out->resize(0x8000 + second);
  return true;
}

void upload_reset() {
  phase = UPLOAD_LENGTH_HEADER;
  announced = 0;
  words_left = 0;
  transfer_words = 0;
  // Reserved once for the longest image, so the transfers append without reallocating.
  if (image.capacity() < UPLOAD_MAX_LENGTH + 4) image.reserve(UPLOAD_MAX_LENGTH + 4);
  image.clear();
}

bool upload_started() { return phase != UPLOAD_LENGTH_HEADER; }
bool upload_finished() { return phase == UPLOAD_DONE; }
bool upload_was_loader() { return was_loader; }
const std::vector<std::uint8_t>& upload_last_image() { return image; }

bool upload_write_header(std::uint32_t words) {
  switch (phase) {
    case UPLOAD_LENGTH_HEADER:
      if (words != 1) {
        report_violation("the upload starts with the length word: expected an OP_WRITE header for 1 word, got %u words",
                         words);
        return false;
      }
      transfer_words = 1;
      phase = UPLOAD_LENGTH_WORD;
      return true;
    case UPLOAD_IMAGE:
      // The image may be split at any word. An empty transfer is refused while words are due, but
      // is the only one accepted for an announced length of 0.
      if (words > words_left || (words == 0 && words_left != 0)) {
        report_violation("an OP_WRITE header for %u words during the upload, when %u words of the image are due",
                         words, words_left);
        return false;
      }
      transfer_words = words;
      return true;
    default:
      report_violation("an OP_WRITE header for %u words, but the upload expects none now", words);
      return false;
  }
}

bool upload_write_data(const std::uint8_t* data, std::uint32_t length) {
  if (phase == UPLOAD_LENGTH_WORD) {
    announced = load_le32(data);
    if (announced > UPLOAD_MAX_LENGTH) {
      report_violation("upload length 0x%X exceeds the image buffer (0x%X bytes)", announced, UPLOAD_MAX_LENGTH);
      return false;
    }
    words_left = words_for_bytes(announced);
    image.clear();
    phase = UPLOAD_IMAGE;
    return true;
  }
  image.insert(image.end(), data, data + length);
  // Counts the words of the header, not the length passed in, so each accepted header needs one
  // call with all its data.
  words_left -= transfer_words;
  if (words_left == 0) finish();
  return true;
}

void upload_describe_expected(char* out, std::size_t size) {
  switch (phase) {
    case UPLOAD_LENGTH_HEADER:
      std::snprintf(out, size, "the upload's length word (an OP_WRITE header for 1 word)");
      break;
    case UPLOAD_LENGTH_WORD:
      std::snprintf(out, size, "the upload's length word on pipe 2");
      break;
    case UPLOAD_IMAGE:
      std::snprintf(out, size, "an OP_WRITE header for the image (%u words still due)", words_left);
      break;
    default:
      std::snprintf(out, size, "nothing more of the upload");
      break;
  }
}

}  // namespace sim
