// Our Signature V4 against botocore's, for the requests the client builds: same canonical request,
// same signature, with a fixed date and fixed keys.

#include "CloudTestSupport.h"
#include "RequestSigner.h"
#include "S3Client.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zv::cloud {
namespace {

// This timestamp is an input of the signature, so the same value must reach both signers: ours as
// an argument of each signing step, theirs as the "timestamp" field. With different values the
// signatures would differ even for identical requests.
const std::string DATE = "20260102T030405Z";
const CredentialPair PAIR_A{"AKIDEXAMPLEA23456789", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
const CredentialPair PAIR_B{"AKIDEXAMPLEB23456789", "je3HlAbVqyTB/1Zf9Uyf/l0hNy7tdkNLCQOOEVPB"};

// One request in unencoded form: key, query values and copySourceKey are raw UTF-8, and each side
// does its own encoding. The name indexes both result sets, so it must be unique; a duplicate
// would overwrite the earlier entry.
struct SigningCase
{
    std::string name;
    AwsS3Bucket bucket;
    bool pathStyle;
    std::string method;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    std::string copySourceKey; // empty: no copy
    std::string body;
};

std::vector<SigningCase> cases()
{
    // Non-ASCII characters are spelled as UTF-8 bytes. A hex escape swallows every hexadecimal
    // digit that follows it, so keep a character outside 0-9 and a-f after the last byte, or split
    // the literal.
    return {
        {"get", AwsS3Bucket::Data, false, "GET", "configs/ABC-123/config.xml", {}, "", ""},
        {"put-with-body", AwsS3Bucket::SoftwareUpdates, false, "PUT", "stable/version.txt", {}, "", "1.7.1.0\n"},
        {"copy-space-non-ascii",
         AwsS3Bucket::Data,
         false,
         "PUT",
         "backup/new name \xC3\xA9.xml",
         {},
         "configs/old name \xC3\xBC\xC3\xB1 \xE2\x82\xAC.xml",
         ""},
        {"list-with-marker", AwsS3Bucket::Installer, false, "GET", "", {{"marker", "list/0999 \xC3\xA9+x"}}, "", ""},
        {"list-first-page", AwsS3Bucket::Data, false, "GET", "", {}, "", ""},
        {"other-region", AwsS3Bucket::InternalTestRepository, false, "DELETE", "a+b=c&d~e!*'()$@,;:", {}, "", ""},
        {"path-style-get", AwsS3Bucket::Data, true, "GET", "x y/\xC3\xA9t\xC3\xA9.bin", {}, "", ""},
        {"path-style-copy", AwsS3Bucket::Data, true, "PUT", "dest key", {}, "src key \xC3\xA9", ""},
        {"path-style-list", AwsS3Bucket::Data, true, "GET", "", {{"marker", "a/b c"}}, "", ""},
    };
}

TEST(Signing, CanonicalRequestAndSignatureEqualBotocores)
{
    // The two settings differ only in the last field, empty or a local endpoint, and that alone
    // separates the virtual-hosted cases from the path-style ones.
    CloudSettings virtualHosted{PAIR_A, PAIR_B, "", ""};
    CloudSettings pathStyle{PAIR_A, PAIR_B, "", "http://127.0.0.1:9000/"};

    struct Ours
    {
        std::string canonical;
        std::string signature;
    };
    std::map<std::string, Ours> ours;
    Json::Value input(Json::arrayValue);
    for (const auto& c : cases()) {
        S3Client client(S3Server::Aws, c.bucket, c.pathStyle ? pathStyle : virtualHosted);
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.copySourceKey.empty())
            headers.emplace_back("x-amz-copy-source", client.copySource(c.copySourceKey));
        const auto request = client.describeRequest(c.method, c.key, c.query, headers);
        // The internal test bucket has its own key pair and region. Both choices go to our signer
        // and into the JSON entry, so the two sides sign with equal inputs.
        const auto& pair = c.bucket == AwsS3Bucket::InternalTestRepository ? PAIR_B : PAIR_A;
        const std::string region = c.bucket == AwsS3Bucket::InternalTestRepository ? "eu-central-1" : "us-east-1";
        const RequestSigner signer(pair.key, pair.secret, region);
        const auto canonical = signer.canonicalRequest(request, DATE);
        // The canonical request is kept beside the signature because a signature mismatch alone
        // does not tell which part of the request differs.
        ours[c.name] = {canonical, signer.signature(signer.stringToSign(canonical, DATE), DATE)};

        Json::Value entry;
        entry["name"] = c.name;
        entry["method"] = c.method;
        entry["host"] = request.host;
        // A virtual-hosted request already carries the bucket in its host, so the field stays
        // empty; a path-style host does not name it.
        entry["bucket"] = c.pathStyle ? Json::Value("zvdata") : Json::Value("");
        entry["key"] = c.key;
        // Set explicitly so that a request without parameters still has an empty array here
        // instead of a missing field.
        entry["query"] = Json::Value(Json::arrayValue);
        for (const auto& [name, value] : c.query) {
            Json::Value parameter(Json::arrayValue);
            parameter.append(name);
            parameter.append(value);
            entry["query"].append(parameter);
        }
        // The script gets the source as plain bucket/key, while our header value came from
        // client.copySource. For virtual hosting the bucket is the host up to ".s3":
        // "a.b.s3.amazonaws.com" gives "a.b".
        if (!c.copySourceKey.empty())
            entry["copy_source"] =
                (c.pathStyle ? std::string("zvdata") : request.host.substr(0, request.host.find(".s3"))) + "/"
                + c.copySourceKey;
        entry["body"] = c.body;
        entry["region"] = region;
        entry["key_id"] = pair.key;
        entry["secret"] = pair.secret;
        entry["timestamp"] = DATE;
        input.append(entry);
    }
    zv::test::TemporaryDir dir;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    const auto casesFile = dir.writeFile("cases.json", Json::writeString(writer, input));

    const auto run =
        zv::test::runProgram({"/usr/bin/python3", test::peerScript("botocore_sign.py"), casesFile.string()});
    // The output is the JSON answer on success and the diagnosis on failure, so it is printed here
    // and parsed only after a clean exit.
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.output;
    Json::Value theirs;
    std::string errors;
    std::istringstream stream(run.output);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &theirs, &errors)) << run.output;

    // EXPECT lets the remaining cases run after a mismatch, and the trace names the failing one. A
    // case absent from the answer reads as a null value, whose string is empty, so it fails too.
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ours[c.name].canonical, theirs[c.name]["canonical"].asString());
        EXPECT_EQ(ours[c.name].signature, theirs[c.name]["signature"].asString());
    }
}

TEST(Signing, VirtualHostedAndPathStyleAddresses)
{
    // Here only the self-hosted endpoint is set, so the Aws requests keep their virtual-hosted
    // names.
    CloudSettings settings{PAIR_A, PAIR_B, "http://store.example:9000/", ""};
    const auto describe = [&](S3Server server, AwsS3Bucket bucket, const std::string& key) {
        return S3Client(server, bucket, settings).describeRequest("GET", key, {}, {});
    };
    auto request = describe(S3Server::Aws, AwsS3Bucket::SoftwareUpdates, "stable/a b.txt");
    EXPECT_EQ(request.host, "quorbel.software-updates.s3.amazonaws.com");
    EXPECT_EQ(request.path, "/stable/a%20b.txt");
    request = describe(S3Server::Aws, AwsS3Bucket::InternalTestRepository, "");
    EXPECT_EQ(request.host, "internaltestquorbelrepository.s3.eu-central-1.amazonaws.com");
    EXPECT_EQ(request.path, "/");
    request = describe(S3Server::SelfHosted, AwsS3Bucket::Data, "k");
    EXPECT_EQ(request.host, "store.example:9000");
    EXPECT_EQ(request.path, "/zvdata/k");
    // An empty key leaves no trailing slash after the bucket in path style, whereas the
    // virtual-hosted path above is "/".
    request = describe(S3Server::SelfHosted, AwsS3Bucket::Data, "");
    EXPECT_EQ(request.path, "/zvdata");
}

TEST(Signing, UriEncoding)
{
    // The flag decides whether a slash is kept. A space becomes %20 and never a plus sign, a
    // literal plus becomes %2B, and each UTF-8 byte is escaped on its own.
    EXPECT_EQ(uriEncode("a-b_c.d~e/f g+h\xC3\xA9", true), "a-b_c.d~e/f%20g%2Bh%C3%A9");
    EXPECT_EQ(uriEncode("a/b", false), "a%2Fb");
    // Parameters come out sorted by name, and an empty value keeps its equals sign.
    EXPECT_EQ(canonicalQuery({{"marker", "b c"}, {"a", ""}}), "a=&marker=b%20c");
}

} // namespace
} // namespace zv::cloud
