#pragma once

// Readers of the service's XML answers (outside input): one page of a bucket listing and the
// code of an error answer. They walk the text once without recursion and never throw.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::cloud {

struct ListPage
{
    std::vector<std::string> keys; ///< the Contents/Key texts, in order, entities decoded
    bool truncated = false;        ///< IsTruncated was "true"
    std::string nextMarker;        ///< NextMarker, empty when the answer has none
};

/// A ListBucketResult document; std::nullopt when the text is not one (malformed XML, another
/// root element, an IsTruncated that is neither "true" nor "false").
std::optional<ListPage> parseListPage(std::string_view xml);

/// The Code of an Error document; empty when the text is not one.
std::string parseErrorCode(std::string_view xml);

} // namespace zv::cloud
