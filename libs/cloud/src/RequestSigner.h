#pragma once

// AWS Signature Version 4 for S3 requests whose payload is not signed ("UNSIGNED-PAYLOAD").
// Signed headers: host, x-amz-content-sha256, x-amz-date and the request's own x-amz-* headers.
// The secret stays inside the signer: nothing here logs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::cloud {

inline constexpr const char* UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

/// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ (and "/" when keepSlash), as S3 wants
/// in paths, query texts and the copy source.
std::string uriEncode(std::string_view text, bool keepSlash);

struct SignedRequest
{
    std::string method;
    std::string host; ///< as in the Host header: name, and ":port" when not the scheme's default
    std::string path; ///< already encoded, starting with "/"
    std::vector<std::pair<std::string, std::string>> query;   ///< raw names and values
    std::vector<std::pair<std::string, std::string>> headers; ///< x-amz-* headers sent besides
};

class RequestSigner
{
public:
    RequestSigner(std::string accessKey, std::string secret, std::string region);

    /// "YYYYMMDDTHHMMSSZ" of now, in UTC.
    static std::string amzDateNow();

    std::string canonicalRequest(const SignedRequest& request, const std::string& amzDate) const;
    std::string stringToSign(const std::string& canonicalRequest, const std::string& amzDate) const;
    /// Hex HMAC-SHA256 of the string to sign under the day's derived key.
    std::string signature(const std::string& stringToSign, const std::string& amzDate) const;
    /// The Authorization header's value.
    std::string authorization(const SignedRequest& request, const std::string& amzDate) const;

private:
    std::string m_accessKey;
    std::string m_secret;
    std::string m_region;
};

/// The query text as sent and as signed: names sorted, names and values encoded.
std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> query);

} // namespace zv::cloud
