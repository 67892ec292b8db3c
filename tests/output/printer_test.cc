/*
 * Compares what the printer writes to stdout with exact expected text, from single leaves up to
 * the Print command with its stderr message and exit status. Most tests build a tree with the test
 * helpers, print it under a stdout capture and release it. The deep-document test sends stdout to
 * a pipe instead and compares byte and line counts. The tests change state of the whole process
 * (stdout, the time zone, returnCode), so they put it back before the next test relies on it.
 */
#include "output/printer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "../support/tree_builders.h"
#include "platform/iso_date.h"
#include "platform/property_list.h"

namespace plisted {

using test::Arr;
using test::Dict;
using test::Double;
using test::Int;
using test::Real;
using test::ScopedTZ;
using test::Str;

namespace {

// Gives the text exactly as printed. PrintEntryReadable ends without a newline, for a leaf and for
// the outermost "}" alike, so expected texts here have none; PrintEntry and CommandPrint add it.
std::string Readable(const char* format, QvTypeRef value) {
  testing::internal::CaptureStdout();
  PrintEntryReadable(format, value);
  return testing::internal::GetCapturedStdout();
}

// Takes the fields as UTC, so the result does not depend on the zone a test sets. A refused date
// fails the test without stopping it and gives 0. Callers add fractions of a second to the result.
QvAbsoluteTime UTC(int64_t year, int month, int day, int hour, int minute, int second) {
  QvAbsoluteTime at = 0;
  EXPECT_TRUE(AbsoluteTimeFromUtc({year, month, day, hour, minute, second}, &at));
  return at;
}

TEST(PrintEntry, TheNineLineExample) {
  Holder root(
      Dict({{"Name", Str("Widget")}, {"Items", Arr({Int(1), Dict({{"A", kQvBooleanTrue}})})}}));
  State state{};
  // The state only borrows the tree; the Holder still owns it and releases it at the end.
  state.root = root.get();
  state.workingContainer = root.get();
  testing::internal::CaptureStdout();
  PrintEntry(&state, root.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dict {\n"
            "    Name = Widget\n"
            "    Items = Array {\n"
            "        1\n"
            "        Dict {\n"
            "            A = true\n"
            "        }\n"
            "    }\n"
            "}\n");
}

// "%f" of -DBL_MAX: 309 digits before the point.
const std::string kMinusLargestDouble =
    "-17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
    "863276687817154045895351438246423432132688946418276846754670353751698604991057655128207624"
    "549009038932894407586850845513394230458323690322294816580855933212334827479782620414472316"
    "8738177180919299881250404026184124858368.000000";

// Some reals are picked because a float would show: 16777217 is 2^24 + 1, which a float rounds to
// 16777216, while 999.999 held as a float prints as 999.999023. Data goes out as raw bytes, so its
// expected text is built with a length of 4; a plain C string would end at the zero byte.
TEST(PrintEntryReadable, EveryKindOfLeaf) {
  // Named variables, because QvNumberCreate takes the address of the number.
  const double tenth = 0.1;
  const uint64_t big = 18446744073709551615ull;
  struct Case {
    QvTypeRef value;
    std::string text;
  } cases[] = {
      {Str("Widget"), "Widget"},
      {Str("100% %s %d"), "100% %s %d"},  // printed as text, never as a format
      {Str(""), ""},
      {kQvBooleanTrue, "true"},
      {kQvBooleanFalse, "false"},
      {Int(-5), "-5"},
      {Int(0), "0"},
      {Int(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {QvNumberCreate(kQvNumberUInt64Type, &big), "18446744073709551615"},
      {Real(0.1f), "0.100000"},
      {Real(2.5f), "2.500000"},
      {Real(999.999f), "999.999023"},
      {Real(-3.0f), "-3.000000"},
      // A 64-bit real prints its own value, not a float's.
      {QvNumberCreate(kQvNumberFloat64Type, &tenth), "0.100000"},
      {Double(999.999), "999.999000"},
      {Double(16777217.0), "16777217.000000"},
      {Double(123456789.0), "123456789.000000"},
      {Double(51.477928123456), "51.477928"},
      {Double(-std::numeric_limits<double>::max()), kMinusLargestDouble},  // the longest "%f"
      {Double(std::numeric_limits<double>::infinity()), "inf"},
      {Double(-std::numeric_limits<double>::infinity()), "-inf"},
      {Double(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {QvDataCreate(reinterpret_cast<const uint8_t*>("a\n\0b"), 4), std::string("a\n\0b", 4)},
      {QvDataCreate(nullptr, 0), ""},
      {OpaqueCreate(QvTimeZoneGetTypeID(), nullptr, nullptr), "Unprintable Data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Readable("%s", c.value), c.text);
    QvRelease(c.value);
  }
}

TEST(PrintEntryReadable, StringsOfAnyLengthPrintWhole) {
  // Lengths just below 4096, at it and far beyond it: a fixed buffer of that size would cut the
  // text. The same text serves as a value and as a key, since both must print whole.
  for (size_t length : {4095u, 4096u, 100000u}) {
    const std::string text(length, 'x');
    Holder dict(Dict({{"k", Str(text.c_str())}, {text.c_str(), Int(1)}}));
    EXPECT_EQ(Readable("%s", dict.get()), "Dict {\n    k = " + text + "\n    " + text + " = 1\n}");
  }
}

// The format applies to lines inside a container, not to the whole output. With "ab%s" the opening
// "Dict {" and a lone leaf get no prefix, but the closing brace does; with "%s;" the outermost "}"
// gets neither suffix nor newline.
TEST(PrintEntryReadable, ContainersIndentByFourSpacesPerLevel) {
  struct Case {
    const char* format;
    QvTypeRef value;
    const char* text;
  } cases[] = {
      {"%s", Dict({}), "Dict {\n}"},
      {"%s", Arr({}), "Array {\n}"},
      {"%s", Dict({{"E", Arr({})}}), "Dict {\n    E = Array {\n    }\n}"},
      {"%s", Arr({Arr({Arr({Str("deep")})}), Int(2)}),
       "Array {\n    Array {\n        Array {\n            deep\n        }\n    }\n    2\n}"},
      // The prefix is the caller's: it stands after the indentation and before "}".
      {"ab%s", Dict({{"k", Int(1)}}), "Dict {\n    abk = 1\nab}"},
      {"ab%s", Str("leaf"), "leaf"},
      // A suffix ends every line that a container prints.
      {"%s;", Arr({Int(1), Arr({})}), "Array {;\n    1;\n    Array {;\n    };\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Readable(c.format, c.value), c.text) << "format " << c.format;
    QvRelease(c.value);
  }
}

TEST(PrintEntryReadable, DictionariesPrintInEnumerationOrderSkippingRemovedPairs) {
  Holder dict(Dict({{"z", Int(1)}, {"a", Int(2)}, {"m", Int(3)}}));
  // Removes the middle pair, so enumeration has to pass over its place: z and m keep their
  // insertion order and no blank line appears between them.
  QvDictionaryRemoveValue(dict.get(), Holder(Str("a")).get());
  EXPECT_EQ(Readable("%s", dict.get()), "Dict {\n    z = 1\n    m = 3\n}");
}

// Runs f on a thread with a small stack, so printing that recursed as deep as
// the document would overflow it.
template <typename F>
void OnSmallStack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  // A failed assertion returns from this helper alone, which must therefore return void; the
  // calling test goes on.
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  // The thread uses f through a pointer to this function's parameter, so it has to finish before
  // the function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(PrintEntryReadable, DeepDocumentsDoNotRecurse) {
  constexpr int kDepth = 5000;
  // Arrays at even depths, dictionaries at odd ones, each inside the one before.
  Holder root(QvArrayCreateMutable(0));
  QvTypeRef innermost = root.get();
  for (int d = 1; d <= kDepth; ++d) {
    QvTypeRef next = d % 2 ? QvDictionaryCreateMutable(0) : QvArrayCreateMutable(0);
    // An odd d means the container at d - 1 is an array, so next is appended; otherwise the parent
    // is a dictionary and needs a key.
    if (d % 2)
      QvArrayAppendValue(innermost, next);
    else
      QvDictionaryAddValue(innermost, Holder(Str("k")).get(), next);
    // The parent holds its own reference by now, so innermost stays valid as a borrowed pointer
    // for as long as root lives.
    QvRelease(next);
    innermost = next;
  }
  // The output goes to a pipe whose reader counts it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  size_t total = 0;
  size_t lines = 0;
  pthread_t reader;
  struct Count {
    int fd;
    size_t* total;
    size_t* lines;
  } count{fds[0], &total, &lines};
  // The reader must run before printing starts: the output is over 2 MB, more than a pipe holds by
  // default, and the printer would block with nobody reading.
  pthread_create(
      &reader, nullptr,
      [](void* p) -> void* {
        Count* c = static_cast<Count*>(p);
        char buffer[1 << 16];
        ssize_t n;
        // Ends at end of file, which comes once no write end of the pipe is open.
        while ((n = read(c->fd, buffer, sizeof buffer)) > 0) {
          *c->total += static_cast<size_t>(n);
          *c->lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
        }
        return nullptr;
      },
      &count);
  // Text still buffered from before must reach the real stdout, or it would be counted as part of
  // the document.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  // Leaves descriptor 1 as the sole write end, so that restoring stdout closes the pipe.
  close(fds[1]);
  OnSmallStack([&] { PrintEntryReadable("%s", root.get()); });
  // Pushes the last buffered output into the pipe; after the next line it would go to the real
  // stdout and be missing from the count.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Joining comes after stdout is restored, since the reader waits for end of file, and before the
  // counts are read, since the reader writes them.
  pthread_join(reader, nullptr);
  close(fds[0]);
  // Each of the kDepth + 1 containers opens one line and closes one (the
  // outermost without a newline); the level-d lines hold 4d spaces up to
  // level 64 and 4 * 64 below it, so the output grows linearly with depth.
  size_t expected = 0;
  // Level 0 gives 8 + 1 = 9 bytes ("Array {\n" and "}"), level 1 gives 4 + 7 and 4 + 2 = 17, level
  // 2 gives 8 + 4 + 8 and 8 + 2 = 30.
  for (size_t d = 0; d <= kDepth; ++d) {
    const bool dictionary = d % 2 == 1;
    const bool keyed = d > 0 && d % 2 == 0;  // a child of a dictionary has "k = "
    const size_t indent = 4 * std::min<size_t>(d, 64);
    expected += indent + (keyed ? 4 : 0) + (dictionary ? 7 : 8);  // "Dict {\n" or "Array {\n"
    expected += indent + 1 + (d > 0 ? 1 : 0);                     // "}" and its newline
  }
  EXPECT_EQ(total, expected);
  EXPECT_EQ(lines, 2 * (kDepth + 1) - 1);
}

// A fraction is dropped towards the earlier second, before 1970 too. The zone shift can move day
// and year: 20:00 UTC on 31 December is 05:00 on 1 January in Tokyo.
TEST(GetAbsoluteTimeString, FormatsInTheLocalZone) {
  struct Case {
    const char* zone;
    QvAbsoluteTime at;
    const char* text;
  } cases[] = {
      {"UTC", UTC(2020, 3, 3, 9, 5, 0), "Tue Mar 03 09:05:00 UTC 2020"},
      {"UTC", UTC(2001, 1, 1, 0, 0, 0), "Mon Jan 01 00:00:00 UTC 2001"},
      {"UTC", UTC(2020, 3, 3, 9, 5, 0) + 59.999,
       "Tue Mar 03 09:05:59 UTC 2020"},  // cut, not rounded
      {"UTC", UTC(1969, 12, 31, 23, 59, 59) + 0.5, "Wed Dec 31 23:59:59 UTC 1969"},
      {"UTC", UTC(2024, 2, 29, 12, 0, 0), "Thu Feb 29 12:00:00 UTC 2024"},
      {"UTC", UTC(2020, 3, 8, 0, 0, 0), "Sun Mar 08 00:00:00 UTC 2020"},
      {"America/New_York", UTC(2020, 1, 15, 17, 0, 0), "Wed Jan 15 12:00:00 EST 2020"},
      // Summer time: the hour is the summer-time hour, the name the standard one.
      {"America/New_York", UTC(2020, 7, 15, 16, 0, 0), "Wed Jul 15 12:00:00 EST 2020"},
      {"Europe/Berlin", UTC(2021, 6, 1, 10, 0, 0), "Tue Jun 01 12:00:00 CET 2021"},
      {"Asia/Tokyo", UTC(2020, 12, 31, 20, 0, 0), "Fri Jan 01 05:00:00 JST 2021"},
  };
  for (const Case& c : cases) {
    ScopedTZ zone(c.zone);
    char* text = GetAbsoluteTimeString(c.at);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << c.zone;
    // The caller owns the returned text and releases it with free.
    std::free(text);
  }
}

TEST(PrintEntryReadable, DatesPrintThroughTheLocalZone) {
  ScopedTZ zone("UTC");
  Holder date(QvDateCreate(UTC(2020, 3, 3, 9, 5, 0)));
  // The dictionary takes over the reference it is given, so the extra retain leaves the Holder its
  // own.
  Holder dict(Dict({{"When", QvRetain(date.get())}}));
  EXPECT_EQ(Readable("%s", dict.get()), "Dict {\n    When = Tue Mar 03 09:05:00 UTC 2020\n}");
}

TEST(PrintEntryXML, PrintsTheWholeDocumentAndNothingAfter) {
  for (QvTypeRef value : {Dict({{"k", Int(1)}}), Str("leaf"), Arr({})}) {
    testing::internal::CaptureStdout();
    PrintEntryXML(value);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The expected text comes from the library's own XML writer, so this pins that the bytes pass
    // through unchanged with no newline added. Where no document can be made, nothing may be
    // printed.
    Holder document(QvPropertyListCreateXMLData(value));
    const std::string expected =
        document.get()
            ? std::string(reinterpret_cast<const char*>(QvDataGetBytePtr(document.get())),
                          static_cast<size_t>(QvDataGetLength(document.get())))
            : "";
    EXPECT_EQ(printed, expected);
    QvRelease(value);
  }
}

// Fixture whose working container is Sub, not the root, so that relative entries ("x") and entries
// from the root (":Name") give different results. returnCode is global and is reset on both sides
// of a test, so no status leaks in or out.
class CommandPrintTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = Dict({{"Name", Str("Widget")}, {"Sub", Dict({{"x", Int(1)}})}});
    state_.root = root_;
    // A borrowed pointer into root_, valid until TearDown releases the tree.
    state_.workingContainer = DictionaryGetValueForText(root_, "Sub");
    returnCode = 0;
  }
  void TearDown() override {
    QvRelease(root_);
    returnCode = 0;
  }
  // Runs Print on entry and gives stdout, stderr and the exit status.
  std::string Print(const char* entry, std::string* err) {
    Command command{};
    command.type = kCommandPrint;
    command.entry = const_cast<char*>(entry);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CommandPrint(&state_, &command);
    *err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
  QvTypeRef root_ = nullptr;
  State state_{};
};

// An empty or null entry means the working container, ":" the root. Success leaves returnCode at
// 0; a missing entry prints nothing to stdout, names the path as typed on stderr and sets 1.
TEST_F(CommandPrintTest, PrintsTheEntryOrReportsItMissing) {
  struct Case {
    const char* entry;
    const char* out;
    const char* err;
  } cases[] = {
      {":Name", "Widget\n", ""},
      {"x", "1\n", ""},
      {"", "Dict {\n    x = 1\n}\n", ""},
      {nullptr, "Dict {\n    x = 1\n}\n", ""},  // a quoting error: the working container
      {":", "Dict {\n    Name = Widget\n    Sub = Dict {\n        x = 1\n    }\n}\n", ""},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Print(c.entry, &err), c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(returnCode, 0);
  }
  std::string err;
  EXPECT_EQ(Print(":Nope:x", &err), "");
  EXPECT_EQ(err, "Print: Entry, \":Nope:x\", Does Not Exist\n");
  EXPECT_EQ(returnCode, 1);
}

TEST_F(CommandPrintTest, RefusesAnEntryThatWouldPrintTooManyValues) {
  // 2^32 - 1 values once the shared arrays are printed out in full.
  Holder huge(test::Doubling(Str("x"), 31));
  test::Put(root_, "Huge", huge.get());
  state_.mayShare = true;  // its arrays are shared, as Copy leaves them
  for (int32_t xml : {0, 1}) {
    SCOPED_TRACE(xml);
    state_.xmlOutput = xml;
    // Without this reset the second pass would start with the 1 left by the first, and the check
    // below would prove nothing.
    returnCode = 0;
    std::string err;
    EXPECT_EQ(Print(":", &err), "");
    EXPECT_EQ(err, "Print: Entry, \":\", Would Print More Than 2147483648 Values\n");
    EXPECT_EQ(returnCode, 1);
    // Two levels above the strings: seven values, printed as before.
    std::string twoLevels = ":Huge";
    // Huge has 31 levels of arrays; 29 steps down leave two, which hold 1 + 2 arrays and 4
    // strings.
    for (int i = 0; i < 29; ++i) twoLevels += ":0";
    const std::string small = Print(twoLevels.c_str(), &err);
    if (xml == 0) {
      EXPECT_EQ(small,
                "Array {\n    Array {\n        x\n        x\n    }\n    Array {\n        x\n"
                "        x\n    }\n}\n");
    } else {
      EXPECT_NE(small.find("<array>"), std::string::npos);
    }
    EXPECT_EQ(err, "");
    EXPECT_EQ(returnCode, 1);  // left as the refusal set it
  }
}

// Unlike readable output, which ends in a newline after the entry, XML output is the document's
// bytes alone.
TEST_F(CommandPrintTest, XmlOutputPrintsTheDocument) {
  state_.xmlOutput = 1;
  std::string err;
  const std::string out = Print(":Name", &err);
  Holder document(QvPropertyListCreateXMLData(DictionaryGetValueForText(root_, "Name")));
  const std::string expected =
      document.get() ? std::string(reinterpret_cast<const char*>(QvDataGetBytePtr(document.get())),
                                   static_cast<size_t>(QvDataGetLength(document.get())))
                     : "";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "");
}

}  // namespace

}  // namespace plisted
