#include "command/line_editor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef PLISTED_HAVE_LIBEDIT
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <utility>
#endif

namespace plisted {

#ifndef PLISTED_HAVE_LIBEDIT

bool LineEditorOpen(Completer) { return false; }
bool LineEditorIsOpen() { return false; }
EditedLine LineEditorRead(const char*, std::string*) { return EditedLine::kEnd; }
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

// ---- Ctrl-C while a line is read ----
//
// The terminal still turns Ctrl-C into SIGINT (so a changed interrupt key,
// Ctrl-Z and Ctrl-\ keep working). While a line is read, SIGINT is blocked
// except while the key reader waits for input, and its handler only raises a
// flag; the reader then gives the editor the cancel key, bound to
// CancelLine. Outside a read, SIGINT has whatever disposition it had before.

constexpr wchar_t kCancelKey = 0x03;  // Ctrl-C, also when typed as a key
constexpr const char* kCancelKeyName = "^C";

// Guarded by the signal mask: written by OnInterrupt, read and cleared by
// ReadKey, which runs with SIGINT blocked.
volatile sig_atomic_t gInterrupted = 0;
// The mask ReadKey waits with: the one the read began with, less SIGINT.
sigset_t gWaitMask;
// The terminal's mode before the editor took it for this line; set before
// the ending-signal handlers are installed, read only by them.
termios gNormalTerminal;
// What CancelLine found on the line; only the editor's thread uses them.
bool gCancelled = false;
std::string gCancelledText;

void OnInterrupt(int) { gInterrupted = 1; }

// True once for each Ctrl-C: caught while ReadKey waited, or still pending
// because input was ready and the wait never began (the terminal dropped the
// input before it, so what is left came after the Ctrl-C).
bool TakeInterrupt() {
  if (gInterrupted) {
    gInterrupted = 0;
    return true;
  }
  sigset_t pending;
  if (sigpending(&pending) != 0 || !sigismember(&pending, SIGINT)) return false;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  const timespec now = {0, 0};
  return sigtimedwait(&interrupt, nullptr, &now) == SIGINT;
}

// A signal that ends the program arrived while the terminal is in the
// editor's mode: the terminal gets its normal mode back, then the signal
// takes its default action (the handler was installed to reset itself).
void OnEndingSignal(int number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &gNormalTerminal);
  raise(number);  // delivered with the default action when this returns
}

// For the life of one read: installs the handlers above where the signal has
// its default action (a signal the program was started with ignored stays
// ignored), blocks SIGINT, and puts everything back as it was.
class ReadingSignals {
 public:
  ReadingSignals() {
    gInterrupted = 0;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &mask_);
    gWaitMask = mask_;
    sigdelset(&gWaitMask, SIGINT);
    const bool terminalSaved = tcgetattr(STDIN_FILENO, &gNormalTerminal) == 0;
    for (Saved& s : saved_) {
      s.replaced = false;
      if (sigaction(s.signal, nullptr, &s.action) != 0 || s.action.sa_handler != SIG_DFL) continue;
      if (s.signal != SIGINT && !terminalSaved) continue;
      struct sigaction handler = {};
      sigemptyset(&handler.sa_mask);
      if (s.signal == SIGINT) {
        handler.sa_handler = OnInterrupt;
      } else {
        handler.sa_handler = OnEndingSignal;
        handler.sa_flags = SA_RESETHAND;
      }
      s.replaced = sigaction(s.signal, &handler, nullptr) == 0;
    }
  }
  // A Ctrl-C still pending here (typed as the line ended) has its usual effect.
  ~ReadingSignals() {
    for (const Saved& s : saved_) {
      if (s.replaced) sigaction(s.signal, &s.action, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  ReadingSignals(const ReadingSignals&) = delete;
  ReadingSignals& operator=(const ReadingSignals&) = delete;

 private:
  struct Saved {
    int signal;
    struct sigaction action;
    bool replaced;
  };
  Saved saved_[4] = {
      {SIGINT, {}, false}, {SIGHUP, {}, false}, {SIGQUIT, {}, false}, {SIGTERM, {}, false}};
  sigset_t mask_;
};

// The editor's key reader: reads a character of the locale's encoding as the
// editor's own reader does (bytes that make no character are dropped), but
// waits for input with SIGINT let through, and gives the cancel key once it
// came. 1 with a key, 0 at end of input, -1 on a read error.
int ReadKey(EditLine*, wchar_t* key) {
  char bytes[MB_LEN_MAX];
  size_t count = 0;
  for (;;) {
    if (TakeInterrupt()) {
      *key = kCancelKey;
      return 1;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, &gWaitMask) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    const ssize_t got = read(STDIN_FILENO, &bytes[count], 1);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    ++count;
    for (;;) {
      mbstate_t state = {};
      const size_t used = std::mbrtowc(key, bytes, count, &state);
      if (used != static_cast<size_t>(-1) && used != static_cast<size_t>(-2)) return 1;
      if (used == static_cast<size_t>(-2) && count < sizeof bytes) break;  // read on
      if (count == 1) {
        count = 0;  // no character: dropped
        break;
      }
      bytes[0] = bytes[count - 1];  // a broken sequence: its last byte may start one
      count = 1;
    }
  }
}

// Bound to the cancel key: keeps what was typed for LineEditorRead, marks the
// line as cancelled on the screen and ends it there.
unsigned char CancelLine(EditLine* editor, int) {
  const LineInfo* info = el_line(editor);
  gCancelled = true;
  gCancelledText.assign(info->buffer, static_cast<size_t>(info->lastchar - info->buffer));
  el_cursor(editor, static_cast<int>(info->lastchar - info->cursor));
  el_insertstr(editor, kCancelKeyName);
  el_push(editor, "\n");  // the newline key ends the line below what is shown
  return CC_REFRESH;
}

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

// What is typed is read, shown and handed on as UTF-8, the text of every
// command, whatever the environment's locale says of characters: its own
// when that is UTF-8 already, else a UTF-8 one the system has. Only the
// classification of characters changes (LC_CTYPE); messages, numbers and
// dates keep the program's plain forms.
void UseUtf8Characters() {
  const auto isUtf8 = [] {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  };
  if (std::setlocale(LC_CTYPE, "") != nullptr && isUtf8()) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && isUtf8()) return;
  }
  std::setlocale(LC_CTYPE, "C");  // ASCII only: nothing better is installed
}

}  // namespace

bool LineEditorOpen(Completer complete) {
  if (gEditor != nullptr) {
    gComplete = std::move(complete);
    return true;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  UseUtf8Characters();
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
  el_set(gEditor, EL_GETCFN, ReadKey);
  el_source(gEditor, nullptr);
  // After the user's own bindings: the cancel key must stay what ReadKey gives.
  el_set(gEditor, EL_ADDFN, "plisted-cancel", "Cancel the line being typed", CancelLine);
  el_set(gEditor, EL_BIND, kCancelKeyName, "plisted-cancel", nullptr);
  gHistoryPath = HistoryPath();
  if (!gHistoryPath.empty()) history(gHistory, &ev, H_LOAD, gHistoryPath.c_str());
  gComplete = std::move(complete);
  return true;
}

bool LineEditorIsOpen() { return gEditor != nullptr; }

EditedLine LineEditorRead(const char* prompt, std::string* line) {
  if (gEditor == nullptr) return EditedLine::kEnd;
  gPrompt = prompt;
  gCancelled = false;
  std::fflush(stdout);
  int count = 0;
  const char* text = nullptr;
  {
    const ReadingSignals signals;
    text = el_gets(gEditor, &count);
  }
  if (gCancelled) {
    *line = std::move(gCancelledText);
    return EditedLine::kCancelled;
  }
  if (text == nullptr || count <= 0) {
    std::fputc('\n', stdout);  // leave the terminal on a fresh line
    return EditedLine::kEnd;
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
  return EditedLine::kLine;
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
