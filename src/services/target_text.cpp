#include "services/target_text.h"

#include <cstring>

#include "link/link.h"
#include "run/transfer_buffer.h"

namespace {

// Not cleared between requests; the text's length is worked out from what
// each request announced, so earlier contents never show.
alignas(4) char text_buffer[TEXT_BUFFER_SIZE];

constexpr std::uint32_t TEXT_BUFFER_WORDS = TEXT_BUFFER_SIZE / 4;

}  // namespace

std::size_t receive_text(std::uint32_t count, bool* ended) {
  if (count <= TEXT_BUFFER_WORDS) {
    receive_words(text_buffer, count);
  } else {
    // More than the buffer holds: every word must still leave the link so
    // the next request code is read in step. The words pass through the
    // image buffer, free while the loop runs, in pieces one header can carry.
    std::uint32_t left = count;
    bool first = true;
    while (left > 0) {
      const std::uint32_t piece = left < MAX_TRANSFER_WORDS ? left : MAX_TRANSFER_WORDS;
      receive_words(transfer_buffer, piece);
      if (first) std::memcpy(text_buffer, transfer_buffer, TEXT_BUFFER_SIZE);
      first = false;
      left -= piece;
    }
  }
  const std::size_t announced = count < TEXT_BUFFER_WORDS ? std::size_t{count} * 4 : TEXT_BUFFER_SIZE;
  const void* zero = std::memchr(text_buffer, 0, announced);
  if (ended != nullptr) *ended = zero != nullptr;
  return zero == nullptr ? announced : static_cast<std::size_t>(static_cast<const char*>(zero) - text_buffer);
}

const char* text_buffer_contents() { return text_buffer; }
