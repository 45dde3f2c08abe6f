// The SOCKS 5 handshake read from bytes: well-formed greetings and requests
// in every address type, every malformed one answered with its reply code,
// and bytes arriving one at a time read the same as all at once.
#include "socks.h"

#include <gtest/gtest.h>

namespace pelora::newswire::socks {
namespace {

// Each int becomes one byte. Values 128..255 wrap to chars with the same bit pattern, so 0xBB or
// 0xFF come out as those bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A CONNECT request for a domain name and port (name length as given).
std::string connectTo(const std::string& name, int port) {
  // The length byte is name.size(), and the port is split high byte first, so 443 gives 0x01,
  // 0xBB.
  return bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + bytes({port >> 8, port & 0xFF});
}

// Incomplete and malformed cases expect size 0 and no offer, because readGreeting returns before
// setting them. {5, 0} completes with no methods, so methodChoice answers 0xFF.
TEST(SocksGreeting, MethodsAreReadAndNoAuthenticationIsChosenOnlyWhenOffered) {
  struct Case {
    std::string input;
    Progress progress;
    size_t size;
    bool offersNoAuth;
  } cases[] = {
      {"", Progress::incomplete, 0, false},
      {bytes({5}), Progress::incomplete, 0, false},
      {bytes({5, 2, 0}), Progress::incomplete, 0, false},                      // one method still to come
      {bytes({5, 1, 0}), Progress::complete, 3, true},                         // what curl sends
      {bytes({5, 2, 2, 0}), Progress::complete, 4, true},                      // user/password, then none
      {bytes({5, 1, 2}), Progress::complete, 3, false},                        // user/password only
      {bytes({5, 0}), Progress::complete, 2, false},                           // no methods at all
      {bytes({5, 1, 0, 5, 1, 0, 3}), Progress::complete, 3, true},             // the request follows at once
      {bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), Progress::malformed, 0, false},  // SOCKS 4
      {"GET / HTTP/1.1\r\n", Progress::malformed, 0, false},
      {bytes({0x16, 3, 1}), Progress::malformed, 0, false},  // a TLS hello
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Greeting g = readGreeting(c.input);
    EXPECT_EQ(g.progress, c.progress);
    EXPECT_EQ(g.size, c.size);
    EXPECT_EQ(g.offersNoAuth, c.offersNoAuth);
  }
  // The method choice is exactly two bytes: version 5 and the chosen method.
  EXPECT_EQ(methodChoice(true), bytes({5, 0}));
  EXPECT_EQ(methodChoice(false), bytes({5, 0xFF}));
}

TEST(SocksRequest, EachAddressTypeGivesItsTarget) {
  struct Case {
    std::string input;
    AddressType type;
    std::string host;
    uint16_t port;
  } cases[] = {
      {connectTo("www.theguardian.com", 443), AddressType::domain, "www.theguardian.com", 443},
      {connectTo("RSS.CNN.com", 80), AddressType::domain, "RSS.CNN.com", 80},  // as sent, case kept
      {connectTo("xn--mgbh0fb.example", 8443), AddressType::domain, "xn--mgbh0fb.example", 8443},
      {bytes({5, 1, 0, 1, 192, 0, 2, 1, 0x01, 0xBB}), AddressType::ipv4, "192.0.2.1", 443},
      {bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}), AddressType::ipv6,
       "2001:db8::1", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Request r = readRequest(c.input);
    ASSERT_EQ(r.progress, Progress::complete);
    EXPECT_EQ(r.verdict, Reply::succeeded);
    EXPECT_EQ(r.size, c.input.size());
    EXPECT_EQ(r.target.type, c.type);
    EXPECT_EQ(r.target.host, c.host);
    EXPECT_EQ(r.target.port, c.port);
    // Bytes after the request (the client's first tunnel bytes) are not part of it.
    EXPECT_EQ(readRequest(c.input + "\x16\x03\x01").size, c.input.size());
  }
}

// The "command 0" input is only four bytes long, yet it completes because the command is judged
// before any address byte.
TEST(SocksRequest, MalformedRequestsGetTheirReplyCode) {
  struct Case {
    const char* what;
    std::string input;
    Reply verdict;
  } cases[] = {
      {"version 4", bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), Reply::generalFailure},
      {"BIND", bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), Reply::commandNotSupported},
      {"UDP ASSOCIATE", bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), Reply::commandNotSupported},
      {"command 0", bytes({5, 0, 0, 3}), Reply::commandNotSupported},
      {"command 255", bytes({5, 255, 0, 3}), Reply::commandNotSupported},
      {"reserved byte set", bytes({5, 1, 7, 3, 1, 'a', 0, 80}), Reply::generalFailure},
      {"address type 2", bytes({5, 1, 0, 2, 1, 2, 3, 4}), Reply::addressTypeNotSupported},
      {"address type 0", bytes({5, 1, 0, 0}), Reply::addressTypeNotSupported},
      {"empty name", bytes({5, 1, 0, 3, 0, 0, 80}), Reply::generalFailure},
      {"port 0", connectTo("example.com", 0), Reply::generalFailure},
      {"name with a NUL", connectTo(std::string("evil.com\0.example", 17), 443), Reply::hostUnreachable},
      {"name with a slash", connectTo("example.com/path", 443), Reply::hostUnreachable},
      {"name with a space", connectTo("exa mple.com", 443), Reply::hostUnreachable},
      {"name of dots", connectTo("...", 443), Reply::hostUnreachable},
      {"name with a port", connectTo("example.com:25", 443), Reply::hostUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = readRequest(c.input);
    ASSERT_EQ(r.progress, Progress::complete);
    EXPECT_EQ(r.verdict, c.verdict);
    // The size may fall short of the input because a fault stops at the first bad field, e.g. 4
    // for the ten-byte BIND case.
    EXPECT_LE(r.size, c.input.size());
    // A faulted request never carries a host, so the caller can only answer with the verdict.
    EXPECT_TRUE(r.target.host.empty());
  }
}

// Every proper prefix, from zero bytes up to one byte short, must stay incomplete and never read
// as a fault. The IPv6 case ends with port bytes 1, 0, which is 256.
TEST(SocksRequest, ReadingWaitsForTheWholeRequest) {
  for (const std::string& whole : {connectTo("news.google.com", 443), bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}),
                                   bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0})}) {
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      // Streaming `cut` into the message makes a failure name the prefix length.
      EXPECT_EQ(readRequest(whole.substr(0, cut)).progress, Progress::incomplete) << cut;
    }
    EXPECT_EQ(readRequest(whole).progress, Progress::complete);
  }
}

TEST(SocksReply, CarriesItsCodeAndAnIpv4BoundAddress) {
  EXPECT_EQ(replyBytes(Reply::succeeded), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(replyBytes(Reply::notAllowed), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(replyBytes(Reply::refused)[1], 5);
}

}  // namespace
}  // namespace pelora::newswire::socks
