// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/THttpClient.h"

#include "core/base/AppVersion.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

// Debian's libcurl is linked with LDAP and RTMP, and through them with GnuTLS, which sets itself up as soon as it is
// loaded (its random generator, the PKCS #11 modules: about 1.5 MB resident) although nothing here ever uses it:
// requests are HTTP and HTTPS only, over OpenSSL. This is GnuTLS's documented switch for a program that keeps that
// set-up from happening (GNUTLS_SKIP_GLOBAL_INIT); a library that does use GnuTLS calls gnutls_global_init itself
// first. The symbol is exported from every program that links the core (see its CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip(void) {
    return 1;
}

namespace zentik {
namespace {

using TClock = std::chrono::steady_clock;

struct TCurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TCurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct TCurlUrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the requests of one thread keep between them: the connection cache, TLS sessions and name lookups, and the
// handles of the last exchange, taken up again by the next. One per thread, so it needs no locks (libcurl does not
// share connections safely between threads); cookies stay out.
class TThreadTransport {
public:
    TThreadTransport() : FShare(curl_share_init()) {
        if (!FShare)
            return;
        curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~TThreadTransport() {
        // The share goes last: a handle still using it would keep it from closing its connections.
        if (FSpareEasy)
            curl_easy_setopt(FSpareEasy.get(), CURLOPT_SHARE, nullptr);
        FSpareEasy.reset();
        FSpareMulti.reset();
        if (FShare)
            curl_share_cleanup(FShare);
    }
    TThreadTransport(const TThreadTransport&) = delete;
    TThreadTransport& operator=(const TThreadTransport&) = delete;
    CURLSH* Share() const { return FShare; }

    // The spare handles, or new ones; an exchange started from the idle hook of another on the same thread finds
    // none spare and makes its own, so the two never share a multi handle.
    std::unique_ptr<CURL, TCurlEasyDeleter> TakeEasy() {
        if (!FSpareEasy)
            return std::unique_ptr<CURL, TCurlEasyDeleter>(curl_easy_init());
        curl_easy_reset(FSpareEasy.get());
        return std::move(FSpareEasy);
    }
    std::unique_ptr<CURLM, TCurlMultiDeleter> TakeMulti() {
        if (!FSpareMulti)
            return std::unique_ptr<CURLM, TCurlMultiDeleter>(curl_multi_init());
        return std::move(FSpareMulti);
    }
    void GiveBack(std::unique_ptr<CURL, TCurlEasyDeleter> easy, std::unique_ptr<CURLM, TCurlMultiDeleter> multi) {
        if (easy && !FSpareEasy)
            FSpareEasy = std::move(easy);
        else if (easy)
            curl_easy_setopt(easy.get(), CURLOPT_SHARE, nullptr);
        if (multi && !FSpareMulti)
            FSpareMulti = std::move(multi);
    }

private:
    CURLSH* FShare;
    std::unique_ptr<CURL, TCurlEasyDeleter> FSpareEasy;
    std::unique_ptr<CURLM, TCurlMultiDeleter> FSpareMulti;
};

thread_local std::unique_ptr<TThreadTransport> tThreadTransport;

TThreadTransport& ThreadTransport() {
    if (!tThreadTransport)
        tThreadTransport = std::make_unique<TThreadTransport>();
    return *tThreadTransport;
}

// One request/answer exchange, no redirects.
struct TExchange {
    THttpResponse Response;
    std::string Location;
    TClock::time_point LastActivity;
    const THttpOptions* Options = nullptr;
    CURL* Handle = nullptr;
    std::int64_t Received = 0;
    bool WriteFailed = false;
    bool TooLarge = false;
    bool HandshakeSeen = false; // the connection's TLS state was looked at (once, with the first answer line)
    bool FullHandshake = false;
};

// Whether the connection that carries the exchange made a TLS handshake of its own rather than resuming a session.
// Asked while the transfer runs, when libcurl's handle on the TLS connection is valid.
void NoteHandshake(TExchange& ex) {
    if (ex.HandshakeSeen)
        return;
    ex.HandshakeSeen = true;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(ex.Handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return;
    ex.FullHandshake = SSL_session_reused(static_cast<SSL*>(info->internals)) == 0;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<TExchange*>(user);
    const size_t bytes = size * count;
    ex->LastActivity = TClock::now();
    const THttpOptions& options = *ex->Options;
    long status = 0;
    curl_easy_getinfo(ex->Handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect that will be followed says nothing to the caller's sinks.
    const bool followed = options.FollowRedirects && IsRedirect(static_cast<int>(status)) && !ex->Location.empty();
    if (options.MaxBodyBytes > 0 && ex->Received + static_cast<std::int64_t>(bytes) > options.MaxBodyBytes) {
        ex->TooLarge = true;
        return 0; // more than the caller takes: curl ends the transfer
    }
    if (options.OnBody && !followed) {
        if (!options.OnBody(data, bytes)) {
            ex->WriteFailed = true;
            return 0; // curl ends the transfer with a write error
        }
    } else {
        ex->Response.Body.append(data, bytes);
    }
    ex->Received += static_cast<std::int64_t>(bytes);
    if (options.OnProgress && !followed) {
        curl_off_t total = -1;
        curl_easy_getinfo(ex->Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        options.OnProgress(ex->Received, total);
    }
    return bytes;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<TExchange*>(user);
    std::string_view line(data, size * count);
    ex->LastActivity = TClock::now();
    if (StartsWithNoCase(line, "HTTP/")) {
        NoteHandshake(*ex);
        // A new answer starts (an interim 1xx may come first): its headers replace the earlier ones.
        ex->Response.StatusLine = std::string(TrimLine(line));
        ex->Response.ContentType.clear();
        ex->Location.clear();
    } else if (StartsWithNoCase(line, "Location:")) {
        ex->Location = std::string(TrimLine(line.substr(9)));
    } else if (StartsWithNoCase(line, "Content-Type:")) {
        ex->Response.ContentType = std::string(TrimLine(line.substr(13)));
    }
    return size * count;
}

std::string HostOf(const std::string& url) {
    std::unique_ptr<CURLU, TCurlUrlDeleter> u(curl_url());
    char* host = nullptr;
    char* port = nullptr;
    std::string result;
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        result = host;
        if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            result += std::string(":") + port;
    }
    curl_free(host);
    curl_free(port);
    // Never the address itself: it may carry a password in its query.
    return result.empty() ? std::string("the server") : result;
}

// The absolute address a Location names, relative ones taken against the address that sent it.
std::string ResolveLocation(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, TCurlUrlDeleter> u(curl_url());
    char* joined = nullptr;
    std::string result = location;
    if (u && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_URL, &joined, 0) == CURLUE_OK)
        result = joined;
    curl_free(joined);
    return result;
}

// How long one wait for the sockets may last. With a caller's hook it comes back every 5 ms; without one it sleeps
// until the server sends, or until the read time-out or the deadline is due (at most a second), so that a request
// costs no more processor time than libcurl's own blocking call.
int PollMs(const THttpOptions& options, const TExchange& ex, bool sent,
           const std::optional<TClock::time_point>& deadline) {
    if (options.OnIdle || options.Cancelled)
        return 5;
    const TClock::time_point now = TClock::now();
    TClock::time_point until = now + std::chrono::seconds(1);
    if (sent && options.ReadTimeoutMs > 0)
        until = std::min(until, ex.LastActivity + std::chrono::milliseconds(options.ReadTimeoutMs));
    if (deadline)
        until = std::min(until, *deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 1, 1000));
}

TExchange Exchange(const THttpOptions& options, const std::string& url, std::optional<TClock::time_point> deadline) {
    TExchange ex;
    ex.Response.Url = url;
    ex.Options = &options;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    TThreadTransport& transport = ThreadTransport();
    std::unique_ptr<CURL, TCurlEasyDeleter> easy = transport.TakeEasy();
    std::unique_ptr<CURLM, TCurlMultiDeleter> multi = transport.TakeMulti();
    if (!easy || !multi) {
        ex.Response.Error = "Out of memory for the HTTP client";
        return ex;
    }
    CURL* h = easy.get();
    ex.Handle = h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Kept connections and TLS sessions come from the thread's share; a connection the server closed meanwhile is
    // noticed by libcurl and replaced.
    if (CURLSH* share = transport.Share())
        curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("Zentik/") + AppFileVersion()).c_str()); // copied by curl
    // 0 leaves curl's own bound on the connection.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(options.ConnectTimeoutMs, 0)));
    // An announced size over the bound ends the transfer before its body; OnBody counts what really comes.
    if (options.MaxBodyBytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBodyBytes));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
    if (const char* caDir = std::getenv("SSL_CERT_DIR"); caDir && *caDir)
        curl_easy_setopt(h, CURLOPT_CAPATH, caDir);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

    curl_multi_add_handle(multi.get(), h);
    const auto start = TClock::now();
    ex.LastActivity = start;
    bool sent = false;
    CURLcode result = CURLE_OK;
    bool done = false;
    bool readTimedOut = false;
    bool pastDeadline = false;
    bool cancelled = false;
    while (!done) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // The read time-out runs from the moment the request is on its way, and again from every arrival.
        if (!sent) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                sent = true;
                ex.LastActivity = std::max(ex.LastActivity, TClock::now());
            }
        }
        if (sent && options.ReadTimeoutMs > 0 &&
            TClock::now() - ex.LastActivity > std::chrono::milliseconds(options.ReadTimeoutMs)) {
            readTimedOut = true;
            break;
        }
        if (deadline && TClock::now() >= *deadline) {
            pastDeadline = true;
            break;
        }
        if (options.OnIdle)
            options.OnIdle();
        if (options.Cancelled && options.Cancelled()) {
            cancelled = true;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, PollMs(options, ex, sent, deadline), nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);

    if (cancelled) {
        ex.Response.Error = "Cancelled";
    } else if (ex.TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        ex.Response.Error = "The answer is larger than " + std::to_string(options.MaxBodyBytes) + " bytes";
    } else if (ex.WriteFailed) {
        ex.Response.Error = "Writing the body failed";
    } else if (pastDeadline) {
        ex.Response.Error =
            "Timeout: no whole answer from " + HostOf(url) + " within " + std::to_string(options.DeadlineMs) + " ms";
    } else if (readTimedOut) {
        ex.Response.Error = "Read Timeout: no answer from " + HostOf(url) + ", timed out after " +
                            std::to_string(options.ReadTimeoutMs) + " ms";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        ex.Response.Error = "Connect Timeout: no connection to " + HostOf(url) + ", timed out after " +
                            std::to_string(options.ConnectTimeoutMs) + " ms";
    } else if (result != CURLE_OK) {
        ex.Response.Error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    } else {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        ex.Response.Status = static_cast<int>(status);
        ex.Response.Ok = true;
    }
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    ex.Response.RequestSent = ex.Response.Ok || sent || pretransfer > 0;
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    ex.Response.NewConnections = static_cast<int>(connects);
    ex.Response.FullHandshakes = connects > 0 && ex.FullHandshake ? 1 : 0;
    if (!ex.Response.Ok) {
        ex.Response.Body.clear();
        ex.Response.Body.shrink_to_fit(); // a refused answer gives its memory back at once
    }
    transport.GiveBack(std::move(easy), std::move(multi));
    return ex;
}

} // namespace

THttpClient::THttpClient(THttpOptions options) : FOptions(std::move(options)) {
    GlobalInit();
}

void THttpClient::CloseKeptConnections() {
    tThreadTransport.reset();
}

THttpResponse THttpClient::Get(const std::string& url) {
    std::optional<TClock::time_point> deadline;
    if (FOptions.DeadlineMs > 0)
        deadline = TClock::now() + std::chrono::milliseconds(FOptions.DeadlineMs);
    std::string address = url;
    int connections = 0;
    int handshakes = 0;
    for (int redirects = 0;;) {
        TExchange ex = Exchange(FOptions, address, deadline);
        connections += ex.Response.NewConnections;
        handshakes += ex.Response.FullHandshakes;
        ex.Response.NewConnections = connections;
        ex.Response.FullHandshakes = handshakes;
        if (!ex.Response.Ok || !FOptions.FollowRedirects || !IsRedirect(ex.Response.Status) || ex.Location.empty()) {
            ex.Response.OtherHost = address != url && HostOf(address) != HostOf(url);
            return std::move(ex.Response);
        }
        if (++redirects > FOptions.MaxRedirects) {
            THttpResponse failure;
            failure.Url = address;
            failure.NewConnections = connections;
            failure.FullHandshakes = handshakes;
            failure.Error = "Too many redirects: more than " + std::to_string(FOptions.MaxRedirects);
            return failure;
        }
        const std::string target = ResolveLocation(address, ex.Location);
        if (FOptions.RedirectsToHttpsOnly && !StartsWithNoCase(target, "https://")) {
            THttpResponse failure;
            failure.Url = address;
            failure.NewConnections = connections;
            failure.FullHandshakes = handshakes;
            failure.Error =
                "Redirect refused: " + HostOf(address) + " sends the request on to an address that is not https";
            return failure;
        }
        if (FOptions.OnRedirect)
            FOptions.OnRedirect(ex.Location, redirects);
        address = target;
    }
}

} // namespace zentik
