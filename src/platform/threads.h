// The threads that reading and writing a big document share its work among:
// how many are worth starting on this machine, and how each is started.
#pragma once

#include <functional>
#include <thread>

namespace plisted {

// PLISTED_THREADS when it is set to a number from 1 to 64; else the
// processors this process may run on, at least one and at most six: past
// that the parts of the work that run on one thread leave little to gain.
unsigned UsableThreads();

// Starts work on a thread of its own that takes none of the signals meant for
// the process: all are blocked there but those its own instructions or writes
// raise (a fault, SIGXFSZ for a write past the file-size limit), so every
// other signal reaches the thread that handles it, as when there was only
// one. Throws std::system_error when no thread can be made.
std::thread StartThread(std::function<void()> work);

}  // namespace plisted
