/*
 * Checks that the working container stays usable when the tree under it changes: it must be a
 * value inside the current document, or null when there is none. FixWorkingContainer moves it to
 * the root when a value is deleted, CommandClear replaces the whole document, and the last test
 * runs the command handlers with no document at all.
 */
#include <gtest/gtest.h>

#include "app/state.h"
#include "command/command.h"
#include "edit/edit_commands.h"
#include "tree/value_text.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Put;
using test::Str;

struct Session {
  State state{};
  Session() {
    InitState(&state);
    state.root = QvDictionaryCreateMutable(0);
    // No extra reference is taken: the working container only points into the tree that root keeps
    // alive.
    state.workingContainer = state.root;
  }
  ~Session() { CleanupState(&state); }
};

TEST(WorkingContainerTest, FixMovesToRootOnlyWhenTheValueIsOrHoldsIt) {
  Session s;
  Holder a(QvDictionaryCreateMutable(0)), d(QvArrayCreateMutable(0));
  Holder other(QvDictionaryCreateMutable(0));
  Put(s.state.root, "A", a.get());
  Put(s.state.root, "O", other.get());
  Put(a.get(), "D", d.get());

  s.state.workingContainer = d.get();
  testing::internal::CaptureStdout();
  // other is a sibling branch that neither is nor holds d, so the working container must stay and
  // nothing may be printed.
  FixWorkingContainer(&s.state, other.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.state.workingContainer, d.get());

  // The three ways to lose d: deleting it, its parent, or the root. The value is still in the tree
  // during the call, so the search below it can find the working container.
  for (QvTypeRef deleted : {d.get(), a.get(), s.state.root}) {
    s.state.workingContainer = d.get();
    testing::internal::CaptureStdout();
    FixWorkingContainer(&s.state, deleted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Working Container has become Invalid.  Setting to :\n");
    EXPECT_EQ(s.state.workingContainer, s.state.root);
  }
}

TEST(WorkingContainerTest, ClearAlwaysLeavesARootOfTheKindAsked) {
  // A type that names no kind, whether kPropertyTypeNone or the unknown 99, falls back to a
  // dictionary.
  struct Row {
    uint32_t type;
    uint32_t kind;
  } rows[] = {{kPropertyTypeNone, kPropertyTypeDict},
              {kPropertyTypeDate, kPropertyTypeDate},
              {kPropertyTypeData, kPropertyTypeData},
              {99, kPropertyTypeDict}};
  for (const Row& row : rows) {
    Session s;
    Holder inner(QvArrayCreateMutable(0));
    Put(s.state.root, "inner", inner.get());
    // Starts below the root, so a Clear that forgot to move the working container would leave it
    // pointing into the old tree.
    s.state.workingContainer = inner.get();
    Command command{};
    command.type = kCommandClear;
    command.propertyType = row.type;
    testing::internal::CaptureStdout();
    CommandClear(&s.state, &command);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing Plist...\n") << row.type;
    ASSERT_NE(s.state.root, nullptr);
    EXPECT_EQ(PropertyTypeOfEntry(s.state.root), row.kind) << row.type;
    EXPECT_EQ(s.state.workingContainer, s.state.root);
    if (row.kind == kPropertyTypeDate) {
      // A new date root starts at absolute time 0, not at the current time.
      EXPECT_EQ(QvDateGetAbsoluteTime(s.state.root), 0.0);
    }
  }
}

TEST(WorkingContainerTest, ClearWithoutADocumentMakesOne) {
  State state;
  InitState(&state);
  Command command{};
  command.propertyType = kPropertyTypeArray;
  testing::internal::CaptureStdout();
  CommandClear(&state, &command);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(state.root, nullptr);
  EXPECT_EQ(PropertyTypeOfEntry(state.root), kPropertyTypeArray);
  EXPECT_EQ(state.workingContainer, state.root);
  CleanupState(&state);
}

TEST(WorkingContainerTest, WithoutADocumentEveryCommandFailsCleanly) {
  // After a Revert whose reload failed, root and workingContainer are null.
  State state;
  InitState(&state);
  // Writable arrays, because the fields of Command are plain char pointers and string literals do
  // not convert to those.
  char entry[] = ":A", dest[] = ":B", value[] = "missing-file-for-this-test", empty[] = "";
  // Each message shows how far a handler gets. Merge complains about the entry although the file
  // is missing too, while Import reports the file error and says nothing about the entry.
  struct Row {
    void (*handler)(State*, Command*);
    uint32_t propertyType;
    char* entry;
    const char* message;
  } rows[] = {
      {CommandAdd, kPropertyTypeString, entry, "Add: Entry, \":A\", Incorrectly Specified\n"},
      {CommandSet, kPropertyTypeNone, entry, "Set: Entry, \":A\", Does Not Exist\n"},
      {CommandDelete, kPropertyTypeNone, empty, "Delete: Entry, \"\", Does Not Exist\n"},
      {CommandCopy, kPropertyTypeNone, entry, "Copy: Entry, \":A\", Does Not Exist\n"},
      {CommandMerge, kPropertyTypeNone, empty, "Merge: \"\" Entry Does Not Exist\n"},
      {CommandImport, kPropertyTypeNone, entry,
       "missing-file-for-this-test: No such file or directory\n"
       "Import: Error Reading File: missing-file-for-this-test\n"},
      {CommandCD, kPropertyTypeNone, empty, "CD: Entry, \"\", Does Not Exist\n"},
  };
  for (const Row& row : rows) {
    Command command{};
    command.propertyType = row.propertyType;
    command.entry = row.entry;
    command.destEntry = dest;
    command.value = value;
    // The length leaves out the terminator that sizeof counts.
    command.valueLength = sizeof value - 1;
    // returnCode is global, so it is cleared for each row; otherwise the 1 left by one handler
    // would hide another that forgot to set it.
    returnCode = 0;
    // Failures go to standard error, unlike the notices checked in the tests above.
    testing::internal::CaptureStderr();
    row.handler(&state, &command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    EXPECT_EQ(returnCode, 1) << row.message;
    EXPECT_EQ(state.root, nullptr);
    EXPECT_EQ(state.workingContainer, nullptr);
  }
  // Clears the last expected failure so that later tests in this process do not see it.
  returnCode = 0;
  CleanupState(&state);
}

}  // namespace

}  // namespace plisted
