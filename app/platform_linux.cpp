// The desktop's own dialogs standing in for the Windows common dialogs:
// zenity, kdialog, or prompts in the terminal. Children are started with an
// argument vector, never through a shell, so no file name or message can be
// read as a command; zenity gets --no-markup and kdialog's texts are escaped,
// so none can be read as markup either.
#include "app/platform_linux.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char **environ;

namespace sintesi {

namespace {

constexpr const char *open_title = "Apri";
constexpr const char *save_title = "Salva con nome";
constexpr const char *error_caption = "Errore";
// The dialogs print a name that is not UTF-8 as "(null)": no file of it.
constexpr const char *unreadable_name = "Il nome del file scelto non è scritto in UTF-8, e la finestra non "
                                        "sa passarlo a Sintesi: rinominare il file e riprovare.";

// A growing heap text.
struct Text {
    char *data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
};

bool append(Text *text, const char *bytes, std::size_t count) {
    if (text->length + count + 1 > text->capacity) {
        std::size_t capacity = text->capacity ? text->capacity : 64;
        while (capacity < text->length + count + 1) capacity *= 2;
        char *grown = static_cast<char *>(std::realloc(text->data, capacity));
        if (!grown) return false;
        text->data = grown;
        text->capacity = capacity;
    }
    std::memcpy(text->data + text->length, bytes, count);
    text->length += count;
    text->data[text->length] = '\0';
    return true;
}

bool append(Text *text, const char *s) { return append(text, s, std::strlen(s)); }

void release(Text *text) {
    std::free(text->data);
    *text = Text{};
}

// The display the dialogs open on: DISPLAY, else WAYLAND_DISPLAY; null when
// neither is set.
const char *current_display() {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return x11 && *x11 ? x11 : wayland && *wayland ? wayland : nullptr;
}

// True when an executable `name` lies in a folder of PATH.
bool installed(const char *name) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    Text candidate;
    bool found = false;
    while (!found) {
        const char *end = std::strchr(path, ':');
        std::size_t length = end ? static_cast<std::size_t>(end - path) : std::strlen(path);
        candidate.length = 0;
        bool ok = length == 0 ? append(&candidate, ".")
                              : append(&candidate, path, length);
        ok = ok && append(&candidate, "/") && append(&candidate, name);
        struct stat info;
        if (ok && stat(candidate.data, &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.data, X_OK) == 0)
            found = true;
        if (!end) break;
        path = end + 1;
    }
    release(&candidate);
    return found;
}

bool is_regular_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder the Open dialog starts in, with a final '/' when `slash`. Left
// alone, the dialogs open on their list of recent files. Started from a
// terminal or a file manager, the program's current folder is where the
// user's pages are; started from the menu it is "/" or some folder of the
// system, which the user cannot write in and so keeps no pages in (and the
// copy is proposed beside the source): then the home folder. Without a home
// folder, the current one all the same.
bool append_open_folder(Text *text, bool slash) {
    char *current = getcwd(nullptr, 0);
    const char *home = std::getenv("HOME");
    const char *folder = current;
    if (!current || std::strcmp(current, "/") == 0 || access(current, W_OK) != 0) {
        if (home && home[0] == '/' && is_folder(home)) folder = home;
    }
    bool ok = append(text, folder ? folder : "/");
    if (ok && slash && text->data[text->length - 1] != '/') ok = append(text, "/");
    std::free(current);
    return ok;
}

bool exists(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

bool contains_ignoring_case(const char *haystack, const char *needle) {
    std::size_t n = std::strlen(needle);
    for (; *haystack; ++haystack)
        if (strncasecmp(haystack, needle, n) == 0) return true;
    return false;
}

// What a child said and how it ended.
struct ChildResult {
    Text out;
    Text err;
    int status;  // exit code, or -1 when it could not run or was killed
};

// What the dialog programs' environment needs. They take its whole locale
// at once (setlocale(LC_ALL, "")): where any category names a locale that
// the system lacks (LANG=it_IT.UTF-8 without it, a LC_TIME of another
// country), none of it loads and they run in C.
enum class DialogLocale { AsItIs, Utf8CharacterType, Utf8Only };

DialogLocale dialog_locale() {
    locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return DialogLocale::Utf8Only;
    const char *codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    freelocale(locale);
    return utf8 ? DialogLocale::AsItIs : DialogLocale::Utf8CharacterType;
}

bool is_variable(const char *entry, const char *name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// The environment of the dialog programs. They print the chosen name in the
// character set of their locale and refuse a text that it cannot hold: under
// one that is not UTF-8 in effect (none set, C, Latin-1, or one that does
// not load), "Copia è.svg" comes back as "Copia ?.svg", another file, and no
// notice (each has «») is shown. A locale that loads gets the UTF-8
// character type of C.UTF-8, which every C library of Debian has, and keeps
// the language of its texts (LC_ALL, which would override the character
// type, becomes LANG); one that does not load becomes C.UTF-8 as a whole,
// as they would run in C anyway. The new entries are held in `added`. Null
// when memory ran out; `environ` itself where the locale is UTF-8 already.
char **dialog_environment(Text (&added)[2]) {
    const DialogLocale need = dialog_locale();
    if (need == DialogLocale::AsItIs) return environ;
    const bool only = need == DialogLocale::Utf8Only;
    const char *all = std::getenv("LC_ALL");
    const bool all_to_lang = !only && all && *all;
    if (!append(&added[0], only ? "LC_ALL=C.UTF-8" : "LC_CTYPE=C.UTF-8") ||
        (all_to_lang && !(append(&added[1], "LANG=") && append(&added[1], all))))
        return nullptr;
    std::size_t count = 0;
    while (environ[count]) ++count;
    auto **env = static_cast<char **>(std::malloc((count + 3) * sizeof(char *)));
    if (!env) return nullptr;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char *e = environ[i];
        const bool replaced = is_variable(e, "LC_ALL") || (!only && is_variable(e, "LC_CTYPE")) ||
                              (all_to_lang && is_variable(e, "LANG"));
        if (!replaced) env[kept++] = environ[i];
    }
    env[kept++] = added[0].data;
    if (all_to_lang) env[kept++] = added[1].data;
    env[kept] = nullptr;
    return env;
}

// Starts argv[0] from PATH with `argv`, its standard input from /dev/null and
// its output and error into pipes, whose read ends are given in `from`.
bool spawn_child(const char *const argv[], pid_t *pid, int from[2]) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    Text added[2];
    char **env = dialog_environment(added);
    int spawned = env ? posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), env) : ENOMEM;
    if (env != environ) std::free(env);
    for (Text &t : added) release(&t);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return false;
    }
    from[0] = out_pipe[0];
    from[1] = err_pipe[0];
    return true;
}

// Reads both pipes until the child closes them (or memory runs out for
// one), so that neither fills up while the other is waited on; closes them.
void collect_output(const int from[2], ChildResult *result) {
    pollfd fds[2] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}};
    Text *sinks[2] = {&result->out, &result->err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || !append(sinks[i], chunk, static_cast<std::size_t>(got))) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
}

// Starts argv[0] from PATH with `argv`, collects its standard output and
// error, and waits for it.
void run_child(const char *const argv[], ChildResult *result) {
    result->status = -1;
    pid_t pid;
    int from[2];
    if (!spawn_child(argv, &pid, from)) return;
    collect_output(from, result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
    }
    if (WIFEXITED(status)) result->status = WEXITSTATUS(status);
}

void release(ChildResult *result) {
    release(&result->out);
    release(&result->err);
}

// The child's one line of output without its line end.
void trim_line_end(Text *text) {
    while (text->length > 0 &&
           (text->data[text->length - 1] == '\n' || text->data[text->length - 1] == '\r'))
        text->data[--text->length] = '\0';
}

// Hands a chosen path to the chooser: 1 when it fits the name buffer, else
// the too-small report, the path held for the chooser's next call (without
// memory to hold it, the chooser shows its notice and the dialog again).
int deliver(LinuxDesktop *desktop, DialogRecord *record, const char *path) {
    std::size_t length = std::strlen(path);
    if (length + 1 > record->max_file) {
        if (path != desktop->held) {
            std::free(desktop->held);
            desktop->held = strdup(path);
        }
        desktop->last_error = dialog_buffer_too_small;
        return 0;
    }
    std::memmove(record->file, path, length + 1);  // `path` may be the buffer itself
    std::free(desktop->held);
    desktop->held = nullptr;
    desktop->last_error = dialog_no_error;
    return 1;
}

int fail(LinuxDesktop *desktop) {
    desktop->last_error = dialog_error_init;
    return 0;
}

int cancel(LinuxDesktop *desktop) {
    desktop->last_error = dialog_no_error;
    return 0;
}

// The filter area's entries: description, NUL, pattern, NUL, ..., empty
// description ends. Calls `each(description, pattern)` for every entry.
template <typename Each>
bool for_each_filter(const char *area, Each each) {
    while (area && *area) {
        const char *description = area;
        const char *pattern = description + std::strlen(description) + 1;
        if (!each(description, pattern)) return false;
        area = pattern + std::strlen(pattern) + 1;
    }
    return true;
}

// A Windows pattern list ("*.svg;*.SVG") with spaces between patterns. With
// `any_case`, for zenity, whose patterns tell letter case apart where the
// Windows dialogs do not, each ASCII letter is a choice of both cases
// ("*.[sS][vV][gG]"), so that a page named "SONATA.SVG" is listed too.
bool append_patterns(Text *text, const char *pattern, bool any_case = false) {
    for (; *pattern; ++pattern) {
        const char c = *pattern;
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        bool ok;
        if (any_case && lower >= 'a' && lower <= 'z') {
            const char both[] = {'[', lower, static_cast<char>(lower - 'a' + 'A'), ']'};
            ok = append(text, both, sizeof both);
        } else {
            ok = append(text, c == ';' ? " " : pattern, 1);
        }
        if (!ok) return false;
    }
    return true;
}

// ---- zenity ---------------------------------------------------------------

// Runs one zenity file selection; `start` (may be null) is its first name.
// 0 chosen (path in result->out), 1 cancelled, -1 failed.
int zenity_select(bool save, const DialogRecord *record, const char *start,
                  ChildResult *result) {
    Text filters[4];
    Text start_option;
    const char *argv[16];
    int argc = 0;
    argv[argc++] = "zenity";
    argv[argc++] = "--file-selection";
    argv[argc++] = "--no-markup";
    argv[argc++] = save ? "--title=Salva con nome" : "--title=Apri";
    if (save) {
        argv[argc++] = "--save";
        argv[argc++] = "--confirm-overwrite";
    }
    bool ok = true;
    if (start && *start) {
        ok = append(&start_option, "--filename=") && append(&start_option, start);
        argv[argc++] = start_option.data;
    }
    int filter_count = 0;
    ok = ok && for_each_filter(record->filter, [&](const char *description, const char *pattern) {
        if (filter_count == 4) return true;
        Text *f = &filters[filter_count++];
        if (!append(f, "--file-filter=") || !append(f, description) || !append(f, " | ") ||
            !append_patterns(f, pattern, true))
            return false;
        argv[argc++] = f->data;
        return true;
    });
    argv[argc] = nullptr;
    int outcome = -1;
    if (ok) {
        run_child(argv, result);
        trim_line_end(&result->out);
        if (result->status == 0 && result->out.length > 0)
            outcome = 0;
        else if (result->status == 1 && !contains_ignoring_case(result->err.data ? result->err.data : "",
                                                                 "cannot open display"))
            outcome = 1;
    }
    for (Text &f : filters) release(&f);
    release(&start_option);
    return outcome;
}

// Whether a notice's window was shown: its program ended by its button (0)
// or by closing the window (1), not by an error of its own.
bool notice_shown(const ChildResult &result) { return result.status == 0 || result.status == 1; }

bool zenity_notice(const char *text, const char *caption) {
    Text title;
    Text body;
    bool shown = false;
    if (append(&title, "--title=") && append(&title, caption) && append(&body, "--text=") &&
        append(&body, text)) {
        const char *argv[] = {"zenity", "--error", "--no-markup", title.data, body.data, nullptr};
        ChildResult result{};
        run_child(argv, &result);
        shown = notice_shown(result);
        release(&result);
    }
    release(&title);
    release(&body);
    return shown;
}

int zenity_dialog(LinuxDesktop *desktop, DialogRecord *record, bool save) {
    // zenity's Open dialog takes names that do not exist: such a choice is
    // not a file to read, so the dialog is shown again.
    Text start;
    if (!(save ? append(&start, record->file) : append_open_folder(&start, true))) {
        release(&start);
        return fail(desktop);
    }
    for (;;) {
        ChildResult result{};
        int outcome = zenity_select(save, record, start.data, &result);
        int shown;
        if (outcome == 1) {
            shown = cancel(desktop);
        } else if (outcome != 0) {
            shown = fail(desktop);
        } else if (result.out.data[0] != '/') {
            zenity_notice(unreadable_name, error_caption);
            release(&result);
            continue;
        } else if (!save && !is_regular_file(result.out.data)) {
            start.length = 0;
            if (append(&start, result.out.data)) {
                release(&result);
                continue;
            }
            shown = fail(desktop);
        } else {
            shown = deliver(desktop, record, result.out.data);
        }
        release(&result);
        release(&start);
        return shown;
    }
}

// ---- kdialog --------------------------------------------------------------

// kdialog shows its texts as rich text: the three markup characters are
// written as entities, and a line feed, which rich text reads as a space, as
// a line break.
bool append_escaped(Text *text, const char *s) {
    for (; *s; ++s) {
        bool ok;
        switch (*s) {
            case '&': ok = append(text, "&amp;"); break;
            case '<': ok = append(text, "&lt;"); break;
            case '>': ok = append(text, "&gt;"); break;
            case '\n': ok = append(text, "<br>"); break;
            default: ok = append(text, s, 1); break;
        }
        if (!ok) return false;
    }
    return true;
}

// A path that cannot be taken for an option.
bool append_path_argument(Text *text, const char *path) {
    if (path[0] == '-' && !append(text, "./")) return false;
    return append(text, path);
}

// The file types of the dialog as kdialog takes them, one "patterns|text"
// per line.
bool append_kdialog_filter(Text *filter, const char *types) {
    return for_each_filter(types, [&](const char *description, const char *pattern) {
        if (filter->length > 0 && !append(filter, "\n")) return false;
        return append_patterns(filter, pattern) && append(filter, "|") && append_escaped(filter, description);
    });
}

bool kdialog_notice(const char *text, const char *caption) {
    Text body;
    bool shown = false;
    if (append_escaped(&body, text)) {
        const char *argv[] = {"kdialog", "--title", caption, "--error", body.data, nullptr};
        ChildResult result{};
        run_child(argv, &result);
        shown = notice_shown(result);
        release(&result);
    }
    release(&body);
    return shown;
}

// What one choice in kdialog's dialog comes to: the chooser's result, or -1
// when the dialog is shown again from `start` (a name that is no file to
// open). kdialog's Save dialog has asked before an existing file is
// replaced.
int kdialog_choice(LinuxDesktop *desktop, DialogRecord *record, bool save, const ChildResult &result,
                   Text *start) {
    const char *chosen = result.out.data;
    if (result.status == 1) return cancel(desktop);
    if (result.status != 0 || result.out.length == 0) return fail(desktop);
    if (chosen[0] != '/') {
        kdialog_notice(unreadable_name, error_caption);
        return -1;
    }
    if (save || is_regular_file(chosen)) return deliver(desktop, record, chosen);
    start->length = 0;
    return append_path_argument(start, chosen) ? -1 : fail(desktop);
}

int kdialog_dialog(LinuxDesktop *desktop, DialogRecord *record, bool save) {
    Text filter;
    Text start;
    bool ok = append_kdialog_filter(&filter, record->filter) &&
              (save ? append_path_argument(&start, record->file) : append_open_folder(&start, false));
    int shown = ok ? -1 : fail(desktop);
    while (shown < 0) {
        const char *argv[] = {"kdialog",
                              "--title",
                              save ? save_title : open_title,
                              save ? "--getsavefilename" : "--getopenfilename",
                              start.data,
                              filter.data ? filter.data : "",
                              nullptr};
        ChildResult result{};
        run_child(argv, &result);
        trim_line_end(&result.out);
        shown = kdialog_choice(desktop, record, save, result, &start);
        release(&result);
    }
    release(&filter);
    release(&start);
    return shown;
}

// ---- terminal -------------------------------------------------------------

// Reads one line of standard input without its line end. False at the end
// of input (Ctrl-D) or when memory ran out; *line is then null.
bool read_answer(char **line) {
    std::fflush(stdout);
    std::size_t size = 0;
    *line = nullptr;
    ssize_t got = getline(line, &size, stdin);
    if (got < 0) {
        std::free(*line);
        *line = nullptr;
        std::clearerr(stdin);
        std::fputc('\n', stdout);
        return false;
    }
    while (got > 0 && ((*line)[got - 1] == '\n' || (*line)[got - 1] == '\r')) (*line)[--got] = '\0';
    return true;
}

bool means_yes(const char *answer) {
    const char *yes[] = {"s", "si", "sì", "y", "yes"};
    for (const char *word : yes)
        if (strcasecmp(answer, word) == 0) return true;
    return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A file dropped onto a terminal from a file manager arrives as the shell
// would read it: in single quotes (one inside written '\''), a space after
// it. The answer without the blanks around it and, where it is such a
// quoted word, as the shell reads it; null where memory ran out.
char *dropped_path(const char *answer) {
    while (is_blank(*answer)) ++answer;
    std::size_t length = std::strlen(answer);
    while (length > 0 && is_blank(answer[length - 1])) --length;
    Text path;
    bool quoted = length >= 2 && answer[0] == '\'';
    bool ok = true;
    for (std::size_t i = 0; quoted && ok && i < length;) {
        const char *close = static_cast<const char *>(std::memchr(answer + i + 1, '\'', length - i - 1));
        if (answer[i] != '\'' || !close) {
            quoted = false;  // not one quoted word: the answer as it stands
            break;
        }
        ok = append(&path, answer + i + 1, static_cast<std::size_t>(close - answer - i - 1));
        i = static_cast<std::size_t>(close - answer) + 1;
        if (i + 1 < length && answer[i] == '\\' && answer[i + 1] == '\'') {
            ok = ok && append(&path, "'");
            i += 2;
        }
    }
    if (!quoted) {
        path.length = 0;
        ok = append(&path, answer, length);
    }
    if (!ok) release(&path);
    return path.data;
}

// An answer that names nothing but reads, as the shell would, as a file or
// folder that exists was dropped there: *answer becomes that name, so a
// folder is named as such too.
void take_dropped(char **answer) {
    if (is_regular_file(*answer) || is_folder(*answer)) return;
    char *dropped = dropped_path(*answer);
    if (dropped && (is_regular_file(dropped) || is_folder(dropped))) std::swap(*answer, dropped);
    std::free(dropped);
}

int terminal_open(LinuxDesktop *desktop, DialogRecord *record) {
    for (;;) {
        std::fputs("File sorgente (Invio vuoto o Ctrl-D annulla): ", stdout);
        char *answer;
        if (!read_answer(&answer) || answer[0] == '\0') {
            std::free(answer);
            return cancel(desktop);
        }
        take_dropped(&answer);
        if (is_regular_file(answer)) {
            int shown = deliver(desktop, record, answer);
            std::free(answer);
            return shown;
        }
        if (is_folder(answer))
            std::printf("Questa è una cartella, non un file: %s\n", answer);
        else
            std::printf("File non trovato: %s\n", answer);
        std::free(answer);
    }
}

int terminal_save(LinuxDesktop *desktop, DialogRecord *record) {
    for (;;) {
        std::printf("File di destinazione [%s]\n(Invio accetta la proposta, Ctrl-D annulla): ",
                    record->file);
        char *answer;
        if (!read_answer(&answer)) return cancel(desktop);
        // A file dropped there to be replaced, or a folder, as for the source.
        if (answer[0]) take_dropped(&answer);
        const char *chosen = answer[0] ? answer : record->file;
        if (is_folder(chosen)) {
            std::printf("Questa è una cartella, non un file: %s\n", chosen);
            std::free(answer);
            continue;
        }
        if (exists(chosen)) {
            std::printf("Il file %s esiste già. Sostituirlo? [s/N] ", chosen);
            char *reply;
            if (!read_answer(&reply)) {
                std::free(answer);
                return cancel(desktop);
            }
            bool replace = means_yes(reply);
            std::free(reply);
            if (!replace) {
                std::free(answer);
                continue;
            }
        }
        int shown = deliver(desktop, record, chosen);
        std::free(answer);
        return shown;
    }
}

void terminal_notice(const char *text, const char *caption) {
    std::printf("%s: %s\nPremere Invio per continuare.", caption, text);
    char *answer;
    if (read_answer(&answer)) std::free(answer);
}

// ---- no dialog at all ------------------------------------------------------

constexpr const char *no_dialog = "Sintesi non riesce a mostrare le finestre per scegliere i file.";

// Why no dialog could be shown on `display` (null: none set), and what
// would help. Without accents: xmessage draws its text in a font of Latin
// letters only.
bool append_no_dialog_text(Text *text, const char *display) {
    if (!append(text, no_dialog) || !append(text, "\n")) return false;
    if (!display)
        return append(text, "Manca un display (le variabili DISPLAY e WAYLAND_DISPLAY sono vuote) e "
                            "manca un terminale: avviare Sintesi dal desktop, con il pacchetto zenity "
                            "(oppure kdialog) installato, o da un terminale.");
    if (!installed("zenity") && !installed("kdialog"))
        return append(text, "Serve il pacchetto zenity (oppure kdialog): installarlo e avviare di nuovo "
                            "Sintesi.");
    return append(text, "Nessuna finestra si apre sul display ") && append(text, display) &&
           append(text, ": controllare il display, oppure avviare Sintesi da un terminale.");
}

// ---- the table --------------------------------------------------------------

// The ways of asking in the order they are tried; None, always there, last.
constexpr DesktopMode mode_order[] = {DesktopMode::Zenity, DesktopMode::Kdialog, DesktopMode::Terminal,
                                      DesktopMode::None};

bool usable(DesktopMode mode) {
    switch (mode) {
        case DesktopMode::Zenity: return current_display() && installed("zenity");
        case DesktopMode::Kdialog: return current_display() && installed("kdialog");
        case DesktopMode::Terminal: return isatty(STDIN_FILENO);
        case DesktopMode::None: break;
    }
    return true;
}

// The first usable way of asking after `mode`.
DesktopMode next_mode(DesktopMode mode) {
    std::size_t at = 0;
    while (mode_order[at] != mode) ++at;
    while (!usable(mode_order[++at])) {}
    return mode_order[at];
}

int show_in_mode(LinuxDesktop *desktop, DialogRecord *record, bool save) {
    switch (desktop->mode) {
        case DesktopMode::Zenity: return zenity_dialog(desktop, record, save);
        case DesktopMode::Kdialog: return kdialog_dialog(desktop, record, save);
        case DesktopMode::Terminal:
            return save ? terminal_save(desktop, record) : terminal_open(desktop, record);
        case DesktopMode::None: break;
    }
    return fail(desktop);
}

int show_dialog(void *context, DialogRecord *record, bool save) {
    LinuxDesktop *desktop = static_cast<LinuxDesktop *>(context);
    if (desktop->held) return deliver(desktop, record, desktop->held);
    for (;;) {
        int shown = show_in_mode(desktop, record, save);
        // A way that could not show its first dialog (zenity or kdialog on a
        // display they cannot open, or that do not start) gives way to the
        // next. Once the user has seen a dialog, a failure ends the run as
        // it is.
        if (shown == 1 || desktop->last_error != dialog_error_init || desktop->dialog_seen ||
            desktop->mode == DesktopMode::None) {
            // The run ends without a notice; one started from a terminal
            // tells there why nothing was written.
            if (shown != 1 && desktop->last_error == dialog_error_init && desktop->dialog_seen)
                std::fprintf(stderr, "Sintesi: la finestra «%s» si è chiusa con un errore: nessuna copia è stata scritta.\n",
                             save ? save_title : open_title);
            desktop->dialog_seen = desktop->mode != DesktopMode::None;
            return shown;
        }
        desktop->mode = next_mode(desktop->mode);
    }
}

int open_dialog(void *context, DialogRecord *record) { return show_dialog(context, record, false); }

int save_dialog(void *context, DialogRecord *record) { return show_dialog(context, record, true); }

unsigned long extended_error(void *context) {
    return static_cast<LinuxDesktop *>(context)->last_error;
}

void notice(void *context, void *, const char *text, const char *caption, unsigned int) {
    const LinuxDesktop *desktop = static_cast<LinuxDesktop *>(context);
    // With a choice held, the notice is the chooser's request to choose
    // again, which the held choice answers.
    if (desktop->held) return;
    // A notice its program could not show (it failed, or was killed) is
    // written on standard error: a failure is never silent.
    bool shown = false;
    switch (desktop->mode) {
        case DesktopMode::Zenity: shown = zenity_notice(text, caption); break;
        case DesktopMode::Kdialog: shown = kdialog_notice(text, caption); break;
        case DesktopMode::Terminal: terminal_notice(text, caption); shown = true; break;
        case DesktopMode::None: break;
    }
    if (!shown) std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace

DesktopMode pick_desktop_mode() {
    for (DesktopMode mode : mode_order)
        if (usable(mode)) return mode;
    return DesktopMode::None;
}

void tell_no_dialog_shown() {
    Text text;
    bool ok = append_no_dialog_text(&text, current_display());
    const char *shown = ok ? text.data : no_dialog;
    std::fprintf(stderr, "%s\n", shown);
    const char *x11 = std::getenv("DISPLAY");
    if (x11 && *x11 && installed("xmessage")) {
        const char *argv[] = {"xmessage", "-title", "Sintesi SVG", "-center", "-buttons", "OK:0",
                              "-default", "OK", shown, nullptr};
        ChildResult result{};
        run_child(argv, &result);
        release(&result);
    }
    release(&text);
}

Platform linux_platform(LinuxDesktop *desktop) {
    return Platform{desktop, open_dialog, save_dialog, extended_error, notice};
}

void release_desktop(LinuxDesktop *desktop) {
    std::free(desktop->held);
    desktop->held = nullptr;
}

}  // namespace sintesi
