#include "update/exchange.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/platform.h"
#include "common/text.h"
#include "common/url.h"
#include "update/exchange_internal.h"
#include "update/trust.h"

namespace tolvane {
namespace {

// Every exchange starts with this many units: each redirect takes one for
// the rest of the exchange, and each repeat of a request takes one of what
// its URL was left with.
constexpr int exchangeUnits = 3;

// Scheme, host and port: what decides whether credentials may go along, and
// all of a URL that a log line may show.
std::string originOf(CURLU* url) {
  return asciiLower(urlPart(url, CURLUPART_SCHEME)) + "://" + asciiLower(urlPart(url, CURLUPART_HOST)) + ":" +
         urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// Resolves a Location header against the URL of the request that got it.
Url resolveRedirect(CURLU* base, const std::string& location) {
  Url url(curl_url_dup(base));
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return nullptr;
  if (checkParsed(url.get()) != UrlFault::none) return nullptr;
  return url;
}

void ensureCurlInitialised() {
  static bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// A name look-up is held to the connection's time limit, but libcurl's
// threaded resolver (the system libcurl's, Windows') cannot stop the
// getaddrinfo it runs: by default the clean-up then waits for it, which
// takes resolv.conf's timeout x attempts x servers, 30 s with three silent
// servers, for every try. Left behind, the look-up ends on its own, freeing
// its own memory. c-ares (the static files') stops at once either way.
// The reason the build asks for libcurl 7.87.
void leaveUnfinishedLookups(CURL* curl) { curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L); }

// What one request gave: an HTTP answer (code CURLE_OK) or a failure.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string location;
  std::string retryAfter;
  bool tooLarge = false;
  bool noTrustStore = false;  // an https URL, and no trusted roots to check it with
  long verifyResult = 0;
  long osError = 0;   // the system's error number of the last connection tried; 0 when none was tried
  std::string peer;   // the address connected to, e.g. "192.0.2.1" or "2001:db8::1"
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
  curl_slist* pinned = nullptr;
  for (const std::string& pin : options.pinnedNames) pinned = curl_slist_append(pinned, pin.c_str());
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
  leaveUnfinishedLookups(curl);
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
  } else if (!useSystemTrust(curl) && asciiLower(urlPart(url, CURLUPART_SCHEME)) == "https") {
    // Never a request without verification: no connection at all.
    reply.code = CURLE_SSL_CACERT_BADFILE;
    reply.noTrustStore = true;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(pinned);
    return reply;
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (pinned) curl_easy_setopt(curl, CURLOPT_RESOLVE, pinned);
  // Held to one family, libcurl resolves and connects with that family only,
  // so a name with both A and AAAA records cannot slip to the other one.
  long resolve = request.family == AddressFamily::ipv4   ? CURL_IPRESOLVE_V4
                 : request.family == AddressFamily::ipv6 ? CURL_IPRESOLVE_V6
                                                         : CURL_IPRESOLVE_WHATEVER;
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, resolve);
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

  reply.code = curl_easy_perform(curl);
  reply.error = error;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &reply.verifyResult);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &reply.osError);
  if (reply.code == CURLE_OK) {
    char* peer = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK && peer) reply.peer = peer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.location = answerHeader(curl, "Location");
    reply.retryAfter = answerHeader(curl, "Retry-After");
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(pinned);
  return reply;
}

bool mentions(const std::string& text, const char* word) { return asciiLower(text).find(word) != std::string::npos; }

// Tells a certificate for another host from one that leads to no trusted
// root.
NoAnswer certificateFault(const Reply& reply) {
  if (tlsIsOpenSsl()) {
    // OpenSSL's verdict on the chain (CURLINFO_SSL_VERIFYRESULT): its own
    // name checks have codes, and any code above 1 refuses the chain. 0
    // (X509_V_OK) and 1 (X509_V_ERR_UNSPECIFIED, which libcurl leaves when
    // its own host name check refuses) mean the chain itself was accepted.
    constexpr long notYetValid = 9;         // X509_V_ERR_CERT_NOT_YET_VALID
    constexpr long expired = 10;            // X509_V_ERR_CERT_HAS_EXPIRED
    constexpr long hostnameMismatch = 62;   // X509_V_ERR_HOSTNAME_MISMATCH
    constexpr long ipAddressMismatch = 64;  // X509_V_ERR_IP_ADDRESS_MISMATCH
    if (reply.verifyResult == hostnameMismatch || reply.verifyResult == ipAddressMismatch)
      return NoAnswer::certWrongHost;
    // OpenSSL checks the dates after it has built a trusted chain, so these
    // codes mean the chain is good and only the time is out.
    if (reply.verifyResult == notYetValid || reply.verifyResult == expired) return NoAnswer::certTime;
    if (reply.verifyResult > 1) return NoAnswer::certUntrusted;
    return reply.code == CURLE_PEER_FAILED_VERIFICATION ? NoAnswer::certWrongHost : NoAnswer::tls;
  }
  // Schannel (and the rest) give libcurl no code for the certificate's fault,
  // only words: its error text is all there is to go by. Schannel speaks of
  // the "principal name", other libraries of a name that does not "match".
  if (mentions(reply.error, "match") || mentions(reply.error, "principal")) return NoAnswer::certWrongHost;
  // Schannel: "The received certificate has expired" or "... is not within
  // its validity period ...", or with a CA file libcurl's own chain check:
  // "... CERT_TRUST_IS_NOT_TIME_VALID".
  if (mentions(reply.error, "certificate has expired") || mentions(reply.error, "time_valid") ||
      mentions(reply.error, "validity period"))
    return NoAnswer::certTime;
  if (reply.code == CURLE_PEER_FAILED_VERIFICATION || mentions(reply.error, "untrusted") ||
      mentions(reply.error, "not trusted"))
    return NoAnswer::certUntrusted;
  return NoAnswer::tls;
}

NoAnswer classify(const Reply& reply) {
  if (reply.noTrustStore) return NoAnswer::noTrustStore;
  switch (reply.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return NoAnswer::resolve;
    case CURLE_COULDNT_CONNECT:
      return NoAnswer::connect;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's words tell a look-up that got no answer from a server
      // that went silent; they are the same for its threaded resolver and
      // c-ares in 7.88 and 8.14, the versions the downloads and packages
      // carry. A resolver that gives up before the limit says "could not
      // resolve" instead.
      return mentions(reply.error, "resolving timed out") ? NoAnswer::dnsSilent : NoAnswer::timedOut;
    case CURLE_WRITE_ERROR:
      return reply.tooLarge ? NoAnswer::tooLarge : NoAnswer::other;
    case CURLE_URL_MALFORMAT:
      return NoAnswer::badUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return certificateFault(reply);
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

// A host written as an address literal: "[...]" is IPv6, digits and dots
// IPv4 (libcurl writes every IPv4 form out as dotted decimal).
AddressFamily literalFamily(const std::string& host) {
  if (!host.empty() && host.front() == '[') return AddressFamily::ipv6;
  if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) return AddressFamily::ipv4;
  return AddressFamily::any;
}

struct FamilyLookup {
  int family;
  bool found = false;
};

// Called by libcurl for each address it would connect to: notes one of the
// family asked for, and refuses the socket, so that nothing is sent to it.
curl_socket_t noteAddress(void* context, curlsocktype, curl_sockaddr* address) {
  auto* lookup = static_cast<FamilyLookup*>(context);
  if (address->family == lookup->family) lookup->found = true;
  return CURL_SOCKET_BAD;
}

AddressFamily otherThan(AddressFamily family) {
  return family == AddressFamily::ipv4 ? AddressFamily::ipv6 : AddressFamily::ipv4;
}

// Whether the host of `url` has an address in `family`, looked up as a
// request looks it up: names pinned for tests first, then libcurl's own
// resolver, the one the build linked, held to the connection's time limit.
// So the static files' c-ares starts no thread (a container engine may
// refuse one), and a threaded resolver is left behind at the limit.
bool hasAddressIn(CURLU* url, AddressFamily family, const ExchangeOptions& options) {
  bool ipv6 = family == AddressFamily::ipv6;
  std::string pinnedAs = asciiLower(urlPart(url, CURLUPART_HOST)) + ":" +
                         urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) + ":";
  for (const std::string& pin : options.pinnedNames) {
    if (asciiLower(pin).compare(0, pinnedAs.size(), pinnedAs) != 0) continue;
    // The addresses, comma-separated; an IPv6 one is bracketed.
    std::string addresses = pin.substr(pinnedAs.size());
    for (size_t start = 0; start <= addresses.size();) {
      size_t end = addresses.find(',', start);
      if (end == std::string::npos) end = addresses.size();
      if (end > start && (addresses[start] == '[') == ipv6) return true;
      start = end + 1;
    }
    return false;
  }
  ensureCurlInitialised();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  FamilyLookup lookup{ipv6 ? AF_INET6 : AF_INET};
  curl_easy_setopt(curl, CURLOPT_CURLU, url);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  leaveUnfinishedLookups(curl);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(ipv6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4));
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, noteAddress);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &lookup);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return lookup.found;
}

// A request held to one family fails when the name has no address of that
// family, and just the same when it has no address at all (a typo, a DNS
// outage). A lookup of the other family alone tells the two apart, so the
// line blames the family only when the other one is there. The failure is
// one to resolve, or, where libcurl held to IPv6 still asks for both
// families, one to connect with no connection even tried. An address
// literal of the other family fails to connect too.
NoAnswer classifyFor(const Reply& reply, const Request& request, CURLU* url, const ExchangeOptions& options) {
  NoAnswer reason = classify(reply);
  if (request.family == AddressFamily::any) return reason;
  std::string host = urlPart(url, CURLUPART_HOST);
  AddressFamily literal = literalFamily(host);
  bool noneOfTheFamily = reason == NoAnswer::resolve ||
                         (reason == NoAnswer::connect && literal == AddressFamily::any && reply.osError == 0);
  bool otherFamily = (noneOfTheFamily && hasAddressIn(url, otherThan(request.family), options)) ||
                     (reason == NoAnswer::connect && literal != AddressFamily::any && literal != request.family);
  if (!otherFamily) return reason;
  return request.family == AddressFamily::ipv4 ? NoAnswer::noIPv4Address : NoAnswer::noIPv6Address;
}

// This machine's clock, for a line that blames it: "2026-12-16 22:10 UTC".
std::string machineTime() {
  std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", utc);
  return text;
}

AddressFamily familyOf(const std::string& peer) {
  if (peer.empty()) return AddressFamily::any;
  return peer.find(':') == std::string::npos ? AddressFamily::ipv4 : AddressFamily::ipv6;
}

// HTTP dates, read by hand: general date parsers accept far more than the
// three forms HTTP allows, and a misread date would make us wait where the
// exchange must end. All arithmetic is in 64 bits, so a date past 2038 reads
// right where time_t has 32.
class DateReader {
 public:
  explicit DateReader(const std::string& text) : text_(text) {}

  bool literal(const char* expected) {
    size_t length = std::strlen(expected);
    if (text_.compare(pos_, length, expected) != 0) return false;
    pos_ += length;
    return true;
  }
  // Exactly `count` digits.
  bool digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
      value = value * 10 + (text_[pos_] - '0');
    }
    return true;
  }
  // One of `names`, case-sensitive as HTTP has it; gives its index.
  template <size_t N>
  bool oneOf(const char* const (&names)[N], int& index) {
    for (size_t i = 0; i < N; ++i)
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    return false;
  }
  bool time(int& hour, int& minute, int& second) {
    return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
  }
  bool atEnd() const { return pos_ == text_.size(); }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

const char* const shortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const longDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long year, int month, int day) {
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long yearOfEra = year - era * 400;
  long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool validDate(long long year, int month, int day, int hour, int minute, int second) {
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = month == 2 && !leap ? 28 : monthDays[month - 1];
  return day >= 1 && day <= last && hour <= 23 && minute <= 59 && second <= 60;
}

// Reads an HTTP date (RFC 9110, section 5.6.7) into seconds since the epoch.
bool parseHttpDate(const std::string& text, long long now, long long& when) {
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Sun, 06 Nov 1994 08:49:37 GMT
  auto imfFixdate = [&] {
    DateReader in(text);
    return in.oneOf(shortDays, weekday) && in.literal(", ") && in.digits(2, day) && in.literal(" ") &&
           in.oneOf(months, month) && in.literal(" ") && in.digits(4, year) && in.literal(" ") &&
           in.time(hour, minute, second) && in.literal(" GMT") && in.atEnd();
  };
  // Sunday, 06-Nov-94 08:49:37 GMT
  auto rfc850 = [&] {
    DateReader in(text);
    return in.oneOf(longDays, weekday) && in.literal(", ") && in.digits(2, day) && in.literal("-") &&
           in.oneOf(months, month) && in.literal("-") && in.digits(2, year) && in.literal(" ") &&
           in.time(hour, minute, second) && in.literal(" GMT") && in.atEnd();
  };
  // Sun Nov  6 08:49:37 1994
  auto asctime = [&] {
    DateReader in(text);
    return in.oneOf(shortDays, weekday) && in.literal(" ") && in.oneOf(months, month) && in.literal(" ") &&
           (in.literal(" ") ? in.digits(1, day) : in.digits(2, day)) && in.literal(" ") &&
           in.time(hour, minute, second) && in.literal(" ") && in.digits(4, year) && in.atEnd();
  };
  if (rfc850()) {
    // The two-digit year is the one with those digits that is at most 50
    // years ahead of `now`.
    long long thisYear = 1970 + now / 31556952;  // seconds in an average Gregorian year
    while (daysFromCivil(thisYear, 1, 1) * 86400 > now) --thisYear;
    while (daysFromCivil(thisYear + 1, 1, 1) * 86400 <= now) ++thisYear;
    long long full = thisYear / 100 * 100 + year;
    if (full > thisYear + 50) full -= 100;
    if (full <= thisYear - 50) full += 100;
    year = static_cast<int>(full);
  } else if (!imfFixdate() && !asctime()) {
    return false;
  }
  if (!validDate(year, month + 1, day, hour, minute, second)) return false;
  when = (daysFromCivil(year, month + 1, day) * 24 + hour) * 3600 + minute * 60 + second;
  return true;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool asksToWait(long status) { return status == 413 || status == 429 || status == 503; }

ExchangeResult failed(NoAnswer reason, CURLU* url, const std::string& detail = "") {
  ExchangeResult result;
  result.reason = reason;
  result.origin = url ? originOf(url) : "";
  if (reason == NoAnswer::other || reason == NoAnswer::certTime || reason == NoAnswer::noTrustStore ||
      reason == NoAnswer::dnsSilent)
    result.detail = detail;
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
    case NoAnswer::dnsSilent:
      return "no DNS server answered the look-up of its host name";
    case NoAnswer::connect:
      return "could not connect";
    case NoAnswer::certUntrusted:
      return "its certificate is not trusted";
    case NoAnswer::certWrongHost:
      return "its certificate is for another host";
    case NoAnswer::certTime:
      return "its certificate is not valid at this machine's time";
    case NoAnswer::noTrustStore:
      return "found no trusted root certificates to check its certificate with";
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
    case NoAnswer::noIPv4Address:
      return "the host has no IPv4 address, and the address service was reached over IPv4";
    case NoAnswer::noIPv6Address:
      return "the host has no IPv6 address, and the address service was reached over IPv6";
    case NoAnswer::other:
      return "the request failed";
  }
  return "the request failed";
}

bool parseRetryAfter(const std::string& value, long long now, unsigned& seconds) {
  if (value.empty()) return false;
  long long wait = 0;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    for (char c : value) {
      wait = wait * 10 + (c - '0');
      if (wait >= maxRetryAfterSeconds) break;  // saturate long before an overflow
    }
  } else {
    long long when = 0;
    if (!parseHttpDate(value, now, when)) return false;
    wait = when - now;
  }
  seconds = wait <= 0 ? 0 : static_cast<unsigned>(wait < maxRetryAfterSeconds ? wait : maxRetryAfterSeconds);
  return true;
}

ExchangeResult exchange(const Request& request, const ExchangeOptions& options) {
  UrlFault why = UrlFault::none;
  Url url = parseUrl(request.url, why);
  if (!url) return failed(why == UrlFault::badScheme ? NoAnswer::badScheme : NoAnswer::badUrl, nullptr);

  int redirectUnits = exchangeUnits;  // what redirects have left for the whole exchange
  int urlUnits = exchangeUnits;       // what the current URL has left for repeats
  bool withAuthorization = true;      // once dropped, never sent again in this exchange
  for (;;) {
    Reply reply = requestOnce(url.get(), request, withAuthorization, options);
    if (reply.code != CURLE_OK) {
      // The same URL would only send the same oversized answer again, and
      // a missing trust store does not appear in between.
      if (urlUnits > 0 && !reply.tooLarge && !reply.noTrustStore) {
        --urlUnits;
        continue;
      }
      NoAnswer reason = classifyFor(reply, request, url.get(), options);
      std::string detail = reason == NoAnswer::certTime       ? machineTime()
                           : reason == NoAnswer::noTrustStore ? "looked for " + trustStorePlaces()
                           : reason == NoAnswer::dnsSilent    ? urlPart(url.get(), CURLUPART_HOST)
                                                              : curl_easy_strerror(reply.code);
      return failed(reason, url.get(), detail);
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
    result.status = reply.status;
    result.body = std::move(reply.body);
    result.family = familyOf(reply.peer);
    return result;
  }
}

}  // namespace tolvane
