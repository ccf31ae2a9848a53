#pragma once

// The compact JSON text of a property tree written straight from the property's writer calls,
// without jsoncpp's document: the same bytes as writeToString(document, false) of the document a
// JsonSerializer builds from the same calls (keys in ascending byte order, a member written again
// replacing the earlier one, reals with 17 significant digits, every character outside printable
// ASCII escaped), in a fraction of the time.

#include <string>

namespace zv {

class Property;

/// The text of property into out; false, with out unspecified, when a key or a string value is
/// not valid UTF-8: such text takes the document's path, which refuses or reports it.
bool compactJsonText(const Property& property, std::string& out);

} // namespace zv
