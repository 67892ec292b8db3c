// Identity searches through the containers of a tree: whether a value sits
// somewhere below a container. Iterative with an explicit stack, and every
// shared container is visited once, so depth and sharing cost nothing extra.
#pragma once

#include "platform/value.h"

namespace plisted {

// True when target is a descendant of container (an element of an array or a
// value of a dictionary, at any depth), compared by identity. A container is
// not its own descendant; a leaf has none. Nothing is retained or released.
bool ContainerHoldsValue(QvTypeRef container, QvTypeRef target);

}  // namespace plisted
