// The Twitch sign-in commands through the headless driver, inside a private
// network namespace whose hosts file sends id.twitch.tv and api.twitch.tv to
// a fake identity and Helix server on 127.0.0.1:443 (certificate from the
// test CA, trusted through SSL_CERT_FILE). The browser's side of the
// redirect is played over raw sockets here and by Chromium below.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "support/child_process.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/net_namespace.h"
#include "support/row_name.h"
#include "support/scoped_cwd.h"
#include "support/test_ca.h"

namespace lumisk {
namespace {

namespace fs = std::filesystem;
using test::Driver;
using test::DriverOptions;
using test::DriverOutput;
using test::HttpServer;
using test::NetNamespace;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kClientId = "abc";
constexpr const char* kSecret = "s3cret-value-xyz";
// The whole text of the twitch_auth_error event when the state is absent or differs. The tests
// compare it in full, so a change of wording in the back end has to be made here too.
constexpr const char* kMismatch =
    "The sign-in answer does not belong to this sign-in (state mismatch); please sign in again";
// Already percent-encoded (%3A is a colon, %20 a blank) because expected_authorize_url pastes it
// in unchanged. The address is compared as text, so the order of the scopes counts as well.
const std::string kScopes =
    "user%3Aread%3Aemail%20user%3Aread%3Achat%20user%3Awrite%3Achat%20user%3Amanage%3Achat_color%20"
    "user%3Amanage%3Ablocked_users%20user%3Aread%3Ablocked_users%20user%3Aread%3Asubscriptions%20"
    "user%3Aread%3Afollows%20user%3Amanage%3Awhispers%20channel%3Amanage%3Abroadcast%20channel%3Amanage%3Apolls%20"
    "channel%3Amanage%3Apredictions%20channel%3Amanage%3Araids%20channel%3Amanage%3Aredemptions%20"
    "channel%3Aread%3Aredemptions%20channel%3Aread%3Asubscriptions%20channel%3Aread%3Agoals%20"
    "channel%3Aread%3Ahype_train%20channel%3Aread%3Apolls%20channel%3Aread%3Apredictions%20"
    "channel%3Aread%3Astream_key%20channel%3Aread%3Aeditors%20channel%3Aread%3Avips%20channel%3Amanage%3Avips%20"
    "moderator%3Aread%3Afollowers%20moderator%3Aread%3Achat_settings%20channel%3Amoderate%20chat%3Aread%20"
    "bits%3Aread";

// An answer that never comes: the connection is held open, silent.
const std::string kNoAnswer = "(no answer)";

// Nothing checks that the body is JSON, and some tests pass plain text such as "oops" to see it
// quoted in an error. The reason phrase follows the status: "OK" below 300, "Refused" from there
// on.
std::string json_answer(int status, std::string_view body) {
  return HttpServer::answer(status, status < 300 ? "OK" : "Refused", body, "Content-Type: application/json\r\n");
}

// name=value&... into a map (values percent-decoded, '+' a blank).
std::map<std::string, std::string> form_fields(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  auto decode = [](std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        // A percent sign counts as an escape only when two characters follow it: in "%41" the test
        // is 0 + 2 < 3 and gives 'A', while the '%' in "a%4" fails with 1 + 2 < 3 and stays as it
        // is.
        value += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() + 0) {
        // std::stoi throws when the first of the two characters is no hex digit, so a malformed
        // escape of that kind ends the test with an exception.
        value += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        value += text[i];
      }
    }
    return value;
  };
  // An empty body gives an empty map. For "a=1" the first pass sets pos to 4, past the size of 3,
  // and the loop ends; a body ending in '&' gets one more pass, which adds an empty name.
  while (pos <= body.size() && !body.empty()) {
    auto end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(pos, end - pos);
    // The pair is cut at its first '=' before anything is decoded, so separators that were escaped
    // stay inside the value: "token=a%26b%3Dc" gives token → "a&b=c".
    const auto eq = pair.find('=');
    // A name without '=' gets an empty value, and a name that occurs twice keeps its last value.
    out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

// The loopback address of `family` (AF_INET or AF_INET6) at `port`.
struct Loopback {
  // sockaddr_storage is large and aligned enough for either family. The length must still be that
  // of the real structure, since connect() and bind() receive both together.
  sockaddr_storage address{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};
Loopback loopback(int family, std::uint16_t port) {
  Loopback out;
  // Whatever is not AF_INET6 is treated as IPv4.
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    out.length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out.address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    out.length = sizeof(sockaddr_in);
  }
  return out;
}

class TwitchSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs and finds m_ns empty.
    if (auto why = NetNamespace::unavailable()) GTEST_SKIP() << *why;
    // "localhost" is given both loopback addresses, so a client may try either one, while the two
    // Twitch names lead to the IPv4 address alone.
    m_ns.emplace("127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 id.twitch.tv api.twitch.tv\n");
    { std::ofstream(ca_file()) << m_ca.certificate_pem(); }
    fs::create_directories(bin());
    fs::create_directories(records());
    fs::create_directories(work());
    // The opener stand-in records its arguments and whether the secret
    // reached its environment.
    const fs::path opener = bin() / "xdg-open";
    // The script writes to a ".tmp" file and renames it when done, so opened() can tell finished
    // records from half-written ones. "$$" is the shell's process id and gives each start its own
    // file. The form ${NAME-unset} prints "unset" only when the variable is absent; an empty
    // variable would show as "secret=".
    std::ofstream(opener) << "#!/bin/sh\n"
                             "out=\"" +
                                 (records() / "open").string() +
                                 ".$$\"\n"
                                 "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;\n"
                                 "  printf 'secret=%s\\n' \"${TWITCH_CLIENT_SECRET-unset}\"; } > \"$out.tmp\"\n"
                                 "mv \"$out.tmp\" \"$out\"\n";
    // A file written through ofstream has no execute permission, and without it the script could
    // not be started as a program.
    fs::permissions(opener, fs::perms::owner_all);
    // The server's listening socket has to be made inside the namespace; made outside, it would
    // take port 443 of the machine and the back end could not reach it.
    m_ns->run_inside([&] {
      m_server = std::make_unique<HttpServer>(
          [this](const HttpServer::Received& request, HttpServer::Reply& reply) {
            // Answers are stored by path, so the query is cut off first. Without a '?' find()
            // gives npos and substr() keeps the whole target.
            const std::string path = request.target.substr(0, request.target.find('?'));
            std::string answer;
            {
              // The lock covers just the lookup, and the answer is copied out. Writing or stalling
              // then happens without it, so a held-open request cannot block set_answer().
              std::lock_guard lock(m_mutex);
              auto it = m_answers.find(path);
              // A path for which the test set no answer gets a 404, so an unexpected request shows
              // up as a failure in the back end.
              answer = it != m_answers.end() ? it->second : json_answer(404, R"({"status":404})");
            }
            if (answer == kNoAnswer) return reply.stall();
            reply.write(answer);
          },
          m_ca.server_context(std::vector<std::string>{"id.twitch.tv", "api.twitch.tv"}), 443);
    });
  }

  void TearDown() override {
    // The server is destroyed here, inside the namespace, instead of being left to the member
    // destructors, which would run outside it.
    if (m_ns) m_ns->run_inside([&] { m_server.reset(); });
  }

  fs::path bin() const { return m_tmp.path() / "bin"; }
  fs::path records() const { return m_tmp.path() / "records"; }
  // One level deeper than needed on purpose: a test can put a .env into "work" and start the back
  // end in "work/deep", so that finding the file takes a search upwards.
  fs::path work() const { return m_tmp.path() / "work" / "deep"; }
  fs::path ca_file() const { return m_tmp.path() / "ca.pem"; }

  // An answer holds for each later request to the path until it is replaced, so tests with several
  // rows set a new one before each call.
  void set_answer(const std::string& path, std::string answer) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
  }

  // The defaults give working credentials. For the two variables nullopt means unset, which
  // differs from an empty string: the credentials rows expect an unset id to be an error and an
  // empty one to be accepted.
  DriverOptions options(std::optional<std::string> id = kClientId, std::optional<std::string> secret = kSecret) const {
    DriverOptions o;
    o.launcher = m_ns->launcher();
    o.env["PATH"] = bin().string() + ":/usr/bin:/bin";
    o.env["WSL_DISTRO_NAME"] = std::nullopt;
    o.env["SSL_CERT_FILE"] = ca_file().string();
    o.env["SSL_CERT_DIR"] = std::nullopt;
    o.env["TWITCH_CLIENT_ID"] = std::move(id);
    o.env["TWITCH_CLIENT_SECRET"] = std::move(secret);
    return o;
  }

  // The requests the fake servers received for `path`.
  std::vector<HttpServer::Received> received(const std::string& path) const {
    std::vector<HttpServer::Received> out;
    for (auto& r : m_server->journal()) {
      // Matches are copied in the order of the journal, so front and back are the first and the
      // latest request. The query is ignored in the comparison but kept in the returned target.
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    }
    return out;
  }

  // What the opener stand-in was started with, oldest first.
  struct Opened {
    std::vector<std::string> args;
    std::string secret;
  };
  std::vector<Opened> opened() const {
    std::vector<std::pair<fs::file_time_type, Opened>> found;
    for (const auto& entry : fs::directory_iterator(records())) {
      // Such a file is still being written; its opener has not reached the rename yet.
      if (entry.path().extension() == ".tmp") continue;
      Opened o;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.starts_with("arg=")) o.args.push_back(line.substr(4));
        if (line.starts_with("secret=")) o.secret = line.substr(7);
      }
      found.emplace_back(fs::last_write_time(entry.path()), std::move(o));
    }
    // The file names carry process ids, which say nothing reliable about order, so the records are
    // put in order by their write time. The rename in the script leaves that time unchanged.
    std::ranges::sort(found, [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<Opened> out;
    for (auto& [time, o] : found) out.push_back(std::move(o));
    return out;
  }

  // The state of the count-th sign-in's authorisation address (1-based).
  std::string state_of_sign_in(std::size_t count) const {
    // The opener is a separate process and may write its record after the call was answered, hence
    // the wait.
    test::eventually([&] { return opened().size() >= count; });
    const auto all = opened();
    // An empty string comes back when the sign-in never opened a page or the opener got anything
    // but one argument. Callers do not check for it, so their later expectations on the code or
    // event fail instead.
    if (all.size() < count || all[count - 1].args.size() != 1) return "";
    const std::string& url = all[count - 1].args[0];
    const auto at = url.find("&state=");
    // "&state=" is 7 characters long, and a UUID in text form has 36: 32 hex digits in groups of
    // 8, 4, 4, 4 and 12, plus 4 hyphens.
    return url.substr(at + 7, 36);
  }

  // One raw request to the redirect listener on `port`, as a browser would
  // send it; the answer text ("" when none came).
  std::string visit(std::uint16_t port, const std::string& target, const std::string& headers = "",
                    int family = AF_INET) const {
    std::string answer;
    // The request goes out and the answer is read until the other side closes, so the call returns
    // only once the listener has let go of the connection. When nothing listens, the connect fails
    // and the answer stays empty.
    m_ns->run_inside([&] {
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // This leaves the lambda, not visit(), which then returns the empty answer.
      if (fd < 0) return;
      const auto address = loopback(family, port);
      const int connected = ::connect(fd, address.get(), address.length);
      if (connected == 0) {
        // Each extra header must bring its own line end, because the final "\r\n" is the blank
        // line that closes the head. Target and headers are sent unescaped, which lets a test send
        // malformed input.
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + headers + "\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fd);
    });
    return answer;
  }

  // The page's script sending the full address back.
  std::string send_back(std::uint16_t port, const std::string& full_url) const {
    // The address travels in a header of the /cb request, not in its target. It is not encoded
    // either, so a line feed in it reaches the listener as a real one.
    return visit(port, "/cb", "Full-Url: " + full_url + "\r\n");
  }

  // The probe is a real connection that is closed without sending a byte, so a listener under test
  // sees one such empty visit for each call and must go on working after it.
  bool listening(std::uint16_t port, int family = AF_INET) const {
    bool accepted = false;
    m_ns->run_inside([&] {
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto address = loopback(family, port);
      accepted = ::connect(fd, address.get(), address.length) == 0;
      ::close(fd);
    });
    return accepted;
  }

  // A listening socket of another program inside the namespace.
  int hold_port(std::uint16_t port, int family = AF_INET) const {
    // The caller owns the returned descriptor and must close it to free the port; -1 means that
    // the port could not be bound or listened on. The descriptor stays usable outside
    // run_inside(), since the socket keeps the namespace it was made in.
    int held = -1;
    m_ns->run_inside([&] {
      held = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      // The option confines the socket to IPv6, so that the IPv4 side of the same port stays free
      // and a test can occupy one side alone.
      if (family == AF_INET6) ::setsockopt(held, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      const auto address = loopback(family, port);
      const int bound = ::bind(held, address.get(), address.length);
      if (bound != 0 || ::listen(held, 4) != 0) {
        ::close(held);
        held = -1;
      }
    });
    return held;
  }

  bool has_ipv6_loopback() const {
    // Port 0 lets the kernel pick a free one, so a port in use cannot be mistaken for a missing
    // IPv6 loopback.
    const int fd = hold_port(0, AF_INET6);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // Members are destroyed in reverse order, so the directory with the certificate, the opener and
  // its records outlasts the namespace and the server declared below it.
  TempDir m_tmp;
  test::TestCa m_ca;
  std::optional<NetNamespace> m_ns;
  std::unique_ptr<HttpServer> m_server;
  // Guards m_answers, which the test changes while the server's handler may be reading it.
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_answers;
};

// The address is compared character by character, so the order of the parameters matters. For port
// 8080 the redirect part reads http%3A%2F%2Flocalhost%3A8080, without a slash at the end. Id and
// state are inserted unencoded, which is enough for "abc" and a UUID.
std::string expected_authorize_url(const std::string& client_id, std::uint16_t port, const std::string& state) {
  return "https://id.twitch.tv/oauth2/authorize?client_id=" + client_id + "&redirect_uri=http%3A%2F%2Flocalhost%3A" +
         std::to_string(port) + "&response_type=code&scope=" + kScopes + "&state=" + state + "&force_verify=true";
}

TEST_F(TwitchSignIn, StartOpensTheAuthorisePageAndTheRedirectDeliversTheCode) {
  // With 3000 occupied the back end has to move on to the next port of its list, 8080, which the
  // answer below confirms.
  const int held = hold_port(3000);
  ASSERT_GE(held, 0);
  // The secret comes from a .env file, which must not reach the
  // environment of the programs the back end starts.
  std::ofstream(work().parent_path() / ".env") << "TWITCH_CLIENT_SECRET=" << kSecret << "\n";
  test::ScopedCwd cwd(work());
  // The secret is left out of the environment, so the .env file above is its only source; the
  // working directory was changed first so that the back end starts below that file.
  Driver driver(options(kClientId, std::nullopt));
  EXPECT_EQ(test::ok(driver.call("start_twitch_auth")), 8080);
  const std::string state = state_of_sign_in(1);
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(state, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << state;
  const auto all = opened();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].args, std::vector<std::string>{expected_authorize_url(kClientId, 8080, state)});
  EXPECT_EQ(all[0].secret, "unset") << "the secret reached the opener's environment";

  // The browser's first request and its icon request both get the page.
  for (const char* target : {"/?code=abc&state=", "/favicon.ico"}) {
    const auto page = visit(8080, target);
    EXPECT_THAT(page, StartsWith("HTTP/1.1 200 OK\r\n")) << target;
    EXPECT_THAT(page, HasSubstr("Please return to the app.")) << target;
    EXPECT_THAT(page, HasSubstr("fetch('/cb'")) << target;
  }
  EXPECT_TRUE(listening(8080)) << "the icon request ended the listener";
  // The code and state now arrive through /cb, and this is what ends the sign-in.
  EXPECT_THAT(send_back(8080, "http://localhost:8080/?code=abc&state=" + state), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(driver.wait_events("twitch_auth_code", 1), std::vector<Json>{"abc"});
  EXPECT_TRUE(test::eventually([&] { return !listening(8080); })) << "the port stays held after the redirect";
  // Log lines travel on another pipe than the events: wait for the line.
  EXPECT_TRUE(driver.wait_log("[TwitchOAuth] Received callback URL: http://localhost:8080/"));
  // The logged address stops at the slash: the query with the code and the state is left out of
  // the log.
  EXPECT_EQ(driver.count_log("[TwitchOAuth] Received callback URL: http://localhost:8080/"), 1u);
  EXPECT_THAT(driver.output().out, Not(HasSubstr("code=abc")));
  EXPECT_TRUE(driver.events("twitch_auth_error").empty());
  ::close(held);
}

TEST_F(TwitchSignIn, AnAddressWithABareLineFeedCannotForgeALogLine) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  const std::string state = state_of_sign_in(1);
  const std::string base = "http://localhost:" + std::to_string(port);
  // The "\n" here is a real line feed in the header. In the raw strings below, R"(\n)" is a
  // backslash followed by an 'n', the escaped form in which a log line may show it.
  send_back(port, base + "/x\n[TwitchOAuth] forged line?code=abc&state=" + state);
  // A listener that passes over such an address takes the next one.
  send_back(port, base + "/?code=abc&state=" + state);
  // Either outcome is allowed, so the wait ends when the count of the plain line and that of the
  // escaped line add up to at least one.
  ASSERT_TRUE(test::eventually([&] {
    return driver.count_log("[TwitchOAuth] Received callback URL: " + base + "/") +
               driver.count_log("[TwitchOAuth] Received callback URL: " + base + R"(/x\n[TwitchOAuth] forged line)") >
           0;
  }));
  std::vector<std::string> mentioning;
  for (const auto& line : driver.log_lines()) {
    if (line.find("forged") != std::string::npos) mentioning.push_back(line);
  }
  // The address is either passed over unlogged or logged whole on one line.
  EXPECT_LE(mentioning.size(), 1U);
  for (const auto& line : mentioning) {
    // A forged entry would be a line starting with "[TwitchOAuth] forged"; comparing the complete
    // line rules that out.
    EXPECT_EQ(line, "[TwitchOAuth] Received callback URL: " + base + R"(/x\n[TwitchOAuth] forged line)");
  }
}

TEST_F(TwitchSignIn, TheListenerHoldsBothLoopbacksOfItsPort) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  // Another program on [::1]:3000 makes 3000 count as taken.
  const int held = hold_port(3000, AF_INET6);
  ASSERT_GE(held, 0);
  test::ScopedCwd cwd(work());
  Driver driver(options());
  // The IPv4 side of 3000 was free, yet the port is skipped, since a browser that resolves
  // localhost to ::1 would have reached the other program.
  EXPECT_EQ(test::ok(driver.call("start_twitch_auth")), 8080);
  EXPECT_TRUE(listening(8080, AF_INET6));
  EXPECT_TRUE(listening(8080, AF_INET));
  const std::string state = state_of_sign_in(1);
  // A browser that resolved "localhost" to ::1 delivers the code as well.
  EXPECT_THAT(visit(8080, "/cb", "Full-Url: http://localhost:8080/?code=v6&state=" + state + "\r\n", AF_INET6),
              StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(driver.wait_events("twitch_auth_code", 1), std::vector<Json>{"v6"});
  // Both sides have to be released, not just the one on which the redirect came in.
  EXPECT_TRUE(test::eventually([&] { return !listening(8080, AF_INET6) && !listening(8080, AF_INET); }));
  ::close(held);
}

TEST_F(TwitchSignIn, RedirectAnswers) {
  struct Row {
    const char* name;
    std::string query;  // "{state}" stands for the sign-in's state
    // Each row sets exactly one of code and error: the value of the single event that the redirect
    // must produce.
    std::optional<std::string> code;
    std::optional<std::string> error;
    // Whether the redirect may write an "OAuth error" line. It is true for the two rows where the
    // error comes with the right state and without a code.
    bool oauth_error_line;
  };
  // The rows fix the order of the checks. The state comes first, so an error text under a wrong
  // state gives the mismatch message and is never shown. After that a code wins over an error, and
  // an error's description wins over its short name. "a%2Fb+c" must arrive as "a/b c".
  const std::vector<Row> rows = {
      {"code with the right state", "code=abc&state={state}", "abc", std::nullopt, false},
      {"percent-decoded code", "code=a%2Fb+c&state={state}", "a/b c", std::nullopt, false},
      {"code without state", "code=abc", std::nullopt, kMismatch, false},
      {"code with another state", "code=abc&state=0000", std::nullopt, kMismatch, false},
      {"error with another state", "error=access_denied&error_description=Evil+text&state=0000", std::nullopt,
       kMismatch, false},
      {"error without state", "error=access_denied&error_description=Evil+text", std::nullopt, kMismatch, false},
      {"error with description", "error=access_denied&error_description=User+denied&state={state}", std::nullopt,
       "User denied", true},
      {"error alone", "error=server_error&state={state}", std::nullopt, "server_error", true},
      {"code and error", "code=abc&error=access_denied&state={state}", "abc", std::nullopt, false},
  };
  test::ScopedCwd cwd(work());
  Driver driver(options());
  // One driver serves all rows and its events pile up, so each row waits for the running total of
  // its kind and looks at the last entry.
  std::size_t codes = 0, errors = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
    std::string query = row.query;
    // Each row starts one sign-in, so row i belongs to sign-in i + 1: the first row, i = 0, takes
    // the state from the first opened address. The 7 is the length of "{state}".
    if (auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, state_of_sign_in(i + 1));
    // Taken before the redirect, because the log is shared by the rows and only growth during this
    // row counts.
    const std::size_t oauth_lines = driver.count_log("[TwitchOAuth] OAuth error: access_denied");
    send_back(port, "http://localhost:" + std::to_string(port) + "/?" + query);
    if (row.code) {
      const auto got = driver.wait_events("twitch_auth_code", ++codes);
      ASSERT_EQ(got.size(), codes);
      EXPECT_EQ(got.back(), *row.code);
    }
    if (row.error) {
      const auto got = driver.wait_events("twitch_auth_error", ++errors);
      ASSERT_EQ(got.size(), errors);
      EXPECT_EQ(got.back(), *row.error);
    }
    // Waiting for the port to be released also gives an unwanted second event time to show before
    // the totals are compared.
    EXPECT_TRUE(test::eventually([&] { return !listening(port); }));
    // Both totals are checked in each row, so a redirect that reports a code and an error together
    // would be caught.
    EXPECT_EQ(driver.events("twitch_auth_code").size(), codes);
    EXPECT_EQ(driver.events("twitch_auth_error").size(), errors);
    if (!row.oauth_error_line) {
      EXPECT_EQ(driver.count_log("[TwitchOAuth] OAuth error: access_denied"), oauth_lines);
    }
  }
  const auto err = driver.output().err;
  EXPECT_THAT(err, HasSubstr("[TwitchOAuth] OAuth error: access_denied\n"));
  EXPECT_THAT(err, HasSubstr("[TwitchOAuth] OAuth error: server_error\n"));
  EXPECT_THAT(err, Not(HasSubstr("Evil text")));
  std::size_t oauth_error_lines = 0;
  // Each search starts one character after the previous hit. Counting by prefix also finds lines
  // with other texts than the two checked above.
  for (std::size_t at = 0; (at = err.find("[TwitchOAuth] OAuth error: ", at)) != std::string::npos; ++at) {
    ++oauth_error_lines;
  }
  // Two rows log an error: "error with description" and "error alone". The "code and error" row
  // must add none.
  EXPECT_EQ(oauth_error_lines, 2u) << err;
}

TEST_F(TwitchSignIn, ANewSignInEndsTheOneStillWaiting) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const auto first = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  const std::string first_state = state_of_sign_in(1);
  // Three abandoned sign-ins would hold every port of the list.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(test::ok(driver.call("start_twitch_auth")), 3000) << i;
  EXPECT_EQ(first, 3000);
  EXPECT_FALSE(listening(8080));
  EXPECT_FALSE(listening(8000));
  // The earlier sign-in's redirect reaches only the newest listener, which
  // refuses its state.
  send_back(3000, "http://localhost:3000/?code=old&state=" + first_state);
  EXPECT_EQ(driver.wait_events("twitch_auth_error", 1), std::vector<Json>{kMismatch});
  EXPECT_TRUE(driver.events("twitch_auth_code").empty());
}

TEST_F(TwitchSignIn, TwoStartsAtOnceLeaveOnlyTheLaterAnswersListener) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  // Later rounds start while the listener of the round before is still waiting, so that one has to
  // disappear as well.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // send_call() does not wait for the answer, so the second start is sent while the first may
    // still be in progress.
    const Json first = driver.send_call("start_twitch_auth");
    const Json second = driver.send_call("start_twitch_auth");
    ASSERT_FALSE(driver.answer(first).is_null());
    ASSERT_FALSE(driver.answer(second).is_null());
    // The answer that came later names the one port still listening.
    const auto lines = driver.output().lines;
    long first_at = -1, second_at = -1;
    // The position of a line in the driver's output shows which answer was written later; it need
    // not be the one asked for last. Lines without an id are passed over.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].is_object() || !lines[i].contains("id")) continue;
      if (lines[i]["id"] == first) first_at = static_cast<long>(i);
      if (lines[i]["id"] == second) second_at = static_cast<long>(i);
    }
    const Json later = first_at > second_at ? driver.answer(first) : driver.answer(second);
    const auto port = test::ok(later).get<std::uint16_t>();
    std::vector<std::uint16_t> listening_ports;
    for (std::uint16_t candidate : {3000, 8080, 8000}) {
      if (listening(candidate)) listening_ports.push_back(candidate);
    }
    // Comparing the whole list covers both failures: a second listener left over, and an answer
    // naming a port that is already closed.
    EXPECT_EQ(listening_ports, std::vector<std::uint16_t>{port});
  }
}

TEST_F(TwitchSignIn, IdleLocalConnectionsDoNotHoldBackTheRedirect) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  const std::string state = state_of_sign_in(1);
  // Three local connections that send nothing, or half a request head.
  std::vector<int> idle;
  m_ns->run_inside([&] {
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto address = loopback(AF_INET, port);
      if (::connect(fd, address.get(), address.length) != 0) {
        ::close(fd);
        continue;
      }
      // The first two connections stay silent; the third sends the 16 bytes of a request line
      // without the blank line that would end the head.
      if (i == 2) (void)!::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
      idle.push_back(fd);
    }
  });
  ASSERT_EQ(idle.size(), 3u);
  // Still open: the listener has neither answered nor dropped them.
  auto still_open = [&] {
    // With a timeout of 0 poll() reports the present state at once. Data, an orderly close and a
    // reset would each make it return 1, so 0 means that the connection is untouched.
    for (const int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) return false;
    }
    return true;
  };
  EXPECT_THAT(visit(port, "/favicon.ico"), HasSubstr("Please return to the app."));
  EXPECT_TRUE(still_open()) << "the icon request waited for the idle connections to be dropped";
  EXPECT_THAT(send_back(port, "http://localhost:" + std::to_string(port) + "/?code=fast&state=" + state),
              StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(driver.wait_events("twitch_auth_code", 1), std::vector<Json>{"fast"});
  // The redirect ended the listener: the idle ones are let go with it.
  for (const int fd : idle) {
    char byte = 0;
    // recv() blocks until the listener closes its end. An orderly close gives 0; a reset would
    // give -1 and fail the check.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_TRUE(test::eventually([&] { return !listening(port); }));
}

TEST_F(TwitchSignIn, AnAddressWithoutCodeOrErrorGetsThePageAndTheListenerWaitsOn) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  const std::string state = state_of_sign_in(1);
  const std::string base = "http://localhost:" + std::to_string(port) + "/";
  // None of these holds an answer: no query, an empty one, a state alone, foreign parameters, text
  // that is no address, and a code placed in the fragment, which is not part of the query.
  for (const std::string& full_url : {base, base + "?", base + "?state=" + state, base + "?foo=bar&scope=x",
                                      std::string("%%not a url%%"), base + "#code=abc"}) {
    SCOPED_TRACE(full_url);
    const auto answer = send_back(port, full_url);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(answer, HasSubstr("Please return to the app."));
    EXPECT_TRUE(listening(port));
  }
  // An event that should not come cannot be waited for, so a short pause gives a wrong one time to
  // arrive before the lists are checked.
  test::quiet_period(std::chrono::milliseconds(200));
  EXPECT_TRUE(driver.events("twitch_auth_code").empty());
  EXPECT_TRUE(driver.events("twitch_auth_error").empty());
  // Twitch's answer still ends it.
  send_back(port, base + "?code=late&state=" + state);
  EXPECT_EQ(driver.wait_events("twitch_auth_code", 1), std::vector<Json>{"late"});
  EXPECT_TRUE(test::eventually([&] { return !listening(port); }));
}

TEST_F(TwitchSignIn, AllPortsTakenFailsWithTheBindError) {
  std::vector<int> held;
  // These are the ports the back end tries; with all of them held in the same namespace no bind
  // can succeed.
  for (std::uint16_t port : {3000, 8080, 8000}) held.push_back(hold_port(port));
  test::ScopedCwd cwd(work());
  Driver driver(options());
  EXPECT_THAT(test::err(driver.call("start_twitch_auth")).get<std::string>(), HasSubstr("Address already in use"));
  EXPECT_TRUE(opened().empty()) << "a browser opened without a listener";
  for (int fd : held) ::close(fd);
}

TEST_F(TwitchSignIn, AnOpenerThatFailsEndsTheListener) {
  test::ScopedCwd cwd(work());
  auto o = options();
  // Nothing creates this directory, so the search for the opener finds no program at all.
  o.env["PATH"] = (m_tmp.path() / "empty").string();
  Driver driver(o);
  const auto error = test::err(driver.call("start_twitch_auth")).get<std::string>();
  EXPECT_THAT(error, StartsWith("Failed to open browser: "));
  // Standard error is read on its own; the line may come after the answer.
  EXPECT_TRUE(driver.wait_for([](const DriverOutput& o) {
    return o.err.find("[TwitchOAuth] Failed to open browser: ") != std::string::npos;
  })) << driver.output().err;
  // The listener is bound before the browser is opened, so a failed start has to take it down
  // again; otherwise 3000 would stay occupied.
  EXPECT_FALSE(listening(3000));
}

struct CredentialsRow {
  const char* name;
  // nullopt leaves the variable unset, while an empty string sets it to nothing. The rows treat
  // the two differently.
  std::optional<std::string> env_id, env_secret;
  std::optional<std::string> dotenv;  // in a parent of the working directory
  // The complete error expected from the call; nullopt means that the call must succeed.
  std::optional<std::string> error;
  std::string client_id;  // what the users request then carries
};

// Adds the row parameter to the fixture, so that each row runs with a namespace, server and driver
// of its own.
class TwitchSignInCredentials : public TwitchSignIn, public testing::WithParamInterface<CredentialsRow> {};

TEST_P(TwitchSignInCredentials, Credentials) {
  const auto& row = GetParam();
  set_answer("/helix/users", json_answer(200, R"({"data":[{"id":"1","login":"l","display_name":"L",)"
                                              R"("profile_image_url":"p"}]})"));
  SCOPED_TRACE(row.name);
  TempDir root;
  const fs::path cwd_dir = root.path() / "a" / "b";
  fs::create_directories(cwd_dir);
  // The file goes into "a" while the back end runs in "a/b", so the row passes only if parent
  // directories are searched.
  if (row.dotenv) std::ofstream(root.path() / "a" / ".env") << *row.dotenv;
  test::ScopedCwd cwd(cwd_dir);
  const std::size_t before = received("/helix/users").size();
  Driver driver(options(row.env_id, row.env_secret));
  const auto answer = driver.call("get_twitch_user_info", {{"accessToken", "tok"}});
  // The driver is finished before its output is read, since the checks below also count lines that
  // must be absent.
  driver.finish();
  const auto out = driver.output();
  const bool warned = out.err.find("[TwitchOAuth] Warning: Could not load .env file: ") != std::string::npos;
  // A warning is due when there is no file or when it cannot be parsed. The one unparsable row is
  // "TWITCH_CLIENT_ID\n", recognised here by its missing '='.
  EXPECT_EQ(warned, !row.dotenv || row.dotenv->find('=') == std::string::npos);
  EXPECT_THAT(out.err, Not(HasSubstr("TWITCH_CLIENT_ID\n"))) << "the warning shows the file's content";
  if (row.error) {
    EXPECT_EQ(test::err(answer), *row.error);
    EXPECT_EQ(out.count_log("[TwitchOAuth] Successfully loaded Twitch credentials"), 0u);
    // Missing credentials must stop the call before a request goes out.
    EXPECT_EQ(received("/helix/users").size(), before);
  } else {
    EXPECT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(out.count_log("[TwitchOAuth] Successfully loaded Twitch credentials"), 1u);
    const auto requests = received("/helix/users");
    ASSERT_EQ(requests.size(), before + 1);
    const auto& headers = requests.back().headers;
    auto it = std::ranges::find_if(headers, [](auto& h) { return h.first == "Client-Id"; });
    ASSERT_NE(it, headers.end());
    // For the row with an empty id the header must still be sent, with an empty value.
    EXPECT_EQ(it->second, row.client_id);
  }
}

// A missing id is reported before a missing secret, as the row with both unset shows. FromDotenv
// covers comments, "export", both kinds of quotes and a trailing note. EnvironmentWinsOverDotenv
// has its id in both places and its secret only in the file, so the sources are merged variable by
// variable.
INSTANTIATE_TEST_SUITE_P(
    Rows, TwitchSignInCredentials,
    testing::Values(
        CredentialsRow{"BothUnset", std::nullopt, std::nullopt, std::nullopt,
                       "TWITCH_CLIENT_ID not found in environment variables or compile-time constants", ""},
        CredentialsRow{"SecretUnset", "abc", std::nullopt, std::nullopt,
                       "TWITCH_CLIENT_SECRET not found in environment variables or compile-time constants", ""},
        CredentialsRow{"FromTheEnvironment", "abc", "s", std::nullopt, std::nullopt, "abc"},
        CredentialsRow{"EmptyIdAccepted", "", "s", std::nullopt, std::nullopt, ""},
        CredentialsRow{"FromDotenv", std::nullopt, std::nullopt,
                       "# comment\nexport TWITCH_CLIENT_ID=\"file-id\"\nTWITCH_CLIENT_SECRET='x y' # note\n",
                       std::nullopt, "file-id"},
        CredentialsRow{"EnvironmentWinsOverDotenv", "env-id", std::nullopt,
                       "TWITCH_CLIENT_ID=file-id\nTWITCH_CLIENT_SECRET=s\n", std::nullopt, "env-id"},
        CredentialsRow{"UnreadableDotenv", "abc", "s", "TWITCH_CLIENT_ID\n", std::nullopt, "abc"}),
    test::RowName{});

TEST_F(TwitchSignIn, ADotenvValueStaysForTheProcessLife) {
  TempDir root;
  std::ofstream(root.path() / ".env") << "TWITCH_CLIENT_ID=first\nTWITCH_CLIENT_SECRET=s\n";
  set_answer("/oauth2/revoke", HttpServer::answer(200, "OK", ""));
  test::ScopedCwd cwd(root.path());
  Driver driver(options(std::nullopt, std::nullopt));
  EXPECT_EQ(test::ok(driver.call("logout_twitch", {{"accessToken", "t"}})), nullptr);
  // The file now holds another id, but the second call must still send "first": a value once taken
  // from the file is kept while the process runs.
  std::ofstream(root.path() / ".env") << "TWITCH_CLIENT_ID=second\nTWITCH_CLIENT_SECRET=s\n";
  EXPECT_EQ(test::ok(driver.call("logout_twitch", {{"accessToken", "t"}})), nullptr);
  const auto requests = received("/oauth2/revoke");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(form_fields(requests[0].body).at("client_id"), "first");
  EXPECT_EQ(form_fields(requests[1].body).at("client_id"), "first");
  EXPECT_TRUE(driver.wait_log("[TwitchOAuth] Successfully loaded Twitch credentials", 2));
  // The success line appears once per call, even though the second call gained no new value.
  EXPECT_EQ(driver.count_log("[TwitchOAuth] Successfully loaded Twitch credentials"), 2u);
}

TEST_F(TwitchSignIn, NoDotenvWarnsThenSucceeds) {
  TempDir root;
  test::ScopedCwd cwd(root.path());
  // The search for .env climbs to the root directory, so a file there would be found and the
  // expected warning would not come.
  ASSERT_FALSE(fs::exists("/.env"));
  set_answer("/oauth2/validate", json_answer(200, "{}"));
  Driver driver(options());
  EXPECT_EQ(test::ok(driver.call("validate_twitch_token", {{"accessToken", "tok"}})), true);
  driver.finish();
  const auto out = driver.output();
  // StartsWith demands that the warning is the first thing on standard error, before anything else
  // the call writes.
  EXPECT_THAT(out.err, StartsWith("[TwitchOAuth] Warning: Could not load .env file: "));
  EXPECT_EQ(out.log_lines(), std::vector<std::string>{"[TwitchOAuth] Successfully loaded Twitch credentials"});
}

TEST_F(TwitchSignIn, ExchangeTradesTheCode) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  // The answer lacks a refresh token and has an unknown key. The first must come out as null, the
  // second must be dropped.
  set_answer("/oauth2/token", json_answer(200, R"({"access_token":"at1","expires_in":3600,"token_type":"bearer",)"
                                               R"("scope":["chat:read","bits:read"],"extra":{"x":1}})"));
  const auto answer =
      test::ok(driver.call("exchange_twitch_token", {{"code", "the code"}, {"redirectUri", "http://localhost:8080"}}));
  // The result is a string that itself holds JSON, so the order of the keys and the absence of
  // blanks are part of the comparison.
  EXPECT_EQ(answer, R"({"access_token":"at1","refresh_token":null,"expires_in":3600,"token_type":"bearer",)"
                    R"("scope":["chat:read","bits:read"]})");
  const auto requests = received("/oauth2/token");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The whole map is compared, so an extra field fails as well as a missing one. The blank in "the
  // code" shows that values are encoded on the way out.
  EXPECT_EQ(form_fields(requests[0].body),
            (std::map<std::string, std::string>{{"client_id", kClientId},
                                                {"client_secret", kSecret},
                                                {"code", "the code"},
                                                {"grant_type", "authorization_code"},
                                                {"redirect_uri", "http://localhost:8080"}}));
  auto content_type = std::ranges::find_if(requests[0].headers, [](auto& h) { return h.first == "Content-Type"; });
  ASSERT_NE(content_type, requests[0].headers.end());
  EXPECT_EQ(content_type->second, "application/x-www-form-urlencoded");
}

TEST_F(TwitchSignIn, TokenAnswersThatFail) {
  struct Row {
    const char* name;
    std::string answer;
    std::string error;  // the whole message, or its start followed by "…"
  };
  // The rows form two groups. A refusal quotes the server's body unchanged, down to its blanks and
  // final line feed. A 200 with an unusable body gives a decoding error instead: a missing scope,
  // a lifetime that is negative or fractional, or a key given twice.
  const std::vector<Row> rows = {
      {"refused", json_answer(400, R"({"status":400, "message":"Invalid authorization code"})"),
       R"(Token exchange failed: {"status":400, "message":"Invalid authorization code"})"},
      {"refused, not JSON", HttpServer::answer(403, "Forbidden", "no\n"), "Token exchange failed: no\n"},
      {"no scope", json_answer(200, R"({"access_token":"a","expires_in":1,"token_type":"bearer"})"),
       "error decoding response body: missing field `scope`…"},
      {"negative lifetime", json_answer(200, R"({"access_token":"a","expires_in":-1,"token_type":"b","scope":[]})"),
       "error decoding response body: invalid value: integer `-1`…"},
      {"fractional lifetime", json_answer(200, R"({"access_token":"a","expires_in":1.5,"token_type":"b","scope":[]})"),
       "error decoding response body: invalid type: floating point `1.5`…"},
      {"key twice",
       json_answer(200, R"({"access_token":"a","access_token":"b","expires_in":1,"token_type":"b","scope":[]})"),
       "error decoding response body: duplicate field `access_token`…"},
  };
  test::ScopedCwd cwd(work());
  Driver driver(options());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_answer("/oauth2/token", row.answer);
    const auto error =
        test::err(driver.call("exchange_twitch_token", {{"code", "c"}, {"redirectUri", "http://localhost:3000"}}))
            .get<std::string>();
    // The mark takes several bytes in UTF-8, so its length is measured from a string instead of
    // being counted as one character.
    if (row.error.ends_with("…")) {
      EXPECT_THAT(error, StartsWith(row.error.substr(0, row.error.size() - std::string("…").size())));
    } else {
      EXPECT_EQ(error, row.error);
    }
  }
}

TEST_F(TwitchSignIn, RefreshAndRevoke) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  set_answer("/oauth2/token", json_answer(200, R"({"access_token":"new","refresh_token":"r2","expires_in":10,)"
                                               R"("token_type":"bearer","scope":["chat:read"],"id_token":"x"})"));
  EXPECT_EQ(
      test::ok(driver.call("refresh_twitch_token", {{"refreshToken", "r1"}})),
      R"({"access_token":"new","refresh_token":"r2","expires_in":10,"token_type":"bearer","scope":["chat:read"]})");
  auto requests = received("/oauth2/token");
  ASSERT_EQ(requests.size(), 1u);
  // A refresh sends neither a code nor a redirect address; the whole map is compared, so either
  // would fail the test.
  EXPECT_EQ(form_fields(requests[0].body), (std::map<std::string, std::string>{{"client_id", kClientId},
                                                                               {"client_secret", kSecret},
                                                                               {"grant_type", "refresh_token"},
                                                                               {"refresh_token", "r1"}}));
  set_answer("/oauth2/token", json_answer(400, R"({"status":400,"message":"Invalid refresh token"})"));
  EXPECT_EQ(test::err(driver.call("refresh_twitch_token", {{"refreshToken", "r1"}})),
            R"(Token refresh failed: {"status":400,"message":"Invalid refresh token"})");
  // Only a refusal says the refresh token is no good; a server in trouble
  // fails in other words, so that the page keeps the sign-in.
  set_answer("/oauth2/token", json_answer(401, R"({"status":401,"message":"invalid client"})"));
  EXPECT_EQ(test::err(driver.call("refresh_twitch_token", {{"refreshToken", "r1"}})),
            R"(Token refresh failed: {"status":401,"message":"invalid client"})");
  set_answer("/oauth2/token", HttpServer::answer(503, "Service Unavailable", "try later"));
  EXPECT_EQ(test::err(driver.call("refresh_twitch_token", {{"refreshToken", "r1"}})),
            "Token refresh not possible now: HTTP 503: try later");

  set_answer("/oauth2/revoke", HttpServer::answer(200, "OK", ""));
  // The token contains both separators of a form body. Sent unencoded, form_fields() would split
  // it into token → "a" and b → "c"; the comparison below needs it back whole.
  EXPECT_EQ(test::ok(driver.call("logout_twitch", {{"accessToken", "a&b=c"}})), nullptr);
  requests = received("/oauth2/revoke");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(form_fields(requests[0].body),
            (std::map<std::string, std::string>{{"client_id", kClientId}, {"token", "a&b=c"}}));
  set_answer("/oauth2/revoke", json_answer(400, R"({"status":400,"message":"Invalid token"})"));
  EXPECT_EQ(test::err(driver.call("logout_twitch", {{"accessToken", "t"}})),
            R"(Token revocation failed: {"status":400,"message":"Invalid token"})");
}

TEST_F(TwitchSignIn, Validate) {
  struct Row {
    const char* name;
    std::string answer;
    // Since validation can end in true, false or an error, a single Json value covers the three,
    // and `fails` tells from which side of the answer it is taken.
    Json expected;  // a boolean result, or an error text
    bool fails;
  };
  // A 401 is a valid result, false, because the server has judged the token. Other failures say
  // nothing about the token and must come back as errors.
  const std::vector<Row> rows = {
      {"accepted", json_answer(200, R"({"client_id":"abc"})"), true, false},
      {"refused", json_answer(401, R"({"status":401,"message":"invalid access token"})"), false, false},
      {"server trouble", json_answer(500, "oops"), "Token validation failed: oops", true},
      {"not found", json_answer(404, "gone"), "Token validation failed: gone", true},
  };
  test::ScopedCwd cwd(work());
  Driver driver(options());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_answer("/oauth2/validate", row.answer);
    const auto answer = driver.call("validate_twitch_token", {{"accessToken", "tok"}});
    EXPECT_EQ(row.fails ? test::err(answer) : test::ok(answer), row.expected);
  }
  const auto requests = received("/oauth2/validate");
  ASSERT_EQ(requests.size(), rows.size());
  EXPECT_EQ(requests[0].method, "GET");
  auto auth = std::ranges::find_if(requests[0].headers, [](auto& h) { return h.first == "Authorization"; });
  ASSERT_NE(auth, requests[0].headers.end());
  // The validation request uses the scheme "OAuth", unlike the user lookup, which sends "Bearer".
  EXPECT_EQ(auth->second, "OAuth tok");

  // Without credentials validation fails rather than answering false.
  Driver unset(options(std::nullopt, std::nullopt));
  EXPECT_EQ(test::err(unset.call("validate_twitch_token", {{"accessToken", "tok"}})),
            "TWITCH_CLIENT_ID not found in environment variables or compile-time constants");
}

// A validation that Twitch never answers must not hold the page's check
// (and EventSub behind it) for good: it fails at Twitch's 10 s, in the HTTP
// client's words, and the next one runs.
TEST_F(TwitchSignIn, AValidationThatNeverAnswersFailsAfterTenSeconds) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  set_answer("/oauth2/validate", kNoAnswer);
  const auto started = std::chrono::steady_clock::now();
  // The driver's own limit of 40 s lies far above the expected 10 s, so the error seen here is
  // that of the back end and not of the test driver.
  const auto answer = driver.call("validate_twitch_token", {{"accessToken", "tok"}}, std::chrono::seconds(40));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(test::err(answer), "the request timed out after 10000 ms");
  // Half a second of slack below 10 s allows for differences between clocks while still ruling out
  // an early failure.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  set_answer("/oauth2/validate", json_answer(200, R"({"client_id":"abc"})"));
  EXPECT_EQ(test::ok(driver.call("validate_twitch_token", {{"accessToken", "tok"}})), true);
  // Two requests for two calls: the one that timed out was not repeated in secret.
  EXPECT_EQ(received("/oauth2/validate").size(), 2U);
}

TEST_F(TwitchSignIn, UserLookup) {
  struct Row {
    const char* name;
    std::string answer;
    Json expected;
    bool fails;
  };
  // The closing brace is left off on purpose, so that a row can append further fields, such as
  // ,"email":"a@b"}, or close the object at once with }.
  const std::string user1 = R"({"id":"1","login":"one","display_name":"One","profile_image_url":"https://p/1")";
  // A missing email becomes null, unknown fields are dropped, and the first of two users is
  // returned. An empty list is an error even though the status is 200.
  const std::vector<Row> rows = {
      {"without email", json_answer(200, R"({"data":[)" + user1 + R"(,"type":"","view_count":0}]})"),
       R"({"id":"1","login":"one","display_name":"One","profile_image_url":"https://p/1","email":null})", false},
      {"with email, two users",
       json_answer(200, R"({"data":[)" + user1 + R"(,"email":"a@b"},)" + user1 + R"(}],"pagination":{}})"),
       R"({"id":"1","login":"one","display_name":"One","profile_image_url":"https://p/1","email":"a@b"})", false},
      {"no user", json_answer(200, R"({"data":[]})"), "No user data returned", true},
      {"refused", json_answer(401, R"({"error":"Unauthorized"})"),
       R"(Failed to get user info: {"error":"Unauthorized"})", true},
  };
  test::ScopedCwd cwd(work());
  Driver driver(options());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_answer("/helix/users", row.answer);
    const auto answer = driver.call("get_twitch_user_info", {{"accessToken", "tok"}});
    EXPECT_EQ(row.fails ? test::err(answer) : test::ok(answer), row.expected);
  }
  set_answer("/helix/users",
             json_answer(200, R"({"data":[)" + user1 + R"(},{"id":"2","display_name":"T","profile_image_url":"p"}]})"));
  EXPECT_THAT(test::err(driver.call("get_twitch_user_info", {{"accessToken", "tok"}})).get<std::string>(),
              StartsWith("error decoding response body: missing field `login`"));
  const auto requests = received("/helix/users");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/helix/users");
  // Only the two headers that the back end must supply are kept, in the order sent; the client's
  // other headers are not pinned down.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : requests[0].headers) {
    if (h.first == "Authorization" || h.first == "Client-Id") ours.push_back(h);
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"},
                                                                    {"Client-Id", kClientId}}));
}

TEST_F(TwitchSignIn, SecretsStayOutOfTheOutput) {
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const std::string access = "acc-token-123", refresh = "ref-token-456";
  // Failing answers are chosen because errors are where a token or secret could slip into a
  // message. The bodies are just "bad", so a secret found later cannot have come from the server.
  set_answer("/oauth2/token", json_answer(400, "bad"));
  set_answer("/oauth2/validate", json_answer(500, "bad"));
  set_answer("/oauth2/revoke", json_answer(400, "bad"));
  set_answer("/helix/users", json_answer(500, "bad"));
  driver.call("exchange_twitch_token", {{"code", "code-789"}, {"redirectUri", "http://localhost:3000"}});
  driver.call("refresh_twitch_token", {{"refreshToken", refresh}});
  driver.call("validate_twitch_token", {{"accessToken", access}});
  driver.call("logout_twitch", {{"accessToken", access}});
  driver.call("get_twitch_user_info", {{"accessToken", access}});
  // A token that cannot stand in a header is refused before anything is sent.
  const std::size_t before = received("/helix/users").size();
  // If the line break passed through, the text after it would become a header of its own. The
  // error must not quote the token either.
  const auto injected = test::err(driver.call("get_twitch_user_info", {{"accessToken", access + "\r\nX-Evil: 1"}}));
  EXPECT_EQ(received("/helix/users").size(), before);
  EXPECT_THAT(injected.get<std::string>(), Not(HasSubstr(access)));
  const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  send_back(port, "http://localhost:" + std::to_string(port) + "/?code=code-789&state=" + state_of_sign_in(1));
  driver.wait_events("twitch_auth_code", 1);
  driver.finish();
  const auto out = driver.output();
  for (const std::string& secret : {std::string(kSecret), access, refresh, std::string("code-789")}) {
    EXPECT_THAT(out.out, Not(HasSubstr(secret)));
    EXPECT_THAT(out.err, Not(HasSubstr(secret)));
  }
  for (const auto& line : out.lines) {
    if (!line.contains("err")) continue;
    // The code is left out of this list, unlike the one above. Lines without "err" are not
    // searched, since the sign-in delivers the code in an event by design.
    for (const std::string& secret : {std::string(kSecret), access, refresh}) {
      EXPECT_THAT(json::dump(line), Not(HasSubstr(secret)));
    }
  }
}

// A real browser on the redirect page: it asks for its icon, runs the
// page's script and sends the address back; "localhost" may reach either
// loopback.
TEST_F(TwitchSignIn, ChromiumFollowsTheRedirectPage) {
  constexpr const char* kChromium = "/usr/bin/chromium";
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  test::ScopedCwd cwd(work());
  Driver driver(options());
  const auto port = test::ok(driver.call("start_twitch_auth")).get<std::uint16_t>();
  const std::string state = state_of_sign_in(1);
  const fs::path profile = m_tmp.path() / "chromium";
  // The launcher's words come first and the browser's follow as its arguments, so the browser runs
  // inside the namespace, where the listener can be reached.
  auto argv_text = m_ns->launcher();
  for (std::string a :
       {std::string(kChromium), std::string("--headless"), std::string("--no-sandbox"), std::string("--disable-gpu"),
        std::string("--no-first-run"), "--user-data-dir=" + profile.string(),
        "http://localhost:" + std::to_string(port) + "/?code=from%20chromium&state=" + state}) {
    argv_text.push_back(std::move(a));
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_text, so that vector must not change or go away
  // before the spawn; the same holds for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A home directory of its own keeps the browser away from the user's files, and without DISPLAY
  // it cannot attach to a desktop.
  auto env_text = test::environment_with({{"HOME", m_tmp.path().string()}, {"DISPLAY", std::nullopt}});
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that its helper processes end with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own process id, which is why the negative
  // pid in kill() below reaches the helpers too.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t browser = -1;
  const int rc = ::posix_spawn(&browser, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn() returns the error number itself instead of setting errno, so rc is what
  // strerror() needs.
  ASSERT_EQ(rc, 0) << std::strerror(rc);
  // The result is stored and checked only after the browser has been killed and reaped, so that a
  // missing code does not leave it running.
  const auto codes = driver.wait_events("twitch_auth_code", 1);
  ::kill(-browser, SIGKILL);
  test::reap(browser, std::chrono::seconds(20));
  // The address carried "from%20chromium"; the blank shows that the code is decoded once on its
  // way through the page.
  EXPECT_EQ(codes, std::vector<Json>{"from chromium"});
  const std::string callback_line =
      "[TwitchOAuth] Received callback URL: http://localhost:" + std::to_string(port) + "/";
  EXPECT_TRUE(driver.wait_log(callback_line));
  // Exactly one line: the page load and the icon request must not be logged as callbacks.
  EXPECT_EQ(driver.count_log(callback_line), 1u);
  EXPECT_TRUE(driver.events("twitch_auth_error").empty());
  EXPECT_TRUE(test::eventually([&] { return !listening(port); }));
}

}  // namespace
}  // namespace lumisk
