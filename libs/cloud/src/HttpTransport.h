#pragma once

// One blocking HTTP exchange at a time over one libcurl handle, which keeps its connections for
// the next request. Belongs to one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::cloud {

struct HttpRequest
{
    std::string method; ///< GET, PUT, DELETE
    std::string url;
    std::vector<std::string> headers; ///< "Name: value"
    std::string_view body;            ///< sent with PUT
};

struct HttpResponse
{
    long status = 0;             ///< 0 when no answer arrived
    bool transportError = false; ///< connection, time-out or broken transfer
    bool aborted = false;        ///< the body sink refused data
    bool tooLarge = false;       ///< the body to keep passed MAX_KEPT_BODY: the transfer was cut
    std::string error;           ///< libcurl's description of a transport error
    std::string body;            ///< the body, unless a sink took it
};

/// Receives the body of a successful (2xx) answer as it arrives; false stops the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

class HttpTransport
{
public:
    /// The most of a body kept in memory: listing pages, error documents and the small objects
    /// read as text stay far below it; larger objects go to a sink.
    static constexpr std::size_t MAX_KEPT_BODY = 8 * 1024 * 1024;

    /// requestTimeoutMs bounds the time without any data arriving, not the whole transfer, so
    /// that large downloads are not cut.
    HttpTransport(long connectTimeoutMs, long requestTimeoutMs);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    /// The body of a 2xx answer goes to sink when one is given; other bodies are kept in the
    /// response, up to MAX_KEPT_BODY: a longer one ends the transfer as a transport error with
    /// tooLarge set.
    /// The path is sent as it is: the signature covers it, dot segments included.
    HttpResponse perform(const HttpRequest& request, const BodySink* sink = nullptr);

    /// libcurl's process-wide set-up; call once before the first transport exists.
    static void initialiseLibrary();

private:
    void* m_handle;
    long m_connectTimeoutMs;
    long m_requestTimeoutMs;
};

} // namespace zv::cloud
