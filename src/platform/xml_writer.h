// Writer of the XML property-list format in the layout common tools use: tab
// indentation, one element per line, <dict/> and <array/> for empty
// containers, base64 data in lines under the element's indentation. Iterative:
// an explicit stack of open containers, so depth is limited by memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// Appends the whole document for root to out. Uses the prologue attached to
// root when there is one, else the plain XML declaration. False (out
// unspecified) when the tree holds a value that cannot be written (a date
// outside the calendar, a kind that is not a property value).
bool WriteXmlPropertyList(QvTypeRef root, std::string* out);

// The same document handed out in order, in pieces of about a megabyte (a
// long string or data value may make one piece larger). False when a value
// cannot be written or when sink returns false; writing then stops at once.
bool WriteXmlPropertyListChunked(QvTypeRef root, const std::function<bool(std::string_view)>& sink);

// Puts piece at offset of the output. Called from several threads at once,
// for ranges that never overlap; false to stop writing.
using XmlPut = std::function<bool(uint64_t offset, std::string_view piece)>;

// The same document made on up to threads threads when it is big: the
// children of its biggest container near the root are shared out, each
// share measured first and then put where it belongs. Pieces of about a
// megabyte. False when a value cannot be written or when put returns false;
// writing then stops soon on every thread, and every thread is done when
// this returns.
bool WriteXmlPropertyListInParts(QvTypeRef root, unsigned threads, const XmlPut& put);

// Lines nested deeper than this many levels keep this indentation, so a
// pathologically deep tree does not grow quadratically in text.
inline constexpr size_t kXmlMaxIndent = 64;

}  // namespace plisted
