// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zentik {

// The bounds of an answer from the network: whatever a provider's server sends, memory and waiting stay bounded.
inline constexpr std::int64_t kPageBodyLimit = 8 * 1024 * 1024;  // cabinet, credit-service, configuration, feed
inline constexpr std::int64_t kImageBodyLimit = 2 * 1024 * 1024; // an image on a page the news tab shows
inline constexpr int kPageDeadlineMs = 30000;                    // a whole page exchange, redirects included
inline constexpr int kFeedDeadlineMs = 60000;                    // the news feed and the update check

// What one request may do. Every cabinet, credit, configuration and feed request goes through THttpClient.
struct THttpOptions {
    int ConnectTimeoutMs = 500;  // bounds name lookup, the TCP connection and the TLS handshake; 0: curl's 300 s
    int ReadTimeoutMs = 500;     // longest silence of the server once the request is sent; 0: no limit
    bool FollowRedirects = true; // 301/302/303/307/308 with a Location are followed by the client
    int MaxRedirects = 15;       // one more is an error
    // Redirects are followed to https addresses only; one to any other address fails the request with
    // "Redirect refused: ...", so a transfer that started over https never goes on over plain http.
    bool RedirectsToHttpsOnly = false;
    // The most bytes an answer's body may hold, announced by Content-Length or received; more fails the request
    // with "The answer is larger than N bytes". 0: no limit.
    std::int64_t MaxBodyBytes = kPageBodyLimit;
    // The longest the whole request may take, redirects included, however steadily the server drips its answer;
    // past it the request fails with "Timeout: ...". 0: no limit (a download that keeps its own stall rule).
    int DeadlineMs = kPageDeadlineMs;
    // Called for every redirect before it is followed, with the Location as received and its number from 1.
    std::function<void(const std::string& target, int number)> OnRedirect;
    // Called about every 5 ms while the request waits, so the caller's event loop keeps running. It must not
    // throw: whatever it runs reports its own errors.
    std::function<void()> OnIdle;
    // Asked about every 5 ms while the request waits (on the requesting thread); true ends it at once with the
    // error "Cancelled".
    std::function<bool()> Cancelled;
    // When set, the final answer's body goes here chunk by chunk instead of into THttpResponse::Body; false ends
    // the request with the error "Writing the body failed". Redirect answers' bodies never come here.
    std::function<bool(const char* data, std::size_t size)> OnBody;
    // After every chunk of the body: bytes so far, and the size the server announced (-1 when it announced none).
    std::function<void(std::int64_t received, std::int64_t total)> OnProgress;
};

struct THttpResponse {
    bool Ok = false;          // false: the request failed before an answer was complete; Error says why
    std::string Error;        // "Read Timeout: ... timed out ...", "Failed to connect to ...", TLS failures
    int Status = 0;           // status code of the final answer
    std::string StatusLine;   // its first line without the line end, e.g. "HTTP/1.1 204 No Content"
    std::string ContentType;  // the Content-Type of the final answer, as sent ("" when none)
    std::string Body;         // the body's bytes as received
    std::string Url;          // the address that gave the final answer
    bool RequestSent = false; // the request went out: a failure after it may have left what it asked for done
    int NewConnections = 0;   // connections opened for this request, redirects included (0: all were reused)
    int FullHandshakes = 0;   // TLS handshakes among them that did not resume an earlier session
    bool OtherHost = false; // redirects led to another host or port than the one asked: its answer is not the server's

    // No server was reached: the name did not resolve, no connection or TLS session came about (no network, or not
    // yet). Anything else that failed reached a server that did not answer as it should.
    bool NotReached() const { return !Ok && !RequestSent; }

    // The request went out and its whole answer never came (a time-out, a broken connection, a gateway's 502 or
    // 504): what it asked for may have been done.
    bool AnswerLost() const { return RequestSent && (!Ok || Status == 502 || Status == 504); }
};

// A blocking HTTP/1.1 GET over libcurl with TLS 1.2 or later, certificate chain and host name verified against
// the system's trusted authorities or the file named by SSL_CERT_FILE. The requests of one thread share their kept
// connections (keep-alive, one per host as the requests come one at a time), TLS sessions and name lookups, so a
// tick's requests travel over one connection and the next tick resumes its TLS session; no cookies are kept.
class THttpClient {
public:
    explicit THttpClient(THttpOptions options);
    [[nodiscard]] THttpResponse Get(const std::string& url);
    // Closes the calling thread's kept connections and forgets its TLS sessions and name lookups (a test that stops
    // its server, which would otherwise wait for the kept connection's keep-alive to run out).
    static void CloseKeptConnections();

private:
    THttpOptions FOptions;
};

} // namespace zentik
