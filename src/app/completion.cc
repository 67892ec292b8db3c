/*
 * Turns a partly typed command line into sorted candidates for the word under the cursor.
 * CompleteLine cuts the line into words, picks entry path, type name or file name from the command
 * and the word's index, and hands the raw word to the matching completer. The entry and file
 * completers compare decoded text, but build candidates from the directory part as typed plus an
 * escaped name. A trailing space ends the word, while a colon or slash lets the next completion go
 * one level deeper.
 */
#include "app/completion.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "command/command.h"
#include "command/command_parser.h"
#include "command/tokenizer.h"
#include "tree/entry_path.h"

namespace plisted {

namespace {

enum class Arg { None, Entry, Type, File };

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first because a view need not be terminated, and it keeps strncasecmp
  // inside text. An empty prefix matches everything.
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The start of each argument word from from on, cut as the tokenizer cuts
// them; the last word is the one under the cursor, possibly empty.
std::vector<size_t> WordStarts(std::string_view line, size_t from) {
  std::vector<size_t> starts;
  size_t i = from;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    starts.push_back(i);
    i += ScanAtom(line.substr(i), true, nullptr).end;
    if (i >= line.size()) return starts;
  }
}

// The word's text as the tokenizer delivers it: quotes removed, escapes
// resolved, a backslash before a colon kept (a quote left open does no harm
// here: the word is still being typed).
std::string Decode(std::string_view raw) {
  // The first scan only counts, so the buffer can be sized before the second scan fills it.
  const size_t count = ScanAtom(raw, false, nullptr).count;
  std::string text(count + 1, '\0');
  ScanAtom(raw, false, text.data());
  text.resize(count - 1);  // read to its end, the word delivers a terminator too
  return text;
}

// The reverse of Decode for one name: an unescaped blank, quote or backslash would be read as
// syntax when the finished line is tokenized.
std::string EscapeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case ' ':
        out += "\\ ";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsContainer(QvTypeRef v) {
  return v != nullptr &&
         (QvGetTypeID(v) == QvArrayGetTypeID() || QvGetTypeID(v) == QvDictionaryGetTypeID());
}

void CompleteEntry(State* state, std::string_view raw, std::vector<std::string>* out) {
  // Finds the last colon with no backslash before it: "Tracks:1:Na" splits into "Tracks:1:" and
  // "Na", while the colon in "a\:b" stays part of the name.
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == ':' && (i == 0 || raw[i - 1] != '\\')) sep = i;
  const std::string_view rawDir =
      sep == std::string_view::npos ? std::string_view() : raw.substr(0, sep + 1);
  const std::string_view rawName = raw.substr(rawDir.size());
  const std::string dir = Decode(rawDir);
  const std::string decodedName = Decode(rawName);
  // FixUpName returns a heap buffer that belongs to this function, hence the copy and the free.
  char* fixed = FixUpName(decodedName.c_str());
  if (fixed == nullptr) return;
  const std::string name = fixed;
  free(fixed);
  QvTypeRef container = ResolveEntryStringToRef(state, dir.c_str());
  if (container == nullptr) return;
  auto offer = [&](std::string_view key, QvTypeRef value) {
    // Unlike keywords and types, keys match by exact case.
    if (key.substr(0, name.size()) != name) return;
    out->push_back(std::string(rawDir) + EscapeEntryKey(key) + (IsContainer(value) ? ":" : " "));
  };
  if (QvGetTypeID(container) == QvDictionaryGetTypeID()) {
    const QvIndex slots = DictionarySlotCount(container);
    for (QvIndex s = 0; s < slots; ++s) {
      QvStringRef key;
      QvTypeRef value;
      if (DictionaryGetSlot(container, s, &key, &value)) offer(StringView(key), value);
    }
  } else if (QvGetTypeID(container) == QvArrayGetTypeID()) {
    // Indices are matched as text, so in an array of 12 the prefix "1" offers 1, 10 and 11.
    const QvIndex count = QvArrayGetCount(container);
    for (QvIndex i = 0; i < count; ++i)
      offer(std::to_string(i), QvArrayGetValueAtIndex(container, i));
  }
}

void CompleteFile(std::string_view raw, std::vector<std::string>* out) {
  const size_t slash = raw.rfind('/');
  const std::string_view rawDir =
      slash == std::string_view::npos ? std::string_view() : raw.substr(0, slash + 1);
  std::string dir = Decode(rawDir);
  const std::string prefix = Decode(raw.substr(rawDir.size()));
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n.substr(0, prefix.size()) != prefix) continue;
    // Hidden files are offered only once the typed name begins with a dot.
    if (n[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    struct stat st;
    // stat follows links, so a link to a directory gets a slash too; if stat fails, the name is
    // offered as a plain file.
    const bool isDir = stat((dir + std::string(n)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->push_back(std::string(rawDir) + EscapeFileName(n) + (isDir ? "/" : " "));
  }
  closedir(d);
}

}  // namespace

std::string EscapeEntryKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ':')
      out += "\\:";
    else
      out += EscapeFileName(std::string_view(&c, 1));
  }
  return out;
}

Completion CompleteLine(State* state, std::string_view line) {
  Completion result;
  size_t kwEnd = 0;
  while (kwEnd < line.size() && !IsBlank(line[kwEnd])) ++kwEnd;
  // With no blank yet, the keyword itself is still being typed; an empty line offers every keyword
  // longer than one character.
  if (kwEnd == line.size()) {
    // The one-character aliases are left out: nobody completes them.
    for (const CommandKeyword& keyword : CommandKeywords()) {
      const std::string_view kw = keyword.text;
      if (kw.size() > 1 && StartsWithNoCase(kw, line))
        result.candidates.push_back(std::string(kw) + " ");
    }
    std::sort(result.candidates.begin(), result.candidates.end());
    return result;
  }
  // The arguments start right after the keyword, as the parser reads them.
  size_t keywordLength = 0;
  // The copy supplies the terminator that c_str needs and a view may lack.
  const std::string text(line);
  const uint32_t type = MatchCommandKeyword(text.c_str(), &keywordLength);
  const std::vector<size_t> starts = WordStarts(line, keywordLength);
  // WordStarts returns at least one start, so this cannot wrap below zero. For "Add :a st" the
  // starts are 4 and 7, giving index 1, a type.
  const size_t argIndex = starts.size() - 1;
  result.wordStart = starts.back();
  const std::string_view word = line.substr(result.wordStart);

  Arg arg = Arg::None;
  switch (type) {
    case kCommandPrint:
    case kCommandSet:
    case kCommandDelete:
    case kCommandCD:
      arg = argIndex == 0 ? Arg::Entry : Arg::None;
      break;
    case kCommandAdd:
      arg = argIndex == 0 ? Arg::Entry : argIndex == 1 ? Arg::Type : Arg::None;
      break;
    case kCommandCopy:
      arg = argIndex <= 1 ? Arg::Entry : Arg::None;
      break;
    case kCommandClear:
      arg = argIndex == 0 ? Arg::Type : Arg::None;
      break;
    case kCommandImport:
      arg = argIndex == 0 ? Arg::Entry : argIndex == 1 ? Arg::File : Arg::None;
      break;
    case kCommandMerge: {
      bool recursive = false;
      // The first word is looked at only when another follows it, since starts[1] exists only
      // then. The slice up to that start includes the blanks between the words, which are dropped
      // before comparing.
      if (argIndex > 0) {
        std::string first = Decode(line.substr(starts[0], starts[1] - starts[0]));
        while (!first.empty() && IsBlank(first.back())) first.pop_back();
        recursive = strcasecmp(first.c_str(), "-r") == 0;
      }
      // A leading -r moves both arguments along by one: the file is then word 1 and the entry word
      // 2, instead of 0 and 1.
      const size_t fileIndex = recursive ? 1 : 0;
      arg = argIndex == fileIndex ? Arg::File : argIndex == fileIndex + 1 ? Arg::Entry : Arg::None;
      break;
    }
    default:
      break;
  }
  switch (arg) {
    case Arg::Entry:
      // Only entry completion needs a loaded document; types and files are offered even when state
      // is null.
      if (state != nullptr && state->root != nullptr)
        CompleteEntry(state, word, &result.candidates);
      break;
    case Arg::Type:
      for (const char* t : PropertyTypeKeywords())
        if (StartsWithNoCase(t, word)) result.candidates.push_back(std::string(t) + " ");
      break;
    case Arg::File:
      CompleteFile(word, &result.candidates);
      break;
    case Arg::None:
      break;
  }
  // Slots and directory entries come in no useful order. The sort is by bytes, so index 10 comes
  // before 2.
  std::sort(result.candidates.begin(), result.candidates.end());
  return result;
}

}  // namespace plisted
