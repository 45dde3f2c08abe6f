// SOCKS version 5 (RFC 1928) as the simulated world speaks it: the client's
// greeting and CONNECT request read from the bytes received so far, and the
// bytes of each answer. Only "no authentication" is offered. Pure functions
// on bytes, no sockets; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelora::newswire::socks {

// The reply codes of a CONNECT answer.
enum class Reply : uint8_t {
  succeeded = 0x00,
  generalFailure = 0x01,
  notAllowed = 0x02,  // connection not allowed by ruleset
  networkUnreachable = 0x03,
  hostUnreachable = 0x04,
  refused = 0x05,
  commandNotSupported = 0x07,
  addressTypeNotSupported = 0x08,
};

enum class AddressType : uint8_t { ipv4 = 0x01, domain = 0x03, ipv6 = 0x04 };

// "ipv4", "domain" or "ipv6".
const char* nameOf(AddressType type);

// How far the bytes received so far go.
enum class Progress {
  incomplete,  // more bytes are needed
  complete,    // the message was read; see its fields
  malformed,   // not SOCKS 5: close without an answer
};

// The greeting: version 5, the number of methods, the methods.
struct Greeting {
  Progress progress = Progress::incomplete;
  size_t size = 0;            // bytes the greeting took
  bool offersNoAuth = false;  // method 0x00 among those offered
};
Greeting readGreeting(std::string_view bytes);

// The server's choice: "no authentication", or "no acceptable method" (0xFF)
// when the client did not offer it.
std::string methodChoice(bool noAuth);

// Where a CONNECT asks to go: a host name exactly as the client sent it, or an
// address in text form ("192.0.2.1", "2001:db8::1").
struct Target {
  AddressType type = AddressType::domain;
  std::string host;
  uint16_t port = 0;
};

// The request: version, command, reserved byte, address type, address, port.
// A complete request with `verdict` other than succeeded is answered with
// that code and the connection closed; `target` is set only when it is
// succeeded. A request is complete as soon as its fault is known.
struct Request {
  Progress progress = Progress::incomplete;
  size_t size = 0;
  Reply verdict = Reply::succeeded;
  Target target;
};
Request readRequest(std::string_view bytes);

// The answer to a request (bound address 0.0.0.0:0: the world has no
// address of its own to tell).
std::string replyBytes(Reply code);

}  // namespace pelora::newswire::socks
