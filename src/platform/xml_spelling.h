// How the writers spell a leaf's text in XML: text with the characters XML
// cannot carry as they are escaped, reals in their shortest exact form,
// dates in the UTC form, data in base64. Shared by the writer of the common
// layout and the save that keeps a file's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// Appends text with '&', '<' and '>' and the control characters other than
// tab and line feed written as references; with asciiOnly, every character
// above 0x7F too (as "&#xHHHH;"), for a document that declares ASCII.
void AppendXmlText(std::string* out, std::string_view text, bool asciiOnly = false);

// Appends a real as the text between <real> and </real>: the shortest form
// that reads back to the same value, or nan, +infinity, -infinity.
void AppendXmlReal(std::string* out, QvNumberRef number);

// Appends a date as the text between <date> and </date> (YYYY-MM-DDTHH:MM:SSZ,
// whole seconds); false when the date lies outside the calendar the readers
// accept (nothing appended).
bool AppendXmlDate(std::string* out, QvDateRef date);

// The base64 of length bytes, at most perLine characters (a multiple of 4)
// to a line, each line begun with lineStart and ended with lineEnd.
void AppendBase64Lines(std::string* out, const uint8_t* bytes, size_t length, size_t perLine,
                       std::string_view lineStart, std::string_view lineEnd);

}  // namespace plisted
