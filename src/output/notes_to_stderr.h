// Standard output set aside for a while: while a NotesToStandardError made
// active lives, what the program writes to standard output (notes, messages,
// printed keys) goes to standard error, so that a document written to
// standard output is all that is there.
#pragma once

namespace plisted {

class NotesToStandardError {
 public:
  // Does nothing unless active. stdio's buffer is flushed at both ends, so
  // nothing written before or after changes stream.
  explicit NotesToStandardError(bool active);
  ~NotesToStandardError();
  NotesToStandardError(const NotesToStandardError&) = delete;
  NotesToStandardError& operator=(const NotesToStandardError&) = delete;

 private:
  int savedOutput_ = -1;  // a duplicate of standard output while set aside
};

}  // namespace plisted
