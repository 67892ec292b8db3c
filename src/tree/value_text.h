// Values from text, the kind of a value, and one-level copies. Numbers use
// the C library's readings ("%lf", kept as a 64-bit real, and "%lld"); dates
// are ISO 8601 in the zone they name or one of three strptime forms read as
// local time. The three failure messages go to standard output. Nothing here
// touches the document.
#pragma once

#include <cstdint>

#include "platform/value.h"

namespace plisted {

uint32_t PropertyTypeOfEntry(QvTypeRef value);  // a PropertyType; 0 for other kinds
// A new value (caller releases; booleans are the shared constants) or null;
// prints the conversion messages. length counts the bytes of data only.
QvTypeRef CreateEntryWithValue(uint32_t propertyType, uint32_t length, const char* text);

enum DateReading : uint8_t {
  kDateRead,                // the text names an instant
  kDateUnrecognized,        // no form matches (or the date does not exist)
  kDateAtReferenceInstant,  // a local-time form gave 0, which it cannot tell from failure
};
// Reads a date text into *at (valid for kDateRead only); prints nothing.
// YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM) is read in its own zone,
// the three other forms as local wall-clock time.
DateReading GetAbsoluteTimeFromString(const char* text, QvAbsoluteTime* at);

// One level deep: nested containers are shared with the source. Caller
// releases; null for a kind that cannot be copied.
QvTypeRef CreateCopyOfEntry(QvTypeRef value);

}  // namespace plisted
