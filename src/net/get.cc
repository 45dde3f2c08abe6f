/*
 * Runs every GET download and turns each answer into a capped, decoded body with its media type.
 * `get` builds the fixed header set and hands off to `readBody`. `readBody` puts an `onHeaders`
 * hook and a body sink on the request before calling the client. The hook checks the status and
 * starts gzip decoding, and the sink passes chunks to a `BodyReader`. After `send` returns, the
 * status, any decoder failure and the reader's `finish` decide the result, and a client that never
 * calls the hook has its body buffered and decoded only then.
 */
#include "net/get.h"

#include <optional>

#include <zlib.h>

#include "core/text.h"

namespace pelora::net {

// Defined here and declared extern in the header so other code can send the same identification.
const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 "
    "Safari/537.36";

namespace {

// Feed formats are ranked first; anything else is still accepted at a lower weight.
const char* const kAccept =
    "application/rss+xml, application/atom+xml, application/xml;q=0.9, text/xml;q=0.9, */*;q=0.8";

// Collects the body as it streams in, undoing gzip when asked, and wants no
// more once `cap` bytes of (decoded) body are in hand.
class BodyReader {
 public:
  explicit BodyReader(size_t cap) : cap_(cap) {}
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;
  ~BodyReader() {
    if (gzip_) inflateEnd(&stream_);
  }

  // A second call keeps the decoder already running. The 16 + MAX_WBITS window makes zlib expect a
  // gzip wrapper, so a plain body labelled gzip fails on its first bytes.
  Result<void> startGzip() {
    if (gzip_) return {};
    stream_ = z_stream{};
    int status = inflateInit2(&stream_, 16 + MAX_WBITS);
    if (status != Z_OK) return fail(gzipError(status));
    gzip_ = true;
    return {};
  }

  // False once nothing more is wanted: the cap is reached or decoding failed.
  bool feed(std::string_view chunk) {
    if (full_ || error_) return false;
    if (!gzip_) {
      // Keeps only what fits below the cap: with cap 10 and 8 bytes held, a 5-byte chunk adds 2
      // and marks the reader full.
      out_.append(chunk.substr(0, cap_ - out_.size()));
      full_ = out_.size() >= cap_;
      return !full_;
    }
    // Each call points zlib at its own chunk afresh, so no pointer into an earlier chunk is kept
    // between calls.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream_.avail_in = static_cast<uInt>(chunk.size());
    for (;;) {
      // Input left after a member's end starts another member, which zlib decodes only after a
      // reset; with no input left the body may be complete, which finish accepts.
      if (memberEnded_) {
        if (stream_.avail_in == 0) return true;
        inflateReset(&stream_);  // concatenated gzip members make one body
        memberEnded_ = false;
      }
      size_t before = out_.size();
      // The string itself is the output buffer, grown by at most 64 KiB per round and never past
      // the cap.
      size_t room = std::min<size_t>(kInflateStep, cap_ - before);
      out_.resize(before + room);
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + before);
      stream_.avail_out = static_cast<uInt>(room);
      int status = inflate(&stream_, Z_NO_FLUSH);
      bool outputFilled = stream_.avail_out == 0;
      // Shrinks back to the bytes inflate actually wrote.
      out_.resize(before + room - stream_.avail_out);
      // Reaching the cap wins over any status, so a gzip body cut off by the cap still counts as a
      // success.
      if (out_.size() >= cap_) {
        full_ = true;
        return false;
      }
      if (status == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (status == Z_BUF_ERROR) {
        return true;  // every input byte consumed; more is needed
      } else if (status != Z_OK) {
        error_ = gzipError(status);
        return false;
      } else if (stream_.avail_in == 0 && !outputFilled) {
        return true;
      }
    }
  }

  // After the last chunk: the body, or why it could not be read.
  Result<std::string> finish() {
    if (error_) return fail(*error_);
    // A gzip body whose last member never reached its end, an empty one included, is an error
    // unless the cap stopped reading first.
    if (gzip_ && !full_ && !memberEnded_) return fail("gzip: unexpected end of stream");
    return std::move(out_);
  }

 private:
  static constexpr size_t kInflateStep = 64 * 1024;

  std::string gzipError(int status) const {
    // Prefers zlib's own message and falls back to the generic text for the status code.
    const char* why = stream_.msg != nullptr ? stream_.msg : zError(status);
    return std::string("gzip: ") + why;
  }

  const size_t cap_;
  bool gzip_ = false;
  z_stream stream_{};
  bool memberEnded_ = false;
  bool full_ = false;
  std::optional<std::string> error_;
  std::string out_;
};

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

bool isGzip(const Response& response) {
  // Only the whole value "gzip" in any case triggers decoding; any other value leaves the body as
  // received.
  return text::equalsIgnoreAsciiCase(response.header("Content-Encoding"), "gzip");
}

}  // namespace

Error httpErr(int code, std::string_view url) {
  return Error("http " + std::to_string(code) + " from " + std::string(url), code);
}

Result<Body> get(const Context& ctx, HttpClient& client, const std::string& url, const std::string& referer) {
  Request request;
  request.url = url;
  request.headers = {
      {"User-Agent", kUserAgent},
      {"Accept", kAccept},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip"},
  };
  // Appended after the four fixed headers.
  if (!referer.empty()) request.headers.emplace_back("Referer", referer);
  return readBody(ctx, client, std::move(request), kMaxBody);
}

Result<Body> readBody(const Context& ctx, HttpClient& client, Request request, size_t maxBody) {
  // Kept so the error names the address asked for, not Response::url after redirects.
  const std::string url = request.url;
  BodyReader reader(maxBody);
  bool headSeen = false;
  std::optional<Error> decoderError;
  std::string early;  // body from a client that did not report the headers first
  // Both lambdas capture locals by reference and are used only inside client.send below.
  request.onHeaders = [&](const Response& head) {
    headSeen = true;
    // Declining the body of a failed status stops the download; the status check after send
    // reports the error.
    if (!isSuccess(head.status)) return false;  // the body is not wanted
    if (isGzip(head)) {
      if (auto started = reader.startGzip(); !started) {
        decoderError = started.error();
        return false;
      }
    }
    return true;
  };
  // Passing on reader.feed's answer is what stops the transfer at the cap.
  BodySink sink = [&](std::string_view chunk) {
    if (!headSeen) {
      early.append(chunk);
      return true;
    }
    return reader.feed(chunk);
  };

  auto response = client.send(ctx, request, sink);
  if (!response) return fail(response.error());
  // Checked before decoderError so that a bad status is reported as such.
  if (!isSuccess(response->status)) return fail(httpErr(response->status, url));
  if (decoderError) return fail(*decoderError);
  // Here the headers arrived only with the response, so gzip is started now and the pieces are fed
  // in order: the early sink bytes first, then any body the client kept in the response.
  if (!headSeen) {
    if (isGzip(*response)) {
      if (auto started = reader.startGzip(); !started) return fail(started.error());
    }
    if (reader.feed(early)) reader.feed(response->body);
  }
  auto bytes = reader.finish();
  if (!bytes) return fail(bytes.error());

  Body body;
  body.bytes = std::move(*bytes);
  std::string contentType = response->header("Content-Type");
  // When there is no ';', find gives npos and substr keeps the whole value; an absent header gives
  // an empty type.
  body.mediaType = contentType.substr(0, contentType.find(';'));
  return body;
}

std::string feedReferer(std::string_view feedUrl) {
  size_t schemeEnd = feedUrl.find("://");
  if (schemeEnd == std::string_view::npos) return "";
  std::string_view rest = feedUrl.substr(schemeEnd + 3);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return "";
  return "https://" + std::string(rest.substr(0, slash));
}

}  // namespace pelora::net
