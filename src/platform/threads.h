// How many threads one big task (reading or writing a document) is worth
// sharing out among on this machine.
#pragma once

// PLISTED_THREADS when it is set to a number from 1 to 64; else the
// processors this process may run on, at least one and at most six: past
// that the parts of the work that run on one thread leave little to gain.
unsigned QvUsableThreads();
