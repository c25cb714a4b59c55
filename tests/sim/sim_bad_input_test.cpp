// Bad input from the host: each is reported on standard error with what was
// expected, the connection is closed, and the next connection is served.
#include <sys/socket.h>

#include "sim_fixture.h"

namespace {

// Drives a running simulator with byte sequences that break its protocol, then checks what it
// prints, how the connection ends and the exit status of the process. The helpers below build raw
// frames, so a test decides the exact bytes on the wire. In the table test one process serves the
// whole loop, a bad connection and then a good one for each case, so connection numbers and error
// output keep growing across cases. The other two tests use --once, where the process ends by
// itself after one connection.
class SimBadInput : public SimTest {};

// Lays out a type byte, a pipe byte, a little-endian 32-bit value and then the data: frame('R', 1,
// 4) gives 'R', 1, 4, 0, 0, 0. An O frame has no value field, so the value passed with it is
// ignored.
Bytes frame(char type, std::uint8_t pipe, std::uint32_t value, const Bytes& data = {}) {
  Bytes bytes = {static_cast<std::uint8_t>(type), pipe};
  if (type != 'O') {
    Bytes word = le32(value);
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The length field is taken from the data and so always matches it. Cases that need a mismatch,
// such as the frame cut off after 7 bytes, spell out their bytes instead.
Bytes write_frame(std::uint8_t pipe, const Bytes& data) {
  return frame('W', pipe, static_cast<std::uint32_t>(data.size()), data);
}

struct BadInput {
  const char* name;
  // False where the setup frames themselves are wrong or left out.
  bool open_pipes;  // send the six setup frames first
  Bytes bytes;      // then these, all at once
  const char* message_part;
};

TEST_F(SimBadInput, BadInputIsReportedAndTheNextRunIsServed) {
  // Opcode 0x03 and register 0. Valid by itself once the pipes are open, it leaves a 4-byte reply
  // waiting, which the cases built on it then fail to collect properly.
  const Bytes status_read = write_frame(0, {0x03, 0x00});
  const BadInput cases[] = {
      {"unknown frame type", true, {'X', 0}, "unknown frame type (expected O, P, W or R); got the byte 0x58"},
      {"peer frame from the host", true, frame('D', 1, 0), "got the byte 0x44"},
      {"pipes out of order", false, frame('O', 2, 0), "O for pipe 2; a run opens and prepares its pipes once"},
      {"wrong prepare code", false, concat({frame('O', 0, 0), frame('P', 0, 0x220009)}), "the prepare code is 0x220008"},
      {"write before the pipes are open", false, status_read, "before all three pipes were opened and prepared"},
      {"write to pipe 1", true, write_frame(1, {1, 2, 3, 4}), "pipe 1 carries data to the host only"},
      {"read on pipe 0", true, frame('R', 0, 4), "only pipe 1 carries data to the host"},
      {"read with nothing pending", true, frame('R', 1, 4), "the cable has nothing for the host"},
      {"read of the wrong length", true, concat({status_read, frame('R', 1, 8)}),
       "a read of 8 bytes on pipe 1; expected a read of 4 bytes (the reply to a register read)"},
      {"message before the reply is read", true, concat({status_read, status_read}),
       "expected a read of 4 bytes on pipe 1 (the reply to a register read), got a read of REG_STATUS"},
      {"malformed control message", true, write_frame(0, {0x03, 0x00, 0x00, 0x00}),
       "malformed control message on pipe 0: a 4-byte message with opcode 0x03"},
      {"unknown opcode", true, write_frame(0, {0x09, 0x00, 0x00}), "opcode 0x09"},
      {"register that does not exist", true, write_frame(0, {0x03, 0x09}), "a read of register 9"},
      {"write to REG_STATUS", true, write_frame(0, {0x03, 0x80, 1, 0, 0, 0}), "REG_STATUS, which is read-only"},
      {"data phase with no header", true, write_frame(2, {1, 2, 3, 4}), "with no OP_WRITE header before it"},
      {"data phase of the wrong length", true,
       concat({write_frame(0, {0x00, 0x04, 0x05, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}),
               write_frame(0, {0x02, 0x02, 0x00}), write_frame(2, {1, 2, 3, 4})}),
       "a data phase of 4 bytes on pipe 2; the OP_WRITE header announced 2 words (8 bytes)"},
      {"long read without a ROM read", true, write_frame(0, concat({{0x01, 0x01, 0x00, 0x07, 0x00}, Bytes(59, 0)})),
       "a LongReadRequest for 1 words; expected a loader command (the loader is idle)"},
      {"closed inside a frame", true, {'W', 0, 2, 0, 0, 0, 0x03}, "closed the connection inside a frame (7 of 8 bytes)"},
      {"frame longer than any pipe write", true, {'W', 2, 0x00, 0x00, 0x04, 0x00},
       "W frame longer than any pipe write"},
  };
  start({"--loader-resident"});
  // Counts connections from 1, as the simulator does. Each case adds two, so at the check below
  // run - 1 is the bad connection: 1 for the first case, 3 for the second.
  int run = 0;
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The error output accumulates over the whole loop; without this offset a message from an
    // earlier case could satisfy the checks of a later one.
    std::size_t reported_before = sim->error_output().size();
    {
      VcableClient bad;
      ASSERT_TRUE(bad.connect_unix(sim->socket_path()));
      if (c.open_pipes) bad.open_pipes();
      bad.send_raw(c.bytes);
      // Here the simulator is still waiting for the eighth byte, so the client has to hang up. The
      // branch is chosen by the case's name, so the two strings must stay the same.
      if (std::string(c.name) == "closed inside a frame") {
        bad.close_connection();
      } else {
        EXPECT_TRUE(bad.peer_closed()) << "the simulator kept the connection open";
      }
    }
    ++run;
    VcableClient good;  // the next run is served as if nothing had happened
    connect(good);
    EXPECT_EQ(good.read_register(1), 0x12345678u);
    EXPECT_FALSE(good.failed());
    ++run;
    good.close_connection();
    std::string report = sim->error_output().substr(reported_before);
    EXPECT_NE(report.find("violation: "), std::string::npos) << report;
    EXPECT_NE(report.find(c.message_part), std::string::npos) << report;
    EXPECT_NE(report.find("connection " + std::to_string(run - 1) + ", frame "), std::string::npos) << report;
  }
  // One process served all the cases, so a single violation anywhere decides this status.
  EXPECT_EQ(sim->stop(), 1);  // violations were reported
}

TEST_F(SimBadInput, PushModeRefusesReadFrames) {
  start({"--once", "--push", "--loader-resident"});
  connect(true);
  client.send_raw(write_frame(0, {0x03, 0x01}));
  Bytes answer_and_push;
  // The W answer is a 4-byte count, and the pushed frame is a 6-byte header (type, pipe, length)
  // followed by the 4-byte register value.
  answer_and_push.resize(4 + 6 + 4);
  // The answer and the pushed frame may arrive in separate pieces; MSG_WAITALL keeps recv waiting
  // until all 14 bytes are there or the connection ends.
  ASSERT_EQ(recv(client.fd(), answer_and_push.data(), answer_and_push.size(), MSG_WAITALL), 14);
  EXPECT_EQ(answer_and_push, concat({le32(2), {'D', 1}, le32(4), le32(0x12345678)}));
  client.send_raw(frame('R', 1, 4));
  EXPECT_TRUE(client.peer_closed());
  EXPECT_EQ(sim->wait_exit(), 1);
  EXPECT_NE(sim->error_output().find("an R frame in push mode"), std::string::npos) << sim->error_output();
}

TEST_F(SimBadInput, OnceExitsCleanlyAfterAWellBehavedRun) {
  start({"--once"});
  connect();
  client.read_register(0);
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  // A correct run prints nothing at all on standard error, so any text there points to a problem.
  EXPECT_EQ(sim->error_output(), "");
}

}  // namespace
