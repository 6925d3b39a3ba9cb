/*
 * Parses an HTTP answer incrementally, as a state machine that can pause at any byte. feed gathers
 * the head until its empty line, then readHead picks the status and framing, and body passes the
 * remaining bytes of that same call and later ones to the sink. remaining_ and line_ carry a
 * half-read body, chunk or framing line between calls. The caller reports the end of the
 * connection with close, which settles whether the body was complete.
 */
#include "bridge/http_stream.h"

#include <algorithm>

#include "base/text.h"

namespace tovi::bridge {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Headers or a framing line longer than these are not an answer we speak.
constexpr std::size_t kMaxHead = std::size_t{64} << 10;
constexpr std::size_t kMaxLine = 1024;

}  // namespace

// Failed is final: feed and close act on the Head and Body states alone, so the first reason is
// kept.
void ResponseStream::fail(std::string why) {
  state_ = State::Failed;
  failure_ = std::move(why);
}

ResponseStream::State ResponseStream::feed(std::string_view bytes, const BodySink& sink) {
  if (state_ == State::Head && !readHead(bytes)) return state_;
  if (state_ == State::Body && !bytes.empty()) body(bytes, sink);
  return state_;
}

// Takes bytes until the empty line after the headers; what follows is left
// in `bytes` for the body.
bool ResponseStream::readHead(std::string_view& bytes) {
  const std::size_t before = head_.size();
  // Earlier calls left at most kMaxHead bytes, or they would have failed, so the subtraction
  // cannot wrap. The extra four leave room for the end marker.
  head_.append(bytes.substr(0, std::min(bytes.size(), kMaxHead + kHeadEnd.size() - before)));
  // The end may straddle two reads.
  const std::size_t end = head_.find(kHeadEnd, before < kHeadEnd.size() ? 0 : before - (kHeadEnd.size() - 1));
  if (end == std::string::npos) {
    if (head_.size() > kMaxHead) fail("answer headers too long");
    bytes = {};
    return false;
  }
  // What this read holds past the head is the body's.
  const std::size_t headBytes = end + kHeadEnd.size();
  // Counts only this call's share of the head: with 100 bytes held and a head of 114, 14 are
  // dropped.
  bytes.remove_prefix(headBytes - before);
  head_.resize(headBytes);

  std::string_view head(head_);
  const std::size_t eol = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, eol);
  // "HTTP/1.1 200 OK": the code is the three digits after the first space.
  const std::size_t sp = statusLine.find(' ');
  std::optional<std::size_t> code;
  if (statusLine.starts_with("HTTP/1.") && sp != std::string_view::npos) {
    code = base::parseCount(statusLine.substr(sp + 1, 3), 10);
  }
  if (!code || *code < 100 || *code > 999) {
    fail("not an HTTP answer");
    return false;
  }
  status_ = static_cast<int>(*code);
  // status_ is set before the failure, so a caller can still tell a 401 from other faults. The
  // body of such an answer is not passed to the sink.
  if (*status_ >= 400) {
    fail("status code " + std::to_string(*status_));
    return false;
  }

  std::optional<std::size_t> length;
  bool chunked = false;
  for (std::string_view rest = head.substr(eol + 2); !rest.empty();) {
    const std::size_t next = rest.find("\r\n");
    const std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 2);
    const std::size_t colon = line.find(':');
    // Also skips the empty line that ends the head.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = base::trim(line.substr(0, colon));
    const std::string_view value = base::trim(line.substr(colon + 1));
    if (base::equalsIgnoringCase(name, "Transfer-Encoding")) {
      // The last coding decides: "gzip, chunked" is chunked, "chunked, gzip" is not.
      const std::size_t last = value.rfind(',');
      chunked = base::equalsIgnoringCase(
          base::trim(last == std::string_view::npos ? value : value.substr(last + 1)), "chunked");
    } else if (base::equalsIgnoringCase(name, "Content-Length")) {
      length = base::parseCount(value, 10);
    }
  }
  state_ = State::Body;
  started_ = true;
  // Tested first, so a Content-Length sent beside chunked framing is ignored.
  if (chunked) {
    framing_ = Framing::Chunked;
  } else if (*status_ == 204 || *status_ == 304 || (length && *length == 0)) {
    // No body bytes are coming, so the answer is done without waiting for the connection to close.
    state_ = State::Done;
    complete_ = true;
  } else if (length) {
    framing_ = Framing::Length;
    remaining_ = *length;
  }
  head_.clear();
  head_.shrink_to_fit();
  return true;
}

void ResponseStream::body(std::string_view bytes, const BodySink& sink) {
  switch (framing_) {
    case Framing::UntilClose:
      if (!sink(bytes)) state_ = State::Done;
      return;
    case Framing::Length: {
      // Bytes beyond the announced length are cut off and never reach the sink.
      const std::size_t n = std::min(bytes.size(), remaining_);
      remaining_ -= n;
      const bool more = sink(bytes.substr(0, n));
      if (remaining_ == 0 || !more) {
        state_ = State::Done;
        // A sink that says stop on the very last byte still leaves the body complete.
        complete_ = remaining_ == 0;
      }
      return;
    }
    case Framing::Chunked:
      while (state_ == State::Body && !bytes.empty()) {
        if (!chunked(bytes, sink)) return;
      }
      return;
  }
}

bool ResponseStream::line(std::string_view& bytes) {
  const std::size_t nl = bytes.find('\n');
  const std::string_view part = bytes.substr(0, nl);
  // Tested before appending and across calls, so a line arriving in small pieces cannot outgrow
  // the limit.
  if (line_.size() + part.size() > kMaxLine) {
    fail("bad chunked framing (line too long)");
    return false;
  }
  line_.append(part);
  if (nl == std::string_view::npos) {
    bytes = {};
    return false;
  }
  bytes.remove_prefix(nl + 1);
  // Removed after joining, because the carriage return may have come in an earlier read than the
  // line feed.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

// One step of the chunked framing; false when it needs more bytes or stopped.
bool ResponseStream::chunked(std::string_view& bytes, const BodySink& sink) {
  switch (chunk_) {
    case Chunk::SizeLine: {
      if (!line(bytes)) return false;
      // "1a;name=value": extensions after ';' mean nothing here.
      std::string_view text = base::trim(std::string_view(line_).substr(0, line_.find(';')));
      // The size is hexadecimal: 1a announces 26 bytes.
      const auto size = base::parseCount(text, 16);
      line_.clear();
      if (!size) {
        fail("bad chunked framing (chunk size)");
        return false;
      }
      remaining_ = *size;
      // A size of zero marks the last chunk, which has no data and leads straight to the trailer.
      chunk_ = remaining_ == 0 ? Chunk::Trailer : Chunk::Data;
      return true;
    }
    case Chunk::Data: {
      const std::size_t n = std::min(bytes.size(), remaining_);
      remaining_ -= n;
      const std::string_view data = bytes.substr(0, n);
      bytes.remove_prefix(n);
      // Moved on before the sink is called; a chunk cut by the end of this read stays in Data with
      // the rest in remaining_.
      if (remaining_ == 0) chunk_ = Chunk::DataEnd;
      if (!sink(data)) {
        state_ = State::Done;
        return false;
      }
      return true;
    }
    case Chunk::DataEnd:
      // The line break after the data is not part of it, so an empty line must come before the
      // next size.
      if (!line(bytes)) return false;
      if (!line_.empty()) {
        fail("bad chunked framing (no line end after a chunk)");
        return false;
      }
      chunk_ = Chunk::SizeLine;
      return true;
    case Chunk::Trailer:
      if (!line(bytes)) return false;
      if (line_.empty()) {
        state_ = State::Done;
        complete_ = true;
        return false;
      }
      // Trailer fields are dropped; line appends to line_, so it must be empty before the next
      // one.
      line_.clear();
      return true;
  }
  return false;
}

ResponseStream::State ResponseStream::close() {
  if (state_ == State::Head) {
    fail(head_.empty() ? "the connection closed with no answer"
                       : "the connection closed before the answer's headers ended");
  } else if (state_ == State::Body) {
    state_ = State::Done;
    // A close is the proper end only for a body without other framing; a short length or a missing
    // last chunk leaves it incomplete, though still Done and not Failed.
    complete_ = framing_ == Framing::UntilClose;
  }
  return state_;
}

}  // namespace tovi::bridge
