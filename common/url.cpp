#include "common/url.h"

#include <cctype>

#include "common/text.h"

namespace tolvane {
namespace {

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

}  // namespace

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return "";
  std::string result(text);
  curl_free(text);
  return result;
}

UrlFault checkParsed(CURLU* url) {
  std::string scheme = asciiLower(urlPart(url, CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return UrlFault::badScheme;
  if (urlPart(url, CURLUPART_HOST).empty()) return UrlFault::badUrl;
  return UrlFault::none;
}

Url parseUrl(const std::string& text, UrlFault& why) {
  bool schemeGiven = hasScheme(text);
  if (schemeGiven) {
    std::string scheme = asciiLower(text.substr(0, text.find(':')));
    if (scheme != "http" && scheme != "https") {
      why = UrlFault::badScheme;
      return nullptr;
    }
  }
  Url url(curl_url());
  std::string full = schemeGiven ? text : "http://" + text;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    why = UrlFault::badUrl;
    return nullptr;
  }
  why = checkParsed(url.get());
  return why == UrlFault::none ? std::move(url) : nullptr;
}

UrlFault checkUrl(const std::string& text) {
  UrlFault why = UrlFault::none;
  parseUrl(text, why);
  return why;
}

}  // namespace tolvane
