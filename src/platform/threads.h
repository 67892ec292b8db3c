// The threads that reading and writing a big document share its work among:
// how many are worth starting on this machine, and how each is started.
#pragma once

#include <functional>
#include <thread>

namespace plisted {

// PLISTED_THREADS when it is set to a number from 1 to 64; else one when the
// process's memory is limited (see AddressSpaceLimited); else the processors
// this process may run on, at least one and at most six: past that the parts
// of the work that run on one thread leave little to gain.
unsigned UsableThreads();

// Whether the process's address space or data are limited (ulimit -v, -d).
// Each thread but the first costs address space that such a limit counts and
// that is not given back when the thread ends (its stack and its heap of 64
// MiB), so that under a limit one thread meets, several may not.
bool AddressSpaceLimited();

// Starts work on a thread of its own that takes none of the signals meant for
// the process: all are blocked there but those its own instructions or writes
// raise (a fault, SIGXFSZ for a write past the file-size limit), so every
// other signal reaches the thread that handles it, as when there was only
// one. Throws std::system_error when no thread can be made.
std::thread StartThread(std::function<void()> work);

}  // namespace plisted
