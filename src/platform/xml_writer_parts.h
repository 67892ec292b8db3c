// Writing one XML document on several threads. The children of its biggest
// container near the root are cut into parts; the document's own writer
// makes the text before and after them and the first part, and each other
// part is made on a thread of its own: first only measured, so that every
// writer knows where its text goes, then made and put there. No writer holds
// more than a piece of about a megabyte at a time.
#pragma once

#include "platform/document.h"
#include "platform/text_sink.h"
#include "platform/value.h"

namespace plisted {

// The document WriteXmlPropertyList makes, on up to threads threads (one
// when it is small), put in pieces where they belong. False when a value
// cannot be written or when put returns false; writing then stops soon on
// every thread, and every thread is done when this returns. What one of them
// throws (out of memory) is thrown here.
bool WriteXmlPropertyListInParts(QvTypeRef root, unsigned threads, const PartSink& put,
                                 const Document* document = nullptr);

}  // namespace plisted
