// The command parser: every keyword and alias in table order, prefix matching,
// the fields each command fills, and every message on standard output.
#include "command/command_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace plisted {

namespace {

// Marks a field that must stay null. In these tables that differs from "", which means the field
// was set to an empty text.
const char* const kNull = nullptr;

// The rows are filled by position, in the order of the fields. There is no column for valueLength,
// because RunCases works it out from value.
struct ParseCase {
  const char* text;
  bool ok;
  uint32_t type;
  const char* entry;
  const char* destEntry;
  const char* value;
  uint32_t propertyType;
  const char* options;
  const char* output;  // standard output, exactly
};

// Null and "" must not pass for each other, so null is handled before the texts are compared. A
// failed ASSERT returns from this helper only, and the caller goes on to the next field.
void ExpectText(const char* got, const char* want, const char* field) {
  if (want == nullptr) {
    EXPECT_EQ(got, nullptr) << field << " is " << got;
  } else {
    ASSERT_NE(got, nullptr) << field;
    EXPECT_STREQ(got, want) << field;
  }
}

// Takes a half-open range and gives each row a new command, so a field filled by one row cannot
// satisfy the next.
void RunCases(const ParseCase* begin, const ParseCase* end) {
  for (const ParseCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string("text: ") + c->text);
    Command* command = CreateCommand();
    // The capture ends right after the parse, before the first check, so that the failure reports
    // of the checks themselves are not swallowed.
    testing::internal::CaptureStdout();
    // The fields are compared even when the parse fails, since it leaves what it had read by then.
    // For example, "Set :a" followed by an unclosed quote gives false but keeps the type and the
    // entry ":a".
    const bool ok = ParseCmnd(c->text, command);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c->output);
    EXPECT_EQ(ok, c->ok);
    EXPECT_EQ(command->type, c->type);
    EXPECT_EQ(command->propertyType, c->propertyType);
    ExpectText(command->entry, c->entry, "entry");
    ExpectText(command->destEntry, c->destEntry, "destEntry");
    ExpectText(command->value, c->value, "value");
    // The length counts bytes without the final zero, so "two words" gives 9. It is 0 both for a
    // null value and for an empty one.
    EXPECT_EQ(command->valueLength, c->value != nullptr ? std::string(c->value).size() : 0u);
    ExpectText(command->options, c->options, "options");
    DisposeCommand(command);
  }
}

// Every keyword and alias, whatever its case; what follows a keyword that
// takes no arguments is ignored.
TEST(ParseCmndTest, KeywordsAndAliases) {
  // A keyword needs no blank after it, and the arguments start right where it ends: "Settings" is
  // Set with the entry "tings" and an empty value, and "-:a" deletes ":a". An unclosed quote after
  // "revert" prints nothing because the rest is not read at all. Merge and Import both put the
  // file in value and the dictionary path in entry, although Merge has the file first in its text
  // and Import has it second.
  const ParseCase cases[] = {
      {"Help", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"help", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"HELP", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"Helpme", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"? anything", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"Exit", true, kCommandExit, kNull, kNull, kNull, 0, kNull, ""},
      {"Exiting now", true, kCommandExit, kNull, kNull, kNull, 0, kNull, ""},
      {"quit", true, kCommandExit, kNull, kNull, kNull, 0, kNull, ""},
      {"byebye", true, kCommandExit, kNull, kNull, kNull, 0, kNull, ""},
      {"Save", true, kCommandSave, kNull, kNull, kNull, 0, kNull, ""},
      {"Save as copy", true, kCommandSave, kNull, kNull, kNull, 0, kNull, ""},
      {"revert 'unclosed", true, kCommandRevert, kNull, kNull, kNull, 0, kNull, ""},
      {"Clear dict", true, kCommandClear, kNull, kNull, kNull, kPropertyTypeDict, kNull, ""},
      {"Print :a", true, kCommandPrint, ":a", kNull, kNull, 0, kNull, ""},
      {"ls :a", true, kCommandPrint, ":a", kNull, kNull, 0, kNull, ""},
      {"Set :a b", true, kCommandSet, ":a", kNull, "b", 0, kNull, ""},
      {"= :a b", true, kCommandSet, ":a", kNull, "b", 0, kNull, ""},
      {"Add :a bool yes", true, kCommandAdd, ":a", kNull, "yes", kPropertyTypeBool, kNull, ""},
      {"+ :a real 1.5", true, kCommandAdd, ":a", kNull, "1.5", kPropertyTypeReal, kNull, ""},
      {"Copy :a :b", true, kCommandCopy, ":a", ":b", kNull, 0, kNull, ""},
      {"cp :a :b", true, kCommandCopy, ":a", ":b", kNull, 0, kNull, ""},
      {"Delete :a", true, kCommandDelete, ":a", kNull, kNull, 0, kNull, ""},
      {"Remove :a", true, kCommandDelete, ":a", kNull, kNull, 0, kNull, ""},
      {"rm :a", true, kCommandDelete, ":a", kNull, kNull, 0, kNull, ""},
      {"-:a", true, kCommandDelete, ":a", kNull, kNull, 0, kNull, ""},
      {"Merge other.plist :d", true, kCommandMerge, ":d", kNull, "other.plist", 0, kNull, ""},
      {"Import :i icon.png", true, kCommandImport, ":i", kNull, "icon.png", 0, kNull, ""},
      {"cd :a", true, kCommandCD, ":a", kNull, kNull, 0, kNull, ""},
      // No keyword at the very start.
      {"He", false, 0, kNull, kNull, kNull, 0, kNull, "Unrecognized Command\n"},
      {" Print", false, 0, kNull, kNull, kNull, 0, kNull, "Unrecognized Command\n"},
      {"", false, 0, kNull, kNull, kNull, 0, kNull, "Unrecognized Command\n"},
      {"Frobnicate", false, 0, kNull, kNull, kNull, 0, kNull, "Unrecognized Command\n"},
      // Prefix matching, first keyword in table order wins.
      {"Printfoo", true, kCommandPrint, "foo", kNull, kNull, 0, kNull, ""},
      {"Settings", true, kCommandSet, "tings", kNull, "", 0, kNull, ""},
      {"Set:a b", true, kCommandSet, ":a", kNull, "b", 0, kNull, ""},
      {"Clearstring", true, kCommandClear, kNull, kNull, kNull, kPropertyTypeString, kNull, ""},
      {"Helpful", true, kCommandHelp, kNull, kNull, kNull, 0, kNull, ""},
      {"cdrom", true, kCommandCD, "rom", kNull, kNull, 0, kNull, ""},
  };
  // The bounds come from the array itself, so a row can be added without changing a count.
  RunCases(std::begin(cases), std::end(cases));
}

// An argument that is simply missing is read as "", while empty quotes followed by more text leave
// the field null. The required arguments are tested for null, so "Delete" alone parses with the
// entry "", but "Delete '' x" fails. "Copy :a" and "Copy :a" with empty quotes after it differ in
// the same way.
TEST(ParseCmndTest, Arguments) {
  // Where two lines are expected, the quote error comes first and the command's own complaint
  // second. An unclosed value fails Set but not Add, whose value stays null. The value of Set
  // keeps its inner and trailing blanks. In it a backslash and t become a tab, while a backslash
  // before a colon is kept, as it is in entries. The option of Merge is stored as "r" without its
  // dash, for "-R" too, and it stays set when the file is then found missing.
  const ParseCase cases[] = {
      // Clear always parses.
      {"Clear", true, kCommandClear, kNull, kNull, kNull, 0, kNull, "Unrecognized Type: \n"},
      {"Clear array", true, kCommandClear, kNull, kNull, kNull, kPropertyTypeArray, kNull, ""},
      {"Clear foo", true, kCommandClear, kNull, kNull, kNull, 0, kNull, "Unrecognized Type: foo\n"},
      {"Clear '' x", true, kCommandClear, kNull, kNull, kNull, 0, kNull, ""},
      // Print always parses, also with no entry at all.
      {"ls", true, kCommandPrint, "", kNull, kNull, 0, kNull, ""},
      {"Print \"\" x", true, kCommandPrint, kNull, kNull, kNull, 0, kNull, ""},
      {"Print \"x", true, kCommandPrint, kNull, kNull, kNull, 0, kNull,
       "Parse Error: Unclosed Quotes\n"},
      // Set: the value is the rest of the text.
      {"Set :a hello world  ", true, kCommandSet, ":a", kNull, "hello world  ", 0, kNull, ""},
      {"Set :a \"b", false, kCommandSet, ":a", kNull, kNull, 0, kNull,
       "Parse Error: Unclosed Quotes\nValue Required for Set Command\n"},
      {"Set \"\" x", false, kCommandSet, kNull, kNull, kNull, 0, kNull,
       "Entry Required for Set Command\n"},
      {"Set \"x", false, kCommandSet, kNull, kNull, kNull, 0, kNull,
       "Parse Error: Unclosed Quotes\nEntry Required for Set Command\n"},
      {"Set :a", true, kCommandSet, ":a", kNull, "", 0, kNull, ""},
      {"Set :k\\:x a\\:b\\tc", true, kCommandSet, ":k\\:x", kNull, "a\\:b\tc", 0, kNull, ""},
      // Add: the type is required, the value optional.
      {"Add :a string", true, kCommandAdd, ":a", kNull, "", kPropertyTypeString, kNull, ""},
      {"Add :a string two words", true, kCommandAdd, ":a", kNull, "two words", kPropertyTypeString,
       kNull, ""},
      {"Add :a", false, kCommandAdd, ":a", kNull, kNull, 0, kNull, "Unrecognized Type: \n"},
      {"Add :a foo", false, kCommandAdd, ":a", kNull, kNull, 0, kNull, "Unrecognized Type: foo\n"},
      {"Add :a \"\" x", false, kCommandAdd, ":a", kNull, kNull, 0, kNull,
       "Type Required for Add Command\n"},
      {"Add :a string \"x", true, kCommandAdd, ":a", kNull, kNull, kPropertyTypeString, kNull,
       "Parse Error: Unclosed Quotes\n"},
      {"Add '' x", false, kCommandAdd, kNull, kNull, kNull, 0, kNull,
       "Entry Required for Add Command\n"},
      // Copy: two entries, anything after them ignored.
      {"Copy :a :b extra", true, kCommandCopy, ":a", ":b", kNull, 0, kNull, ""},
      {"Copy :a", true, kCommandCopy, ":a", "", kNull, 0, kNull, ""},
      {"Copy :a \"\" x", false, kCommandCopy, ":a", kNull, kNull, 0, kNull,
       "Two Entries Required for Copy Command\n"},
      {"Copy \"\" x", false, kCommandCopy, kNull, kNull, kNull, 0, kNull,
       "Entry Required for Copy Command\n"},
      // Delete and CD.
      {"Delete", true, kCommandDelete, "", kNull, kNull, 0, kNull, ""},
      {"Delete '' x", false, kCommandDelete, kNull, kNull, kNull, 0, kNull,
       "Entry Required for Delete Command\n"},
      {"CD", true, kCommandCD, "", kNull, kNull, 0, kNull, ""},
      {"CD '' x", false, kCommandCD, kNull, kNull, kNull, 0, kNull,
       "Entry Required for CD Command\n"},
      // Merge: "-r" only as the first atom, in either case.
      {"Merge -r other.plist :Dict", true, kCommandMerge, ":Dict", kNull, "other.plist", 0, "r",
       ""},
      {"Merge -R other.plist", true, kCommandMerge, "", kNull, "other.plist", 0, "r", ""},
      {"Merge other.plist -r", true, kCommandMerge, "-r", kNull, "other.plist", 0, kNull, ""},
      {"Merge -r", true, kCommandMerge, "", kNull, "", 0, "r", ""},
      {"Merge", true, kCommandMerge, "", kNull, "", 0, kNull, ""},
      {"Merge \"\" x", false, kCommandMerge, kNull, kNull, kNull, 0, kNull,
       "File required for Merge Command\n"},
      {"Merge -r '' x", false, kCommandMerge, kNull, kNull, kNull, 0, "r",
       "File required for Merge Command\n"},
      {"Merge a.plist '' x", true, kCommandMerge, kNull, kNull, "a.plist", 0, kNull, ""},
      // Import: one atom for the file, anything after it ignored.
      {"Import :Icon icon.png extra", true, kCommandImport, ":Icon", kNull, "icon.png", 0, kNull,
       ""},
      {"Import :Icon 'my icon.png'", true, kCommandImport, ":Icon", kNull, "my icon.png", 0, kNull,
       ""},
      {"Import :Icon", true, kCommandImport, ":Icon", kNull, "", 0, kNull, ""},
      {"Import :Icon \"\" x", false, kCommandImport, ":Icon", kNull, kNull, 0, kNull,
       "File required for Import Command\n"},
      {"Import '' x", false, kCommandImport, kNull, kNull, kNull, 0, kNull,
       "Entry Required for Import Command\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ParseCmndTest, LengthsCountBytes) {
  Command* command = CreateCommand();
  // The value is the three-byte UTF-8 form of one character, a blank, and the byte 0xff, which is
  // not valid UTF-8. That makes 3 + 1 + 1 = 5 bytes, where a count of characters would give 3. The
  // odd byte must come through unchanged and not be refused or replaced.
  ASSERT_TRUE(ParseCmnd("Set :a \xe2\x82\xac \xff", command));
  EXPECT_STREQ(command->value, "\xe2\x82\xac \xff");
  EXPECT_EQ(command->valueLength, 5u);
  DisposeCommand(command);
}

}  // namespace

}  // namespace plisted
