/*
 * Works out which texts can replace the word before the cursor. CompleteLine offers keywords until
 * the first blank is typed; after that it finds the command with the parser's own keyword matcher,
 * splits the arguments with WordStarts, and uses the command and the argument's position to choose
 * between entry paths, type names and file names. Candidates keep the directory part as it was
 * typed and escape the completed name, while matching is done on decoded text. A trailing blank
 * marks a finished word; a trailing colon or slash invites the next component.
 */
#include "command/completion.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "command/command.h"
#include "command/command_parser.h"
#include "tree/entry_path.h"

namespace plisted {

namespace {

// Keywords offered at the start of a line (the one-character aliases are left
// out: nobody completes them).
const char* const kKeywords[] = {"Help", "Exit", "Quit", "Bye", "Save", "Revert", "Clear",
                                 "Print", "ls", "Set", "Add", "Copy", "cp", "Delete",
                                 "Remove", "rm", "Merge", "Import", "CD"};

const char* const kTypeKeywords[] = {"string", "array", "dict", "bool",
                                     "real", "integer", "date", "data"};

enum class Arg { None, Entry, Type, File };

// An empty prefix matches every text, so an empty word lists all the choices.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the arguments the way the tokenizer does (blanks end a word unless
// quoted or escaped) and gives the start of each word; the last word is the
// one under the cursor, possibly empty.
std::vector<size_t> WordStarts(std::string_view line, size_t from) {
  std::vector<size_t> starts;
  size_t i = from;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Recorded before the end of the line is checked, so the result is never empty and a trailing
    // blank opens an empty word: "Set :a " split from 3 gives starts 4 and 7, where 7 is the
    // line's length.
    starts.push_back(i);
    bool escaped = false, dq = false, sq = false;
    while (i < line.size()) {
      char c = line[i];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (!dq && !sq && IsBlank(c)) {
        break;
      } else if (c == '"') {
        dq = !dq;
      } else if (c == '\'') {
        sq = !sq;
      }
      ++i;
    }
    if (i >= line.size()) return starts;
  }
}

// The word's text as the tokenizer delivers it: quotes removed, escapes
// resolved, a backslash before a colon kept.
std::string Decode(std::string_view raw) {
  std::string out;
  bool escaped = false;
  for (char c : raw) {
    if (escaped) {
      escaped = false;
      // The backslash before a colon stays, so that a colon inside a key can still be told from a
      // path separator when the path is resolved.
      if (c == 't') out += '\t';
      else if (c == 'n') out += '\n';
      else if (c == ':') out += "\\:";
      else out += c;
    } else if (c == '\\') {
      escaped = true;
    } else if (c != '"' && c != '\'') {
      out += c;
    }
  }
  return out;
}

std::string EscapeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case ' ': out += "\\ "; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      default: out += c;
    }
  }
  return out;
}

bool IsContainer(QvTypeRef v) {
  return v != nullptr && (QvGetTypeID(v) == QvArrayGetTypeID() || QvGetTypeID(v) == QvDictionaryGetTypeID());
}

// Splits the word at its last colon not preceded by a backslash, resolves the left part to a
// container and offers the members whose names begin with the right part. For ":a:b" the container
// path is ":a:" and the name prefix is "b". Nothing is offered when the path does not resolve or
// leads to something other than a dictionary or array.
void CompleteEntry(State* state, std::string_view raw, std::vector<std::string>* out) {
  size_t sep = std::string_view::npos;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == ':' && (i == 0 || raw[i - 1] != '\\')) sep = i;
  const std::string_view rawDir = sep == std::string_view::npos ? std::string_view() : raw.substr(0, sep + 1);
  const std::string_view rawName = raw.substr(rawDir.size());
  const std::string dir = Decode(rawDir);
  const std::string decodedName = Decode(rawName);
  char* fixed = FixUpName(decodedName.c_str());
  if (fixed == nullptr) return;
  // Copied so that the buffer from FixUpName can be freed here, ahead of the returns below.
  const std::string name = fixed;
  free(fixed);
  QvTypeRef container = ResolveEntryStringToRef(state, dir.c_str());
  if (container == nullptr) return;
  auto offer = [&](std::string_view key, QvTypeRef value) {
    // Case matters here, unlike for keywords and types. substr stops at the key's end, so a key
    // shorter than the prefix simply fails to match.
    if (key.substr(0, name.size()) != name) return;
    out->push_back(std::string(rawDir) + EscapeEntryKey(key) + (IsContainer(value) ? ":" : " "));
  };
  if (QvGetTypeID(container) == QvDictionaryGetTypeID()) {
    const QvIndex slots = DictionarySlotCount(container);
    for (QvIndex s = 0; s < slots; ++s) {
      QvStringRef key;
      QvTypeRef value;
      // Slots for which this returns false are passed over, as key and value are used only on
      // success.
      if (DictionaryGetSlot(container, s, &key, &value)) offer(StringView(key), value);
    }
  } else if (QvGetTypeID(container) == QvArrayGetTypeID()) {
    const QvIndex count = QvArrayGetCount(container);
    // Indices match as decimal text: in an array of 12, the prefix "1" offers 1, 10 and 11.
    for (QvIndex i = 0; i < count; ++i) offer(std::to_string(i), QvArrayGetValueAtIndex(container, i));
  }
}

// Splits at the last slash: "src/ma" lists "src/" for names beginning with "ma". A word without a
// slash lists the current directory, and a directory that cannot be opened gives no candidates.
void CompleteFile(std::string_view raw, std::vector<std::string>* out) {
  const size_t slash = raw.rfind('/');
  const std::string_view rawDir = slash == std::string_view::npos ? std::string_view() : raw.substr(0, slash + 1);
  std::string dir = Decode(rawDir);
  const std::string prefix = Decode(raw.substr(rawDir.size()));
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n.substr(0, prefix.size()) != prefix) continue;
    // Hidden names appear only once the typed name itself begins with a dot.
    if (n[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    struct stat st;
    // dir is empty or ends in a slash, so the name can be appended directly. stat follows symbolic
    // links, so a link to a directory gets a slash too; if stat fails, the name is treated as a
    // plain file.
    const bool isDir = stat((dir + std::string(n)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->push_back(std::string(rawDir) + EscapeFileName(n) + (isDir ? "/" : " "));
  }
  closedir(d);
}

}  // namespace

std::string EscapeEntryKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ':') out += "\\:";
    else out += EscapeFileName(std::string_view(&c, 1));
  }
  return out;
}

Completion CompleteLine(State* state, std::string_view line) {
  Completion result;
  size_t kwEnd = 0;
  while (kwEnd < line.size() && !IsBlank(line[kwEnd])) ++kwEnd;
  // No blank yet, so the whole line is the word and wordStart stays 0.
  if (kwEnd == line.size()) {
    for (const char* kw : kKeywords)
      if (StartsWithNoCase(kw, line)) result.candidates.push_back(std::string(kw) + " ");
    std::sort(result.candidates.begin(), result.candidates.end());
    return result;
  }
  // The arguments start right after the keyword, as the parser reads them.
  size_t keywordLength = 0;
  // The matcher needs zero-terminated text, which a string_view does not promise.
  const std::string text(line);
  const uint32_t type = MatchCommandKeyword(text.c_str(), &keywordLength);
  // Splitting starts at the keyword's end, not at the first blank, so "ls:a :b" has ":a" as its
  // first argument.
  const std::vector<size_t> starts = WordStarts(line, keywordLength);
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
      if (argIndex > 0) {
        // The slice runs up to the next word and so includes the blanks between them, which are
        // trimmed before the comparison. starts[1] exists because argIndex is above 0.
        std::string first = Decode(line.substr(starts[0], starts[1] - starts[0]));
        while (!first.empty() && IsBlank(first.back())) first.pop_back();
        recursive = strcasecmp(first.c_str(), "-r") == 0;
      }
      // The switch moves the later arguments along by one: "Merge -r f " has argIndex 2 and
      // fileIndex 1, so an entry is completed.
      const size_t fileIndex = recursive ? 1 : 0;
      arg = argIndex == fileIndex ? Arg::File : argIndex == fileIndex + 1 ? Arg::Entry : Arg::None;
      break;
    }
    default:
      break;
  }
  switch (arg) {
    case Arg::Entry:
      if (state != nullptr && state->root != nullptr) CompleteEntry(state, word, &result.candidates);
      break;
    case Arg::Type:
      for (const char* t : kTypeKeywords)
        if (StartsWithNoCase(t, word)) result.candidates.push_back(std::string(t) + " ");
      break;
    case Arg::File:
      CompleteFile(word, &result.candidates);
      break;
    case Arg::None:
      break;
  }
  // Dictionary slots and readdir give no useful order, so the candidates are sorted as text, which
  // puts index 10 before 2.
  std::sort(result.candidates.begin(), result.candidates.end());
  return result;
}

}  // namespace plisted
