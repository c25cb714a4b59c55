// The image upload as the booted handheld takes it: a length word, then the
// image in one or more OP_WRITE transfers until the announced length, taken
// up to whole words, has arrived. A finished upload is the loader when it is
// byte for byte the image the tool builds from the two loader files under
// the loader root; any other upload is a user program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint32_t UPLOAD_MAX_LENGTH = 0x100000;  // the tool's image buffer

void upload_set_loader_root(const std::string& root);  // empty: no loader can be recognised
void upload_set_image_out(const std::string& path);    // empty: uploads are not saved

// The loader image the tool builds from root: first file's first 0x8000
// bytes zero-padded to 0x8000, second file's first 0x8000 bytes after it.
// False when a file cannot be opened.
bool build_expected_loader(const std::string& root, std::vector<std::uint8_t>* image);

void upload_reset();
bool upload_started();
// An OP_WRITE header for `words` during the upload; false after a violation.
bool upload_write_header(std::uint32_t words);
bool upload_write_data(const std::uint8_t* data, std::uint32_t length);  // false after a violation
bool upload_finished();
bool upload_was_loader();
void upload_describe_expected(char* out, std::size_t size);
const std::vector<std::uint8_t>& upload_last_image();

}  // namespace sim
