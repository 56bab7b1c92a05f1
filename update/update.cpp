#include "update/update.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/output.h"
#include "common/platform.h"
#include "common/text.h"
#include "settings/prefs.h"
#include "update/update_internal.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif
#ifndef TOLVANE_RELEASE_ADDRESS
#define TOLVANE_RELEASE_ADDRESS "tolvane.example"
#endif

namespace tolvane {

std::optional<std::string> currentIP;
std::optional<std::string> currentIPv6;

namespace {

// What the last update of one record was sent with, besides its address
// (currentIP or currentIPv6).
struct Sent {
  std::optional<std::string>* address;
  // The settings values (after expansion) it was sent with. A changed update
  // URL, user, password or host name is sent at the next cycle even when the
  // address has not changed: a wrong password fixed after a refusal, or a
  // new host name, would otherwise wait for the line's next new address.
  // Held as they are, password included, in memory from one cycle to the
  // next: the file holds them in the clear anyway, and a digest of a
  // password could be guessed offline.
  std::optional<Prefs> with{};
  // Whether the address is an error answer of the address service. Behind a
  // CDN every error page differs from the last (a request id, the time), so
  // during an outage any error answer stands for the one before it:
  // providers block accounts that send update after update with nothing to
  // change.
  bool addressIsError = false;
  // When the provider failed on its side (clockSeconds), and how ("status
  // 503", "answer 911"): the same update waits for providerRetrySeconds.
  std::optional<long long> providerFailedAt{};
  std::string providerFailedWith{};
};

Sent sentIPv4{&currentIP};
Sent sentIPv6{&currentIPv6};

void forget(Sent& sent) {
  sent.address->reset();
  sent.with.reset();
  sent.providerFailedAt.reset();
}

// The pause providers ask of clients after a failure of their own.
constexpr long long providerRetrySeconds = 30 * 60;

// ipVersion too: a record kept again after a time without it may have been
// changed by the updates of the other family in between.
bool sameSettings(const Prefs& a, const Prefs& b) {
  return a.urlUpdate == b.urlUpdate && a.user == b.user && a.password == b.password && a.hostname == b.hostname &&
         a.ipVersion == b.ipVersion;
}

// `label` leads every line of a family's part of the cycle, where a cycle
// keeps both records.
void reportNoAnswer(const char* service, const ExchangeResult& result, const std::string& label) {
  std::string line = label + "No answer from the " + std::string(service);
  if (!result.origin.empty()) line += " at " + result.origin;
  NoAnswer reason = result.reason.value_or(NoAnswer::other);
  if (reason == NoAnswer::dnsSilent && !result.detail.empty())
    line += ": no DNS server answered the look-up of " + result.detail;
  else
    line += ": " + describe(reason);
  if ((reason == NoAnswer::other || reason == NoAnswer::noTrustStore) && !result.detail.empty())
    line += " (" + result.detail + ")";
  // A board without a real-time clock starts in the past until NTP has run:
  // the line shows the time that made the certificate look wrong.
  if (reason == NoAnswer::certTime) {
    say(line + ", " + result.detail + ": is the clock right?");
    return;
  }
  say(line + ".");
}

// The User-Agent of the update request, in the form providers ask for: the
// program, its version and where to find it. The program has no option that
// prints its version, so the guide's check of an installed static file
// greps the executable for "tolvane/1.1.0": read through a volatile pointer,
// the text stays whole in the file instead of being folded into the code
// that builds the string.
const char kUserAgent[] = "tolvane/" TOLVANE_VERSION " https://" TOLVANE_RELEASE_ADDRESS "/";
const char* const volatile kUserAgentText = kUserAgent;

std::string userAgent() { return kUserAgentText; }

// What a provider answers when the failure is its own: a server error, or
// dyndns2's words for one ("911", "dnserr") at the head of a 200 answer.
// "" when the answer is not such a failure.
std::string providerFailure(const ExchangeResult& answer) {
  if (answer.status >= 500) return "status " + std::to_string(answer.status);
  std::string_view body = answer.body;
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  std::string_view word = body.substr(first, body.find_first_of(" \t\r\n", first) - first);
  if (word == "911" || word == "dnserr") return "answer " + std::string(word);
  return "";
}

std::string basicCredentials(const Prefs& prefs) {
  std::string latin1;
  utf8ToLatin1(prefs.user + ":" + prefs.password, latin1);  // checked by getPrefs
  return "Basic " + base64(latin1);
}

}  // namespace

std::string base64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string escapedAnswerText(std::string_view body) {
  bool hasSingle = body.find('\'') != std::string_view::npos;
  bool hasDouble = body.find('"') != std::string_view::npos;
  char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out = "b";
  out += quote;
  for (char c : body) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

std::optional<PublicIp> getPublicIpRaw(const std::string& url, AddressFamily family, const ExchangeOptions& options,
                                       unsigned& waitLeft, const std::string& label) {
  ExchangeResult result = exchange(Request{url, "", "", family, waitLeft}, options);
  waitLeft -= std::min(waitLeft, result.waitedSeconds);
  if (!result.answered()) {
    reportNoAnswer("address service", result, label);
    return std::nullopt;
  }
  return PublicIp{std::move(result.body), result.family, result.status, result.origin};
}

namespace {

// One record's part of a cycle: its address fetched over `family` from
// `echoUrl`, compared with the one last sent, and the update sent over the
// family the address came over when they differ. `waitLeft` is what is
// left of the cycle's Retry-After waits.
void updateRecord(const Prefs& prefs, Sent& sent, const std::string& echoUrl, AddressFamily family,
                  const ExchangeOptions& options, unsigned& waitLeft, const std::string& label) {
  std::optional<PublicIp> fetched = getPublicIpRaw(echoUrl, family, options, waitLeft, label);
  if (!fetched) return;
  std::optional<std::string>& current = *sent.address;
  bool errorAnswer = fetched->status >= 400;
  bool sameAddress = current && sent.addressIsError == errorAnswer && (errorAnswer || *current == fetched->bytes);
  if (sameAddress && sent.with && sameSettings(*sent.with, prefs)) {
    if (sent.providerFailedAt) {
      long long waited = clockSeconds() - *sent.providerFailedAt;
      if (waited < providerRetrySeconds) {
        long long minutes = (providerRetrySeconds - waited + 59) / 60;
        say(label + "The update service failed at the last update (" + sent.providerFailedWith +
            "); the same update is sent again in " + std::to_string(minutes) +
            (minutes == 1 ? " minute." : " minutes."));
        return;
      }
      // Its time has come: sent again below.
    } else if (errorAnswer) {
      say(label + "The address service at " + fetched->origin + " answered with status " +
          std::to_string(fetched->status) + " again; no update is sent until it answers with an address.");
      return;
    } else {
      say(label + "Nothing to update.");
      return;
    }
  }

  // The provider takes the address from the request, so the request goes over
  // the family of the address just compared, or a dual-stack provider would
  // record the other one.
  Request request{prefs.urlUpdate + prefs.hostname, basicCredentials(prefs), userAgent(), fetched->family, waitLeft};
  ExchangeResult answer = exchange(request, options);
  waitLeft -= std::min(waitLeft, answer.waitedSeconds);
  if (!answer.answered()) {
    reportNoAnswer("update service", answer, label);
    return;
  }
  // Any answer counts as sent, a refusal (401, 404, ...) too, so a wrong
  // password is not hammered at the provider every five minutes. A failure
  // on the provider's side means it did nothing: the same update goes again,
  // but only after the pause providers ask for.
  current = std::move(fetched->bytes);
  sent.addressIsError = errorAnswer;
  sent.with = prefs;
  sent.providerFailedWith = providerFailure(answer);
  if (sent.providerFailedWith.empty())
    sent.providerFailedAt.reset();
  else
    sent.providerFailedAt = clockSeconds();
  say(label + escapedAnswerText(answer.body));
}

}  // namespace

void runCycle(const CycleSetup& setup) {
  std::optional<Prefs> prefs = getPrefs(setup.prefsPath);
  if (!prefs) return;
  unsigned waitLeft = maxWaitSecondsOfACycle;
  // A record this cycle does not keep is forgotten: the updates of the other
  // family may change it at a provider that sets both from one request, so
  // when it is kept again it is sent again.
  switch (prefs->ipVersion) {
    case IpVersion::v4:
      forget(sentIPv6);
      // As before the key: the A record, over whichever family the address
      // service answers on (its name has IPv4 addresses alone).
      updateRecord(*prefs, sentIPv4, setup.echoUrl, AddressFamily::any, setup.options, waitLeft, "");
      break;
    case IpVersion::v6:
      forget(sentIPv4);
      updateRecord(*prefs, sentIPv6, setup.echo6Url, AddressFamily::ipv6, setup.options, waitLeft, "");
      break;
    case IpVersion::both:
      // Each on its own: a family with no connectivity says so in its own
      // line, and the other goes on.
      updateRecord(*prefs, sentIPv4, setup.echoUrl, AddressFamily::ipv4, setup.options, waitLeft, "IPv4: ");
      updateRecord(*prefs, sentIPv6, setup.echo6Url, AddressFamily::ipv6, setup.options, waitLeft, "IPv6: ");
      break;
  }
}

void update() { runCycle(CycleSetup{prefsPath(), echoUrl, echo6Url, ExchangeOptions{}}); }

}  // namespace tolvane
