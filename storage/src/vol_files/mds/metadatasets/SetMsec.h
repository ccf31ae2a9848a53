#pragma once

// The time point of a stored file's annotations, kept as the decimal text of a millisecond count.

#include <framestore/annotations/Annotations.h>

#include <string>

namespace zv::storage::mds {

/// The text's leading integer (white space and a sign allowed, the rest ignored) in seconds, as
/// the common annotations of a frame. A text without a leading integer throws
/// std::invalid_argument "invalid stoll argument", one outside 64 bits std::out_of_range
/// "stoll argument out of range" (not logged).
annotations::Annotations annotationsAtSetMsec(const std::string& setMsec);

} // namespace zv::storage::mds
