#include "update/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

#include "tests/fake_server.h"
#if !defined(_WIN32)
#include "tests/fake_dns.h"
#endif
#include "tests/test_support.h"
#include "update/update_internal.h"
#if TOLVANE_TEST_TLS
#include "tests/test_pki.h"
#endif

using fake::Server;

namespace {

// One echo service over TLS, one provider over plain HTTP, a settings file,
// and the output captured: a whole machine's worth of cycles on loopback.
class Cycle : public testing::Test {
 protected:
  void SetUp() override {
    tolvane::currentIP.reset();
    tolvane::currentIPv6.reset();
    setup.prefsPath = testing_support::scratchDirectory() + "/prefs.conf";
    setup.echoUrl = echo.url("/?format=raw");
#if TOLVANE_TEST_TLS
    setup.options.caFile = testing_pki::pki().trustedCaFile;
#endif
    setup.options.connectTimeoutMs = 3000;
    setup.options.requestTimeoutMs = 3000;
    writeSettings(provider.url("/nic/update?hostname="), "alice", "s3cret!", "home.example");
  }
  void TearDown() override {
    tolvane::currentIP.reset();
    tolvane::currentIPv6.reset();
  }

  // `more`: further entries, each a line.
  void writeSettings(const std::string& url, const std::string& user, const std::string& password,
                     const std::string& hostname, const std::string& more = "") {
    testing_support::writeFile(setup.prefsPath, testing_support::systemBytes(
                                                    "[DEFAULT]\nurlUpdate = " + url + "\nuser = " + user +
                                                    "\npassword = " + password + "\nhostname = " + hostname + "\n" + more));
  }

  // Runs one cycle with the echo service answering `address`; returns what
  // the cycle printed.
  std::vector<std::string> cycle(const std::string& address) {
    echo.script({fake::answer(200, address)});
    return cycle();
  }
  std::vector<std::string> cycle() {
    testing_support::CapturedOutput output;
    tolvane::runCycle(setup);
    return output.lines();
  }

  Server echo{TOLVANE_TEST_TLS ? Server::Transport::tls : Server::Transport::plain};
  Server provider;
  tolvane::CycleSetup setup;
  testing_support::RecordedPauses pauses;
};

using Lines = std::vector<std::string>;

TEST_F(Cycle, FirstCycleSendsSecondHasNothingToUpdate) {
  provider.setFallback(fake::answer(200, "good 203.0.113.7"));
  EXPECT_EQ(cycle("203.0.113.7"), Lines{"b'good 203.0.113.7'"});
  EXPECT_EQ(cycle("203.0.113.7"), Lines{"Nothing to update."});
  EXPECT_EQ(echo.received().size(), 2u);
  auto sent = provider.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/nic/update?hostname=home.example");
  EXPECT_EQ(sent[0].header("authorization"), "Basic YWxpY2U6czNjcmV0IQ==");  // alice:s3cret!
  EXPECT_EQ(sent[0].header("user-agent"), "tolvane/" TOLVANE_VERSION " https://" TOLVANE_RELEASE_ADDRESS "/");
  EXPECT_EQ(echo.received()[0].target, "/?format=raw");
  EXPECT_FALSE(echo.received()[0].has("authorization"));
  EXPECT_FALSE(echo.received()[0].has("user-agent"));
}

TEST_F(Cycle, EveryDifferentBodyIsANewAddress) {
  provider.setFallback(fake::answer(200, "good"));
  EXPECT_EQ(cycle("198.51.100.1"), Lines{"b'good'"});
  EXPECT_EQ(cycle("198.51.100.1\n"), Lines{"b'good'"});  // a trailing line feed counts
  EXPECT_EQ(cycle(""), Lines{"b'good'"});                // so does an empty body
  EXPECT_EQ(cycle(""), Lines{"Nothing to update."});
  EXPECT_EQ(cycle("198.51.100.1"), Lines{"b'good'"});
  EXPECT_EQ(provider.received().size(), 4u);
  EXPECT_EQ(tolvane::currentIP, "198.51.100.1");
}

TEST_F(Cycle, EchoErrorPageIsTheAddress) {
  provider.setFallback(fake::answer(200, "good"));
  echo.script({fake::answer(500, "<h1>Internal error</h1>")});
  EXPECT_EQ(cycle(), Lines{"b'good'"});
  EXPECT_EQ(tolvane::currentIP, "<h1>Internal error</h1>");
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
  EXPECT_EQ(provider.received().size(), 2u);
}

// The rules the services' own rules ask for, as cycles five minutes apart
// (or as the row says): an address service's outage costs one update
// however its error pages differ; a refusal is the provider's last word on
// these credentials and is not sent again; a failure on the provider's side
// is sent again, but not before 30 minutes have passed.
TEST_F(Cycle, ProvidersRules) {
  struct Step {
    int echoStatus;
    std::string echoBody;
    int providerStatus;
    std::string providerBody;
    unsigned sent;     // update requests in this cycle
    std::string line;  // "{echo}" stands for the address service's origin
    unsigned minutesBefore = 5;
  };
  const std::string outage = "The address service at {echo} answered with status 503 again; "
                             "no update is sent until it answers with an address.";
  auto failed = [](const std::string& what, int minutes) {
    return "The update service failed at the last update (" + what + "); the same update is sent again in " +
           std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"an outage of a day costs one update, however its pages differ",
       {{200, "192.0.2.1", 200, "good", 1, "b'good'"},
        {503, "<p>Error id 1 at 10:00</p>", 200, "good", 1, "b'good'"},
        {503, "<p>Error id 2 at 10:05</p>", 200, "good", 0, outage},
        {503, "<p>Error id 3 at 10:10</p>", 200, "good", 0, outage, 24 * 60},
        {502, "<p>Bad gateway</p>", 200, "good", 0,
         "The address service at {echo} answered with status 502 again; no update is sent until it answers with "
         "an address."},
        {200, "192.0.2.1", 200, "good", 1, "b'good'"},
        {200, "192.0.2.1", 200, "good", 0, "Nothing to update."}}},
      {"an outage from the first cycle is sent once",
       {{500, "<h1>Error</h1>", 200, "good", 1, "b'good'"},
        {404, "<h1>Not here</h1>", 200, "good", 0,
         "The address service at {echo} answered with status 404 again; no update is sent until it answers with "
         "an address."}}},
      {"a refusal is not sent again",
       {{200, "192.0.2.1", 401, "badauth", 1, "b'badauth'"},
        {200, "192.0.2.1", 401, "badauth", 0, "Nothing to update."},
        {200, "192.0.2.1", 401, "badauth", 0, "Nothing to update.", 60}}},
      {"a 4xx that is not a refusal counts as sent too",
       {{200, "192.0.2.1", 429, "slow down", 1, "b'slow down'"},
        {200, "192.0.2.1", 200, "good", 0, "Nothing to update.", 60}}},
      {"a server error is sent again after 30 minutes, not before",
       {{200, "192.0.2.1", 503, "", 1, "b''"},
        {200, "192.0.2.1", 503, "", 0, failed("status 503", 25)},
        {200, "192.0.2.1", 503, "", 0, failed("status 503", 1), 24},
        {200, "192.0.2.1", 500, "oops", 1, "b'oops'", 1},
        {200, "192.0.2.1", 200, "good", 0, failed("status 500", 5), 25},
        {200, "192.0.2.1", 200, "good", 1, "b'good'"},
        {200, "192.0.2.1", 200, "good", 0, "Nothing to update.", 60}}},
      {"dyndns2's failures in a 200 answer are failures",
       {{200, "192.0.2.1", 200, "911\n", 1, "b'911\\n'"},
        {200, "192.0.2.1", 200, "good", 0, failed("answer 911", 25)},
        {200, "192.0.2.1", 200, "dnserr", 1, "b'dnserr'", 25},
        {200, "192.0.2.1", 200, "good", 0, failed("answer dnserr", 20), 10},
        {200, "192.0.2.1", 200, "good", 1, "b'good'", 20}}},
      {"the words must stand first and alone",
       {{200, "192.0.2.1", 200, "good 911", 1, "b'good 911'"},
        {200, "192.0.2.1", 200, "good", 0, "Nothing to update."},
        {200, "192.0.2.2", 200, "9110", 1, "b'9110'"},
        {200, "192.0.2.2", 200, "good", 0, "Nothing to update."}}},
      {"a new address goes at once, whatever failed before",
       {{200, "192.0.2.1", 503, "", 1, "b''"},
        {200, "192.0.2.9", 200, "good", 1, "b'good'"},
        {200, "192.0.2.9", 200, "good", 0, "Nothing to update."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvane::currentIP.reset();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      if (i > 0) tolvane::pauseSeconds(step.minutesBefore * 60);
      echo.script({fake::answer(step.echoStatus, step.echoBody)});
      provider.setFallback(fake::answer(step.providerStatus, step.providerBody));
      provider.forget();
      std::string line = step.line;
      if (size_t at = line.find("{echo}"); at != std::string::npos) line.replace(at, 6, echo.url("", "localhost"));
      EXPECT_EQ(cycle(), Lines{line});
      EXPECT_EQ(provider.received().size(), step.sent);
    }
  }
}

// A cycle's Retry-After waits add up to an hour at most, the two exchanges
// together: past that, the answer that asked to wait is the answer.
TEST_F(Cycle, WaitsOfACycleAddUpToAnHour) {
  echo.script({fake::answer(503, "wait", {"Retry-After: 3000"}), fake::answer(200, "192.0.2.1")});
  provider.script({fake::answer(503, "busy", {"Retry-After: 500"}), fake::answer(429, "busier", {"Retry-After: 700"})});
  provider.setFallback(fake::answer(200, "good"));
  testing_support::CapturedOutput output;
  tolvane::runCycle(setup);
  EXPECT_EQ(output.lines(), Lines{"b'busier'"});
  EXPECT_EQ(pauses.pauses, (std::vector<unsigned>{3000, 500}));
  EXPECT_EQ(provider.received().size(), 2u);
}

// The address counts as sent for the settings it was sent with: a change of
// any of the four values is sent at the next cycle, a change that leaves
// them as they were is not.
TEST_F(Cycle, ChangedSettingsAreSentAtTheNextCycle) {
  const std::string url = provider.url("/nic/update?hostname=");
  auto file = [](const std::string& u, const std::string& user, const std::string& password, const std::string& host) {
    return "[DEFAULT]\nurlUpdate = " + u + "\nuser = " + user + "\npassword = " + password + "\nhostname = " + host + "\n";
  };
  const std::string sent = file(url, "alice", "s3cret!", "home.example");
  struct Case {
    const char* what;
    std::string file;
    const char* target;  // where it is sent again; nullptr: nothing sent
  } cases[] = {
      {"another host name", file(url, "alice", "s3cret!", "other.example"), "/nic/update?hostname=other.example"},
      {"another password", file(url, "alice", "s3cret?", "home.example"), "/nic/update?hostname=home.example"},
      {"another user", file(url, "alicia", "s3cret!", "home.example"), "/nic/update?hostname=home.example"},
      {"another update URL", file(provider.url("/v2?h="), "alice", "s3cret!", "home.example"), "/v2?h=home.example"},
      {"a comment, another key, another section", "# moved\n" + sent + "extra = 1\n[other]\nuser = bob\n", nullptr},
      // Keys in capitals, ':' for '=', a value reached through a reference.
      {"the same values written otherwise",
       "[DEFAULT]\nURLUPDATE: " + url + "\nname = alice\nUser = %(name)s\npassword = s3cret!\nHostName = home.example\n",
       nullptr},
  };
  provider.setFallback(fake::answer(200, "good"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tolvane::currentIP.reset();
    testing_support::writeFile(setup.prefsPath, testing_support::systemBytes(sent));
    EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
    provider.forget();
    testing_support::writeFile(setup.prefsPath, testing_support::systemBytes(c.file));
    EXPECT_EQ(cycle("192.0.2.1"), Lines{c.target ? "b'good'" : "Nothing to update."});
    auto received = provider.received();
    ASSERT_EQ(received.size(), c.target ? 1u : 0u);
    if (c.target) {
      EXPECT_EQ(received[0].target, c.target);
    }
    // Sent once: the next cycle with the same file has nothing to do.
    EXPECT_EQ(cycle("192.0.2.1"), Lines{"Nothing to update."});
  }
}

// A first-time user's wrong password: the refusal counts as sent, and is
// not repeated while the file stays as it is; the fixed password is sent at
// the next cycle, with the address unchanged.
TEST_F(Cycle, FixedPasswordIsSentAfterARefusal) {
  provider.setFallback(fake::answer(401, "badauth"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'badauth'"});
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"Nothing to update."});
  writeSettings(provider.url("/nic/update?hostname="), "alice", "right", "home.example");
  provider.setFallback(fake::answer(200, "good 192.0.2.1"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good 192.0.2.1'"});
  auto sent = provider.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), "Basic YWxpY2U6cmlnaHQ=");  // alice:right
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"Nothing to update."});
}

// A changed value met by a server error was not taken by the provider: it
// is sent again, at the same address, once the provider's pause is over.
TEST_F(Cycle, ChangeMetByAServerErrorIsSentAgain) {
  provider.setFallback(fake::answer(200, "good"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
  writeSettings(provider.url("/nic/update?hostname="), "alice", "s3cret!", "new.example");
  provider.setFallback(fake::answer(502, "bad gateway"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'bad gateway'"});
  provider.setFallback(fake::answer(200, "good"));
  tolvane::pauseSeconds(30 * 60);
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"Nothing to update."});
  auto sent = provider.received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().target, "/nic/update?hostname=new.example");
}

TEST_F(Cycle, BrokenSettingsSendNothingAndAreReadAgain) {
  testing_support::writeFile(setup.prefsPath, "[DEFAULT]\nurlUpdate = x\n");
  Lines printed = cycle("192.0.2.1");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("key user is missing"), std::string::npos);
  EXPECT_TRUE(echo.received().empty());
  EXPECT_FALSE(tolvane::currentIP.has_value());

  writeSettings(provider.url("/u?h="), "alice", "pw", "h");
  provider.setFallback(fake::answer(200, "good"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
}

TEST_F(Cycle, NoSettingsFileOnThisSystemNeverSends) {
  setup.prefsPath = "";
  EXPECT_EQ(cycle("192.0.2.1"), Lines{});
  EXPECT_TRUE(echo.received().empty());
  EXPECT_TRUE(provider.received().empty());
}

TEST_F(Cycle, UnusableSettingsValuesSendNothing) {
  struct Case {
    std::string url, user, password;
    std::string mention;
  } cases[] = {
      {"ftp://files.example/update?token=T0KEN&h=", "alice", "pw", "urlUpdate must start with http://"},
      {"mailto:T0KEN@example?h=", "alice", "pw", "urlUpdate must start with http://"},
      {"http://?token=T0KEN", "alice", "pw", "not a valid URL"},
      // A host name continued on a second line would put a line break into
      // the request; such a URL is refused whole.
      {provider.url("/u?token=T0KEN&h=home.example\n  X-Injected: yes&x="), "alice", "pw", "not a valid URL"},
      {provider.url("/u?token=T0KEN&h=with blank"), "alice", "pw", "not a valid URL"},
      {provider.url("/u?h="),
       "al\xe2\x82\xac"
       "ce",
       "pw", "user holds a character outside ISO-8859-1"},
      {provider.url("/u?h="), "alice", "T0KEN\xe2\x80\x94", "password holds a character outside ISO-8859-1"},
  };
  for (const Case& c : cases) {
    writeSettings(c.url, c.user, c.password, "home.example");
    Lines printed = cycle("192.0.2.1");
    ASSERT_EQ(printed.size(), 1u) << c.mention;
    EXPECT_NE(printed[0].find(c.mention), std::string::npos) << printed[0];
    EXPECT_EQ(printed[0].find("T0KEN"), std::string::npos) << printed[0];
  }
  EXPECT_TRUE(echo.received().empty());
  EXPECT_TRUE(provider.received().empty());
}

TEST_F(Cycle, CredentialsAreLatin1ThenBase64) {
  provider.setFallback(fake::answer(200, "good"));
  writeSettings(provider.url("/u?h="), "J\xc3\xb6rg", "\xc3\xa9t\xc3\xa9", "h");
  cycle("192.0.2.1");
  // J\xf6rg:\xe9t\xe9, each character one ISO-8859-1 byte.
  EXPECT_EQ(provider.received().at(0).header("authorization"), "Basic SvZyZzrpdOk=");
  // Empty credentials are the colon alone.
  writeSettings(provider.url("/u?h="), "", "", "h");
  cycle("192.0.2.2");
  EXPECT_EQ(provider.received().at(1).header("authorization"), "Basic Og==");
}

TEST_F(Cycle, UrlAndHostnameJoinedAsTheyStand) {
  provider.setFallback(fake::answer(200, "good"));
  writeSettings("localhost:" + std::to_string(provider.port()) + "/update?domain=", "a", "b", "my.host.example");
  cycle("192.0.2.1");
  EXPECT_EQ(provider.received().at(0).target, "/update?domain=my.host.example");
}

TEST_F(Cycle, EchoWithoutAnswerIsOneLineAndNothingSent) {
  echo.setFallback(fake::closeEarly());
  Lines printed = cycle();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "No answer from the address service at " + echo.url("", "localhost") +
                            ": the connection broke before the whole answer arrived.");
  EXPECT_TRUE(provider.received().empty());
  EXPECT_FALSE(tolvane::currentIP.has_value());
}

TEST_F(Cycle, UpdateWithoutAnswerLeavesTheAddressUnsent) {
  provider.setFallback(fake::closeEarly());
  writeSettings(provider.url("/nic/update?token=T0KEN&hostname="), "alice", "s3cret!", "home.example");
  Lines printed = cycle("192.0.2.1");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "No answer from the update service at http://localhost:" + std::to_string(provider.port()) +
                            ": the connection broke before the whole answer arrived.");
  EXPECT_FALSE(tolvane::currentIP.has_value());
  EXPECT_EQ(provider.received().size(), 4u);
  // So the next cycle tries again.
  provider.setFallback(fake::answer(200, "good"));
  EXPECT_EQ(cycle("192.0.2.1"), Lines{"b'good'"});
}

// On a dual-stack network the provider records the address it sees the
// request come from, so the update must leave over the family the address
// service saw. Names get both loopback addresses, IPv6 listed first, which
// is the family a client would otherwise pick.
class DualStackCycle : public Cycle {
 protected:
  void SetUp() override {
    if (!fake::haveIPv6()) TOLVANE_SKIP_UNLESS_CI("no IPv6 loopback here");
    Cycle::SetUp();
    provider.setFallback(fake::answer(200, "good"));
    other.setFallback(fake::answer(200, "good elsewhere"));
    pin("provider.test", provider, "[::1],127.0.0.1");
    pin("other.test", other, "[::1],127.0.0.1");
    settings();
  }
  // The provider's settings, with `more` entries.
  void settings(const std::string& more = "") {
    writeSettings("http://provider.test:" + std::to_string(provider.port()) + "/u?h=", "alice", "pw", "home", more);
  }
  void pin(const std::string& name, const Server& server, const std::string& addresses) {
    setup.options.pinnedNames.push_back(name + ":" + std::to_string(server.port()) + ":" + addresses);
  }
  // The echo service on one loopback family only, answering `address`.
  void echoOver(Server::Family family) {
    echo6 = std::make_unique<Server>(Server::Transport::plain, nullptr, family);
    echo6->setFallback(fake::answer(200, "192.0.2.1"));
    setup.echoUrl = echo6->url("/?format=raw", family == Server::Family::ipv6 ? "[::1]" : "127.0.0.1");
  }
  static std::vector<bool> families(const Server& server) {
    std::vector<bool> overIPv6;
    for (const fake::Received& request : server.received()) overIPv6.push_back(request.ipv6);
    return overIPv6;
  }

  Server provider{Server::Transport::plain, nullptr, Server::Family::dual};
  Server other{Server::Transport::plain, nullptr, Server::Family::dual};
  std::unique_ptr<Server> echo6;
};

TEST_F(DualStackCycle, UpdateLeavesOverTheFamilyTheEchoAnsweredOver) {
  struct Case {
    const char* name;
    Server::Family echoFamily;
    std::vector<fake::Step> providerScript;
    std::vector<bool> providerIPv6, otherIPv6;  // family of each request received
  } cases[] = {
      {"direct over IPv4", Server::Family::ipv4, {}, {false}, {}},
      {"direct over IPv6", Server::Family::ipv6, {}, {true}, {}},
      {"same-origin redirect", Server::Family::ipv4, {fake::redirect(302, "/moved?h=home")}, {false, false}, {}},
      {"cross-origin redirect",
       Server::Family::ipv4,
       {fake::redirect(302, "http://other.test:" + std::to_string(other.port()) + "/u")},
       {false},
       {false}},
      {"cross-origin redirect over IPv6",
       Server::Family::ipv6,
       {fake::redirect(302, "http://other.test:" + std::to_string(other.port()) + "/u")},
       {true},
       {true}},
  };
  for (const Case& c : cases) {
    tolvane::currentIP.reset();
    provider.forget();
    other.forget();
    provider.script(c.providerScript);
    echoOver(c.echoFamily);
    Lines printed = cycle();
    ASSERT_EQ(printed.size(), 1u) << c.name;
    EXPECT_EQ(printed[0].rfind("b'good", 0), 0u) << c.name << ": " << printed[0];
    EXPECT_EQ(families(provider), c.providerIPv6) << c.name;
    EXPECT_EQ(families(other), c.otherIPv6) << c.name;
  }
}

// The two address services as they are: the IPv4 one reachable over IPv4
// alone, the IPv6 one over IPv6 alone.
class IpVersionCycle : public DualStackCycle {
 protected:
  void SetUp() override {
    DualStackCycle::SetUp();
    setup.echoUrl = service4.url("/?format=raw", "127.0.0.1");
    setup.echo6Url = service6.url("/?format=raw", "[::1]");
  }
  Server service4{Server::Transport::plain, nullptr, Server::Family::ipv4};
  Server service6{Server::Transport::plain, nullptr, Server::Family::ipv6};
};

// The key ipVersion on a dual-stack loopback: the IPv4 address service
// reachable over IPv4 alone, the IPv6 one over IPv6 alone, the provider over
// both. Each record is compared with the last one sent of its own family,
// and a family that cannot be reached holds the other back in nothing.
TEST_F(IpVersionCycle, ChoosesTheRecords) {
  const int closed6 = fake::closedPort();
  struct Step {
    std::string address4, address6;  // what each address service answers; "-": unreachable
    Lines printed;
    std::vector<bool> providerIPv6;  // the family of each update request
    int providerStatus = 200;
  };
  const std::string unreachable6 =
      "No answer from the address service at http://[::1]:" + std::to_string(closed6) + ": could not connect.";
  const std::string failedIPv4 =
      "IPv4: The update service failed at the last update (status 503); the same update is sent again in 30 minutes.";
  struct Case {
    const char* name;
    const char* key;  // the line written into the settings; "" for none
    std::vector<Step> cycles;
  } cases[] = {
      {"no key: the A record alone, as before",
       "",
       {{"192.0.2.1", "2001:db8::1", {"b'good'"}, {false}}, {"192.0.2.1", "2001:db8::2", {"Nothing to update."}, {}}}},
      {"4: the same", "ipVersion = 4\n", {{"192.0.2.1", "2001:db8::1", {"b'good'"}, {false}}}},
      {"6: the AAAA record alone, over IPv6",
       "ipVersion = 6\n",
       {{"192.0.2.1", "2001:db8::1", {"b'good'"}, {true}},
        {"192.0.2.9", "2001:db8::1", {"Nothing to update."}, {}},
        {"192.0.2.9", "2001:db8::2", {"b'good'"}, {true}}}},
      {"both: one update over each family, then each on its own change",
       "ipVersion = both\n",
       {{"192.0.2.1", "2001:db8::1", {"IPv4: b'good'", "IPv6: b'good'"}, {false, true}},
        {"192.0.2.1", "2001:db8::1", {"IPv4: Nothing to update.", "IPv6: Nothing to update."}, {}},
        {"192.0.2.1", "2001:db8::2", {"IPv4: Nothing to update.", "IPv6: b'good'"}, {true}},
        {"192.0.2.3", "2001:db8::2", {"IPv4: b'good'", "IPv6: Nothing to update."}, {false}}}},
      {"both, with no IPv6 connectivity: the IPv4 record goes on",
       "ipVersion = both\n",
       {{"192.0.2.1", "-", {"IPv4: b'good'", "IPv6: " + unreachable6}, {false}},
        {"192.0.2.1", "-", {"IPv4: Nothing to update.", "IPv6: " + unreachable6}, {}},
        {"192.0.2.1", "2001:db8::1", {"IPv4: Nothing to update.", "IPv6: b'good'"}, {true}}}},
      {"both: a provider's failure is waited out for each family apart",
       "ipVersion = both\n",
       {{"192.0.2.1", "2001:db8::1", {"IPv4: b'good'", "IPv6: b'good'"}, {false, true}, 503},
        {"192.0.2.1", "2001:db8::2", {failedIPv4, "IPv6: b'good'"}, {true}, 200},
        {"192.0.2.1", "2001:db8::2", {failedIPv4, "IPv6: Nothing to update."}, {}, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvane::currentIP.reset();
    tolvane::currentIPv6.reset();
    settings(c.key);
    for (size_t i = 0; i < c.cycles.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.cycles[i];
      service4.setFallback(fake::answer(200, step.address4));
      service6.setFallback(fake::answer(200, step.address6));
      setup.echo6Url = step.address6 == "-" ? "http://[::1]:" + std::to_string(closed6) + "/?format=raw"
                                            : service6.url("/?format=raw", "[::1]");
      provider.setFallback(fake::answer(step.providerStatus, "good"));
      provider.forget();
      EXPECT_EQ(cycle(), step.printed);
      EXPECT_EQ(families(provider), step.providerIPv6);
    }
  }
}

// The cycle's hour of Retry-After waits is one for both families: waits
// spent on a family whose address service then failed count too.
TEST_F(IpVersionCycle, BothFamiliesShareTheCyclesHourOfWaits) {
  service4.script({fake::answer(503, "busy", {"Retry-After: 3000"})});
  service4.setFallback(fake::closeEarly());
  service6.script({fake::answer(503, "busy", {"Retry-After: 3000"}), fake::answer(200, "2001:db8::1")});
  settings("ipVersion = both\n");
  Lines printed = cycle();
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].rfind("IPv4: No answer from the address service", 0), 0u) << printed[0];
  // Left 600 s, the IPv6 service's wait is its answer: an error page, the
  // first, sent as a change.
  EXPECT_EQ(printed[1], "IPv6: b'good'");
  EXPECT_EQ(pauses.pauses, (std::vector<unsigned>{3000}));
}

// A change of ipVersion is a change of settings: each record it keeps is
// sent at the next cycle, the one kept before too.
TEST_F(IpVersionCycle, ChangedIpVersionIsSentAtTheNextCycle) {
  service4.setFallback(fake::answer(200, "192.0.2.1"));
  service6.setFallback(fake::answer(200, "2001:db8::1"));
  settings();
  EXPECT_EQ(cycle(), Lines{"b'good'"});
  settings("ipVersion = 6\n");
  EXPECT_EQ(cycle(), Lines{"b'good'"});
  settings();
  EXPECT_EQ(cycle(), Lines{"b'good'"});
  EXPECT_EQ(cycle(), Lines{"Nothing to update."});
  EXPECT_EQ(families(provider), (std::vector<bool>{false, true, false}));
}

// A name with an address only in the other family gets the family line; a
// name with no address at all (a typo, a DNS outage) must not.
TEST_F(DualStackCycle, ProviderWithoutAnAddressGetsOneLineThatSaysWhy) {
  // Names with a label longer than DNS allows: when a lookup reaches the
  // system's resolver (held to a family that the pinned addresses lack, or
  // not pinned at all), it is refused there without a query leaving the
  // machine.
  const std::string v4only = "v4only-" + std::string(60, 'x') + ".test";
  const std::string nowhere = "nowhere-" + std::string(60, 'x') + ".test";
  Server v4onlyServer;
  pin(v4only, v4onlyServer, "127.0.0.1");
  struct Case {
    Server::Family echoFamily;
    std::string url;
    std::string printed;
  } cases[] = {
      {Server::Family::ipv6, "http://" + v4only + ":" + std::to_string(v4onlyServer.port()) + "/u?h=",
       "No answer from the update service at http://" + v4only + ":" + std::to_string(v4onlyServer.port()) +
           ": the host has no IPv6 address, and the address service was reached over IPv6."},
      {Server::Family::ipv6, v4onlyServer.url("/u?h=", "127.0.0.1"),
       "No answer from the update service at http://127.0.0.1:" + std::to_string(v4onlyServer.port()) +
           ": the host has no IPv6 address, and the address service was reached over IPv6."},
      {Server::Family::ipv4, "http://[::1]:" + std::to_string(provider.port()) + "/u?h=",
       "No answer from the update service at http://[::1]:" + std::to_string(provider.port()) +
           ": the host has no IPv4 address, and the address service was reached over IPv4."},
      {Server::Family::ipv4, "http://" + nowhere + ":8080/u?h=",
       "No answer from the update service at http://" + nowhere + ":8080: could not resolve the host name."},
      {Server::Family::ipv6, "http://" + nowhere + ":8080/u?h=",
       "No answer from the update service at http://" + nowhere + ":8080: could not resolve the host name."},
  };
  for (const Case& c : cases) {
    echoOver(c.echoFamily);
    writeSettings(c.url, "alice", "pw", "home");
    EXPECT_EQ(cycle(), Lines{c.printed});
    EXPECT_FALSE(tolvane::currentIP.has_value());
  }
  EXPECT_TRUE(v4onlyServer.received().empty());
  EXPECT_TRUE(provider.received().empty());
}

#if !defined(_WIN32)
// The same lines when the names come from the system's own resolver, asking
// a DNS server on loopback (tests/checks -m tests): the family line only
// when the other family answers, and within the time limit when it does not
// answer at all.
class ResolvedCycle : public DualStackCycle {
 protected:
  void SetUp() override {
    if (!fake::inTestNamespace()) GTEST_SKIP() << "needs the test namespace (pytest-3 tests/checks -m tests)";
    DualStackCycle::SetUp();
  }
};

TEST_F(ResolvedCycle, FamilyLineOnlyWhenTheOtherFamilyIsThere) {
  using A = fake::Dns::Answer;
  fake::Dns dns({
      {"v4.tolvane.test", A::address, A::none},
      {"v6.tolvane.test", A::none, A::address},
      {"no-a-silent-aaaa.tolvane.test", A::none, A::silent},
  });
  const std::string port = std::to_string(provider.port()), closed = std::to_string(fake::closedPort());
  auto noAnswer = [&](const std::string& name, const std::string& why, const std::string& at = "") {
    return "No answer from the update service at http://" + name + ":" + (at.empty() ? port : at) + ": " + why + ".";
  };
  struct Case {
    Server::Family echoFamily;
    std::string name;
    std::string printed;
    bool asksOther;       // the one lookup of the other family
    std::string at = "";  // the port asked, if not the provider's
  } cases[] = {
      {Server::Family::ipv4, "v4.tolvane.test", "b'good'", false},
      {Server::Family::ipv6, "v6.tolvane.test", "b'good'", false},
      {Server::Family::ipv4, "v6.tolvane.test",
       noAnswer("v6.tolvane.test", "the host has no IPv4 address, and the address service was reached over IPv4"),
       true},
      {Server::Family::ipv6, "v4.tolvane.test",
       noAnswer("v4.tolvane.test", "the host has no IPv6 address, and the address service was reached over IPv6"),
       true},
      {Server::Family::ipv4, "nx.tolvane.test", noAnswer("nx.tolvane.test", "could not resolve the host name"), true},
      {Server::Family::ipv6, "nx.tolvane.test", noAnswer("nx.tolvane.test", "could not resolve the host name"), true},
      // There, but refusing: the family is not to blame.
      {Server::Family::ipv4, "v4.tolvane.test", noAnswer("v4.tolvane.test", "could not connect", closed), false,
       closed},
      {Server::Family::ipv6, "v6.tolvane.test", noAnswer("v6.tolvane.test", "could not connect", closed), false,
       closed},
      // The other family's server never answers: the lookup is given up at
      // the connection's time limit, and nothing is blamed on the family.
      {Server::Family::ipv4, "no-a-silent-aaaa.tolvane.test",
       noAnswer("no-a-silent-aaaa.tolvane.test", "could not resolve the host name"), true},
  };
  for (const Case& c : cases) {
    tolvane::currentIP.reset();
    echoOver(c.echoFamily);
    writeSettings("http://" + c.name + ":" + (c.at.empty() ? port : c.at) + "/u?h=", "alice", "pw", "home");
    size_t before = dns.questions().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cycle(), Lines{c.printed}) << c.name;
    // The resolver's own time-out is 30 s: a cycle that waits out a silent
    // server has lost the connection's limit of 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
    std::vector<std::string> asked = dns.questions();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
    const char* own = c.echoFamily == Server::Family::ipv4 ? "A " : "AAAA ";
    size_t ownCount = 0, otherCount = 0;
    std::string all;
    for (const std::string& question : asked) {
      all += question + "; ";
      EXPECT_EQ(question.substr(question.find(' ') + 1), c.name);
      (question.rfind(own, 0) == 0 ? ownCount : otherCount)++;
    }
    EXPECT_GE(ownCount, 1u) << c.name << ": " << all;
    // Held to IPv4, libcurl asks for A records alone, so any AAAA question
    // is the program's own. Held to IPv6, some libcurl versions ask for
    // both (and a silent A server stalls the request's own lookup).
    // One lookup of the other family; c-ares (the static files' resolver)
    // sends its question again to a server that does not answer.
    if (c.echoFamily == Server::Family::ipv4 && c.name.rfind("no-a-silent", 0) == 0) {
      EXPECT_GE(otherCount, 1u) << c.name << ": " << all;
    } else if (c.echoFamily == Server::Family::ipv4) {
      EXPECT_EQ(otherCount, c.asksOther ? 1u : 0u) << c.name << ": " << all;
    }
  }
}
// DNS servers that read every question and answer none: each service's
// line says so and names the host, not a server that went silent, and the
// cycle keeps to its limits though the resolver's own time-out (30 s in the
// test namespace) is far longer: a look-up left unfinished is not waited for.
TEST_F(ResolvedCycle, SilentDnsIsNamedAndWithinTheLimits) {
  using A = fake::Dns::Answer;
  // A name for each case: a look-up left running by one must not be taken
  // for a question of the next.
  fake::Dns dns({{"silent-echo.tolvane.test", A::silent, A::silent},
                 {"silent-provider.tolvane.test", A::silent, A::silent}});
  setup.options.connectTimeoutMs = 1000;
  const std::string port = std::to_string(provider.port());
  echoOver(Server::Family::ipv4);
  const std::string echoPort = std::to_string(echo6->port());
  struct Case {
    const char* what;
    std::string echoUrl, updateUrl, printed;
  } cases[] = {
      {"address service", "http://silent-echo.tolvane.test:" + echoPort + "/?format=raw",
       "http://provider.test:" + port + "/u?h=",
       "No answer from the address service at http://silent-echo.tolvane.test:" + echoPort +
           ": no DNS server answered the look-up of silent-echo.tolvane.test."},
      {"update service", setup.echoUrl, "http://silent-provider.tolvane.test:" + port + "/u?h=",
       "No answer from the update service at http://silent-provider.tolvane.test:" + port +
           ": no DNS server answered the look-up of silent-provider.tolvane.test."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tolvane::currentIP.reset();
    setup.echoUrl = c.echoUrl;
    writeSettings(c.updateUrl, "alice", "pw", "home");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cycle(), Lines{c.printed});
    // Four tries of 1 s each; waiting on the resolver would take 120 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  }
  std::vector<std::string> asked;
  for (const std::string& question : dns.questions())
    if (question.find("silent-provider") != std::string::npos) asked.push_back(question);
  // Held to the family the address came over, the update asks for A
  // records alone: the family is not to blame for a silence.
  EXPECT_FALSE(asked.empty());
  for (const std::string& question : asked) EXPECT_EQ(question, "A silent-provider.tolvane.test");
  bool echoAsked = false;
  for (const std::string& question : dns.questions()) echoAsked |= question.find("silent-echo") != std::string::npos;
  EXPECT_TRUE(echoAsked);
  EXPECT_TRUE(provider.received().empty());
}
#endif

#if TOLVANE_TEST_TLS
// The line sends the administrator to the trust store or to the clock, and
// only the clock line shows the time. Either way the credentials stay here.
TEST_F(Cycle, RefusedProviderCertificatesInExactWords) {
  // A zone 13 h 45 min from UTC, so that a line in local time cannot pass.
  struct FarZone {
    FarZone() : saved(std::getenv("TZ") ? std::getenv("TZ") : "") { set("XST-13:45"); }
    ~FarZone() { set(saved); }
    static void set(const std::string& zone) {
      testing_support::setVariable("TZ", zone);
#if defined(_WIN32)
      _tzset();
#else
      tzset();
#endif
    }
    std::string saved;
  } farZone;
  auto utc = [](std::time_t when) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&when));
    return std::string(text);
  };
  const std::string clockLine = ": its certificate is not valid at this machine's time, ";
  struct Case {
    const testing_pki::KeyAndCert* identity;
    std::string reason;  // after the origin; the clock's time follows clockLine
  } cases[] = {
      {&testing_pki::pki().untrusted, ": its certificate is not trusted."},
      {&testing_pki::pki().expired, clockLine},
      {&testing_pki::pki().notYetValid, clockLine},
  };
  for (const Case& c : cases) {
    Server impostor(Server::Transport::tls, c.identity);
    writeSettings(impostor.url("/update?h="), "alice", "s3cret!", "home.example");
    std::time_t before = std::time(nullptr);
    Lines printed = cycle("192.0.2.1");
    std::time_t after = std::time(nullptr);
    const std::string start =
        "No answer from the update service at https://localhost:" + std::to_string(impostor.port()) + c.reason;
    std::set<std::string> expected{start};
    if (c.reason == clockLine)
      expected = {start + utc(before) + ": is the clock right?", start + utc(after) + ": is the clock right?"};
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(expected.count(printed[0]), 1u) << printed[0];
    EXPECT_TRUE(impostor.received().empty());
    EXPECT_FALSE(tolvane::currentIP.has_value());
  }
}
#endif

// Whatever goes wrong, the password, the Basic credentials and the query's
// token never reach the output.
TEST_F(Cycle, NoSecretInAnyLine) {
  const std::string url = "/nic/update?token=T0KENVALUE&hostname=";
  Server elsewhere;
  // A server that never answers costs a whole time limit at each try; the
  // first try of each such scenario meets one, the others a closed
  // connection, so every scenario keeps the limits the other cycles have
  // and a slow machine cannot end one at the address service.
  auto hangOnce = [](Server& server) {
    server.script({fake::hang()});
    server.setFallback(fake::closeEarly());
  };
  std::vector<std::function<void()>> scenarios = {
      [&] { provider.setFallback(fake::closeEarly()); },
      [&] {
        hangOnce(elsewhere);
        provider.setFallback(fake::redirect(302, elsewhere.url("/steal?T0KENVALUE", "127.0.0.1")));
      },
      [&] { provider.setFallback(fake::redirect(302, "/loop?token=T0KENVALUE")); },
      [&] { provider.setFallback(fake::answer(503, "", {"Retry-After: whenever"})); },
      [&] { hangOnce(provider); },
      [&] { provider.setFallback(fake::answer(200, "good")); },
  };
  std::string all;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(i);
    scenarios[i]();
    writeSettings(provider.url(url), "alice", "s3cret!", "home.example");
    const size_t before = provider.received().size();
    for (const std::string& line : cycle("192.0.2." + std::to_string(i))) all += line + "\n";
    // A scenario that ended at the address service showed nothing of the
    // update, and proves nothing.
    EXPECT_GT(provider.received().size(), before) << all;
  }
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  EXPECT_EQ(all.find("YWxpY2U6czNjcmV0IQ=="), std::string::npos) << all;  // the credentials, encoded
  EXPECT_EQ(all.find("T0KENVALUE"), std::string::npos) << all;
  EXPECT_EQ(all.find("/nic/update"), std::string::npos) << all;
  EXPECT_NE(all.find("b'good'"), std::string::npos) << all;
}

struct EscapeCase {
  std::string body;
  std::string printed;
};

class EscapedAnswerText : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedAnswerText, Prints) { EXPECT_EQ(tolvane::escapedAnswerText(GetParam().body), GetParam().printed); }

INSTANTIATE_TEST_SUITE_P(
    Update, EscapedAnswerText,
    testing::Values(EscapeCase{"ok", "b'ok'"}, EscapeCase{"", "b''"},
                    EscapeCase{"good 1.2.3.4\n", "b'good 1.2.3.4\\n'"},
                    EscapeCase{"it's", "b\"it's\""},              // single quote only: double quotes around
                    EscapeCase{"say \"hi\"", "b'say \"hi\"'"},    // double only: single quotes, no escape
                    EscapeCase{"it's \"x\"", "b'it\\'s \"x\"'"},  // both: single quotes, single escaped
                    EscapeCase{"\"it's\" \\", "b'\"it\\'s\" \\\\'"}, EscapeCase{"a'b\\c", "b\"a'b\\\\c\""},
                    EscapeCase{"\t\r\n", "b'\\t\\r\\n'"},
                    EscapeCase{std::string("\x00\x01\x1f\x20\x7e\x7f", 6), "b'\\x00\\x01\\x1f ~\\x7f'"},
                    EscapeCase{"\x80\xc3\xa9\xff", "b'\\x80\\xc3\\xa9\\xff'"},
                    EscapeCase{"\x1b[31mred", "b'\\x1b[31mred'"}));

TEST(Base64, KnownVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {":", "Og=="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(tolvane::base64(in), out) << in;
}

}  // namespace
