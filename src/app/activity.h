// What the program is doing, noted where each phase of its work starts
// (reading a file, saving it, printing, running a command), for the one
// message it gives when memory runs out: "Out of memory while reading
// doc.plist". Notes are made and read on the main thread only.
#pragma once

namespace plisted {

// Notes what is being done for the note's scope, then puts back the note it
// replaced; left by an exception, it stays, for the message at the top of
// the program. what and object (which may be null) are borrowed: they must
// outlive the run.
class ActivityNote {
 public:
  explicit ActivityNote(const char* what, const char* object = nullptr);
  ~ActivityNote();
  ActivityNote(const ActivityNote&) = delete;
  ActivityNote& operator=(const ActivityNote&) = delete;

 private:
  const char* what_;
  const char* object_;
  int exceptions_;  // in flight when the note was made
};

// Writes "Out of memory while <what> <object>" (as far as a note says) and a
// newline to standard error, after what standard output holds; allocates
// nothing.
void ReportOutOfMemory();

}  // namespace plisted
