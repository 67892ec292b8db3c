// The message for a value text that gave no value. The conversion prints its
// own message for numbers and unreadable dates; for the failures it passes
// over in silence, Add and Set print one here, on standard error.
#pragma once

#include <cstdint>

namespace plisted {

// Prints "<commandName>: ..." on standard error when the conversion of text to
// propertyType failed without a message of its own; prints nothing otherwise.
// Does not touch returnCode (the caller sets it).
void ReportConversionFailure(const char* commandName, uint32_t propertyType, const char* text);

}  // namespace plisted
