// Writer of the XML property-list format in the layout common tools use: tab
// indentation, one element per line, <dict/> and <array/> for empty
// containers, base64 data in lines under the element's indentation. Iterative.
#pragma once

#include <string>

#include "platform/value.h"

// Appends the whole document for root to out. Uses the prologue attached to
// root when there is one, else the plain XML declaration. False (out
// unspecified) when the tree holds a value that cannot be written.
bool WriteXmlPropertyList(QvTypeRef root, std::string* out);
