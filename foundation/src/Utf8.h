#pragma once

#include <string>

namespace zv::detail {

/// The text with every malformed UTF-8 sequence (stray or truncated bytes, overlong forms,
/// encoded surrogates, code points above U+10FFFF) removed; well-formed text is returned as is.
std::string dropMalformedUtf8(const std::string& text);

} // namespace zv::detail
