/*
 * Keeps the current note in two plain pointers; an ActivityNote saves the pair it replaces, so
 * nested notes form a stack without allocating.
 */
#include "app/activity.h"

#include <cstdio>
#include <exception>

namespace plisted {

namespace {

// The current note (the main thread's alone): null when nothing was noted.
const char* gWhat = nullptr;
const char* gObject = nullptr;

}  // namespace

ActivityNote::ActivityNote(const char* what, const char* object)
    : what_(gWhat), object_(gObject), exceptions_(std::uncaught_exceptions()) {
  gWhat = what;
  gObject = object;
}

ActivityNote::~ActivityNote() {
  // Comparing counts, not testing for zero, lets a note made during unwinding still be put back.
  if (std::uncaught_exceptions() > exceptions_) return;
  gWhat = what_;
  gObject = object_;
}

void ReportOutOfMemory() {
  std::fflush(stdout);
  std::fputs("Out of memory", stderr);
  if (gWhat != nullptr) {
    std::fputs(" while ", stderr);
    std::fputs(gWhat, stderr);
    if (gObject != nullptr) {
      std::fputc(' ', stderr);
      std::fputs(gObject, stderr);
    }
  }
  std::fputc('\n', stderr);
}

}  // namespace plisted
