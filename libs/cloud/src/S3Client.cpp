#include "S3Client.h"

#include "BucketTable.h"
#include "HttpTransport.h"
#include "RequestSigner.h"
#include "cloud/LogAndThrow.h"
#include "cloud/S3Xml.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

namespace zv::cloud {

namespace {

constexpr auto RETRY_SCALE = std::chrono::milliseconds(25);
const std::string PUBLIC_DOMAIN_SUFFIX = ".s3.amazonaws.com";

std::atomic<int> g_initialisations{0};

struct Endpoint
{
    std::string base;       ///< scheme and authority, no trailing "/"
    std::string host;       ///< the Host header's value
    std::string pathPrefix; ///< "/<bucket>" for path style, empty for virtual-hosted
};

/// Scheme and authority of an address "scheme://authority/...".
std::optional<Endpoint> endpointFrom(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    const auto authorityEnd = url.find('/', schemeEnd + 3);
    Endpoint endpoint;
    endpoint.base = url.substr(0, authorityEnd);
    endpoint.host =
        url.substr(schemeEnd + 3, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - schemeEnd - 3);
    if (endpoint.host.empty())
        return std::nullopt;
    return endpoint;
}

bool isThrottling(const HttpResponse& response)
{
    if (response.status == 429)
        return true;
    if (response.status != 400 && response.status != 403)
        return false;
    static const std::set<std::string> codes{"SlowDown",         "Throttling",           "ThrottlingException",
                                             "RequestThrottled", "RequestLimitExceeded", "TooManyRequestsException"};
    return codes.count(parseErrorCode(response.body)) > 0;
}

bool shouldRetry(const HttpResponse& response)
{
    // Neither a refusing sink nor an oversized body would change on a second attempt.
    if (response.aborted || response.tooLarge)
        return false;
    return response.transportError || response.status >= 500 || isThrottling(response);
}

bool succeeded(const HttpResponse& response)
{
    return !response.transportError && response.status >= 200 && response.status < 300;
}

} // namespace

int initialiseCloudOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // No instance-metadata lookups: credentials never come from the machine's cloud role.
        ::setenv("AWS_EC2_METADATA_DISABLED", "TRUE", 1);
        HttpTransport::initialiseLibrary();
        ++g_initialisations;
    });
    return g_initialisations.load();
}

namespace {

// Setting an environment variable and libcurl's global set-up are safe only while no other thread
// runs (a thread reading the environment meanwhile can crash), so both happen when the library
// is loaded, before the program starts threads, rather than on the first client of any thread.
[[maybe_unused]] const int g_initialisedAtLoad = initialiseCloudOnce();

} // namespace

struct S3Client::Private
{
    S3Server server;
    AwsS3Bucket bucket;
    const BucketInfo& info;
    std::optional<Endpoint> endpoint;
    std::optional<RequestSigner> signer;
    HttpTransport transport;
    const DelayProvider& delays;

    Private(S3Server server_, AwsS3Bucket bucket_, const CloudSettings& settings, const DelayProvider& delays_)
        : server(server_), bucket(bucket_), info(bucketInfo(bucket_)),
          transport(info.connectTimeoutMs, info.requestTimeoutMs), delays(delays_)
    {
        if (server == S3Server::SelfHosted) {
            // Anonymous, path style, one region whatever the bucket.
            endpoint = endpointFrom(settings.selfHostedUrl);
            if (endpoint)
                endpoint->pathPrefix = "/" + info.name;
            return;
        }
        CredentialPair pair;
        if (bucket == AwsS3Bucket::Data || bucket == AwsS3Bucket::Installer || bucket == AwsS3Bucket::SoftwareUpdates)
            pair = settings.pairA;
        else if (bucket == AwsS3Bucket::InternalTestRepository)
            pair = settings.pairB;
        if (!pair.empty())
            signer.emplace(pair.key, pair.secret, info.region);
        if (!settings.endpointUrl.empty()) {
            // A replacement host (a local peer) cannot resolve bucket host names: path style.
            endpoint = endpointFrom(settings.endpointUrl);
            if (endpoint)
                endpoint->pathPrefix = "/" + info.name;
            return;
        }
        const std::string host =
            info.name + (info.region == "us-east-1" ? PUBLIC_DOMAIN_SUFFIX : ".s3." + info.region + ".amazonaws.com");
        endpoint = Endpoint{"https://" + host, host, ""};
    }

    SignedRequest describe(const std::string& method, const std::string& key,
                           const std::vector<std::pair<std::string, std::string>>& query,
                           const std::vector<std::pair<std::string, std::string>>& headers) const
    {
        SignedRequest request{method, endpoint ? endpoint->host : "", "", query, headers};
        const std::string prefix = endpoint ? endpoint->pathPrefix : "";
        request.path = key.empty() && !prefix.empty() ? prefix : prefix + "/" + uriEncode(key, true);
        return request;
    }

    HttpResponse send(const std::string& method, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& query,
                      const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body = {},
                      const BodySink* sink = nullptr, const std::function<bool()>& beforeAttempt = {})
    {
        HttpResponse response;
        if (!endpoint) {
            response.transportError = true;
            response.error = "no address for the object store";
            logRequest(method, key, response);
            return response;
        }
        const auto signedRequest = describe(method, key, query, headers);
        HttpRequest request{method, endpoint->base + signedRequest.path, {}, body};
        if (!query.empty())
            request.url += "?" + canonicalQuery(query);
        for (int attempt = 0; attempt <= info.maxRetries; ++attempt) {
            if (attempt > 0)
                delays.delay(RETRY_SCALE * (1 << (attempt - 1)));
            if (beforeAttempt && !beforeAttempt()) {
                response = HttpResponse{};
                response.aborted = true;
                break;
            }
            request.headers.clear();
            for (const auto& [name, value] : headers)
                request.headers.push_back(name + ": " + value);
            if (signer) {
                // Signed anew each attempt: the date must stay within the service's tolerance.
                const auto date = RequestSigner::amzDateNow();
                request.headers.push_back("x-amz-date: " + date);
                request.headers.push_back(std::string("x-amz-content-sha256: ") + UNSIGNED_PAYLOAD);
                request.headers.push_back("Authorization: " + signer->authorization(signedRequest, date));
            }
            response = transport.perform(request, sink);
            logRequest(method, key, response);
            if (!shouldRetry(response))
                break;
        }
        return response;
    }

    void logRequest(const std::string& method, const std::string& key, const HttpResponse& response) const
    {
        // Method, bucket, key and status only: headers carry the signature.
        if (response.tooLarge)
            logger::getLogger("Cloud")->warn("{}:{} {} {} {} -> {}", ZV_HERE, method, info.name, key, response.error);
        else if (response.transportError)
            logger::getLogger("Cloud")->debug("{}:{} {} {} {} -> {}", ZV_HERE, method, info.name, key, response.error);
        else
            logger::getLogger("Cloud")->debug("{}:{} {} {} {} -> {}", ZV_HERE, method, info.name, key, response.status);
    }
};

S3Client::S3Client(S3Server server, AwsS3Bucket bucket, const CloudSettings& settings, const DelayProvider* delays)
    : m_d(std::make_unique<Private>(server, bucket, settings, tools::delaysOrDefault(delays)))
{
}

S3Client::~S3Client()
{
    logger::getLogger("Cloud")->debug("{}:{} S3Client stopped", ZV_HERE);
}

SignedRequest S3Client::describeRequest(const std::string& method, const std::string& key,
                                        const std::vector<std::pair<std::string, std::string>>& query,
                                        const std::vector<std::pair<std::string, std::string>>& headers) const
{
    return m_d->describe(method, key, query, headers);
}

std::string S3Client::copySource(const std::string& sourceKey) const
{
    // The copy source is a path: its key is encoded as in a request line.
    return uriEncode(m_d->info.name + "/" + sourceKey, true);
}

bool S3Client::copyObject(const std::string& sourceKey, const std::string& destinationKey)
{
    if (sourceKey.empty() || destinationKey.empty())
        return false;
    const auto response = m_d->send("PUT", destinationKey, {}, {{"x-amz-copy-source", copySource(sourceKey)}});
    // A copy can fail after its 200 status: the error then comes as the body.
    return succeeded(response) && parseErrorCode(response.body).empty();
}

bool S3Client::deleteObject(const std::string& key)
{
    // An empty key would address the bucket itself.
    if (key.empty())
        return false;
    return succeeded(m_d->send("DELETE", key, {}, {}));
}

bool S3Client::putObject(const std::string& key, const std::string& content)
{
    if (key.empty())
        return false;
    return succeeded(m_d->send("PUT", key, {}, {}, content));
}

std::string S3Client::getText(const std::string& key)
{
    // An empty key would read the bucket's listing as if it were the object.
    auto response = key.empty() ? HttpResponse{} : m_d->send("GET", key, {}, {});
    if (succeeded(response))
        return std::move(response.body);
    logger::getLogger("Cloud")->trace("{}:{} getText failed.", ZV_HERE);
    return {};
}

std::vector<std::string> S3Client::listObjects()
{
    std::vector<std::string> keys;
    std::string marker;
    for (;;) {
        std::vector<std::pair<std::string, std::string>> query;
        if (!marker.empty())
            query.emplace_back("marker", marker);
        const auto response = m_d->send("GET", "", query, {});
        if (!succeeded(response))
            return {};
        auto page = parseListPage(response.body);
        if (!page)
            return {};
        keys.insert(keys.end(), page->keys.begin(), page->keys.end());
        if (!page->truncated)
            return keys;
        // Without a NextMarker (no delimiter asked) the next page starts after the last key.
        std::string next = !page->nextMarker.empty() ? page->nextMarker : (page->keys.empty() ? "" : page->keys.back());
        if (next.empty() || next <= marker)
            return {}; // a page that does not move on would loop for ever
        marker = std::move(next);
    }
}

std::string S3Client::objectUrl()
{
    return m_d->info.name + PUBLIC_DOMAIN_SUFFIX;
}

bool S3Client::downloadObject(const std::string& key, const boost::filesystem::path& destination)
{
    // The body goes to a replacement of the destination, which takes its place only when the whole
    // body has arrived; otherwise the destination stays as it was.
    FileReplacement file(destination);
    bool ok = !key.empty() && file.ok();
    if (ok) {
        bool first = true;
        const BodySink sink = [&file](const char* data, std::size_t size) {
            return file.write(std::string_view(data, size));
        };
        const auto response = m_d->send("GET", key, {}, {}, {}, &sink, [&] {
            const bool fresh = first || file.restart();
            first = false;
            return fresh;
        });
        ok = succeeded(response) && file.commit().ok();
    }
    if (!ok)
        logger::getLogger("Cloud")->trace("{}:{} Failed to download object {}", ZV_HERE, key);
    return ok;
}

std::unique_ptr<IS3Client> createS3Client(S3Server server, AwsS3Bucket bucket)
{
    initialiseCloudOnce();
    // The bucket is looked up before the server kind is examined: a bad bucket wins.
    bucketInfo(bucket);
    if (server != S3Server::Aws && server != S3Server::SelfHosted)
        logAndThrow<LogicError>(ZV_HERE, "Unknown S3 server: " + std::to_string(static_cast<int>(server)));
    return std::make_unique<S3Client>(server, bucket, loadCloudSettings());
}

} // namespace zv::cloud
