// Copies of a tree's containers, for a Copy whose destination lies inside its
// source: every array and dictionary is made anew, so the copy shares no
// container with the original; leaves, which are never changed in place, and
// dictionary keys are shared. Iterative; a container shared inside the
// original is copied once and stays shared inside the copy.
#pragma once

#include "platform/value.h"

namespace plisted {

// A new mutable copy of every container reachable from value, owned by the
// caller (QvRelease). A leaf comes back retained, as itself. Null for null.
QvTypeRef CreateContainerDeepCopy(QvTypeRef value);

}  // namespace plisted
