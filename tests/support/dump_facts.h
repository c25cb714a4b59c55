// What wrenlo should say about a dump or a file, worked out here without
// the tool's code: the CRC32 from zlib and the MD5, SHA-1 and SHA-256 from nettle (not the
// tool's libgcrypt), the ROM header decoded by hand from the field layout.
#pragma once

#include <string>
#include <vector>

std::string crc32_of(const std::vector<unsigned char>& bytes);
std::string sha1_of(const std::vector<unsigned char>& bytes);
std::string md5_of(const std::vector<unsigned char>& bytes);
std::string sha256_of(const std::vector<unsigned char>& bytes);

// "CRC32=cbf43926 SHA1=...\n"
std::string hash_line(const std::vector<unsigned char>& bytes);

// The two header lines for an image of at least 0xC0 bytes; `verdict` ends
// the failure line ("this dump is probably not good").
std::string header_lines(const std::vector<unsigned char>& image, const std::string& verdict);

extern const std::string DUMP_VERDICT;

// Said after a whole-ROM dump read once that the database does not vouch for.
extern const std::string READ_TWICE_SUGGESTION;
extern const std::string FILE_VERDICT;

// What fw at offset 0 prints about its file: the header lines, and when the
// check fails, the line that names --fix-header.
std::string write_header_lines(const std::vector<unsigned char>& image);

// What a dump of the whole ROM says of its blank tail: "The data ends at
// ...", or nothing when its last byte is data.
std::string data_end_line(const std::vector<unsigned char>& dump);

// A 0xC0-byte header with a title, game code, maker and version, the fixed
// byte and a complement that holds, followed by `rest` bytes of pattern.
std::vector<unsigned char> image_with_header(const std::string& title, const std::string& code,
                                             const std::string& maker, unsigned char version, std::size_t size);

// A made-up cartridge image of MADE_UP_ROM_SIZE bytes with a good header
// (title MADE_UP_TITLE, game code AWRE, maker 01, version 2), and a tiny
// made-up dump database: the image named "Wrenlo Test & Friends (World)",
// and another entry of a different size.
extern const std::string MADE_UP_TITLE;
constexpr unsigned MADE_UP_ROM_SIZE = 0x40000;
std::vector<unsigned char> made_up_rom();
std::string made_up_database(const std::vector<unsigned char>& known);
