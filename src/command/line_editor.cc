#include "command/line_editor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef PLISTED_HAVE_LIBEDIT
#include <histedit.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <utility>
#endif

namespace plisted {

#ifndef PLISTED_HAVE_LIBEDIT

bool LineEditorOpen(Completer) { return false; }
bool LineEditorIsOpen() { return false; }
bool LineEditorRead(const char*, std::string*) { return false; }
void LineEditorClose() {}

#else

namespace {

// The process has one editor; its callbacks find what they need here.
EditLine* gEditor = nullptr;
History* gHistory = nullptr;
Completer gComplete;
std::string gHistoryPath;
std::string gPrompt;

const char* Prompt(EditLine*) { return gPrompt.c_str(); }

std::string HistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.plisted_history";
}

size_t CommonPrefix(const std::vector<std::string>& words) {
  size_t n = words.front().size();
  for (const std::string& w : words) {
    size_t k = 0;
    while (k < n && k < w.size() && w[k] == words.front()[k]) ++k;
    n = k;
  }
  return n;
}

// Bound to the tab key: completes the word before the cursor, or lists the
// choices when they have nothing more in common.
unsigned char Complete(EditLine* editor, int) {
  const LineInfo* info = el_line(editor);
  const std::string before(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
  if (!gComplete) return CC_REFRESH_BEEP;
  const Completion c = gComplete(before);
  if (c.candidates.empty()) return CC_REFRESH_BEEP;
  const size_t typed = before.size() - c.wordStart;
  const std::string& first = c.candidates.front();
  const size_t common = c.candidates.size() == 1 ? first.size() : CommonPrefix(c.candidates);
  if (common > typed) {
    el_deletestr(editor, static_cast<int>(typed));
    el_insertstr(editor, first.substr(0, common).c_str());
    return CC_REFRESH;
  }
  std::fputc('\n', stdout);
  for (const std::string& w : c.candidates) {
    std::string shown = w.substr(0, w.size() - (w.back() == ' ' ? 1 : 0));
    const size_t cut = shown.find_last_of(":/", shown.size() >= 2 ? shown.size() - 2 : 0);
    if (cut != std::string::npos && cut + 1 < shown.size()) shown = shown.substr(cut + 1);
    std::fprintf(stdout, "%s  ", shown.c_str());
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

}  // namespace

bool LineEditorOpen(Completer complete) {
  if (gEditor != nullptr) {
    gComplete = std::move(complete);
    return true;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  gEditor = el_init("plisted", stdin, stdout, stderr);
  if (gEditor == nullptr) return false;
  gHistory = history_init();
  HistEvent ev;
  history(gHistory, &ev, H_SETSIZE, 1000);
  history(gHistory, &ev, H_SETUNIQUE, 1);
  el_set(gEditor, EL_EDITOR, "emacs");
  el_set(gEditor, EL_PROMPT, Prompt);
  el_set(gEditor, EL_HIST, history, gHistory);
  el_set(gEditor, EL_ADDFN, "plisted-complete", "Complete the word before the cursor", Complete);
  el_set(gEditor, EL_BIND, "^I", "plisted-complete", nullptr);
  el_source(gEditor, nullptr);
  gHistoryPath = HistoryPath();
  if (!gHistoryPath.empty()) history(gHistory, &ev, H_LOAD, gHistoryPath.c_str());
  gComplete = std::move(complete);
  return true;
}

bool LineEditorIsOpen() { return gEditor != nullptr; }

bool LineEditorRead(const char* prompt, std::string* line) {
  if (gEditor == nullptr) return false;
  gPrompt = prompt;
  std::fflush(stdout);
  int count = 0;
  const char* text = el_gets(gEditor, &count);
  if (text == nullptr || count <= 0) {
    std::fputc('\n', stdout);  // leave the terminal on a fresh line
    return false;
  }
  line->assign(text, static_cast<size_t>(count));
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (line->find_first_not_of(" \t") != std::string::npos) {
    HistEvent ev;
    history(gHistory, &ev, H_ENTER, line->c_str());
    if (!gHistoryPath.empty()) {
      // Typed values may be private: the file is the user's alone from the
      // moment it exists.
      const int fd = open(gHistoryPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        close(fd);
        history(gHistory, &ev, H_SAVE, gHistoryPath.c_str());
      }
    }
  }
  return true;
}

void LineEditorClose() {
  if (gEditor == nullptr) return;
  el_end(gEditor);
  history_end(gHistory);
  gEditor = nullptr;
  gHistory = nullptr;
  gComplete = nullptr;
}

#endif

}  // namespace plisted
