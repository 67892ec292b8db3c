// Standard output that cannot be written (a closed pipe, a full disk) is a
// failure of the run, reported once; the run goes on with its commands and
// its closing save, so no edit is lost for want of an output.
#pragma once

namespace plisted {

// Flushes standard output; the first time it fails, says so on standard
// error ("Error Writing Output: <reason>") and sets returnCode.
void CheckOutput();

}  // namespace plisted
