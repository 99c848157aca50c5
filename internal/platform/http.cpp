#include "internal/platform/http.hpp"

// Plain declarations: the calls go through pointers found at run time.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>

namespace tarnwig::platform {
namespace {

struct Body {
  std::string text;
  std::size_t max = 0;
  bool overflow = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->text.size() + n > body->max) {
    body->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  body->text.append(data, n);
  return n;
}

// libcurl is loaded on the first request, not with the program: it and the libraries it
// needs cost about 10 ms of CPU at every start, and only the price services use it.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it cannot be used; empty when it can
};

const Curl& LoadCurl() {
  static const Curl curl = [] {
    Curl c;
    void* lib = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl.so"}) {
      if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!lib) {
      const char* why = ::dlerror();
      c.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
      return c;
    }
    auto find = [&](auto& fn, const char* name) {
      void* at = ::dlsym(lib, name);
      if (!at && c.error.empty()) c.error = std::string("cannot load libcurl: no ") + name;
      // A data pointer to a function pointer, the one way ISO C++ lets it be spelt.
      static_assert(sizeof(fn) == sizeof(at));
      std::memcpy(&fn, &at, sizeof(fn));
    };
    find(c.global_init, "curl_global_init");
    find(c.easy_init, "curl_easy_init");
    find(c.easy_cleanup, "curl_easy_cleanup");
    find(c.easy_setopt, "curl_easy_setopt");
    find(c.easy_perform, "curl_easy_perform");
    find(c.easy_getinfo, "curl_easy_getinfo");
    find(c.easy_strerror, "curl_easy_strerror");
    find(c.slist_append, "curl_slist_append");
    find(c.slist_free_all, "curl_slist_free_all");
    if (c.error.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.error = "cannot start libcurl";
    return c;
  }();
  return curl;
}

// The address up to its query: tokens and page cursors travel in queries.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

class CurlClient : public HTTPClient {
 public:
  Result<HTTPResponse> Get(const HTTPRequest& req) override {
    const Curl& curl = LoadCurl();
    if (!curl.error.empty()) return Fail("GET " + WithoutQuery(req.url) + ": " + curl.error);
    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> h(curl.easy_init(), curl.easy_cleanup);
    if (!h) return Fail("GET " + WithoutQuery(req.url) + ": cannot start a request");
    std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> headers(nullptr, curl.slist_free_all);
    for (const auto& [name, value] : req.headers) {
      std::string line = name + ": " + value;
      curl_slist* next = curl.slist_append(headers.get(), line.c_str());
      if (!next) return Fail("GET " + WithoutQuery(req.url) + ": out of memory");
      (void)headers.release();
      headers.reset(next);
    }
    Body body;
    body.max = req.maxBody;
    CURL* c = h.get();
    curl.easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    if (req.stallTimeout.count() > 0) {
      // Less than a byte a second over that time is a peer that stopped answering.
      const auto secs = std::chrono::ceil<std::chrono::seconds>(req.stallTimeout).count();
      curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.stallTimeout.count()));
      curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(secs));
    }
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
    curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    char message[CURL_ERROR_SIZE] = {0};
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    CURLcode rc = curl.easy_perform(c);
    if (body.overflow)
      return Fail("GET " + WithoutQuery(req.url) + ": answer longer than " + std::to_string(req.maxBody) + " bytes");
    if (rc != CURLE_OK) {
      std::string why = message[0] ? message : curl.easy_strerror(rc);
      return Fail("GET " + WithoutQuery(req.url) + ": " + why);
    }
    HTTPResponse resp;
    curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    resp.body = std::move(body.text);
    return resp;
  }
};

}  // namespace

std::shared_ptr<HTTPClient> NewHTTPClient() { return std::make_shared<CurlClient>(); }

std::string URLEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace tarnwig::platform
