/*
 * Runs raw HTTP answers through ResponseStream and checks the body bytes handed on, the end state,
 * the failure text and whether the body is complete. read() does the feeding and the optional
 * close for all the tests and returns a plain copy of the outcome. The table is read in pieces of
 * several sizes, because a connection may split an answer at any byte.
 */
#include "bridge/http_stream.h"

#include <gtest/gtest.h>

namespace tovi::bridge {
namespace {

using State = ResponseStream::State;

// `complete` is separate from `state`: a chunked body cut by the close ends as Done but not
// complete.
struct Read {
  std::string body;
  State state;
  std::string failure;
  bool complete;
  bool started;
};

// Feeds `raw` in pieces of `step` bytes, then the close when `closed`.
Read read(std::string_view raw, std::size_t step, bool closed = true, std::size_t stopAfter = 0) {
  ResponseStream r;
  std::string body;
  // Returning false asks the stream to stop; a `stopAfter` of 0 means no limit.
  auto sink = [&](std::string_view b) {
    body.append(b);
    return stopAfter == 0 || body.size() < stopAfter;
  };
  // Feeding ends once the stream is Done or Failed. In one large piece, bytes past the end still
  // arrive with the rest, as "after" does in the first row, and the stream has to leave them out.
  for (std::size_t at = 0; at < raw.size() && (r.state() == State::Head || r.state() == State::Body);
       at += step) {
    r.feed(raw.substr(at, step), sink);
  }
  // May follow a failure, which it must not replace: the 400 row still expects its status code.
  if (closed) r.close();
  return {body, r.state(), r.failure(), r.bodyComplete(), r.started()};
}

const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// With `closed` false the answer has to end by its own framing; a body with neither length nor
// chunks ends only at the close.
struct Case {
  const char* name;
  std::string raw;
  bool closed;
  std::string body;
  State state;
  std::string failure;
  bool complete;
};

// A 204 has no body whatever its Content-Length says. Bytes are handed on before the framing after
// them is checked, so the chunk of size 2 yields "ab" and then fails at the "c". The endless rows
// hold no line end: a length limit has to stop them, or the stream would gather them without
// bound.
const Case kCases[] = {
    {"chunked, extensions and a trailer", kChunkedHead + "3\r\nabc\r\n4;x=y\r\ndefg\r\n0\r\nT: 1\r\n\r\nafter",
     false, "abcdefg", State::Done, "", true},
    {"chunked with bare line feeds, upper-case size", kChunkedHead + "A\nabcdefghij\n0\n\n", false,
     "abcdefghij", State::Done, "", true},
    {"chunked cut by the close", kChunkedHead + "5\r\nab", true, "ab", State::Done, "", false},
    {"length", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabcdef", false, "abc", State::Done, "",
     true},
    {"until the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, "all of it", State::Done, "", true},
    {"no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false, "", State::Done, "",
     true},
    {"error status", "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\n{}", true, "",
     State::Failed, "status code 400", false},
    {"not HTTP", "garbage\n\r\n\r\n", true, "", State::Failed, "not an HTTP answer", false},
    {"closed with nothing", "", true, "", State::Failed, "the connection closed with no answer",
     false},
    {"closed in the headers", "HTTP/1.1 200 OK\r\nContent-", true, "", State::Failed,
     "the connection closed before the answer's headers ended", false},
    {"bad chunk size", kChunkedHead + "zz\r\nabc", true, "", State::Failed,
     "bad chunked framing (chunk size)", false},
    {"chunk size that overflows", kChunkedHead + "fffffffffffffffffffff\r\n", true, "", State::Failed,
     "bad chunked framing (chunk size)", false},
    {"data longer than its size", kChunkedHead + "2\r\nabc\r\n0\r\n\r\n", true, "ab", State::Failed,
     "bad chunked framing (no line end after a chunk)", false},
    {"endless size line", kChunkedHead + std::string(2000, '1'), true, "", State::Failed,
     "bad chunked framing (line too long)", false},
    {"endless headers", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x'), true, "", State::Failed,
     "answer headers too long", false},
};

TEST(ResponseStream, AnswersReadInAnyPieces) {
  for (const Case& c : kCases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.raw.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const Read r = read(c.raw, step, c.closed);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.state, c.state);
      EXPECT_EQ(r.failure, c.failure);
      EXPECT_EQ(r.complete, c.complete);
    }
  }
}

TEST(ResponseStream, BodyStartedTellsAFailedStreamFromAnUnreachedOne) {
  // The headers were accepted before the chunk size failed, so the body counts as started; a 500
  // is refused at its status.
  EXPECT_TRUE(read(kChunkedHead + "zz\r\n", 5).started);
  EXPECT_FALSE(read("HTTP/1.1 500 Oops\r\n\r\n", 5).started);
}

TEST(ResponseStream, TheSinkStopsTheReading) {
  // The connection is not closed here, so Done can only come from the sink's refusal, once it
  // holds 5 bytes or more.
  const Read r = read(kChunkedHead + "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n", 4, false, 5);
  EXPECT_EQ(r.state, State::Done);
  EXPECT_FALSE(r.complete);
  // How far past 5 it gets depends on where the pieces fall, so the test only asks for less than
  // the full 12 bytes.
  EXPECT_LT(r.body.size(), 12u);
}

}  // namespace
}  // namespace tovi::bridge
