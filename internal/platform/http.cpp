#include "internal/platform/http.hpp"

#include <curl/curl.h>

#include <mutex>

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

// The address up to its query: tokens and page cursors travel in queries.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

class CurlClient : public HTTPClient {
 public:
  CurlClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HTTPResponse> Get(const HTTPRequest& req) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) return Fail("GET " + WithoutQuery(req.url) + ": cannot start a request");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : req.headers) {
      std::string line = name + ": " + value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return Fail("GET " + WithoutQuery(req.url) + ": out of memory");
      (void)headers.release();
      headers.reset(next);
    }
    Body body;
    body.max = req.maxBody;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    char message[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    CURLcode rc = curl_easy_perform(c);
    if (body.overflow) return Fail("GET " + WithoutQuery(req.url) + ": answer longer than " + std::to_string(req.maxBody) + " bytes");
    if (rc != CURLE_OK) {
      std::string why = message[0] ? message : curl_easy_strerror(rc);
      return Fail("GET " + WithoutQuery(req.url) + ": " + why);
    }
    HTTPResponse resp;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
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
