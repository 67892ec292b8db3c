// Fuzz target: the command language. Each input line is one command text,
// tokenized, parsed and executed on a small in-memory document; after every
// command the document must stay acyclic, keep its working container and
// round-trip through XML. Merge and Import read only the harness's fixtures,
// and Save writes only into its temporary directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_checks.h"
#include "fuzz_limits.h"
#include "fuzz_report.h"

namespace plisted {

namespace {
fuzzcheck::CommandHarness* harness = nullptr;
FILE* realStderr = nullptr;
}  // namespace

// The program's own output is discarded once, here: standard output goes to
// /dev/null, and the C stream stderr that the program writes to is pointed at
// /dev/null too. Descriptor 2 stays as it was, so libFuzzer and the
// sanitizers still report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new fuzzcheck::CommandHarness();
  std::atexit([] { delete harness; });  // removes its temporary directory
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  realStderr = stderr;
  if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzlimits::MemoryBudget budget(size, 64);  // bytes held per input byte
  std::string problem = fuzzcheck::RunCommandsInput(*harness, data, size);
  if (!problem.empty()) {
    stderr = realStderr;
    AbortOnProblem(problem);
  }
  return 0;
}

}  // namespace plisted
