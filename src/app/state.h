// The editing state of one run and the process exit status.
#pragma once

#include <cstdint>

#include "platform/document.h"
#include "platform/file_lock.h"
#include "platform/value.h"

namespace plisted {

struct State {
  int32_t xmlOutput;           // 1 after -x (unless a -j came later)
  uint8_t running;             // the interactive loop goes on while set
  uint8_t modified;            // changed since loaded, reverted or saved
  QvTypeRef root;              // owned; null while no document is loaded
  QvTypeRef workingContainer;  // borrowed: root or a container reachable from it
  char* path;                  // owned heap copy of the file-path argument
  // What the file holds besides root (its XML declaration): filled by a
  // load, replaced by Revert, kept however the tree is edited (also when
  // Clear or a Set of a leaf root puts a new root in place), saved with it.
  Document document = {};
  // Commands were given with -c: the run holds the file's lock from loading
  // to its closing save, so that runs at the same time do not lose each
  // other's changes. At the prompt the lock is held for each save only.
  bool batch = false;
  FileLock lock = {};
  uint8_t jsonOutput = 0;  // 1 after -j (unless a -x came later)
  // -f: the format Save and the closing save write; with saveAsRead (-f
  // same), the format the file was read in instead.
  PlistFormat saveFormat = PlistFormat::kXml;
  uint8_t saveAsRead = 0;
  // With "-" as the path: standard input's bytes in an unnamed file (owned),
  // read again by Revert; -1 until they are first read.
  int inputCopy = -1;
  // The tree may hold one value in several places: Copy shares the
  // containers inside what it copies, and a binary file (or one that Merge
  // read) may refer to one object from many. Only then can its written form
  // be out of all proportion to the tree held, which a save then measures.
  bool mayShare = false;
};

// Whether the path is "-": the document comes from standard input and saves
// go to standard output.
bool UsesStandardStreams(const State& state);
// The format a save of the document writes now.
PlistFormat SaveFormat(const State& state);

// The exit status: 0 at start, set to 1 on failures, never reset.
extern int8_t returnCode;

void InitState(State* state);
// Releases root, frees path, empties document, closes inputCopy.
void CleanupState(State* state);

}  // namespace plisted
