#include "output/printer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "platform/json_writer.h"
#include "platform/property_list.h"
#include "platform/written_size.h"
#include "tree/entry_path.h"

namespace plisted {

namespace {

// Collects output in a buffer and hands it to stdout in large pieces; large
// runs of bytes (data, long strings) go straight through.
class Output {
 public:
  ~Output() { Flush(); }
  void Write(std::string_view text) {
    if (text.size() >= kDirect) {
      Flush();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  static constexpr size_t kDirect = 1 << 16;
  static constexpr size_t kFlushAt = 1 << 16;
  std::string buffer_;
};

// A real prints its stored value with "%f" (a 32-bit one widened exactly).
void WriteNumber(Output* out, QvTypeRef number) {
  char text[400];  // "%f" of -DBL_MAX is 318 characters
  if (QvNumberIsFloatType(number)) {
    double value = 0;
    QvNumberGetValue(number, kQvNumberFloat64Type, &value);
    const int n = std::snprintf(text, sizeof text, "%f", value);
    if (n > 0)
      out->Write(std::string_view(text, std::min(static_cast<size_t>(n), sizeof text - 1)));
    return;
  }
  std::to_chars_result r;
  if (QvNumberGetType(number) == kQvNumberUInt64Type) {
    uint64_t value = 0;  // above the signed range: its exact unsigned value
    QvNumberGetValue(number, kQvNumberUInt64Type, &value);
    r = std::to_chars(text, text + sizeof text, value);
  } else {
    int64_t value = 0;
    QvNumberGetValue(number, kQvNumberLongLongType, &value);
    r = std::to_chars(text, text + sizeof text, value);
  }
  out->Write(std::string_view(text, static_cast<size_t>(r.ptr - text)));
}

// One container being printed: the next child to print and where to stop.
struct Frame {
  QvTypeRef container;
  bool dictionary;
  QvIndex next;
  QvIndex end;
};

constexpr std::string_view kUnit = "    ";
// Levels nested deeper than this keep this indentation, so a pathologically
// deep tree does not print quadratically much text (as in the XML writer).
constexpr size_t kMaxIndentLevels = 64;

// Prints the readable form of value, whose line the caller has started with
// prefix. Containers are walked with an explicit stack; indent holds the
// four spaces per open level that stand before prefix on each child's line.
void PrintReadable(std::string_view prefix, std::string_view suffix, QvTypeRef value) {
  Output out;
  std::string indent;
  std::vector<Frame> stack;

  // Prints a leaf whole, or the opening line of a container and pushes it.
  auto begin = [&](QvTypeRef v) {
    const QvTypeID type = QvGetTypeID(v);
    if (type == QvStringGetTypeID()) {
      out.Write(StringView(v));
    } else if (type == QvArrayGetTypeID() || type == QvDictionaryGetTypeID()) {
      const bool dictionary = type == QvDictionaryGetTypeID();
      out.Write(dictionary ? "Dict {" : "Array {");
      out.Write(suffix);
      out.Write("\n");
      const QvIndex end = dictionary ? DictionarySlotCount(v) : QvArrayGetCount(v);
      stack.push_back(Frame{v, dictionary, 0, end});
      if (stack.size() <= kMaxIndentLevels) indent.append(kUnit);
    } else if (type == QvBooleanGetTypeID()) {
      out.Write(v == kQvBooleanTrue ? "true" : "false");
    } else if (type == QvNumberGetTypeID()) {
      WriteNumber(&out, v);
    } else if (type == QvDateGetTypeID()) {
      char* text = GetAbsoluteTimeString(QvDateGetAbsoluteTime(v));
      if (text != nullptr) out.Write(text);
      std::free(text);
    } else if (type == QvDataGetTypeID()) {
      out.Write(std::string_view(reinterpret_cast<const char*>(QvDataGetBytePtr(v)),
                                 static_cast<size_t>(QvDataGetLength(v))));
    } else {
      out.Write("Unprintable Data");
    }
  };

  begin(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    QvStringRef key = nullptr;
    QvTypeRef child = nullptr;
    if (frame.dictionary) {
      while (frame.next < frame.end) {  // skips the empty slots of removed pairs
        if (DictionaryGetSlot(frame.container, frame.next++, &key, &child)) break;
        key = nullptr;
        child = nullptr;
      }
    } else if (frame.next < frame.end) {
      child = QvArrayGetValueAtIndex(frame.container, frame.next++);
    }
    if (child == nullptr) {  // every child printed: close this level
      stack.pop_back();
      if (stack.size() < kMaxIndentLevels) indent.resize(indent.size() - kUnit.size());
      out.Write(indent);
      out.Write(prefix);
      out.Write("}");
      if (!stack.empty()) {  // ends the parent's line for this container
        out.Write(suffix);
        out.Write("\n");
      }
      continue;
    }
    out.Write(indent);
    out.Write(prefix);
    if (key != nullptr) {
      out.Write(StringView(key));
      out.Write(" = ");
    }
    const size_t depth = stack.size();
    begin(child);
    if (stack.size() == depth) {  // a leaf: its line ends here
      out.Write(suffix);
      out.Write("\n");
    }
  }
}

// A writer's message names entries by their paths from the printed value
// (":Items:2" or ":" for the value itself); they are named here from the
// entry as Print was given it: ":Items" and ":2:When" give ":Items:2:When",
// and a relative entry stays relative.
std::string FromEntry(std::string message, std::string_view entry, bool root, bool container) {
  const size_t at = message.find(" at :");
  if (at == std::string::npos) return message;
  const size_t colon = at + 4;
  std::string_view prefix = entry;
  // An empty last component is the container itself.
  if (prefix.ends_with(':') && (prefix.size() < 2 || prefix[prefix.size() - 2] != '\\'))
    prefix.remove_suffix(1);
  if (prefix.empty()) {
    // The printed value is the root or the working container.
    if (!root && !entry.starts_with(':')) message.erase(colon, 1);
    return message;
  }
  // A leaf's own path is ":"; a container's children all have a key or index.
  if (container) {
    message.insert(colon, prefix);
  } else {
    message.replace(colon, 1, prefix);
  }
  return message;
}

}  // namespace

void PrintEntryReadable(const char* format, QvTypeRef value) {
  if (value == nullptr) return;
  const std::string_view text(format != nullptr ? format : "%s");
  const size_t at = text.find("%s");
  const std::string_view prefix = text.substr(0, at);
  const std::string_view suffix = at == std::string_view::npos ? "" : text.substr(at + 2);
  PrintReadable(prefix, suffix, value);
}

void PrintEntryXML(QvTypeRef value, const Document* document) {
  if (value == nullptr) return;
  QvDataRef text = XmlDataFromDocument(value, document);
  if (text == nullptr) return;
  std::fwrite(QvDataGetBytePtr(text), 1, static_cast<size_t>(QvDataGetLength(text)), stdout);
  QvRelease(text);
}

bool PrintEntryJSON(QvTypeRef value, std::string* error) {
  if (value == nullptr) return false;
  std::string text;
  if (!WriteJsonPropertyList(value, &text, error)) return false;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

void PrintEntry(State* state, QvTypeRef value) {
  if (state->xmlOutput == 1) {
    // The whole document is printed as the file would be saved.
    PrintEntryXML(value, value == state->root ? &state->document : nullptr);
    return;
  }
  PrintEntryReadable("%s", value);
  std::putchar('\n');
}

void CommandPrint(State* state, Command* command) {
  // An absent entry (a quoting error) prints the working container, as the empty one does.
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef value = ResolveEntryStringToRef(state, entry);
  if (value == nullptr) {
    std::fprintf(stderr, "Print: Entry, \"%s\", Does Not Exist\n", entry);
    returnCode = 1;
    return;
  }
  // Containers shared by several entries print in full for each: a small
  // tree can stand for more text than any output should take. A tree that
  // shares nothing prints in proportion to it.
  if (state->mayShare && MeasureWrittenSize(value).values > kMaxWrittenValues) {
    std::fprintf(stderr, "Print: Entry, \"%s\", Would Print More Than %llu Values\n", entry,
                 static_cast<unsigned long long>(kMaxWrittenValues));
    returnCode = 1;
    return;
  }
  if (!state->jsonOutput) {
    PrintEntry(state, value);
    return;
  }
  std::string error;
  if (PrintEntryJSON(value, &error)) return;
  const QvTypeID type = QvGetTypeID(value);
  const bool container = type == QvArrayGetTypeID() || type == QvDictionaryGetTypeID();
  error = FromEntry(std::move(error), entry, value == state->root, container);
  std::fflush(stdout);
  std::fprintf(stderr, "Print: %s\n", error.c_str());
  returnCode = 1;
}

char* GetAbsoluteTimeString(QvAbsoluteTime at) {
  QvTimeZoneRef zone = QvTimeZoneCopyDefault();
  const QvGregorianDate date = QvAbsoluteTimeGetGregorianDate(at, zone);
  // A record that names no zone and no summer time: %Z shows the zone's
  // standard-time abbreviation even when summer time is in force.
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = date.hour;
  tm.tm_min = date.minute;
  tm.tm_sec = static_cast<int>(date.second);
  tm.tm_wday = QvAbsoluteTimeGetDayOfWeek(at, zone) % 7;
  tm.tm_isdst = 0;
  tm.tm_gmtoff = 0;
  tm.tm_zone = nullptr;
  // This is "%a %b %d %H:%M:%S %Z %Y" with %Z written out as the C library
  // writes it for such a record, tzname[0] (current after the conversions
  // above): its own %Z would call tzset(), which with TZ unset looks at the
  // system's zone file again for every date printed.
  std::string format = "%a %b %d %H:%M:%S ";
  for (const char* z = tzname[0] != nullptr ? tzname[0] : ""; *z != '\0'; ++z) {
    if (*z == '%') format.push_back('%');
    format.push_back(*z);
  }
  format += " %Y";
  char* text = static_cast<char*>(std::malloc(1024));
  if (text != nullptr && std::strftime(text, 1024, format.c_str(), &tm) == 0) text[0] = '\0';
  QvRelease(zone);
  return text;
}

}  // namespace plisted
