// Writer of the XML property-list format in the layout common tools use: tab
// indentation, one element per line, <dict/> and <array/> for empty
// containers, base64 data in lines under the element's indentation. Iterative:
// an explicit stack of open containers, so depth is limited by memory only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

// Appends the whole document for root to out. Uses the prologue attached to
// root when there is one, else the plain XML declaration. False (out
// unspecified) when the tree holds a value that cannot be written (a date
// outside the calendar, a kind that is not a property value).
bool WriteXmlPropertyList(QvTypeRef root, std::string* out);

// The same document handed out in order, in pieces of about a megabyte (a
// long string or data value may make one piece larger). False when a value
// cannot be written or when sink returns false; writing then stops at once.
bool WriteXmlPropertyListChunked(QvTypeRef root, const std::function<bool(std::string_view)>& sink);

// Lines nested deeper than this many levels keep this indentation, so a
// pathologically deep tree does not grow quadratically in text.
inline constexpr size_t kQvXmlMaxIndent = 64;
