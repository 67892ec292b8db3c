/*
 * Builds the one-line texts that say why a file did not read. A located message is taken apart
 * from the front by two small helpers, and one that does not fit the pattern is kept whole after
 * the path.
 */
#include "app/read_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace plisted {

namespace {

// The digits at the start of *text, taken off it; empty when there are none.
std::string_view TakeDigits(std::string_view* text) {
  size_t n = 0;
  while (n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9') ++n;
  const std::string_view digits = text->substr(0, n);
  text->remove_prefix(n);
  return digits;
}

// On a mismatch the text stays as it was.
bool TakePrefix(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string_view ShownPath(std::string_view path) {
  return path == "-" ? std::string_view("(standard input)") : path;
}

std::string LocatedReadError(std::string_view path, std::string_view message) {
  const std::string shown(ShownPath(path));
  std::string_view rest = message;
  if (TakePrefix(&rest, "line ")) {
    const std::string_view line = TakeDigits(&rest);
    if (!line.empty() && TakePrefix(&rest, ", column ")) {
      const std::string_view column = TakeDigits(&rest);
      if (!column.empty() && TakePrefix(&rest, ": "))
        return shown + ":" + std::string(line) + ":" + std::string(column) + ": " +
               std::string(rest);
    }
  }
  // Built from message, not rest, which may already have lost its first parts.
  return shown + ": " + std::string(message);
}

std::string OpenFailure(const char* path, int error) {
  std::string text = std::string(ShownPath(path)) + ": ";
  struct stat info;
  // EINVAL alone does not prove the cause, so stat has to confirm the file's kind; otherwise the
  // errno text is used.
  if (error == EINVAL && stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return text + "not a regular file";
  return text + std::strerror(error != 0 ? error : EIO);
}

}  // namespace plisted
