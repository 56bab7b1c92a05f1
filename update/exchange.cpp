#include "update/exchange.h"

#include <curl/curl.h>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/platform.h"
#include "common/text.h"

namespace tolvane {
namespace {

// Every exchange starts with this many units: each redirect takes one for
// the rest of the exchange, and each repeat of a request takes one of what
// its URL was left with.
constexpr int exchangeUnits = 3;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return "";
  std::string result(text);
  curl_free(text);
  return result;
}

// Scheme, host and port: what decides whether credentials may go along, and
// all of a URL that a log line may show.
std::string originOf(CURLU* url) {
  return asciiLower(urlPart(url, CURLUPART_SCHEME)) + "://" + asciiLower(urlPart(url, CURLUPART_HOST)) + ":" +
         urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// Whether `text` begins with a scheme. A dot never stands in one, and a bare
// host name followed by a port ("router:8080/update") is a host, not a scheme.
bool hasScheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  size_t i = 1;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-'))
    ++i;
  if (i >= text.size() || text[i] != ':') return false;
  size_t digits = i + 1;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  bool looksLikePort =
      digits > i + 1 && (digits == text.size() || text[digits] == '/' || text[digits] == '?' || text[digits] == '#');
  return !looksLikePort;
}

NoAnswer checkParsed(CURLU* url) {
  std::string scheme = asciiLower(urlPart(url, CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return NoAnswer::badScheme;
  if (urlPart(url, CURLUPART_HOST).empty()) return NoAnswer::badUrl;
  return NoAnswer::none;
}

// Parses a URL as given in the settings: no scheme means plain http.
Url parseUrl(const std::string& text, NoAnswer& why) {
  bool schemeGiven = hasScheme(text);
  if (schemeGiven) {
    std::string scheme = asciiLower(text.substr(0, text.find(':')));
    if (scheme != "http" && scheme != "https") {
      why = NoAnswer::badScheme;
      return nullptr;
    }
  }
  Url url(curl_url());
  std::string full = schemeGiven ? text : "http://" + text;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    why = NoAnswer::badUrl;
    return nullptr;
  }
  why = checkParsed(url.get());
  return why == NoAnswer::none ? std::move(url) : nullptr;
}

// Resolves a Location header against the URL of the request that got it.
Url resolveRedirect(CURLU* base, const std::string& location) {
  Url url(curl_url_dup(base));
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return nullptr;
  if (checkParsed(url.get()) != NoAnswer::none) return nullptr;
  return url;
}

void ensureCurlInitialised() {
  static bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

#if !defined(_WIN32)
// Whether `directory` is an OpenSSL hashed certificate directory: it holds
// links named after subject hashes, such as 5ad8a5d6.0.
bool isHashedDirectory(const char* directory) {
  DIR* dir = opendir(directory);
  if (!dir) return false;
  bool hashed = false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    size_t length = std::strlen(name);
    if (length == 10 && name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9])) &&
        std::strspn(name, "0123456789abcdef") == 8) {
      hashed = true;
      break;
    }
  }
  closedir(dir);
  return hashed;
}
#endif

// With OpenSSL, libcurl reads its whole CA bundle (some 140 roots on Debian)
// for every new connection, which costs far more than the rest of a cycle.
// Where libcurl also knows the system's hashed certificate directory, which
// update-ca-certificates fills with the very same roots, OpenSSL looks up
// only the root a chain names there. What is trusted stays the same.
void useSystemTrust(CURL* curl) {
#if !defined(_WIN32) && LIBCURL_VERSION_NUM >= 0x075400
  static const bool openssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
  }();
  char* directory = nullptr;
  if (!openssl || curl_easy_getinfo(curl, CURLINFO_CAPATH, &directory) != CURLE_OK || !directory) return;
  static const bool hashed = isHashedDirectory(directory);
  if (hashed) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
#else
  (void)curl;
#endif
}

// What one request gave: an HTTP answer (code CURLE_OK) or a failure.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string location;
  std::string retryAfter;
  bool tooLarge = false;
  long verifyResult = 0;
  std::string error;  // libcurl's error text: used to tell certificate faults apart, never printed
};

struct BodySink {
  std::string* body;
  size_t limit;
  bool* tooLarge;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    *sink->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

std::string trimmed(const char* text) {
  std::string value(text ? text : "");
  size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

std::string answerHeader(CURL* curl, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return "";
  return trimmed(header->value);
}

// One GET on a new connection, nothing followed or repeated.
Reply requestOnce(CURLU* url, const Request& request, bool withAuthorization, const ExchangeOptions& options) {
  ensureCurlInitialised();
  Reply reply;
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.code = CURLE_OUT_OF_MEMORY;
    return reply;
  }
  char error[CURL_ERROR_SIZE] = "";
  BodySink sink{&reply.body, options.maxBody, &reply.tooLarge};
  curl_slist* headers = nullptr;
  if (withAuthorization && !request.authorization.empty())
    // libcurl sends a header name exactly as written.
    headers = curl_slist_append(headers, ("authorization: " + request.authorization).c_str());

  curl_easy_setopt(curl, CURLOPT_CURLU, url);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty proxy overrides http_proxy, https_proxy and ALL_PROXY.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Redirects are followed by the exchange itself, which keeps the budget and
  // decides when credentials stay behind.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.requestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // With Schannel, a revocation server that cannot be reached (early at
  // boot, say) must not fail every update; elsewhere this does nothing.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!options.caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  } else if (!options.caPath.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, options.caPath.c_str());
  } else {
    useSystemTrust(curl);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

  reply.code = curl_easy_perform(curl);
  reply.error = error;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &reply.verifyResult);
  if (reply.code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.location = answerHeader(curl, "Location");
    reply.retryAfter = answerHeader(curl, "Retry-After");
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return reply;
}

bool mentions(const std::string& text, const char* word) { return asciiLower(text).find(word) != std::string::npos; }

NoAnswer classify(const Reply& reply) {
  switch (reply.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return NoAnswer::resolve;
    case CURLE_COULDNT_CONNECT:
      return NoAnswer::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return NoAnswer::timedOut;
    case CURLE_WRITE_ERROR:
      return reply.tooLarge ? NoAnswer::tooLarge : NoAnswer::other;
    case CURLE_URL_MALFORMAT:
      return NoAnswer::badUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL and Schannel word a name mismatch differently; both mention
      // the match or the principal name, a chain fault does neither.
      if (mentions(reply.error, "match") || mentions(reply.error, "principal")) return NoAnswer::certWrongHost;
      if (reply.code == CURLE_PEER_FAILED_VERIFICATION || reply.verifyResult != 0 ||
          mentions(reply.error, "untrusted") || mentions(reply.error, "not trusted"))
        return NoAnswer::certUntrusted;
      return NoAnswer::tls;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return NoAnswer::tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return NoAnswer::broken;
    default:
      return NoAnswer::other;
  }
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool asksToWait(long status) { return status == 413 || status == 429 || status == 503; }

ExchangeResult failed(NoAnswer reason, CURLU* url, const std::string& detail = "") {
  ExchangeResult result;
  result.reason = reason;
  result.origin = url ? originOf(url) : "";
  if (reason == NoAnswer::other) result.detail = detail;
  return result;
}

}  // namespace

std::string describe(NoAnswer reason) {
  switch (reason) {
    case NoAnswer::none:
      return "answered";
    case NoAnswer::badUrl:
      return "the URL is not valid or names no host";
    case NoAnswer::badScheme:
      return "the URL's scheme is neither http nor https";
    case NoAnswer::resolve:
      return "could not resolve the host name";
    case NoAnswer::connect:
      return "could not connect";
    case NoAnswer::certUntrusted:
      return "its certificate is not trusted";
    case NoAnswer::certWrongHost:
      return "its certificate is for another host";
    case NoAnswer::tls:
      return "the TLS handshake failed";
    case NoAnswer::timedOut:
      return "timed out";
    case NoAnswer::tooLarge:
      return "the answer is too large";
    case NoAnswer::broken:
      return "the connection broke before the whole answer arrived";
    case NoAnswer::tooManyRedirects:
      return "too many redirects";
    case NoAnswer::badRedirect:
      return "redirected to an invalid URL or to a scheme other than http or https";
    case NoAnswer::badRetryAfter:
      return "asked to wait with an unreadable Retry-After";
    case NoAnswer::other:
      return "the request failed";
  }
  return "the request failed";
}

bool parseRetryAfter(const std::string& value, long long now, unsigned& seconds) {
  if (value.empty()) return false;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long long wait = 0;
    for (char c : value) {
      wait = wait * 10 + static_cast<unsigned>(c - '0');
      if (wait >= maxRetryAfterSeconds) break;  // saturate long before an overflow
    }
    seconds = static_cast<unsigned>(wait < maxRetryAfterSeconds ? wait : maxRetryAfterSeconds);
    return true;
  }
  ensureCurlInitialised();
  // curl_getdate reads all three HTTP date forms; it gives -1 for anything
  // that is not a date.
  long long when = static_cast<long long>(curl_getdate(value.c_str(), nullptr));
  if (when == -1) return false;
  long long wait = when - now;
  seconds = wait <= 0 ? 0 : static_cast<unsigned>(wait < maxRetryAfterSeconds ? wait : maxRetryAfterSeconds);
  return true;
}

NoAnswer checkUrl(const std::string& text) {
  NoAnswer why = NoAnswer::none;
  parseUrl(text, why);
  return why;
}

ExchangeResult exchange(const Request& request, const ExchangeOptions& options) {
  NoAnswer why = NoAnswer::none;
  Url url = parseUrl(request.url, why);
  if (!url) return failed(why, nullptr);

  int redirectUnits = exchangeUnits;  // what redirects have left for the whole exchange
  int urlUnits = exchangeUnits;       // what the current URL has left for repeats
  bool withAuthorization = true;      // once dropped, never sent again in this exchange
  for (;;) {
    Reply reply = requestOnce(url.get(), request, withAuthorization, options);
    if (reply.code != CURLE_OK) {
      if (urlUnits > 0) {
        --urlUnits;
        continue;
      }
      return failed(classify(reply), url.get(), curl_easy_strerror(reply.code));
    }
    if (isRedirect(reply.status) && !reply.location.empty()) {
      if (redirectUnits == 0) return failed(NoAnswer::tooManyRedirects, url.get());
      Url next = resolveRedirect(url.get(), reply.location);
      if (!next) return failed(NoAnswer::badRedirect, url.get());
      if (originOf(next.get()) != originOf(url.get())) withAuthorization = false;
      url = std::move(next);
      urlUnits = --redirectUnits;
      continue;
    }
    if (asksToWait(reply.status) && !reply.retryAfter.empty() && urlUnits > 0) {
      unsigned seconds = 0;
      if (!parseRetryAfter(reply.retryAfter, static_cast<long long>(std::time(nullptr)), seconds))
        return failed(NoAnswer::badRetryAfter, url.get());
      if (seconds > 0) pauseSeconds(seconds);
      --urlUnits;
      continue;
    }
    ExchangeResult result;
    result.answered = true;
    result.status = reply.status;
    result.body = std::move(reply.body);
    return result;
  }
}

}  // namespace tolvane
