#pragma once

// The stains file: the XML document in which the digital stains are saved and from which they
// are loaded again, on any volume. The writer gives the exact text of the format (document type
// "Stains" on the first line, one-space indentation, reals with six significant digits); the
// reader takes any well-formed document and falls back to defaults for what is missing or not a
// number. Files are outside input: the caller bounds their size (MAX_STAINS_FILE_BYTES) before
// reading them. Pure functions, any thread.

#include <algochain/Stainwise.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::api {

/// The document type of a stains file ("<!DOCTYPE Stains>"), by which a dropped file is told
/// from the other files.
inline constexpr const char* STAINS_DOCUMENT_TYPE = "Stains";

/// The largest stains file that is read; a file of a few stains takes a few KiB.
inline constexpr std::int64_t MAX_STAINS_FILE_BYTES = 16 * 1024 * 1024;

/// The document of the stains, in the order given (the manager gives ascending ids), UTF-8.
/// Characters that XML cannot hold are left out of names.
std::string writeStainsDocument(const std::vector<Stainwise>& stains);

/// The stains of the document by id; an element whose id was read before replaces the earlier
/// one. Every element child of the root counts as a stain; comments, processing instructions
/// and text between them are skipped. Colour components outside 0..255 are clamped with a
/// warning. Empty when the text (decoded as UTF-8, whatever the document declares) is not a
/// well-formed document with a root element. Visibility is read as stored: the manager's id
/// rule is applied by the manager.
std::optional<std::map<int, Stainwise>> readStainsDocument(const std::string& text);

} // namespace zv::api
