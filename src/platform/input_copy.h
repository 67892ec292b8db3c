// A stream (standard input) copied whole into a temporary file that has no
// name, so that its bytes can be read from the start as often as needed; the
// file goes when its descriptor is closed.
#pragma once

#include <cstdint>

namespace plisted {

// The descriptor (caller closes) of a new unnamed file in $TMPDIR, or /tmp,
// holding every byte read from fd up to its end; -1 with errno's value in
// *errorCode when the file cannot be made or a read or write fails.
int CopyToUnnamedFile(int fd, int32_t* errorCode);

}  // namespace plisted
