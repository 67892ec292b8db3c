// One XML document written on several threads: the children of its biggest
// container near the root are cut into parts, each other than the first made
// on a thread of its own, first only measured (so every writer knows where
// its text goes), then made and put there, a piece of a megabyte at a time.
#pragma once

#include "platform/document.h"
#include "platform/text_sink.h"
#include "platform/value.h"

namespace plisted {

// The document WriteXmlPropertyList makes, on up to threads threads (one
// when it is small), put in pieces where they belong. False when a value
// cannot be written or when put returns false; writing then stops soon on
// every thread, and every thread is done when this returns. When memory runs
// out while parts are made on other threads, the whole text is put again
// from its start on this thread alone; std::bad_alloc is thrown only when
// that runs out too.
bool WriteXmlPropertyListInParts(QvTypeRef root, unsigned threads, const PartSink& put,
                                 const Document* document = nullptr);

}  // namespace plisted
