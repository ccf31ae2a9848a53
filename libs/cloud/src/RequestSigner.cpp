#include "RequestSigner.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace zv::cloud {

namespace {

std::string hex(const unsigned char* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string sha256Hex(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex(digest, sizeof digest);
}

std::string hmac(std::string_view key, std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmedValue(const std::string& value)
{
    // Leading and trailing blanks go, inner runs of blanks become one.
    std::string out;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> signedHeaders(const SignedRequest& request, const std::string& amzDate)
{
    std::vector<std::pair<std::string, std::string>> headers{
        {"host", request.host}, {"x-amz-content-sha256", UNSIGNED_PAYLOAD}, {"x-amz-date", amzDate}};
    for (const auto& [name, value] : request.headers)
        headers.emplace_back(lower(name), trimmedValue(value));
    std::sort(headers.begin(), headers.end());
    return headers;
}

std::string scope(const std::string& amzDate, const std::string& region)
{
    return amzDate.substr(0, 8) + "/" + region + "/s3/aws4_request";
}

} // namespace

std::string uriEncode(std::string_view text, bool keepSlash)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> query)
{
    for (auto& [name, value] : query) {
        name = uriEncode(name, false);
        value = uriEncode(value, false);
    }
    std::sort(query.begin(), query.end());
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty())
            out += '&';
        out += name + "=" + value;
    }
    return out;
}

RequestSigner::RequestSigner(std::string accessKey, std::string secret, std::string region)
    : m_accessKey(std::move(accessKey)), m_secret(std::move(secret)), m_region(std::move(region))
{
}

std::string RequestSigner::amzDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string RequestSigner::canonicalRequest(const SignedRequest& request, const std::string& amzDate) const
{
    const auto headers = signedHeaders(request, amzDate);
    std::string text = request.method + "\n" + request.path + "\n" + canonicalQuery(request.query) + "\n";
    std::string names;
    for (const auto& [name, value] : headers) {
        text += name + ":" + value + "\n";
        names += (names.empty() ? "" : ";") + name;
    }
    return text + "\n" + names + "\n" + UNSIGNED_PAYLOAD;
}

std::string RequestSigner::stringToSign(const std::string& canonicalRequest, const std::string& amzDate) const
{
    return "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope(amzDate, m_region) + "\n" + sha256Hex(canonicalRequest);
}

std::string RequestSigner::signature(const std::string& stringToSign, const std::string& amzDate) const
{
    const auto dateKey = hmac("AWS4" + m_secret, amzDate.substr(0, 8));
    const auto regionKey = hmac(dateKey, m_region);
    const auto serviceKey = hmac(regionKey, "s3");
    const auto signingKey = hmac(serviceKey, "aws4_request");
    const auto mac = hmac(signingKey, stringToSign);
    return hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string RequestSigner::authorization(const SignedRequest& request, const std::string& amzDate) const
{
    const auto headers = signedHeaders(request, amzDate);
    std::string names;
    for (const auto& header : headers)
        names += (names.empty() ? "" : ";") + header.first;
    const auto canonical = canonicalRequest(request, amzDate);
    return "AWS4-HMAC-SHA256 Credential=" + m_accessKey + "/" + scope(amzDate, m_region) + ", SignedHeaders=" + names
           + ", Signature=" + signature(stringToSign(canonical, amzDate), amzDate);
}

} // namespace zv::cloud
