#pragma once

// The names of the post-processing document's members: one text per pipeline key, in both
// directions.

#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>

#include <string>
#include <utility>

namespace zv::_private {

using PostProcessingKey = std::pair<ContentType, FluoChannel>;

/// "RI", the channel's display name, "Stain", "Overlay" or "FluoMix". Another content type:
/// error log and zv::LogicError "Unexpected content type".
std::string postProcessingKeyText(const PostProcessingKey& key);
/// Exact and case-sensitive; any text but "RI", "Stain", "Overlay" and "FluoMix" names a
/// fluorescence channel by its display name (FluoChannel::INVALID when it names none).
PostProcessingKey postProcessingKeyOf(const std::string& text);

} // namespace zv::_private
