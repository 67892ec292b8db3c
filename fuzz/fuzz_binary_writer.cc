// Fuzz target: the binary writer on a tree made from any bytes (read as a
// binary or XML document, else built from them). What it writes must read
// back identical and write again byte for byte; a refusal must leave no
// output.
#include <cstddef>
#include <cstdint>

#include "fuzz/binary_writer_checks.h"
#include "fuzz_limits.h"
#include "fuzz_report.h"

namespace plisted {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzlimits::MemoryBudget budget(size, 1024);  // bytes held per input byte
  AbortOnProblem(fuzzcheck::CheckBinaryWriterInput(data, size));
  return 0;
}

}  // namespace plisted
