// The image upload: single and split transfers, the saved image, and the
// rule that tells the loader from a user program.
#include <functional>

#include "sim_fixture.h"

namespace {

constexpr std::uint32_t LC_BACKUP_TYPE = 0xFFFF000C;
constexpr std::uint32_t LC_ROM_INFO = 0xFFFF0001;
constexpr std::uint32_t LC_CART_VARIANT = 0xFFFF0021;

struct UploadCase {
  const char* name;
  // Counts bytes and need not be a multiple of four: upload() announces this number as it stands
  // and pads only the data.
  std::size_t length;
  std::uint32_t max_words;  // words per OP_WRITE transfer
};

// TEST_P and TEST_F cases share this fixture. GetParam() has a value only in the TEST_P one, so
// code common to both kinds must not call it.
class SimUpload : public SimTest, public ::testing::WithParamInterface<UploadCase> {};

// A user program arrives whole however it is split, and the handheld keeps
// exactly the announced bytes (not the pad of the last word).
TEST_P(SimUpload, ProgramArrivesWhole) {
  const UploadCase c = GetParam();
  install_loader();
  // The variant is set to 1 because the tests below read 0 when the option is absent, so an answer
  // of 1 shows that the option took effect.
  start({"--once", "--loader-root", dir.path(), "--image-out", dir.file("image.bin"), "--cart-variant", "1"});
  connect();
  client.read_register(1);
  client.boot();
  Bytes program = pattern_bytes(c.length, 9);
  client.upload(program, c.max_words);
  EXPECT_EQ(client.loader_command(LC_CART_VARIANT, 0, 0, 1), std::vector<std::uint32_t>{1});
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  EXPECT_EQ(read_file_bytes(dir.file("image.bin")), program);
  EXPECT_NE(sim->error_output().find("a user program"), std::string::npos) << sim->error_output();
}

// The lengths sit at the edges of word padding and of the transfer limit. Five bytes are padded to
// two words. 262140 bytes are exactly 65535 words, which still fit one transfer, while 0x40000
// bytes are 65536 words and go as 65535 + 1. 1001 bytes become 251 words, sent as 15 pieces of 16
// and one of 11. The empty image still makes one transfer of zero words.
INSTANTIATE_TEST_SUITE_P(Cases, SimUpload,
                         ::testing::Values(UploadCase{"empty", 0, 65535}, UploadCase{"five_bytes", 5, 65535},
                                           UploadCase{"largest_single", 262140, 65535},
                                           UploadCase{"largest_program_split", 0x40000, 65535},
                                           UploadCase{"small_pieces", 1001, 16}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

TEST_F(SimUpload, LoaderUploadIsRecognisedAndAnswersLoaderCommands) {
  Bytes loader = install_loader();
  // ASSERT ends the test here, since the checks below mean little if the image lacks its
  // 0x8000-byte first part or the second part after it.
  ASSERT_EQ(loader.size(), 0x8000u + LOADER_SECOND_SIZE);
  start({"--once", "--loader-root", dir.path(), "--image-out", dir.file("image.bin"), "--backup-type", "6",
         "--rom-size", "8m", "--rom-type", "2", "--erase-block", "0x20000"});
  connect();
  client.read_register(1);
  client.boot();
  client.upload(loader);
  EXPECT_EQ(client.loader_command(LC_BACKUP_TYPE, 0, 0, 1), std::vector<std::uint32_t>{6});
  // The three words are the options given above: type 2, size 8m as 0x800000 bytes, and the erase
  // block.
  EXPECT_EQ(client.loader_command(LC_ROM_INFO, 0, 0, 3), (std::vector<std::uint32_t>{2, 0x800000, 0x20000}));
  EXPECT_EQ(client.loader_command(LC_CART_VARIANT, 0, 0, 1), std::vector<std::uint32_t>{0});
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  EXPECT_EQ(read_file_bytes(dir.file("image.bin")), loader);
  EXPECT_NE(sim->error_output().find("the loader"), std::string::npos) << sim->error_output();
}

// Anything but the exact loader image is a user program, which answers
// LC_CART_VARIANT and nothing else.
TEST_F(SimUpload, NearlyTheLoaderIsAUserProgram) {
  Bytes loader = install_loader();
  struct Variant {
    const char* name;
    Bytes image;
    std::vector<std::string> extra;
  };
  Bytes one_byte_off = loader;
  // Offset 0x8007 lies in the second part of the image. The size stays right, so only a comparison
  // of the contents can tell this image from the loader.
  one_byte_off[0x8000 + 7] ^= 1;
  Bytes one_byte_short(loader.begin(), loader.end() - 1);
  Bytes one_byte_longer = loader;
  one_byte_longer.push_back(0);
  const Variant variants[] = {
      {"one byte differs", one_byte_off, {}},
      {"one byte short", one_byte_short, {}},
      {"one byte longer", one_byte_longer, {}},
      {"no loader root given", loader, {}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<std::string> options = {"--once"};
    // The last variant sends the exact loader bytes but leaves out --loader-root, and is expected
    // to be taken for a user program all the same.
    if (std::string(v.name) != "no loader root given") options = {"--once", "--loader-root", dir.path()};
    start(options);
    VcableClient host;
    connect(host);
    host.read_register(1);
    host.boot();
    host.upload(v.image);
    EXPECT_EQ(host.loader_command(LC_CART_VARIANT, 0, 0, 1), std::vector<std::uint32_t>{0});
    EXPECT_FALSE(host.failed());
    // The answer is ignored because none is due; the call is made for its effect on failed(),
    // which is set when a write or read meets the closed connection.
    host.loader_command(LC_BACKUP_TYPE, 0, 0, 1);
    EXPECT_TRUE(host.failed());  // the connection was closed instead of an answer
    EXPECT_EQ(sim->wait_exit(), 1);
    EXPECT_NE(sim->error_output().find("to a user program, which answers only LC_CART_VARIANT"), std::string::npos)
        << sim->error_output();
  }
}

// Each entry breaks one rule of the upload on a fresh connection. The simulator must then end with
// status 1 and name that rule in its error output.
TEST_F(SimUpload, UploadMistakesAreViolations) {
  struct Mistake {
    const char* name;
    std::function<void(VcableClient&)> act;
    const char* message_part;
  };
  const Mistake mistakes[] = {
      {"upload before ready",
       [](VcableClient& h) {
         // These are the steps of boot() without its last one, the polling of register 0, so the
         // length word goes out before the host has seen the ready state.
         h.write_register(2, 0xFEDCBA98);
         h.read_register(2);
         h.write_register(2, 0);
         h.send_word(4);
       },
       "before REG_STATUS showed the booted handheld ready"},
      {"length word in two words",
       [](VcableClient& h) {
         h.boot();
         // Eight bytes make send_words() announce two words, where the length takes one.
         h.send_words(Bytes(8, 0));
       },
       "expected an OP_WRITE header for 1 word"},
      {"image larger than announced",
       [](VcableClient& h) {
         h.boot();
         // Eight bytes are two words, but the next call announces three.
         h.send_word(8);
         h.send_words(Bytes(12, 0));
       },
       "when 2 words of the image are due"},
      {"image larger than the image buffer",
       [](VcableClient& h) {
         h.boot();
         // The length word alone must be refused; no image data follows it.
         h.send_word(0x100001);
       },
       "exceeds the image buffer"},
      {"upload with no boot",
       [](VcableClient& h) { h.send_word(4); },
       "nothing on the handheld expects data"},
      {"loader command with nothing uploaded",
       [](VcableClient& h) {
         h.boot();
         h.loader_command(LC_CART_VARIANT, 0, 0, 1);
       },
       "loader command 0xFFFF0021 (LC_CART_VARIANT), but nothing runs on the handheld to answer it"},
      {"hang up in the middle",
       [](VcableClient& h) {
         h.boot();
         h.send_word(16);
         h.send_words(Bytes(8, 0));
         // An explicit close is needed: the destructor would run only after wait_exit(), and the
         // simulator would still be waiting for the two missing words.
         h.close_connection();
       },
       "hung up while the cable expected an OP_WRITE header for the image (2 words still due)"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    start({"--once", "--ready-after", "1"});
    VcableClient host;
    connect(host);
    // What the client itself reports is not checked, since the simulator may hang up at different
    // points of these actions; its exit status and message decide.
    m.act(host);
    EXPECT_EQ(sim->wait_exit(), 1);
    EXPECT_NE(sim->error_output().find(m.message_part), std::string::npos) << sim->error_output();
  }
}

}  // namespace
