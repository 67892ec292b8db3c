// Fuzz target: the JSON reader on any bytes. Whatever it accepts must write,
// read back equal and write again byte for byte; a refusal needs a message
// with its position.
#include <cstddef>
#include <cstdint>

#include "fuzz/json_checks.h"
#include "fuzz_limits.h"
#include "fuzz_report.h"

namespace plisted {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzlimits::MemoryBudget budget(size, 2048);  // bytes held per input byte
  AbortOnProblem(fuzzcheck::CheckJsonReaderInput(data, size));
  return 0;
}

}  // namespace plisted
