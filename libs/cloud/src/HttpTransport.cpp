#include "HttpTransport.h"

#include <foundation/ProcessUtils.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zv::cloud {

namespace {

struct Exchange
{
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    HttpResponse* response = nullptr;
    std::string_view upload;
    bool sinking = false;
    bool decided = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (!exchange.decided) {
        long status = 0;
        curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
        exchange.sinking = exchange.sink != nullptr && status >= 200 && status < 300;
        exchange.decided = true;
    }
    if (exchange.sinking) {
        if (!(*exchange.sink)(data, bytes)) {
            exchange.response->aborted = true;
            return 0;
        }
        return bytes;
    }
    if (bytes > HttpTransport::MAX_KEPT_BODY - exchange.response->body.size()) {
        exchange.response->tooLarge = true;
        return 0;
    }
    exchange.response->body.append(data, bytes);
    return bytes;
}

std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = std::min(size * count, exchange.upload.size());
    std::memcpy(buffer, exchange.upload.data(), bytes);
    exchange.upload.remove_prefix(bytes);
    return bytes;
}

} // namespace

void HttpTransport::initialiseLibrary()
{
    // curl's set-up initialises OpenSSL, here while the library is loaded, before any main runs:
    // without its exit handler (see the function), as no later call could take that back.
    zv::keepOpenSslToTheProcessEnd();
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

HttpTransport::HttpTransport(long connectTimeoutMs, long requestTimeoutMs)
    : m_handle(curl_easy_init()), m_connectTimeoutMs(connectTimeoutMs), m_requestTimeoutMs(requestTimeoutMs)
{
}

HttpTransport::~HttpTransport()
{
    curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

HttpResponse HttpTransport::perform(const HttpRequest& request, const BodySink* sink)
{
    HttpResponse response;
    auto* handle = static_cast<CURL*>(m_handle);
    if (handle == nullptr) {
        response.transportError = true;
        response.error = "no transfer handle";
        return response;
    }
    curl_easy_reset(handle);
    Exchange exchange{handle, sink, &response, request.body};

    curl_slist* headers = nullptr;
    for (const auto& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    // Without this libcurl waits for a "100 Continue" before large bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // libcurl would otherwise drop "." and ".." segments of a key, sending a path other than the
    // one signed (and another object than the one named).
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, m_connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, (m_requestTimeoutMs + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, onUpload);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(headers);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (code != CURLE_OK) {
        response.transportError = true;
        response.error = curl_easy_strerror(code);
    }
    if (response.tooLarge) {
        response.body.clear();
        response.error = "answer body over " + std::to_string(MAX_KEPT_BODY) + " bytes, refused";
    }
    return response;
}

} // namespace zv::cloud
