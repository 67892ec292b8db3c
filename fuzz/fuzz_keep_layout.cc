// Fuzz target: the save that keeps a file's own text, on a fixed document in
// a layout the input chooses, after editing operations the input chooses.
// The save must read back as the edited tree and keep, byte for byte and in
// order, the prologue, what follows the root and every container no
// operation touched.
#include <cstddef>
#include <cstdint>

#include "fuzz/keep_layout_checks.h"
#include "fuzz_limits.h"
#include "fuzz_report.h"

namespace plisted {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzlimits::MemoryBudget budget(size, 512);  // bytes held per input byte
  AbortOnProblem(fuzzcheck::CheckKeepLayoutInput(data, size));
  return 0;
}

}  // namespace plisted
