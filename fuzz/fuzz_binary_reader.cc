// Fuzz target: the binary reader on any bytes. Whatever it accepts must
// write as XML, read back equal and write again byte for byte; a refusal
// needs a message.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"
#include "fuzz_limits.h"
#include "fuzz_report.h"

namespace plisted {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzlimits::MemoryBudget budget(size, 512);  // bytes held per input byte
  AbortOnProblem(fuzzcheck::CheckBinaryReaderInput(data, size));
  return 0;
}

}  // namespace plisted
