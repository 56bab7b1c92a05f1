// URLs as the settings write them, read with libcurl's URL API. Both the
// settings checks and the exchange engine read them so, and must agree.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tolvane {

// Why a URL cannot be requested.
enum class UrlFault {
  none,
  badUrl,     // it cannot be parsed, or names no host
  badScheme,  // its scheme is neither http nor https
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Parses a URL as the settings give it: without a scheme it is plain http
// (a bare host name followed by a port, "router:8080/update", included).
// Nothing, with `why` set, when it cannot be requested.
Url parseUrl(const std::string& text, UrlFault& why);

// Whether `text` can be requested, without keeping the parsed URL.
UrlFault checkUrl(const std::string& text);

// Whether an already parsed URL (a redirect's target) can be requested.
UrlFault checkParsed(CURLU* url);

// One part of a parsed URL, "" when it has none.
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0);

}  // namespace tolvane
