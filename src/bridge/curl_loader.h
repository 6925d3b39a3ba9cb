// libcurl loaded with dlopen on first use, so that only the commands that
// need an HTTP client (streamed exec, skill downloads) pay for loading it
// and its dependency tree; every other command starts without it.
#pragma once

#include <curl/curl.h>

#include <string>
#include <variant>

namespace tovi::bridge {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* handle);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded and globally initialised library, or why it could not be
// loaded. Loads once per process; later calls return the same outcome.
const std::variant<CurlApi, std::string>& loadCurl();

}  // namespace tovi::bridge
