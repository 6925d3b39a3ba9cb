/*
 * Opens libcurl at run time, binds the functions it needs into a CurlApi and keeps that table, or
 * an error text, for the whole process. The two make functions take the table and return owning
 * pointers whose deleters call back into the library.
 */
#include "bridge/curl_loader.h"

#include <dlfcn.h>

#include <type_traits>

namespace tovi::bridge {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

std::variant<CurlApi, std::string> load() {
  void* lib = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return std::string(why != nullptr ? why : kSoname);
  }
  CurlApi api{};
  std::string missing;
  auto bind = [&](auto& fn, const char* name) {
    // dlsym returns an untyped address, so nothing checks that the name matches the field's
    // signature.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    // Collects the names, so one message reports every missing symbol.
    if (fn == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.global_cleanup, "curl_global_cleanup");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) return std::string(kSoname) + " lacks " + missing;
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::string(kSoname) + " could not be initialised";
  }
  return api;
}

// Holds the outcome and undoes curl_global_init at exit, so leak checkers
// see the library's global allocations released.
struct Loaded {
  std::variant<CurlApi, std::string> outcome = load();
  ~Loaded() {
    // A CurlApi is stored only after global_init succeeded, so the cleanup is always paired.
    if (const auto* api = std::get_if<CurlApi>(&outcome)) api->global_cleanup();
  }
};

}  // namespace

const std::variant<CurlApi, std::string>& loadCurl() {
  // Loaded on the first call; a failure is kept too, and later calls do not retry.
  static const Loaded loaded;
  return loaded.outcome;
}

CurlEasyPtr makeEasy(const CurlApi& api) {
  return CurlEasyPtr(api.easy_init(), CurlEasyFree{api.easy_cleanup});
}

CurlListPtr makeHeaders(const CurlApi& api, std::initializer_list<const char*> lines) {
  CurlListPtr list(nullptr, CurlListFree{api.slist_free_all});
  for (const char* line : lines) {
    curl_slist* longer = api.slist_append(list.get(), line);
    // A failed append leaves the old list intact, and list frees it on return.
    if (longer == nullptr) return CurlListPtr(nullptr, CurlListFree{api.slist_free_all});
    (void)list.release();
    // The append returns the same head once the list has an entry, so without the release above,
    // reset would free the list it is about to own.
    list.reset(longer);
  }
  return list;
}

}  // namespace tovi::bridge
