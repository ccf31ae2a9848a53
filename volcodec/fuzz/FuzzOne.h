#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace volcodec::fuzz {

/// Runs one input through the readers of legacy volume-buffer files: the first byte chooses the
/// reader (annotation table, XML table, or a file of one extension written into folder and
/// loaded through smartLoad and loadFromFile, then read frame by frame). Refusals (VBException,
/// AnnotErr_t) are expected; anything else escapes and is a finding.
void fuzzOne(const std::uint8_t* data, std::size_t size, const std::filesystem::path& folder);

} // namespace volcodec::fuzz
