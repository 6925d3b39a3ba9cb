/*
 * Checks how requests are put into bytes and how the bytes that come back turn into a reply, with
 * raw answers passed in as strings and no socket involved. An answer that has not arrived whole
 * fails according to the way it ended. A whole one has its JSON text picked out and parsed, and
 * then the status and the error member decide between a value and a failure text. Finding the end
 * of an answer is tested apart, since it has to work on text that is still growing.
 */
#include "bridge/reply.h"

#include <gtest/gtest.h>

#include <random>

#include "support/fake_bridge.h"

namespace tovi::bridge {
namespace {

using nlohmann::json;
using testing::FakeBridge;

TEST(RequestText, GetAndPostAreByteExactAndCarryTheSecret) {
  const std::string secret(64, 'c');
  EXPECT_EQ(buildGetRequest("/extensions?id=a.b&latest=1", Endpoint{8821, secret}),
            "GET /extensions?id=a.b&latest=1 HTTP/1.1\r\nHost: 127.0.0.1:8821\r\n"
            "X-Tovi-Secret: " + secret + "\r\nConnection: close\r\n\r\n");
  // Members sorted; the two-byte character counts twice in Content-Length.
  json body = {{"b", 1}, {"a", "\xc3\xa9"}};
  // The body is 16 bytes: {"a": takes 5, the quoted character 4, the comma 1, "b":1 another 5 and
  // the closing brace 1.
  EXPECT_EQ(buildPostRequest("/x", body, Endpoint{9, secret}),
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Tovi-Secret: " + secret +
                "\r\nContent-Type: application/json\r\n"
                "Content-Length: 16\r\nConnection: close\r\n\r\n{\"a\":\"\xc3\xa9\",\"b\":1}");
  // Invalid UTF-8 in a value is replaced rather than thrown on.
  EXPECT_NE(buildPostRequest("/x", json{{"a", "\xff"}}, Endpoint{9, secret}).find("\"\xef\xbf\xbd\""),
            std::string::npos);
}

// The window did not take the secret: a failure of its own kind (never
// mistaken for an answer, nor for a reload under way), with its words and
// the hint that the entry may be stale.
TEST(InterpretResponse, A401IsAFailureWithTheStaleEntryHint) {
  const std::string hint =
      "\nHint: The window's registry entry may be stale (its editor restarted, or another "
      "program took its port); run tovi-vscode windows to list the open windows.";
  struct Case {
    std::string body;
    std::string failure;
  };
  // Whatever the body says, status 401 fails: even ok true cannot turn it into an answer. A string
  // under error supplies the words, and without one a fixed sentence naming the status takes their
  // place.
  const Case cases[] = {
      {R"({"error":"wrong secret: no match"})", "VS Code error: wrong secret: no match" + hint},
      {R"({"ok":true})", "VS Code error: the window refused the request (status 401)" + hint},
      {"not json", "VS Code error: the window refused the request (status 401)" + hint},
      {"", "VS Code error: the window refused the request (status 401)" + hint},
  };
  for (const auto& c : cases) {
    BridgeReply r = interpretResponse(FakeBridge::http(401, c.body));
    EXPECT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.problem, Problem::Unauthorized) << c.body;
    EXPECT_EQ(r.failure, c.failure) << c.body;
  }
  // A 403 keeps the general kind, so a caller can tell a wrong secret from another refusal.
  EXPECT_EQ(interpretResponse(FakeBridge::http(403, R"({"error":"x"})")).problem, Problem::Refused);
}

TEST(PickJsonText, Table) {
  struct Case {
    std::string body;
    std::string text;
  };
  // With a { present, the text runs from the first one to the last } after it, which drops chunk
  // sizes and other noise on both sides; if no } follows, it runs to the end. With no { the body
  // is just trimmed of white space, which lets arrays through.
  const Case cases[] = {
      {R"({"ok":true})", R"({"ok":true})"},
      {"b\r\n{\"ok\":true}\r\n0\r\n\r\n", R"({"ok":true})"},
      {"junk {\"a\":{}} junk", R"({"a":{}})"},
      {"{\"a\":1", "{\"a\":1"},
      {"  [1,2]\n", "[1,2]"},
      {" \r\n\t", ""},
      {"} {", "{"},  // no "}" after the first "{"
      {"}}{x", "{x"},
  };
  for (const auto& c : cases) EXPECT_EQ(pickJsonText(c.body), c.text) << c.body;
}

// Gives neither a length nor chunking, so a body added to it lasts until the connection closes.
std::string head(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n\r\n";
}

TEST(InterpretResponse, FailureTable) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<json> value;  // nullopt: a failure with `failure`
    std::string failure;
  };
  // The declared length of 8 takes in the 7 bytes of {"a":1} and a t, which picking drops; the
  // invalid byte lies beyond it and does no harm. Status 400 and above fails even without error
  // text, while 399 does not, and a null error under 200 is a plain value. Parser positions count
  // within the picked text: in {not json} the o is column 3, wherever the { stood in the body. The
  // long body shows 8 + 189 = 197 bytes before the ellipsis, leaving the two-byte character out
  // whole.
  const Case cases[] = {
      {"not UTF-8", head(200) + "{\"a\":\"\xff\"}", std::nullopt,
       "The answer from the tovi-vscode extension on port 0 is not valid UTF-8."},
      {"body as long as declared, the rest ignored",
       "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n{\"a\":1}trailing\xff", json{{"a", 1}}, ""},
      {"white-space body", head(200) + " \r\n ", json{{"ok", true}}, ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", json{{"ok", true}}, ""},
      {"plain object", head(200) + R"({"ok":true,"path":"/a"})", json{{"ok", true}, {"path", "/a"}},
       ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n10\r\n{\"ok\":true,\"n\":1}\r\n0\r\n\r\n",
       json{{"ok", true}, {"n", 1}}, ""},
      {"array without brace", head(200) + "[1,\"a\"]", json{1, "a"}, ""},
      {"404 not found", head(404) + R"({"error":"not found","method":"POST","url":"/health"})",
       std::nullopt, "VS Code error: not found"},
      {"ok and error", head(200) + R"({"ok":true,"error":"ENOENT"})", std::nullopt,
       "VS Code error: ENOENT"},
      // An error status without error text is a failure all the same, naming the status.
      {"error not a string", head(500) + R"({"error":null,"x":1})", std::nullopt,
       "The tovi-vscode extension on port 0 answered with status 500 and no error message: "
       R"({"error":null,"x":1})"},
      {"error object", head(400) + R"({"error":{"m":1}})", std::nullopt,
       "The tovi-vscode extension on port 0 answered with status 400 and no error message: "
       R"({"error":{"m":1}})"},
      {"500 without error", head(500) + R"({"ok":false})", std::nullopt,
       "The tovi-vscode extension on port 0 answered with status 500 and no error message: "
       R"({"ok":false})"},
      {"404 without a body", head(404), std::nullopt,
       "The tovi-vscode extension on port 0 answered with status 404 and no error message."},
      {"empty error text", head(200) + R"({"error":""})", std::nullopt,
       "The tovi-vscode extension on port 0 answered with status 200 and no error message: "
       R"({"error":""})"},
      {"long body: one line, cut between characters",
       head(503) + "{\n  \"a\": \"" + std::string(189, 'x') + "\xc3\xa9\"\n}", std::nullopt,
       std::string("The tovi-vscode extension on port 0 answered with status 503 and no error "
                   "message: { \"a\": \"") +
           std::string(189, 'x') + "\xe2\x80\xa6"},
      {"399 is not an error status", head(399) + R"({"ok":true})", json{{"ok", true}}, ""},
      {"error null with 200", head(200) + R"({"error":null})", json{{"error", nullptr}}, ""},
      {"500 not JSON shows picked text", head(500) + "Oops {not json} trailer", std::nullopt,
       "Invalid JSON: syntax error while parsing object key - invalid literal; last read: "
       "'{no'; expected string literal at line 1 column 3\nBody: {not json}"},
      {"last } before first {", head(200) + "} oops {", std::nullopt,
       "Invalid JSON: syntax error while parsing object key - unexpected end of input; "
       "expected string literal at line 1 column 2\nBody: {"},
      {"bare word", head(200) + "hello", std::nullopt,
       "Invalid JSON: syntax error while parsing value - invalid literal; last read: 'h' at "
       "line 1 column 1\nBody: hello"},
      {"line and column on later lines", head(200) + "{\n\"a\": tru }", std::nullopt,
       "Invalid JSON: syntax error while parsing value - invalid literal; last read: "
       "'\"a\": tru ' at line 2 column 9\nBody: {\n\"a\": tru }"},
      {"number out of range", head(200) + R"({"a":1e999})", std::nullopt,
       "Invalid JSON: number overflow parsing '1e999'\nBody: {\"a\":1e999}"},
  };
  for (const auto& c : cases) {
    BridgeReply r = interpretResponse(c.raw);
    if (c.value) {
      // ASSERT rather than EXPECT, because the next line dereferences the value. In the other
      // branch the streamed dump() is evaluated only when the assertion fails, that is, when there
      // is a value to print.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.failure;
      EXPECT_EQ(*r.value, *c.value) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name << ": " << r.value->dump();
      EXPECT_EQ(r.failure, c.failure) << c.name;
    }
  }
}

// Whatever arrives, the answer is a reply, never a crash or an exception.
TEST(InterpretResponse, AnyBytesGiveAReply) {
  // The fixed seed gives the same 20000 inputs from run to run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  const std::string pieces[] = {
      "{",    "}",        "[",         "]",    "\"",   "\\",           ":",      ",",
      "\r\n", "\r\n\r\n", "\xff",      "\xc3", "\xa9", "1e999",        "-",      "0",
      "null", "error",    "\"error\"", " ",    "\x00", "\xed\xa0\x80", "\\ud800"};
  for (int i = 0; i < 20000; ++i) {
    std::string raw = (i % 2) ? head(200) : "";
    int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) raw += pieces[rng() % std::size(pieces)];
    BridgeReply r = interpretResponse(raw);
    // This is the rule a caller can build on: a failure text is there exactly when a value is not.
    EXPECT_EQ(r.ok(), r.failure.empty()) << raw;
  }
  // Deep nesting parses (or fails) without exhausting the stack.
  std::string deep = head(200) + std::string(200000, '[') + std::string(200000, ']');
  // Code that called itself once per level, in parsing or in freeing the value, would need 200000
  // nested calls here.
  EXPECT_TRUE(interpretResponse(deep).ok());
  std::string open = head(200) + "{\"a\":" + std::string(200000, '[');
  EXPECT_FALSE(interpretResponse(open).ok());
}

// An answer that is not whole: how it ended decides the message, which
// names the port and the read limit.
TEST(InterpretResponse, SilenceAndCutShortAnswersAreFailures) {
  const std::string hint =
      "\nHint: The extension may be reloading or stuck; reload the VS Code window and try again.";
  const std::string from = "the tovi-vscode extension on port 8821";
  // The declared 11 bytes are those of {"ok":true}, so the headers alone fall short by 11 and the
  // headers with {"ok": by 5.
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n";
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string headers = "HTTP/1.1 200 OK\r\n";
  const std::string shortBody = sized + "{\"ok\":";
  const std::string noLastChunk = chunkedHead + "b\r\n{\"ok\":true}\r\n";
  const std::string toClose = head(200) + "{\"ok\":true}";
  auto cut = [&](const std::string& raw) {
    return "The answer from " + from + " was cut short: the connection closed after " +
           std::to_string(raw.size()) + " bytes." + hint;
  };
  auto stalled = [&](const std::string& raw) {
    return "No whole answer from " + from + " within 5 s (" + std::to_string(raw.size()) +
           " bytes arrived)." + hint;
  };
  struct Case {
    const char* name;
    std::string raw;
    bool timedOut;
    Problem problem;
    std::string failure;
  };
  // The same incomplete bytes give HungUp when the peer closed and TimedOut when the read limit
  // ran out. A body without a declared length is finished by the close alone, so silence after it
  // is a time-out even though its JSON is complete. 67108865 is 64 MiB plus one byte, and the
  // declaration is enough for the refusal, as just one byte of that body has come.
  const Case cases[] = {
      {"closed at once", "", false, Problem::HungUp,
       "No answer from " + from + ": it closed the connection without answering." + hint},
      {"nothing within the limit", "", true, Problem::TimedOut,
       "No answer from " + from + " within 5 s." + hint},
      {"closed inside the headers", headers, false, Problem::HungUp, cut(headers)},
      {"headers without end, then silence", headers, true, Problem::TimedOut, stalled(headers)},
      {"body shorter than declared", shortBody, false, Problem::HungUp, cut(shortBody)},
      {"closed right after the headers", sized, false, Problem::HungUp, cut(sized)},
      {"chunked body without its last chunk", noLastChunk, false, Problem::HungUp,
       cut(noLastChunk)},
      {"body to the close, then silence", toClose, true, Problem::TimedOut, stalled(toClose)},
      {"declared larger than the limit", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n{",
       false, Problem::Refused, "The answer from " + from + " is larger than 64 MiB and was refused."},
  };
  for (const auto& c : cases) {
    BridgeReply r = interpretResponse(c.raw, Arrival{8821, 5, c.timedOut});
    ASSERT_FALSE(r.ok()) << c.name << ": " << r.value->dump();
    EXPECT_EQ(r.failure, c.failure) << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
  }
  // A whole answer is used even when the peer then stays silent.
  BridgeReply whole = interpretResponse(sized + R"({"ok":true})", Arrival{8821, 5, true});
  ASSERT_TRUE(whole.ok()) << whole.failure;
  // The extra parentheses keep the preprocessor from splitting the braces at their comma into two
  // macro arguments.
  EXPECT_EQ(*whole.value, (json{{"ok", true}}));
}

// No length is declared here, so the size has to be noticed from the bytes themselves: the body is
// the limit plus four bytes of brackets and quotes.
TEST(InterpretResponse, LargerThanTheLimitIsRefused) {
  std::string raw = head(200) + "[\"";
  raw.append(kMaxAnswerBytes, 'x');
  raw += "\"]";
  BridgeReply r = interpretResponse(raw, Arrival{9, 5, false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure, "The answer from the tovi-vscode extension on port 9 is larger than 64 MiB "
                       "and was refused.");
}

// The end is found the same whether the bytes come at once or one by one.
TEST(AnswerEnd, WholeAnswersByTheirFraming) {
  struct Case {
    const char* name;
    std::string raw;
    bool whole;  // before any close
  };
  // Header names match in either case, and spaces around a length are ignored. With both framings
  // given, chunked counts: the length of 1 is long reached, but the last chunk is missing. A 204
  // ends with its headers whatever length it declares. Where the framing is bad or contradicts
  // itself no end is reported, rather than a guessed one that could cut the answer short.
  const Case cases[] = {
      {"length reached", "HTTP/1.1 200 OK\r\ncontent-length:  2 \r\n\r\n{}", true},
      {"length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{}", false},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", true},
      {"last chunk and blank line", FakeBridge::chunked(200, R"({"ok":true})", 4), true},
      {"last chunk, trailer pending", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n",
       false},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\n{}\r\n0\r\n\r\n",
       true},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", false},
      {"bad chunk size: only the close ends it",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", false},
      {"two different lengths: only the close ends it",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false},
      {"no framing", "HTTP/1.1 200 OK\r\n\r\n{}", false},
  };
  for (const auto& c : cases) {
    AnswerEnd atOnce;
    EXPECT_EQ(atOnce.reached(c.raw, false), c.whole) << c.name;
    // Here reached() gets the whole text so far each time, not just the new byte. It is a second
    // object, so nothing carried over from the check above can help it.
    AnswerEnd byteWise;
    bool seen = false;
    for (std::size_t n = 1; n <= c.raw.size() && !seen; ++n) {
      seen = byteWise.reached(std::string_view(c.raw).substr(0, n), false);
    }
    EXPECT_EQ(seen, c.whole) << c.name;
  }
}

// The advice depends on where the port came from: the transport adds it.
TEST(ConnectionFailure, NamesThePort) {
  EXPECT_EQ(connectionFailure(8821), "Cannot connect to tovi-vscode extension on port 8821.");
}

}  // namespace
}  // namespace tovi::bridge
