// The object store's XML answers (a bucket listing page, an error document): outside input from
// the network. A page read is written back as a listing and reads back equal; nothing throws.

#include "FuzzSupport.h"

#include <cloud/S3Xml.h>

namespace {

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = zv::fuzz::text(data, size);
    (void)zv::cloud::parseErrorCode(input);
    const auto page = zv::cloud::parseListPage(input);
    if (!page)
        return 0;
    std::string written = "<ListBucketResult><IsTruncated>";
    written += page->truncated ? "true" : "false";
    written += "</IsTruncated><NextMarker>" + escaped(page->nextMarker) + "</NextMarker>";
    for (const auto& key : page->keys)
        written += "<Contents><Key>" + escaped(key) + "</Key></Contents>";
    written += "</ListBucketResult>";
    const auto reread = zv::cloud::parseListPage(written);
    zv::fuzz::check(reread.has_value(), "a written page reads back");
    zv::fuzz::check(reread->keys == page->keys && reread->truncated == page->truncated
                        && reread->nextMarker == page->nextMarker,
                    "page after a round trip");
    return 0;
}
