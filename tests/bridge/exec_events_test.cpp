/*
 * Feeds event-stream text to ExecEventStream and checks what reaches the sink as output, error
 * output and messages, and the exit status that finish() returns. One table of bodies is used
 * twice, first in a single piece and then in small ones, so a new row is tested both ways. The
 * calls go in one order: feed() as often as needed, then finish() once, which settles the status
 * and reports a stream that ended without an exit event.
 */
#include "bridge/exec_events.h"

#include <gtest/gtest.h>

namespace tovi::bridge {
namespace {

// Copies the bytes during the call, so the views need not outlive it. Messages arrive without a
// line end; the line feed added here keeps two of them apart and is why the expected texts in the
// table end in one.
struct Recorder final : ExecSink {
  std::string out_, err_, lines_;
  void out(std::string_view b) override { out_.append(b); }
  void err(std::string_view b) override { err_.append(b); }
  void errorLine(std::string_view m) override { lines_.append(m).append("\n"); }
};

// One event with one data line and the blank line that ends it: ev("exit", "{}") is "event:
// exit\ndata: {}\n\n". The data has to be a single line, since a raw line feed would cut it in
// two.
std::string ev(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

// A body and what it must lead to; `status` is the return value of finish().
struct Case {
  const char* name;
  std::string body;
  std::string out, err, lines;
  int status;
};

// Has to stand above kCases, which copies it: globals of one file are initialised in the order
// they are defined.
const std::string kEarly = std::string(kStreamEndedEarly) + "\n";

// A code from 0 to 255 is the status, even after a time-out. Without a code, a time-out gives 124
// and a known signal gives 128 plus its number: SIGKILL is 9, so 137, and SIGTERM is 15, so 143.
// What remains gives 1, as does a code out of range. Data lines are handled one by one, not
// joined, and one without the space after its colon is skipped. A line that is not UTF-8 ends the
// reading, but an exit seen before it still counts, so the 6 stands and the 7 is not read.
const Case kCases[] = {
    {"exit 3, no output",
     ev("start", R"({"command":"exit 3","cwd":null,"timeoutSec":300})") +
         ev("exit", R"({"exitCode":3,"timedOut":false})"),
     "", "", "", 3},
    {"partial line passes through unchanged",
     ev("stdout", R"({"data":"abc"})") + ev("exit", R"({"exitCode":0,"timedOut":false})"), "abc",
     "", "", 0},
    {"both streams",
     ev("stdout", R"({"data":"o1\n"})") + ev("stderr", R"({"data":"e1"})") +
         ev("stdout", R"({"data":"o2"})") + ev("exit", R"({"exitCode":0})"),
     "o1\no2", "e1", "", 0},
    {"two data lines under one event, CR LF lines",
     "event: stdout\r\ndata: {\"data\":\"a\"}\r\ndata: {\"data\":\"b\"}\r\n\r\n" +
         ev("exit", R"({"exitCode":0})"),
     "ab", "", "", 0},
    {"data before any event is ignored",
     "data: {\"data\":\"lost\"}\n" + ev("exit", R"({"exitCode":0})"), "", "", "", 0},
    {"broken JSON and odd lines are skipped",
     "event: stdout\ndata: {\"data\":\ndata:{\"data\":\"x\"}\n: comment\nevent:stdout\n"
     "data: {\"data\":\"ok\"}\ndata: {\"data\":5}\ndata: [1]\n" +
         ev("exit", R"({"exitCode":0})"),
     "ok", "", "", 0},
    {"event name kept as written",
     ev("Stdout", R"({"data":"no"})") + ev("exit", R"({"exitCode":0})"), "", "", "", 0},
    {"time-out",
     ev("stdout", R"({"data":"t"})") + ev("exit", R"({"exitCode":null,"timedOut":true})"), "t", "",
     "Command timed out after 2s.\n", 124},
    {"time-out with a code keeps the code", ev("exit", R"({"exitCode":137,"timedOut":true})"), "",
     "", "Command timed out after 2s.\n", 137},
    {"failed start", ev("exit", R"({"exitCode":null,"timedOut":false,"error":"spawn ENOENT"})"), "",
     "", "spawn ENOENT\n", 1},
    {"killed by a named signal",
     ev("exit", R"({"exitCode":null,"timedOut":false,"signal":"SIGKILL"})"), "", "", "", 137},
    {"ended without code or signal", ev("exit", R"({"exitCode":null,"timedOut":false})"), "", "",
     "", 1},
    {"stopped at the output cap",
     ev("exit", R"({"exitCode":null,"timedOut":false,"outputCapped":true,"signal":"SIGTERM"})"),
     "", "", "Output cap reached: the command was stopped after 4 MiB of output.\n", 143},
    {"unknown signal name", ev("exit", R"({"exitCode":null,"signal":"SIGNOPE"})"), "", "", "", 1},
    // Codes outside 0..255 would be cut to their low eight bits: 256 to 0.
    {"exit code wider than 32 bits", ev("exit", R"({"exitCode":4294967299})"), "", "", "", 1},
    {"exit code 256", ev("exit", R"({"exitCode":256})"), "", "", "", 1},
    {"exit code -2^63", ev("exit", R"({"exitCode":-9223372036854775808})"), "", "", "", 1},
    {"exit code -1", ev("exit", R"({"exitCode":-1})"), "", "", "", 1},
    {"exit code 255", ev("exit", R"({"exitCode":255})"), "", "", "", 255},
    {"stream ends before exit", ev("stdout", R"({"data":"so far"})"), "so far", "", kEarly, 1},
    {"answer that is no event stream", R"({"ok":true})", "", "", kEarly, 1},
    {"empty body", "", "", "", kEarly, 1},
    {"last line without line feed", "event: exit\ndata: {\"exitCode\":4}", "", "", "", 4},
    {"later exit event wins", ev("exit", R"({"exitCode":4})") + ev("exit", R"({"exitCode":5})"), "",
     "", "", 5},
    {"invalid UTF-8 line stops reading",
     ev("exit", R"({"exitCode":6})") + "event: \xff\n" + ev("exit", R"({"exitCode":7})"), "", "",
     "", 6},
    {"invalid UTF-8 before exit",
     ev("stdout", R"({"data":"a"})") + "\xc3\n" + ev("exit", R"({"exitCode":0})"), "a", "", kEarly,
     1},
    {"short escapes decoded, raw control character refused",
     ev("stdout", R"({"data":"q\"b\\s\/n\nt\tr\r"})") + "event: stdout\ndata: {\"data\":\"a\x01\"}\n" +
         ev("exit", R"({"exitCode":0})"),
     "q\"b\\s/n\nt\tr\r", "", "", 0},
    {"data member among others goes through the parser",
     ev("stdout", R"({"data":"x","seq":1})") + ev("stdout", R"({"seq":2,"data":"y"})") +
         ev("exit", R"({"exitCode":0})"),
     "xy", "", "", 0},
    {"NUL and escapes in data",
     ev("stdout", R"({"data":"a\u0000b\u00e9"})") + ev("exit", R"({"exitCode":0})"),
     std::string("a\0b\xc3\xa9", 5), "", "", 0},
};

// `chunk` must not be 0, or the loop would not advance. substr shortens the last piece by itself,
// and an empty body makes no feed() call at all.
int run(const Case& c, std::size_t chunk, Recorder& rec) {
  // The time-out in seconds, which the expected "Command timed out after 2s." repeats.
  ExecEventStream s(2);
  for (std::size_t i = 0; i < c.body.size(); i += chunk) {
    // The result of feed() is not looked at, so pieces keep coming after a line that is not UTF-8;
    // the stream itself has to ignore them.
    s.feed(std::string_view(c.body).substr(i, chunk), rec);
  }
  return s.finish(rec);
}

TEST(ExecEventStream, Table) {
  for (const auto& c : kCases) {
    Recorder rec;
    // A piece longer than the body puts all of it into one feed().
    EXPECT_EQ(run(c, c.body.size() + 1, rec), c.status) << c.name;
    EXPECT_EQ(rec.out_, c.out) << c.name;
    EXPECT_EQ(rec.err_, c.err) << c.name;
    EXPECT_EQ(rec.lines_, c.lines) << c.name;
  }
}

// Chunk boundaries fall anywhere in a line; the outcome must not change.
TEST(ExecEventStream, ChunkBoundariesDoNotMatter) {
  for (const auto& c : kCases) {
    // Pieces of one byte part CR from LF and split each event name and number; the larger ones can
    // carry the end of one line together with the start of the next.
    for (std::size_t chunk : {1u, 2u, 3u, 7u}) {
      Recorder rec;
      EXPECT_EQ(run(c, chunk, rec), c.status) << c.name << " chunk " << chunk;
      EXPECT_EQ(rec.out_, c.out) << c.name << " chunk " << chunk;
      EXPECT_EQ(rec.lines_, c.lines) << c.name << " chunk " << chunk;
    }
  }
}

// Output is passed on as soon as its line is complete, not at the end.
TEST(ExecEventStream, EachChunkIsPassedOnAsItsLineEnds) {
  Recorder rec;
  ExecEventStream s(2);
  EXPECT_TRUE(s.feed(ev("stdout", R"({"data":"a"})"), rec));
  EXPECT_EQ(rec.out_, "a");
  // This data line has no event line of its own and follows a blank line, yet it still counts as
  // stdout: the event name stays in force until another replaces it. Without its line feed the
  // line is held back, and feed() still returns true.
  EXPECT_TRUE(s.feed("data: {\"data\":\"b\"}", rec));
  EXPECT_EQ(rec.out_, "a");
  EXPECT_TRUE(s.feed("\n", rec));
  EXPECT_EQ(rec.out_, "ab");
  // Only an exit event sets this; finishing now would report an early end.
  EXPECT_FALSE(s.exitSeen());
}

// Names are matched whole, in upper case and with the SIG prefix. SIGIOT is another name for
// SIGABRT, hence 6. The numbers are the platform's: SIGSYS is 31 on common Linux systems but 12 on
// macOS.
TEST(SignalNumber, Names) {
  EXPECT_EQ(signalNumber("SIGKILL"), 9);
  EXPECT_EQ(signalNumber("SIGTERM"), 15);
  EXPECT_EQ(signalNumber("TERM"), std::nullopt);
  EXPECT_EQ(signalNumber("SIGSYS"), 31);
  EXPECT_EQ(signalNumber("SIGIOT"), 6);
  EXPECT_EQ(signalNumber("sigkill"), std::nullopt);
  EXPECT_EQ(signalNumber("SIG"), std::nullopt);
  EXPECT_EQ(signalNumber(""), std::nullopt);
}

}  // namespace
}  // namespace tovi::bridge
