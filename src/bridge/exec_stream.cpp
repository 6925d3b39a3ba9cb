#include "bridge/exec_stream.h"

#include <exception>

#include "bridge/curl_loader.h"
#include "bridge/protocol.h"

namespace tovi::bridge {
namespace {

constexpr long kConnectTimeoutSec = 30;
constexpr long kReadBufferBytes = 8192;
struct Reading {
  ExecEventStream stream;
  ExecSink& sink;
  bool bodyStarted = false;
  std::exception_ptr thrown;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* reading = static_cast<Reading*>(user);
  reading->bodyStarted = true;
  const size_t n = size * count;
  // Returning less than n stops the transfer. Nothing may unwind through
  // libcurl, so what the sink throws waits until the transfer has ended.
  try {
    return reading->stream.feed(std::string_view(data, n), reading->sink) ? n : 0;
  } catch (...) {
    reading->thrown = std::current_exception();
    return 0;
  }
}

}  // namespace

StreamOutcome streamExec(std::uint16_t port, const std::string& command,
                         const std::optional<std::string>& cwd, std::uint64_t timeoutSec,
                         ExecSink& sink) {
  nlohmann::json body = {{"command", command}, {"timeoutSec", timeoutSec}};
  if (cwd) body["cwd"] = *cwd;
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + std::string(route::kExecStream);

  const auto& loaded = loadCurl();
  if (const auto* why = std::get_if<std::string>(&loaded)) {
    return {"Streaming exec needs libcurl: " + *why +
            "\nHint: install it (apt-get install libcurl4), or use exec --json."};
  }
  const CurlApi& curl = std::get<CurlApi>(loaded);
  char errorText[CURL_ERROR_SIZE] = {};
  CurlEasyPtr easy = makeEasy(curl);
  // "Expect:" drops the 100-continue wait libcurl adds to larger bodies.
  CurlListPtr headers = makeHeaders(curl, {"Content-Type: application/json", "Expect:"});
  if (!easy || !headers) return {"Streaming exec could not start libcurl."};
  CURL* h = easy.get();
  // The time-out message names the seconds sent, except that 0 stands for
  // the extension's default, which is what really ran out.
  Reading reading{
      ExecEventStream(timeoutSec == 0 ? kExecStreamTimeoutSec : timeoutSec), sink, false, {}};
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
  curl.easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl.easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_POSTFIELDS, text.data());
  curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &reading);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode rc = curl.easy_perform(h);
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  easy.reset();
  headers.reset();
  if (reading.thrown) std::rethrow_exception(reading.thrown);

  // A failure after the answer began is the stream ending: the events so
  // far decide. Before that, the extension was not reached.
  const bool began = reading.bodyStarted || (status >= 200 && status < 400);
  if (rc != CURLE_OK && !began) {
    std::string reason = url + ": ";
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      reason += "status code " + std::to_string(status);
    } else {
      reason += errorText[0] != '\0' ? errorText : curl.easy_strerror(rc);
    }
    return {"Cannot reach tovi-vscode extension on port " + std::to_string(port) + ": " + reason +
            "\nHint: tovi-vscode install, then reload VS Code."};
  }
  return {std::nullopt, reading.stream.finish(sink)};
}

}  // namespace tovi::bridge
