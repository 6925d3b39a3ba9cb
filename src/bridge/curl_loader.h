// libcurl loaded with dlopen on first use, so that only the commands that
// need an HTTP client (streamed exec, skill downloads) pay for loading it
// and its dependency tree; every other command starts without it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <variant>

namespace tovi::bridge {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* handle);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Owners of an easy handle and a header list: freed on every way out,
// exceptions included.
struct CurlEasyFree {
  void (*cleanup)(CURL*);
  void operator()(CURL* h) const { cleanup(h); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyFree>;
struct CurlListFree {
  void (*free_all)(curl_slist*);
  void operator()(curl_slist* list) const { free_all(list); }
};
using CurlListPtr = std::unique_ptr<curl_slist, CurlListFree>;

// A new easy handle (null when libcurl could not make one).
CurlEasyPtr makeEasy(const CurlApi& api);
// `lines` as a header list (null when empty or out of memory).
CurlListPtr makeHeaders(const CurlApi& api, std::initializer_list<const char*> lines);

// The loaded and globally initialised library, or why it could not be
// loaded. Loads once per process; later calls return the same outcome.
// The library's global state is released when the process ends.
const std::variant<CurlApi, std::string>& loadCurl();

}  // namespace tovi::bridge
