// Writer of property lists as JSON in the layout common JSON tools give (two
// spaces of indentation, one entry a line, a final newline). Dates, data and
// reals that are not finite have no JSON form: a tree holding one is refused,
// naming the entry, before any text is made. Iterative.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// True when every value of the tree has a JSON form; else false with *error
// naming the first that has none by its entry path (":" is the root, a colon
// in a key is "\:"), as in "the date at :Items:2:When has no JSON form".
bool CheckJsonWritable(QvTypeRef root, std::string* error);

// Hands the text for root to sink in order, in pieces of about a megabyte (a
// long string may make one larger). The tree is checked first, so a refusal
// hands the sink nothing. False with *error set when the tree is refused or
// when sink returns false; writing then stops at once.
bool WriteJsonPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                           std::string* error);

// The same text appended to *out; false (with *out as it was) when refused.
bool WriteJsonPropertyList(QvTypeRef root, std::string* out, std::string* error);

// Containers nested deeper than this many levels keep this indentation, so a
// pathologically deep tree does not grow quadratically in text.
inline constexpr size_t kJsonMaxIndent = 64;

}  // namespace plisted
