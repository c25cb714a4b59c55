// A user program's requests played from a target script, served by a host
// built in the test from hand-made frames, and the replies recorded in the
// results file.
#include <fstream>
#include <functional>
#include <sstream>

#include "link/cable_registers.h"
#include "services/host_requests.h"
#include "sim_fixture.h"

namespace {


// Plays a target program from a script file while the test acts as the host. The script is written
// before the simulator starts; once the loader has answered LC_CART_VARIANT, the host polls
// REG_STATUS, fetches a request code and its arguments, and sends the reply the request calls for.
// What the simulator recorded is read back from the results file after the process has ended. The
// last test breaks this order on purpose and expects exit status 1 with a matching message.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// High digit first and lower case, as in the data= fields of the results file: 0x5A becomes 5a.
std::string hex_of(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// A last line without a newline still counts, and a file that cannot be opened gives an empty
// list.
std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class SimScript : public SimTest {
 public:
  void write_script(const std::string& text) { write_file_bytes(dir.file("script.txt"), Bytes(text.begin(), text.end())); }

  // A program run up to the service loop: boot, upload, cart variant.
  void start_program_run(std::vector<std::string> options) {
    options.insert(options.end(), {"--script", dir.file("script.txt"), "--results", dir.file("results.txt")});
    start(options);
    connect();
    client.read_register(1);
    client.boot();
    client.upload(pattern_bytes(0x400, 8));
    // Requests become visible with this command; until then bit 2 of REG_STATUS stays set.
    client.loader_command(LC_CART_VARIANT, 0, 0, 1);
  }

  // The host's loop: poll REG_STATUS until bit 2 is clear, then fetch the code.
  std::uint32_t next_request(int* polls = nullptr) {
    // The mask 4 is bit 2: a status of 7 means no request yet, 3 means one is waiting. The loop
    // gives up after 100 polls or when the client has failed, and the code is fetched even then.
    int count = 0;
    while (!client.failed() && count < 100) {
      ++count;
      if ((client.read_register(0) & 4) == 0) break;
    }
    if (polls != nullptr) *polls = count;
    return client.receive_word();
  }

  std::vector<std::string> results() { return file_lines(dir.file("results.txt")); }
};

TEST_F(SimScript, PlaysEveryRequestAndRecordsTheReplies) {
  // @1 stands for the descriptor the host returned for the first open, so the reply 5 below turns
  // up in the later requests. fd=7 is sent as written.
  write_script(
      "# every request the service loop knows, and a few it does not\n"
      "print \"0123456789\"*30 words=75   # 300 bytes, no zero byte\n"
      "open \"dir/file.txt\" mode=0x602\n"
      "write fd=@1 \"hello\"\n"
      "seek fd=@1 offset=-4 origin=2\n"
      "read fd=@1 count=300000           # the host answers shorter\n"
      "read fd=@1 count=300000           # the host answers in full: two transfers\n"
      "read fd=7 count=16\n"
      "close fd=@1\n"
      "idle\n"
      "word 0x12345678\n"
      "wait 2\n"
      "print \"bye\"\n"
      "end close\n");
  start_program_run({"--once"});
  int polls = 0;

  ASSERT_EQ(next_request(&polls), HOST_PRINT);
  EXPECT_EQ(polls, 1);
  ASSERT_EQ(client.receive_word(), 75u);
  std::string digits;
  for (int i = 0; i < 30; ++i) digits += "0123456789";
  EXPECT_EQ(text_of(client.receive_words(75)), digits);

  ASSERT_EQ(next_request(), HOST_OPEN);
  // The name's 12 characters and a closing zero round up to 16 bytes, 4 words.
  ASSERT_EQ(client.receive_word(), 4u);
  EXPECT_EQ(text_of(client.receive_words(4)), std::string("dir/file.txt\0\0\0\0", 16));
  EXPECT_EQ(client.receive_word(), 0x602u);
  client.send_word(5);

  ASSERT_EQ(next_request(), HOST_WRITE);
  EXPECT_EQ(client.receive_word(), 5u);
  // The byte count travels unrounded; the 5 bytes come in 2 words with zeros behind them.
  ASSERT_EQ(client.receive_word(), 5u);
  EXPECT_EQ(text_of(client.receive_words(2)), std::string("hello\0\0\0", 8));

  ASSERT_EQ(next_request(), HOST_SEEK);
  EXPECT_EQ(client.receive_word(), 5u);
  // This is -4 as an unsigned 32-bit word.
  EXPECT_EQ(client.receive_word(), 0xFFFFFFFCu);
  EXPECT_EQ(client.receive_word(), 2u);
  client.send_word(96);

  Bytes short_data = pattern_bytes(262140, 10);
  ASSERT_EQ(next_request(), HOST_READ);
  EXPECT_EQ(client.receive_word(), 5u);
  EXPECT_EQ(client.receive_word(), 300000u);
  // 262140 bytes are 65535 words and fit one transfer. The full 300000 bytes below do not: they go
  // as 65535 words and then 37860 bytes, 9465 words.
  client.send_word(262140);
  client.send_words(short_data);

  Bytes full_data = pattern_bytes(300000, 11);
  ASSERT_EQ(next_request(), HOST_READ);
  EXPECT_EQ(client.receive_word(), 5u);
  EXPECT_EQ(client.receive_word(), 300000u);
  client.send_word(300000);
  client.send_words(Bytes(full_data.begin(), full_data.begin() + 65535 * 4));
  client.send_words(Bytes(full_data.begin() + 65535 * 4, full_data.end()));

  ASSERT_EQ(next_request(), HOST_READ);
  EXPECT_EQ(client.receive_word(), 7u);
  EXPECT_EQ(client.receive_word(), 16u);
  client.send_word(0xFFFFFFFF);
  // A reply of -1 still owes a data block, an empty one.
  client.send_words({});

  ASSERT_EQ(next_request(), HOST_CLOSE);
  EXPECT_EQ(client.receive_word(), 5u);
  EXPECT_EQ(next_request(), HOST_IDLE);
  EXPECT_EQ(next_request(), 0x12345678u);

  ASSERT_EQ(next_request(&polls), HOST_PRINT);
  EXPECT_EQ(polls, 3);  // two polls of the wait, then the request
  ASSERT_EQ(client.receive_word(), 1u);
  EXPECT_EQ(text_of(client.receive_words(1)), std::string("bye\0", 4));
  EXPECT_FALSE(client.failed());

  client.read_register(0);  // the script has ended with "end close"
  EXPECT_TRUE(client.failed());
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();

  // The results hold the host's replies beside the requests: fd=5, pos=96 and the n= values come
  // from the words sent above. A print is recorded by its word count, and the wait leaves no line.
  const std::vector<std::string> expected = {
      "start connection=1",
      "print words=75",
      "open index=1 mode=0x602 fd=5",
      "write fd=5 count=5",
      "seek fd=5 offset=-4 origin=2 pos=96",
      "read fd=5 count=300000 n=262140 data=" + hex_of(short_data),
      "read fd=5 count=300000 n=300000 data=" + hex_of(full_data),
      "read fd=7 count=16 n=-1 data=",
      "close fd=5",
      "idle",
      "word value=0x12345678",
      "print words=1",
      "end",
  };
  EXPECT_EQ(results(), expected);
}

TEST_F(SimScript, StatusShowsNoRequestUntilTheProgramIsServed) {
  write_script("idle\n");
  start({"--once", "--script", dir.file("script.txt"), "--results", dir.file("results.txt")});
  connect();
  client.boot();
  client.upload(pattern_bytes(16, 1));
  EXPECT_EQ(client.read_register(0), 7u);  // before LC_CART_VARIANT: no request
  client.loader_command(LC_CART_VARIANT, 0, 0, 1);
  EXPECT_EQ(client.read_register(0), 3u);
  EXPECT_EQ(client.receive_word(), HOST_IDLE);
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(client.read_register(0), 7u);  // ended: bit 2 stays set
  EXPECT_FALSE(client.failed());
  client.close_connection();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->error_output();
  EXPECT_EQ(results(), (std::vector<std::string>{"start connection=1", "idle", "end"}));
}

// With the loader resident a program run skips the boot and the upload; the
// script starts afresh in every run, and a run cut short is marked "stop".
TEST_F(SimScript, RestartsInEveryRunWithTheLoaderResident) {
  write_script("print \"x\"\nidle\n");
  // --loader-resident has the loader in place from the start, and --once is absent because both
  // runs use one process.
  start({"--loader-resident", "--script", dir.file("script.txt"), "--results", dir.file("results.txt")});
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    VcableClient host;
    connect(host);
    EXPECT_EQ(host.read_register(1), 0x12345678u);
    for (std::uint8_t index = 3; index <= 6; ++index) host.read_register(index);
    host.loader_command(LC_CART_VARIANT, 0, 0, 1);
    EXPECT_EQ(host.read_register(0), 3u);
    EXPECT_EQ(host.receive_word(), HOST_PRINT);
    EXPECT_EQ(host.receive_word(), 1u);
    EXPECT_EQ(text_of(host.receive_words(1)), std::string("x\0\0\0", 4));
    // Run 2 leaves after the print, with idle still unfetched, which makes its last line stop
    // where run 1 has end.
    if (run == 1) {
      EXPECT_EQ(host.read_register(0), 3u);
      EXPECT_EQ(host.receive_word(), HOST_IDLE);
    }
    EXPECT_FALSE(host.failed());
  }
  EXPECT_EQ(sim->stop(), 0) << sim->error_output();
  EXPECT_EQ(results(), (std::vector<std::string>{"start connection=1", "print words=1", "idle", "end",
                                                 "start connection=2", "print words=1", "stop"}));
}

TEST_F(SimScript, HostMistakesAreViolations) {
  struct Mistake {
    const char* name;
    const char* script;
    // Gets the fixture as well, for next_request, which polls before it fetches the code.
    std::function<void(SimScript&, VcableClient&)> act;
    const char* message_part;
  };
  const Mistake mistakes[] = {
      {"fetch without a poll", "idle\n", [](SimScript&, VcableClient& h) { h.receive_word(); },
       "expected a REG_STATUS poll before the request code is fetched"},
      {"reply larger than asked", "read fd=3 count=4\n",
       [](SimScript& t, VcableClient& h) {
         t.next_request();
         h.receive_word();
         h.receive_word();
         h.send_word(8);
       },
       "the host replied 8 bytes to a HOST_READ of 4 bytes"},
      {"block of the wrong size", "read fd=3 count=10\n",
       [](SimScript& t, VcableClient& h) {
         t.next_request();
         h.receive_word();
         h.receive_word();
         // 6 bytes is an allowed answer to a read of 10 and makes 2 words; the 12 bytes sent next
         // make 3.
         h.send_word(6);
         h.send_words(Bytes(12, 0));
       },
       "an OP_WRITE header for 3 words; expected an OP_WRITE header for 2 words (the data block of the reply "
       "to HOST_READ, script line 1)"},
      {"poll in the middle of a request", "open \"f\" mode=1\n",
       [](SimScript& t, VcableClient& h) {
         // After the code the word count of the name is due, so a poll is out of place.
         t.next_request();
         h.read_register(0);
       },
       "expected an OP_READ header for 1 words (the word count of HOST_OPEN, script line 1), got a read of "
       "REG_STATUS"},
      {"text fetched in pieces", "print \"abcdefgh\"\n",
       [](SimScript& t, VcableClient& h) {
         // 8 characters and a closing zero take 9 bytes, so 3 words are due in one fetch.
         t.next_request();
         h.receive_word();
         h.receive_words(1);
       },
       "an OP_READ header for 1 words; expected an OP_READ header for 3 words (the text of HOST_PRINT"},
      {"a reply where none is due", "close fd=4\nidle\n",
       [](SimScript& t, VcableClient& h) {
         // A close hands over its descriptor and has no reply; the word sent here meets a
         // simulator that waits for the next poll.
         t.next_request();
         h.receive_word();
         h.send_word(0);
       },
       "an OP_WRITE header for 1 words; expected a REG_STATUS poll"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    write_script(m.script);
    // A violation ends the process, so each mistake gets its own, started after its script is
    // written.
    start_program_run({"--once"});
    m.act(*this, client);
    EXPECT_EQ(sim->wait_exit(), 1);
    EXPECT_NE(sim->error_output().find(m.message_part), std::string::npos) << sim->error_output();
  }
}

}  // namespace
