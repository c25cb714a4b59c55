// The cable's registers and the boot handshake, driven through the socket.
#include <set>

#include "sim_fixture.h"

namespace {

constexpr std::uint32_t BOOT_PATTERN = 0xFEDCBA98;
constexpr std::uint32_t LOADER_MARK = 0x12345678;

struct HandshakeCase {
  std::uint32_t stale_words;
  std::uint32_t ready_after;
  bool push;
};

class SimHandshake : public SimTest, public ::testing::WithParamInterface<HandshakeCase> {};

// The handshake as the host sees it: each REG_BOOT read that misses the
// pattern is followed by a bare read that gets a stale word; REG_STATUS
// shows both ready bits only after the given number of polls.
TEST_P(SimHandshake, DrainsStaleWordsAndWaitsForReady) {
  const HandshakeCase c = GetParam();
  std::vector<std::string> options = {"--once", "--stale-words", std::to_string(c.stale_words), "--ready-after",
                                      std::to_string(c.ready_after)};
  if (c.push) options.push_back("--push");
  start(options);
  connect(c.push);

  EXPECT_EQ(client.read_register(1), 0u);  // no loader resident
  client.write_register(2, BOOT_PATTERN);
  std::set<std::uint32_t> stale;
  for (std::uint32_t miss = 0; miss < c.stale_words; ++miss) {
    EXPECT_NE(client.read_register(2), BOOT_PATTERN) << "miss " << miss;
    Bytes word;
    ASSERT_TRUE(client.read(1, 4, &word));  // the bare read of the drain loop
    stale.insert(get_le32(word));
  }
  EXPECT_EQ(stale.size(), c.stale_words);  // each stale word is a different word
  EXPECT_EQ(client.read_register(2), BOOT_PATTERN);
  client.write_register(2, 0);
  for (std::uint32_t poll = 0; poll < c.ready_after; ++poll) {
    std::uint32_t status = client.read_register(0);
    EXPECT_TRUE(status == 1 || status == 2) << "poll " << poll << " status " << status;
  }
  EXPECT_EQ(client.read_register(0) & 3, 3u);
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
}

INSTANTIATE_TEST_SUITE_P(Cases, SimHandshake,
                         ::testing::Values(HandshakeCase{0, 0, false}, HandshakeCase{3, 0, false},
                                           HandshakeCase{0, 4, false}, HandshakeCase{2, 3, false},
                                           HandshakeCase{0, 0, true}, HandshakeCase{3, 2, true}));

TEST_F(SimHandshake, HandshakeInPushModeSendsOnlyDFrames) {
  start({"--once", "--push", "--stale-words", "1", "--transcript", dir.file("t.txt")});
  connect(true);
  client.read_register(1);
  client.boot();
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  Bytes bytes = read_file_bytes(dir.file("t.txt"));
  std::string transcript(bytes.begin(), bytes.end());
  // The REG_BOOT miss (f9) is answered by the W answer, its reply and the stale word.
  EXPECT_NE(transcript.find("c1 f9 > W 0 2 0302\nc1 f9 < W 2\nc1 f9 < D 1 4 00000000\nc1 f9 < D 1 4 "),
            std::string::npos)
      << transcript;
  EXPECT_EQ(transcript.find("> R"), std::string::npos);
}

TEST_F(SimHandshake, RegistersLastFromOneConnectionToTheNext) {
  start({});
  connect();
  client.write_register(1, LOADER_MARK);
  for (std::uint8_t index = 3; index <= 6; ++index) client.write_register(index, 0x100u * index + 1);
  EXPECT_FALSE(client.failed());
  client.close_connection();

  VcableClient second;
  connect(second);
  EXPECT_EQ(second.read_register(1), LOADER_MARK);
  for (std::uint8_t index = 3; index <= 6; ++index) EXPECT_EQ(second.read_register(index), 0x100u * index + 1);
  // A new boot does not clear the loader mark: only the host writes it.
  second.boot();
  EXPECT_EQ(second.read_register(1), LOADER_MARK);
  EXPECT_FALSE(second.failed());
  second.close_connection();
  EXPECT_EQ(sim->stop(), 0) << sim->error_output();
}

TEST_F(SimHandshake, LoaderResidentOptionFillsRegistersThreeToSix) {
  start({"--once", "--loader-resident", "--backup-type", "3", "--rom-size", "4m", "--rom-type", "5",
         "--erase-block", "0x10000"});
  connect();
  EXPECT_EQ(client.read_register(1), LOADER_MARK);
  EXPECT_EQ(client.read_register(3), 3u);
  EXPECT_EQ(client.read_register(4), 5u);
  EXPECT_EQ(client.read_register(5), 0x400000u);
  EXPECT_EQ(client.read_register(6), 0x10000u);
  // The resident loader answers at once, with no boot and no upload.
  EXPECT_EQ(client.loader_command(0xFFFF000C, 0, 0, 1), std::vector<std::uint32_t>{3});
  EXPECT_EQ(client.loader_command(0xFFFF0001, 0, 0, 3), (std::vector<std::uint32_t>{5, 0x400000, 0x10000}));
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
}

TEST_F(SimHandshake, ServesTcpBesidesTheUnixSocket) {
  start({"--tcp", "0", "--loader-resident", "--cart-variant", "2"});
  ASSERT_GT(sim->tcp_port(), 0);
  ASSERT_TRUE(client.connect_tcp(sim->tcp_port()));
  client.open_pipes();
  EXPECT_EQ(client.read_register(1), LOADER_MARK);
  EXPECT_EQ(client.loader_command(0xFFFF0021, 0, 0, 1), std::vector<std::uint32_t>{2});
  client.close_connection();
  VcableClient over_unix;
  connect(over_unix);
  EXPECT_EQ(over_unix.read_register(1), LOADER_MARK);
  EXPECT_FALSE(client.failed() || over_unix.failed());
  over_unix.close_connection();
  EXPECT_EQ(sim->stop(), 0) << sim->error_output();
}

TEST_F(SimHandshake, HelpAndUsageErrors) {
  SimProcess help({"--help"});
  EXPECT_FALSE(help.started());  // prints the help and exits without listening
  EXPECT_EQ(help.wait_exit(), 0);
  SimProcess bad({"--backup-type", "9"});
  EXPECT_FALSE(bad.started());
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_NE(bad.error_output().find("bad number for --backup-type"), std::string::npos) << bad.error_output();
}

}  // namespace
