#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "acquire/line_table.h"
#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "app/messages.h"
#include "app/reasons.h"
#include "app/target_name.h"
#include "compact/document.h"
#include "compact/output_file.h"

namespace sintesi {

namespace {

const char standard_input_name[] = "(ingresso standard)";
const char standard_output_name[] = "(uscita standard)";

constexpr unsigned max_jobs = 1024;

const char usage_line[] = "Uso: sintesi-cli [opzioni] SORGENTE...\n";

// ---------------------------------------------------------------------------
// Platform details

bool is_terminal(FILE *f) {
#ifdef _WIN32
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// Whether `target` names the file that `out` writes to (-o /dev/stdout): the
// copy then goes there, and a line printed after it would be inside the copy.
bool is_file_of(const char *target, FILE *out) {
#ifdef _WIN32
    // File numbers there do not tell files apart, and no path names a stream.
    (void)target, (void)out;
    return false;
#else
    struct stat t {}, o {};
    return stat(target, &t) == 0 && fstat(fileno(out), &o) == 0 && t.st_dev == o.st_dev && t.st_ino == o.st_ino;
#endif
}

void set_binary(FILE *f) {
#ifdef _WIN32
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

struct FileInfo {
    bool exists = false;
    bool is_folder = false;
    bool is_regular = false;
    std::uint64_t size = 0;
    int error = 0;
};

#ifdef _WIN32
// A name in the process code page as UTF-16; empty where it cannot be read so.
std::wstring wide_of(const char *name) {
    const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
    if (size > 0 && MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size) <= 0) wide.clear();
    if (!wide.empty()) wide.pop_back();  // the NUL the conversion writes
    return wide;
}

// The C library's look-up finds no path of 260 characters or more, which the
// manifest lets the program open: the system's own look-up does.
int stat_long_path(const char *path, struct _stat64 *st) {
    const std::wstring wide = wide_of(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return -1;
    *st = {};
    st->st_mode = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
    st->st_size = static_cast<__int64>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return 0;
}

// The C library finds nothing at a path that ends in a separator (as a
// shell completes a folder's name: "copie\"), except at a root ("C:\"). Such
// a path names a folder only: it is looked up again without its trailing
// separators, and taken when a folder is there.
int stat_path(const char *path, struct _stat64 *st) {
    if (_stat64(path, st) == 0) return 0;
    // "E:" names the current folder of drive E, which the C library finds
    // as "E:." only.
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && !path[2]) {
        const int error = errno;
        const char here[] = {path[0], ':', '.', '\0'};
        if (_stat64(here, st) == 0) return 0;
        errno = error;
        return -1;
    }
    if (std::strlen(path) >= MAX_PATH) {
        const int error = errno;
        if (stat_long_path(path, st) == 0) return 0;
        errno = error;
    }
    std::string folder(path);
    while (folder.size() > 1 && is_path_separator(folder.back())) folder.pop_back();
    if (folder.size() == std::strlen(path)) return -1;
    const int error = errno;
    if (_stat64(folder.c_str(), st) == 0 && S_ISDIR(st->st_mode)) return 0;
    errno = error;
    return -1;
}
#endif

FileInfo file_info(const char *path) {
    FileInfo info;
#ifdef _WIN32
    struct _stat64 st {};
    if (stat_path(path, &st) != 0) {
#else
    struct stat st {};
    if (stat(path, &st) != 0) {
#endif
        info.error = errno;
        return info;
    }
    info.exists = true;
    info.is_folder = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

// ---------------------------------------------------------------------------
// Messages

std::string error_line(const char *system_message, const char *file, const std::string &reason) {
    return std::string("Errore: ") + system_message + " " + display_name(file) + ": " + reason + "\n";
}

// A failure that is no failed step of a conversion: nothing was read or written.
std::string skipped_line(const char *file, const std::string &reason) {
    return "Errore: " + display_name(file) + ": " + reason + "\n";
}

// The errno of a write to a stream that failed. For a pipe whose reader
// has gone the C library of Windows says EINVAL, whose text would blame
// the file's name; the system's own code tells.
int stream_write_error() {
    int error = errno;
#ifdef _WIN32
    const DWORD code = GetLastError();
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) error = EPIPE;
#endif
    return error ? error : EIO;
}

// Writes one line and hands it over at once; false when the stream did not
// take it (a closed pipe, a full device).
bool put_line(FILE *stream, const std::string &line) {
    const bool put = std::fputs(line.c_str(), stream) >= 0;
    return std::fflush(stream) == 0 && put;
}

// Said once, after the lines of converted files stopped reaching standard
// output: the copies themselves are written, but the run cannot tell which
// it reported.
std::string lost_lines_line(int error) {
    return skipped_line(standard_output_name,
                        "righe dei file convertiti non scritte, " + system_reason(error, Step::Write));
}

// A source named as a file that is a folder.
std::string folder_source_line(const char *source) {
    return error_line(acquire_failed, source, system_reason(EISDIR, Step::Read));
}

std::string converted_line(const char *source, const char *target, std::uint64_t before, std::uint64_t after) {
    return display_name(source) + " -> " + display_name(target) + ": " + std::to_string(before) +
           " byte prima, " + std::to_string(after) + " byte dopo\n";
}

std::string refusal_from_file(const char *path, const AcquireNote &note) {
#ifdef _WIN32
    // The start-up code keeps a pattern that matches no file as it is typed,
    // and no file name there may hold "*" or "?".
    if (note.error == EINVAL && std::strpbrk(file_name_of(path), "*?")) return "nessun file corrisponde al modello";
#endif
    return acquire_reason(note, read_source_line(path, note.refused_line));
}

std::string refusal_from_memory(const char *data, std::size_t size, const AcquireNote &note) {
    return acquire_reason(note, source_line_in(data, size, note.refused_line));
}

// ---------------------------------------------------------------------------
// Options

struct Options {
    bool force = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    unsigned jobs = 0;  // 0: one per core
    const char *destination = nullptr;
    CopyOptions copy;
    std::vector<const char *> sources;
};

int usage_error(FILE *err, const std::string &message) {
    std::fprintf(err, "sintesi-cli: %s\n%sProvare \"sintesi-cli --help\" per l'elenco delle opzioni.\n",
                 message.c_str(), usage_line);
    return cli_usage_error;
}

// Each option's setter takes its value (null for a flag) and returns the
// reason it refuses it, or an empty text.
using Setter = std::string (*)(Options &, const char *value);

std::string set_jobs(Options &o, const char *text) {
    char *end = nullptr;
    errno = 0;
    unsigned long n = text && *text >= '0' && *text <= '9' ? std::strtoul(text, &end, 10) : 0;
    if (!n || errno || *end || n > max_jobs)
        return "numero di lavori non valido: \"" + display_name(text) + "\" (serve un intero da 1 a " +
               std::to_string(max_jobs) + ")";
    o.jobs = static_cast<unsigned>(n);
    return {};
}

// A prefix of the definitions' ids: the start of an XML name, in ASCII.
std::string set_id_prefix(Options &o, const char *text) {
    const std::string_view p(text);
    if (ends_with_digit(p) && is_valid_id_prefix(std::string(p) + "-"))
        return "prefisso di id non valido: \"" + display_name(text) + "\" (non può finire con una cifra: \"brano1\" " +
               "e \"brano11\" darebbero gli stessi id; scrivere ad esempio \"" + display_name(text) + "-\")";
    if (p.empty() || !is_valid_id_prefix(p))
        return "prefisso di id non valido: \"" + display_name(text) + "\" (serve una lettera senza accento, maiuscola o minuscola, " +
               "o \"_\", poi lettere senza accento, cifre, \"-\", \"_\" o \".\", al massimo " + std::to_string(max_id_prefix) +
               " caratteri, e non una cifra alla fine)";
    o.copy.id_prefix = p;
    return {};
}

struct OptionEntry {
    char short_name;  // 0: long name only
    std::string_view long_name;
    bool takes_value;
    Setter set;
};

constexpr OptionEntry option_table[] = {
    {'o', "destinazione", true, [](Options &o, const char *v) { return o.destination = v, std::string(); }},
    {'f', "sovrascrivi", false, [](Options &o, const char *) { return o.force = true, std::string(); }},
    {'j', "lavori", true, set_jobs},
    {'p', "profonda", false, [](Options &o, const char *) { return o.copy.deep = true, std::string(); }},
    {0, "xlink", false, [](Options &o, const char *) { return o.copy.xlink = true, std::string(); }},
    {0, "prefisso-id", true, set_id_prefix},
    {'q', "silenzioso", false, [](Options &o, const char *) { return o.quiet = true, std::string(); }},
    {'h', "help", false, [](Options &o, const char *) { return o.help = true, std::string(); }},
    {0, "version", false, [](Options &o, const char *) { return o.version = true, std::string(); }},
};

const OptionEntry *long_option(std::string_view name) {
    for (const OptionEntry &entry : option_table)
        if (entry.long_name == name) return &entry;
    return nullptr;
}

const OptionEntry *short_option(char c) {
    for (const OptionEntry &entry : option_table)
        if (entry.short_name && entry.short_name == c) return &entry;
    return nullptr;
}

// "--name", "--name=value" or "--name value" at argv[*i]; 0 or the exit code
// of a usage error (reported).
int parse_long_option(int argc, char **argv, int *i, Options *options, FILE *err) {
    std::string_view arg(argv[*i] + 2);
    const std::size_t equals = arg.find('=');
    const std::string name(arg.substr(0, equals));
    const OptionEntry *entry = long_option(name);
    if (!entry) return usage_error(err, "opzione sconosciuta: --" + display_name(name.c_str()));
    const char *value = equals == arg.npos ? nullptr : argv[*i] + 2 + equals + 1;
    if (!entry->takes_value && value)
        return usage_error(err, "l'opzione --" + display_name(name.c_str()) + " non accetta valori");
    if (entry->takes_value && !value) {
        if (*i + 1 >= argc) return usage_error(err, "manca il valore di --" + display_name(name.c_str()));
        value = argv[++*i];
    }
    const std::string refused = entry->set(*options, value);
    return refused.empty() ? 0 : usage_error(err, refused);
}

// One or more short options at argv[*i]: "-fq", "-j4", "-o DEST".
// The bytes of the UTF-8 character that begins at `s`: its first, and those
// that go on with it (at most four).
std::size_t character_length(const char *s) {
    std::size_t n = 1;
    while (n < 4 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return n;
}

int parse_short_options(int argc, char **argv, int *i, Options *options, FILE *err) {
    for (const char *p = argv[*i] + 1; *p; ++p) {
        const OptionEntry *entry = short_option(*p);
        // A letter beyond ASCII is shown whole.
        if (!entry) return usage_error(err, "opzione sconosciuta: -" + display_name(std::string(p, character_length(p)).c_str()));
        const char *value = nullptr;
        if (entry->takes_value) {
            if (!p[1] && *i + 1 >= argc) return usage_error(err, std::string("manca il valore di -") + *p);
            value = p[1] ? p + 1 : argv[++*i];
        }
        if (const std::string refused = entry->set(*options, value); !refused.empty()) return usage_error(err, refused);
        if (entry->takes_value) break;
    }
    return 0;
}

// Fills *options; returns 0 or the exit code of a usage error (reported).
int parse_options(int argc, char **argv, Options *options, FILE *err) {
    bool only_sources = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        int code = 0;
        if (only_sources || arg[0] != '-' || arg[1] == 0) options->sources.push_back(arg);
        else if (arg[1] == '-' && arg[2] == 0) only_sources = true;
        else if (arg[1] == '-') code = parse_long_option(argc, argv, &i, options, err);
        else code = parse_short_options(argc, argv, &i, options, err);
        if (code) return code;
    }
    return 0;
}

unsigned default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// How a target that is no plain file receives its copy, which differs from
// one system to the other.
#ifdef _WIN32
constexpr const char special_targets_help[] =
    "Una destinazione che è un collegamento simbolico è sostituita dalla copia\n"
    "stessa (il collegamento non c'è più, il file a cui puntava resta com'era); un\n"
    "dispositivo come NUL riceve la copia direttamente. Anche per questi serve -f.\n";
#else
constexpr const char special_targets_help[] =
    "Una destinazione che è un collegamento simbolico sostituisce il file a cui\n"
    "punta (il collegamento resta; un collegamento a un file inesistente è\n"
    "rifiutato); un dispositivo o una pipe esistenti, come /dev/stdout, ricevono\n"
    "la copia direttamente. Anche per questi serve -f.\n";
#endif

void print_help(FILE *out) {
    std::fprintf(out,
                 "%s"
                 "Crea la versione sintetica di ogni pagina SVG indicata: i contorni ripetuti\n"
                 "sono definiti una volta sola e lo stile comune passa ai gruppi.\n"
                 "\n"
                 "Ogni SORGENTE \"NOME.svg\" diventa \"NOME (sintesi).svg\" nella stessa cartella,\n"
                 "oppure la destinazione data con -o. Con SORGENTE \"-\" (da sola) la pagina si\n"
                 "legge dall'ingresso standard e la copia va sull'uscita standard o nel file\n"
                 "di -o.\n"
                 "\n"
                 "Opzioni:\n"
                 "  -o, --destinazione DEST  con una sorgente, il file da scrivere (o una\n"
                 "                           cartella esistente in cui scriverlo; \"-\":\n"
                 "                           l'uscita standard); con più sorgenti, una\n"
                 "                           cartella esistente che riceve tutte le copie\n"
                 "  -f, --sovrascrivi        sostituisce le destinazioni già esistenti (sempre\n"
                 "                           con un file nuovo e completo); senza, restano\n"
                 "                           intatte\n"
                 "  -j, --lavori N           converte fino a N file alla volta (da 1 a %u;\n"
                 "                           predefinito: il numero di core, qui %u)\n"
                 "  -p, --profonda           copia profonda: ogni testo nella sua forma esatta\n"
                 "                           più breve (contorni in coordinate relative\n"
                 "                           calcolate esattamente, trasformazioni come x e y,\n"
                 "                           una definizione usata una sola volta scritta al\n"
                 "                           suo posto): circa metà della copia predefinita,\n"
                 "                           stesso disegno\n"
                 "      --xlink              riferimenti scritti come xlink:href, per i programmi\n"
                 "                           che non leggono href (come Inkscape 1.2); nella\n"
                 "                           copia profonda gli spostamenti come translate,\n"
                 "                           non come x e y\n"
                 "      --prefisso-id P      id delle definizioni P0, P1...: più copie nella\n"
                 "                           stessa pagina HTML non si scambiano i glifi (P: una\n"
                 "                           lettera senza accento o \"_\", poi lettere senza\n"
                 "                           accento, cifre, \"-\", \"_\", \".\"; non una cifra alla\n"
                 "                           fine)\n"
                 "  -q, --silenzioso         non stampa la riga di ogni file convertito né il\n"
                 "                           riepilogo finale\n"
                 "  -h, --help               mostra questo aiuto ed esce\n"
                 "      --version            mostra la versione ed esce\n"
                 "  --                       gli argomenti seguenti sono tutti sorgenti\n"
                 "\n"
                 "Per ogni file convertito stampa sull'uscita standard una riga\n"
                 "  SORGENTE -> DESTINAZIONE: N byte prima, M byte dopo\n"
                 "nell'ordine delle sorgenti (non quando la copia stessa va sull'uscita\n"
                 "standard). Ogni errore va sullo standard error, come\n"
                 "  Errore: Acquisizione tags svg fallita. FILE: motivo\n"
                 "  Errore: Scrittura versione sintetica fallita. FILE: motivo\n"
                 "e per una sorgente rifiutata dice perché: la prima riga che la copia non\n"
                 "può conservare, oppure che il file non è una pagina SVG, che la pagina è\n"
                 "troncata o che è già una copia sintetica. Una sorgente la cui copia\n"
                 "sarebbe la stessa destinazione di una sorgente precedente non si converte:\n"
                 "  Errore: SORGENTE: la destinazione DEST è già la copia di ALTRA\n"
                 "e con -f nemmeno una sorgente che la copia di un'altra sostituirebbe:\n"
                 "  Errore: SORGENTE: è la destinazione della copia di ALTRA\n"
                 "Con più file e lo standard error su un terminale mostra anche l'avanzamento\n"
                 "(pure con -q), e con più file termina, tranne con -q, con un riepilogo\n"
                 "sullo standard error:\n"
                 "  N copie scritte, M sorgenti rifiutate, K errori di scrittura\n"
                 "\n"
                 "%s"
                 "\n"
                 "Codici di uscita: 0 tutti i file convertiti, 1 almeno un file non convertito\n"
                 "(gli altri sono convertiti lo stesso) o righe non scritte sull'uscita\n"
                 "standard, 2 uso errato.\n",
                 usage_line, max_jobs, default_jobs(), special_targets_help);
}

// ---------------------------------------------------------------------------
// One conversion

// How one source ended; the batch's closing line counts each.
enum class Ending { Converted, SourceFailed, WriteFailed, Skipped };

struct Outcome {
    Ending ending = Ending::SourceFailed;
    std::string line;  // for `out` when converted, for `err` otherwise
};

// The copy of standard input to standard output; on failure, the reason.
std::string compose_to_output(TagSet *tags, FILE *out, const Options &options, WriteNote *note) {
    DocumentText text;
    if (!compose_compact_document(tags, &text, note, options.copy)) return system_reason(ENOMEM, Step::Write);
    bool ok = std::fwrite(text.data, 1, text.length, out) == text.length;
    ok = std::fflush(out) == 0 && ok;
    const int error = ok ? 0 : stream_write_error();
    release_document(&text);
    return ok ? std::string() : system_reason(error, Step::Write);
}

// A source read whole into memory, then converted to `target`, or to `out`
// when there is none: standard input, or a pipe or device named as a
// source. Such a source can be read only once, so its size is the bytes read
// and a refused line is shown from them (opened again, a named pipe would
// wait for a writer that never comes).
Outcome convert_stream(FILE *in, const char *name, const char *target, FILE *out, const Options &options) {
    Outcome result;
    std::size_t size = 0;
    int error = 0;
    set_binary(in);
    char *data = read_whole(in, &size, &error);
    if (!data) {
        result.line = error_line(acquire_failed, name, system_reason(error, Step::Read));
        return result;
    }
    TagSet tags;
    AcquireNote note;
    WriteNote write_note;
    std::string failure;
    const bool acquired = acquire_tags_from_memory(data, size, &tags, &note);
    bool converted = acquired;
    // Once read, the source is needed again only to name an id that the
    // definitions take, which only a source with such an id can carry.
    if (acquired && tags.least_numeric_id == no_numeric_id && options.copy.id_prefix.empty()) {
        std::free(data);
        data = nullptr;
    }
    if (converted && target) {
        converted = write_compact_document(target, &tags, options.force, &write_note, options.copy);
        if (!converted) failure = write_reason(write_note);
    } else if (converted) {
        failure = compose_to_output(&tags, out, options, &write_note);
        converted = failure.empty();
    }
    release_tags(&tags);
    // A source refused once its outlines are numbered is a refused source.
    const bool refused = !acquired || (!converted && source_refused_on_write(write_note, &note));
    if (refused) failure = refusal_from_memory(data, data ? size : 0, note);
    std::free(data);
    if (!converted) {
        result.ending = refused ? Ending::SourceFailed : Ending::WriteFailed;
        result.line = error_line(refused ? acquire_failed : write_failed,
                                 refused ? name : target ? target : standard_output_name, failure);
        return result;
    }
    result.ending = Ending::Converted;
    if (target) result.line = converted_line(name, target, size, write_note.written);
    return result;
}

// The source "-": the whole of `in`, to `out` or to `target`.
int convert_standard_input(FILE *in, FILE *out, FILE *err, const char *target, const Options &options) {
    if (target && !options.force && file_info(target).exists) {
        std::fputs(error_line(write_failed, target, target_exists_reason).c_str(), err);
        return cli_some_failed;
    }
    const bool into_out = target && is_file_of(target, out);
    const Outcome outcome = convert_stream(in, standard_input_name, target, out, options);
    if (outcome.ending != Ending::Converted) {
        std::fputs(outcome.line.c_str(), err);
        return cli_some_failed;
    }
    if (!outcome.line.empty() && !options.quiet && !into_out && !put_line(out, outcome.line)) {
        put_line(err, lost_lines_line(stream_write_error()));
        return cli_some_failed;
    }
    return cli_all_converted;
}

// A source named as a file but read once, through a stream: a pipe or a
// device, to `target`; or any source whose copy goes to `out` (-o -).
Outcome convert_through_stream(const char *source, const char *target, FILE *out, const Options &options) {
    FILE *stream = std::fopen(source, "rb");
    if (!stream) {
        Outcome result;
        result.line = error_line(acquire_failed, source, system_reason(errno, Step::Read));
        return result;
    }
    Outcome result = convert_stream(stream, source, target, out, options);
    std::fclose(stream);
    return result;
}

Outcome convert_file(const char *source, const char *target, const Options &options) {
    const bool force = options.force;
    Outcome result;
    FileInfo before = file_info(source);
    if (before.is_folder) {
        result.line = folder_source_line(source);
        return result;
    }
    // A source that is not there is told as such, whatever the target: its
    // reading below fails and names why. A folder in the target's place is
    // told as what -f would meet too.
    if (const FileInfo existing = file_info(target); !force && before.exists && existing.exists) {
        result.ending = Ending::WriteFailed;
        result.line = error_line(write_failed, target,
                                 existing.is_folder ? system_reason(EISDIR, Step::Write) : target_exists_reason);
        return result;
    }
    if (before.exists && !before.is_regular) return convert_through_stream(source, target, nullptr, options);
    TagSet tags;
    AcquireNote note;
    if (!acquire_tags(source, &tags, &note)) {
        result.line = error_line(acquire_failed, source, refusal_from_file(source, note));
        return result;
    }
    WriteNote write_note;
    int written = write_compact_document(target, &tags, force, &write_note, options.copy);
    release_tags(&tags);
    if (!written && source_refused_on_write(write_note, &note)) {
        result.line = error_line(acquire_failed, source, refusal_from_file(source, note));
        return result;
    }
    if (!written) {
        result.ending = Ending::WriteFailed;
        result.line = error_line(write_failed, target, write_reason(write_note));
        return result;
    }
    result.ending = Ending::Converted;
    result.line = converted_line(source, target, before.size, write_note.written);
    return result;
}

// One source named as a file, its copy to `out` (-o -).
int convert_to_output(const char *source, FILE *out, FILE *err, const Options &options) {
    Outcome outcome;
    if (file_info(source).is_folder) outcome.line = folder_source_line(source);
    else outcome = convert_through_stream(source, nullptr, out, options);
    if (outcome.ending == Ending::Converted) return cli_all_converted;
    std::fputs(outcome.line.c_str(), err);
    return cli_some_failed;
}

// ---------------------------------------------------------------------------
// The batch

struct Job {
    const char *source = nullptr;
    std::string target;
    bool decided = false;  // refused before it runs: `outcome` is set
    bool into_out = false;  // the target is standard output: no line after the copy
    bool finished = false;
    Outcome outcome;
};

// Prints finished jobs in the order of their sources and keeps the progress
// line; everything under one lock, so lines are never mixed.
struct Reporter {
    std::mutex lock;
    FILE *out = nullptr;
    FILE *err = nullptr;
    bool quiet = false;
    bool progress = false;
    std::vector<Job> *jobs = nullptr;
    std::size_t next_to_print = 0;
    std::size_t finished = 0;
    std::size_t progress_width = 0;
    std::size_t endings[4] = {};  // printed jobs, by Ending
    int out_error = 0;  // errno of the first line that standard output did not take
};

void clear_progress(Reporter &r) {
    if (!r.progress_width) return;
    std::fputc('\r', r.err);
    for (std::size_t i = 0; i < r.progress_width; ++i) std::fputc(' ', r.err);
    std::fputc('\r', r.err);
    std::fflush(r.err);
    r.progress_width = 0;
}

// The columns a terminal gives the character that begins at text[i] (of
// `length` bytes, stored there): two for the wide letters of East Asian
// scripts, one for any other. The text is display_name's, valid UTF-8.
std::size_t columns_at(const std::string &text, std::size_t i, std::size_t *length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    *length = character_length(text.c_str() + i);
    if (*length < 3) return 1;
    std::uint32_t u = *length == 3 ? (c & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu)
                                   : (c & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                                         (byte(3) & 0x3Fu);
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF && u != 0x303F) ||
                      (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
                      (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x1F300 && u <= 0x1F64F) ||
                      (u >= 0x1F900 && u <= 0x1F9FF) || (u >= 0x20000 && u <= 0x3FFFD);
    return wide ? 2 : 1;
}

std::size_t columns_of(const std::string &text) {
    std::size_t n = 0;
    for (std::size_t i = 0, length; i < text.size(); i += length) n += columns_at(text, i, &length);
    return n;
}

// "[3/40] " and the name of the file last finished, on one line of a
// terminal of 80 columns: a longer name keeps its end, where the file's own
// name is, after "...".
std::string progress_text(std::size_t finished, std::size_t total, const char *last) {
    constexpr std::size_t line_columns = 78;
    char counter[48];
    std::snprintf(counter, sizeof counter, "[%zu/%zu] ", finished, total);
    const std::string text = counter;
    const std::string name = display_name(last);
    if (text.size() + columns_of(name) <= line_columns) return text + name;
    // Characters are taken from the end while they fit beside "...".
    std::size_t kept = name.size(), room = line_columns - text.size() - 3;
    while (kept > 0) {
        std::size_t start = kept - 1, length;
        while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
        const std::size_t columns = columns_at(name, start, &length);
        if (columns > room) break;
        room -= columns;
        kept = start;
    }
    return text + "..." + name.substr(kept);
}

void show_progress(Reporter &r, const char *last) {
    const std::string text = progress_text(r.finished, r.jobs->size(), last);
    clear_progress(r);
    std::fputc('\r', r.err);
    std::fputs(text.c_str(), r.err);
    std::fflush(r.err);
    r.progress_width = columns_of(text);
}

void report_finished(Reporter &r, std::size_t index) {
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<Job> &jobs = *r.jobs;
    jobs[index].finished = true;
    ++r.finished;
    bool printed = false;
    while (r.next_to_print < jobs.size() && jobs[r.next_to_print].finished) {
        const Outcome &o = jobs[r.next_to_print].outcome;
        const bool converted = o.ending == Ending::Converted;
        ++r.endings[static_cast<int>(o.ending)];
        if (!converted || (!r.quiet && !jobs[r.next_to_print].into_out)) {
            if (!printed) clear_progress(r);
            printed = true;
            if (converted) {
                if (!put_line(r.out, o.line) && !r.out_error) r.out_error = stream_write_error();
            } else {
                put_line(r.err, o.line);
            }
        }
        ++r.next_to_print;
    }
    if (r.progress) show_progress(r, jobs[index].source);
}

void run_job(Reporter &r, std::size_t index, const Options &options) {
    Job &job = (*r.jobs)[index];
    if (!job.decided) job.outcome = convert_file(job.source, job.target.c_str(), options);
    report_finished(r, index);
}

std::string count_of(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "31 copie scritte, 1 sorgente rifiutata, 0 errori di scrittura", and the
// sources left out for a target already taken, when there are any.
std::string closing_line(const Reporter &r) {
    auto of = [&](Ending e) { return r.endings[static_cast<int>(e)]; };
    std::string line = count_of(of(Ending::Converted), "copia scritta", "copie scritte") + ", " +
                       count_of(of(Ending::SourceFailed), "sorgente rifiutata", "sorgenti rifiutate") + ", " +
                       count_of(of(Ending::WriteFailed), "errore di scrittura", "errori di scrittura");
    if (of(Ending::Skipped)) line += ", " + count_of(of(Ending::Skipped), "sorgente saltata", "sorgenti saltate");
    return line + "\n";
}

std::string inside_folder(const char *folder, const char *name) {
    std::string path(folder);
    // Joined as the system writes paths, since the messages show them.
#ifdef _WIN32
    if (!path.empty() && !is_path_separator(path.back())) path += '\\';
#else
    if (!path.empty() && !is_path_separator(path.back())) path += '/';
#endif
    return path + name;
}

// What the names of a batch name, to tell them apart: where a folder
// exists, the folder's identity and the file's name, so that
// "a (sintesi).svg" and "./a (sintesi).svg" are one file; else the name as
// it is written. The identities of its targets and of its sources, in
// their order: two equal ones name one file.
struct NameIdentities {
    std::vector<std::string> targets, sources;
};

#ifdef _WIN32
// Where the file name of a path begins: after its last separator, one that
// ends the path aside (as file_name_of reads it).
std::size_t name_start(const std::wstring &path) {
    const std::size_t cut = path.size() > 1 ? path.find_last_of(L"\\/:", path.size() - 2) : std::wstring::npos;
    return cut == std::wstring::npos ? 0 : cut + 1;
}

// The volume and index of a folder, or "" where it cannot be opened ("" is
// the current folder, "E:" drive E's). The wide call finds paths of 260
// characters or more, which the manifest lets the program open.
std::string folder_identity(std::wstring folder) {
    if (folder.empty() || folder.back() == L':') folder += L'.';
    HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return {};
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

// Windows knows one name by several spellings (letter case, a short 8.3
// name, a path of 260 characters or more): a name is its folder's volume and
// index and its long form (where the file exists) in upper case, as the
// system compares names; "" where the folder cannot be opened.
std::string name_identity(const std::wstring &path) {
    const std::string place = folder_identity(path.substr(0, name_start(path)));
    std::wstring long_form(GetLongPathNameW(path.c_str(), nullptr, 0), L'\0');
    const DWORD got = long_form.empty() ? 0 : GetLongPathNameW(path.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
    long_form = got > 0 && got < long_form.size() ? long_form.substr(0, got) : path;
    std::wstring name = long_form.substr(name_start(long_form));
    if (place.empty() || name.empty()) return {};
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    std::string identity = place + "/";
    for (wchar_t c : name) identity.append(reinterpret_cast<const char *>(&c), sizeof c);
    return identity;
}

// A target is the name it replaces: each name takes a copy of its own, also
// where two names lead to one file (a link, hard links). A name in the
// device space ("\\.\pipe\x") is never opened: a pipe's server would take
// that for a connection. Unknown names are taken as they are written.
std::string target_identity(const std::string &target) {
    const std::wstring wide = in_device_space(target.c_str()) ? std::wstring() : wide_of(target.c_str());
    std::string identity = wide.empty() ? std::string() : name_identity(wide);
    return identity.empty() ? target : identity;
}

// A source is read through any links: it is the name they lead to, which
// another copy, as a target, would replace.
std::string source_identity(const std::string &source) {
    const std::wstring wide = in_device_space(source.c_str()) ? std::wstring() : wide_of(source.c_str());
    HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                                 : CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return target_identity(source);
    std::wstring final_path(GetFinalPathNameByHandleW(handle, nullptr, 0, 0), L'\0');
    const DWORD got = final_path.empty() ? 0
                                         : GetFinalPathNameByHandleW(handle, final_path.data(),
                                                                     static_cast<DWORD>(final_path.size()), 0);
    CloseHandle(handle);
    std::string identity = got > 0 && got < final_path.size() ? name_identity(final_path.substr(0, got)) : std::string();
    return identity.empty() ? target_identity(source) : identity;
}

// Windows compares names in one letter case on every volume, as these
// identities do: no folder is asked.
NameIdentities name_identities(const std::vector<std::string> &targets, const std::vector<std::string> &sources) {
    NameIdentities ids;
    for (const std::string &target : targets) ids.targets.push_back(target_identity(target));
    for (const std::string &source : sources) ids.sources.push_back(source_identity(source));
    return ids;
}
#else
// A name's place: the folder that holds it, known by its device and number,
// and the name in it. A name that exists is taken through its links, since
// the file they lead to is what its copy replaces.
struct NamePlace {
    std::string place;   // "" where the folder cannot be found
    std::string folder;  // as written, "" for the current one
    std::string name;
};

NamePlace name_place(const std::string &path) {
    NamePlace p;
    std::string full = path;
    if (char *resolved = realpath(path.c_str(), nullptr)) {
        full = resolved;
        std::free(resolved);
    }
    const char *name = file_name_of(full.c_str());
    p.folder.assign(full.c_str(), static_cast<std::size_t>(name - full.c_str()));
    p.name = name;
    struct stat st {};
    if (stat(p.folder.empty() ? "." : p.folder.c_str(), &st) == 0)
        p.place = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return p;
}

// A name with its ASCII letters in lower case and every other character as
// one "?": names that a file system which ignores case takes for one
// another (it maps each character to one) have one key. Others may share
// it too; only the file system tells those apart.
std::string case_key(const std::string &name) {
    std::string key;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 && u < 0xC0) continue;  // goes on with the character before
        key += u >= 0x80 ? '?' : static_cast<char>(std::tolower(u));
    }
    return key;
}

// The characters of a UTF-8 name, each as its bytes.
std::vector<std::string> characters_of(const std::string &name) {
    std::vector<std::string> characters;
    for (std::size_t i = 0, n; i < name.size(); i += n) characters.push_back(name.substr(i, n = character_length(name.c_str() + i)));
    return characters;
}

// Whether the folder is append-only (chattr +a): a file made there could
// not be removed again.
bool append_only(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool fixed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    close(fd);
    return fixed;
}

// Whether the folder takes the names `a` and `b` for one: a file made there
// under a new name that ends with `a` is looked for under the same name
// ending with `b`, then removed. Stops wait meanwhile, so that none leaves
// it behind. False where no such file can be made.
bool same_name_in(const std::string &folder, const std::string &a, const std::string &b) {
    std::random_device random;
    std::string prefix = folder + ".sintesi-prova-";
    for (unsigned bits = random(), k = 0; k < 8; ++k, bits >>= 4) prefix += static_cast<char>('a' + (bits & 15u));
    prefix += '-';
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    bool same = false;
    const int fd = open((prefix + a).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        close(fd);
        struct stat st {};
        same = lstat((prefix + b).c_str(), &st) == 0;
        unlink((prefix + a).c_str());
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return same;
}

// What one folder has answered: whether it ignores the case of ASCII
// letters (asked once, with "a" and "A"), and which pairs of other
// characters it takes for one.
struct FolderCase {
    std::string folder;
    bool asked = false, blind = false;
    std::unordered_map<std::string, bool> same_characters;  // "a\0b" -> answer
};

// Whether the folder takes two names of one case_key for one name. Such a
// folder maps each character to one, so the names are one where each pair
// of characters in which they differ is: asked of the folder character by
// character, each pair once, so that the probe's name stays short and a
// batch of many names asks few questions. A folder that tells the case of
// ASCII letters apart (ext4, tmpfs) is asked nothing more.
bool same_name(FolderCase &f, const std::string &a, const std::string &b) {
    if (!f.asked) f.asked = true, f.blind = !append_only(f.folder) && same_name_in(f.folder, "a", "A");
    if (!f.blind) return false;
    const std::vector<std::string> x = characters_of(a), y = characters_of(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == y[i] || (x[i].size() == 1 && y[i].size() == 1)) continue;  // ASCII: same key, same letter
        const std::string pair = x[i] < y[i] ? x[i] + '\0' + y[i] : y[i] + '\0' + x[i];
        auto found = f.same_characters.find(pair);
        if (found == f.same_characters.end()) found = f.same_characters.emplace(pair, same_name_in(f.folder, x[i], y[i])).first;
        if (!found->second) return false;
    }
    return true;
}

// The names that their folder takes for an earlier one, each with the name
// it stands for ("place/name" -> name). Only names of one place with one
// case_key are asked of the folder, each against the first of every set
// found so far: a batch whose names cannot meet so leaves no trace in any
// folder.
using SameNames = std::unordered_map<std::string, std::string>;
SameNames same_names(const std::vector<NamePlace> &places) {
    struct Group {
        std::string place;
        std::vector<std::string> names;  // distinct, in the order of the batch
    };
    std::unordered_map<std::string, Group> groups;
    std::unordered_map<std::string, FolderCase> folders;  // by place
    for (const NamePlace &p : places) {
        if (p.place.empty()) continue;
        Group &g = groups[p.place + "/" + case_key(p.name)];
        g.place = p.place;
        folders[p.place].folder = p.folder.empty() ? "./" : p.folder;
        if (std::find(g.names.begin(), g.names.end(), p.name) == g.names.end()) g.names.push_back(p.name);
    }
    SameNames same;
    for (const auto &[key, g] : groups) {
        std::vector<std::string> firsts;
        FolderCase &f = folders[g.place];
        for (const std::string &name : g.names) {
            auto first = std::find_if(firsts.begin(), firsts.end(),
                                      [&](const std::string &earlier) { return same_name(f, earlier, name); });
            if (first == firsts.end()) firsts.push_back(name);
            else same.emplace(g.place + "/" + name, *first);
        }
    }
    return same;
}

// A name is its place and its name, or the earlier name that its folder
// takes it for; a name whose folder cannot be found, as it is written. A
// source is known as a target is: through its links, the file it reads.
NameIdentities name_identities(const std::vector<std::string> &targets, const std::vector<std::string> &sources) {
    std::vector<NamePlace> places;
    for (const auto *paths : {&targets, &sources})
        for (const std::string &path : *paths) places.push_back(name_place(path));
    const SameNames same = same_names(places);
    NameIdentities ids;
    for (std::size_t k = 0; k < places.size(); ++k) {
        const NamePlace &p = places[k];
        const std::string &path = k < targets.size() ? targets[k] : sources[k - targets.size()];
        std::string identity = p.place.empty() ? path : p.place + "/" + p.name;
        if (const auto found = same.find(identity); found != same.end()) identity = p.place + "/" + found->second;
        (k < targets.size() ? ids.targets : ids.sources).push_back(std::move(identity));
    }
    return ids;
}
#endif

// With -f a copy may replace a file that is itself a source of the batch:
// that source is left out, or whether it was read before or after being
// replaced would depend on which thread came first. Only a copy that is
// made replaces anything: a source whose writer is itself left out runs.
// Writers form chains (a.svg writes "a (sintesi).svg", which writes
// "a (sintesi) (sintesi).svg"...), decided here from their far end. Targets
// that are links can close a chain into a ring (each copy replacing the
// next source): every source on the ring is left out.
void leave_out_replaced_sources(std::vector<Job> &jobs,
                                const std::unordered_map<std::string, std::size_t> &first_with_target,
                                const std::vector<std::string> &source_identity) {
    enum : unsigned char { unknown, walking, runs, left_out };
    const std::size_t none = jobs.size();
    std::vector<unsigned char> state(jobs.size(), unknown);
    std::vector<std::size_t> writer(jobs.size(), none);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].decided) {
            state[i] = left_out;
            continue;
        }
        auto found = first_with_target.find(source_identity[i]);
        if (found != first_with_target.end() && found->second != i) writer[i] = found->second;
    }
    auto leave_out = [&](std::size_t i) {
        state[i] = left_out;
        jobs[i].decided = true;
        jobs[i].outcome =
            Outcome{Ending::Skipped, skipped_line(jobs[i].source, source_replaced_reason(jobs[writer[i]].source))};
    };
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        chain.clear();
        std::size_t at = i;
        while (state[at] == unknown) {
            state[at] = walking;
            chain.push_back(at);
            if (writer[at] == none) break;
            at = writer[at];
        }
        // The walk ended at a job without a writer, at one already decided,
        // or back on itself: the ring is the chain from there on.
        std::size_t open_part = chain.size();
        if (state[at] == walking && writer[at] != none) {
            open_part = static_cast<std::size_t>(std::find(chain.begin(), chain.end(), at) - chain.begin());
            for (std::size_t k = open_part; k < chain.size(); ++k) leave_out(chain[k]);
        }
        for (std::size_t k = open_part; k-- > 0;) {
            const std::size_t w = writer[chain[k]];
            if (w != none && state[w] == runs) leave_out(chain[k]);
            else state[chain[k]] = runs;
        }
    }
}

// A job's source and target (and whether that is standard output), or the
// source refused before it runs: an empty name, no memory for the proposal.
void plan_target(Job &job, const char *source, const Options &options, const FileInfo &destination, FILE *out) {
    job.source = source;
    char *proposal = *job.source ? derive_target_name(job.source) : nullptr;
    if (!proposal) {
        job.decided = true;
        job.outcome = *job.source
                          ? Outcome{Ending::WriteFailed,
                                    error_line(write_failed, job.source, system_reason(ENOMEM, Step::Write))}
                          : Outcome{Ending::SourceFailed, error_line(acquire_failed, "\"\"", "nome del file vuoto")};
        return;
    }
    if (options.destination && destination.is_folder)
        job.target = inside_folder(options.destination, file_name_of(proposal));
    else
        job.target = options.destination ? options.destination : proposal;
    std::free(proposal);
    job.into_out = is_file_of(job.target.c_str(), out);
}

// The target of each source (and whether it is standard output), and the
// sources refused before they run: an empty name, no memory for the
// proposal, a target an earlier source takes.
std::vector<Job> plan_jobs(const Options &options, const FileInfo &destination, FILE *out) {
    std::vector<Job> jobs(options.sources.size());
    std::unordered_map<std::string, std::size_t> first_with_target;
    // The names that may meet: the jobs' targets, and with -f their sources,
    // which a copy may replace.
    std::vector<std::size_t> planned;
    std::vector<std::string> targets, sources;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        plan_target(jobs[i], options.sources[i], options, destination, out);
        if (jobs[i].decided) continue;
        planned.push_back(i);
        targets.push_back(jobs[i].target);
        if (options.force) sources.emplace_back(jobs[i].source);
    }
    const NameIdentities ids = name_identities(targets, sources);
    // Two sources of one batch never write the same target.
    for (std::size_t k = 0; k < planned.size(); ++k) {
        const std::size_t i = planned[k];
        Job &job = jobs[i];
        auto seen = first_with_target.emplace(ids.targets[k], i);
        if (!seen.second) {
            job.decided = true;
            job.outcome = Outcome{Ending::Skipped, skipped_line(job.source, target_taken_reason(
                                                                                job.target.c_str(),
                                                                                jobs[seen.first->second].source))};
        }
    }
    if (options.force) {
        std::vector<std::string> source_identity(jobs.size());
        for (std::size_t k = 0; k < planned.size(); ++k) source_identity[planned[k]] = ids.sources[k];
        leave_out_replaced_sources(jobs, first_with_target, source_identity);
    }
    return jobs;
}

// Converts the jobs on up to -j threads, whole files each; returns the exit
// code.
int run_jobs(std::vector<Job> &jobs, const Options &options, FILE *out, FILE *err) {
    Reporter reporter;
    reporter.out = out;
    reporter.err = err;
    reporter.quiet = options.quiet;
    reporter.progress = jobs.size() > 1 && is_terminal(err);
    reporter.jobs = &jobs;
    unsigned workers = options.jobs ? options.jobs : default_jobs();
    if (workers > jobs.size()) workers = static_cast<unsigned>(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) run_job(reporter, i, options);
    };
    // This thread is one of the workers. A thread that cannot start (a
    // limit of processes, or of address space for its stack) is one worker
    // less, not the end of the batch: the threads are started as the system
    // starts them, which says so, where the standard library's would abort a
    // program built without exceptions.
    using Work = decltype(work);
    std::vector<pthread_t> threads;
    for (unsigned w = 1; w < workers; ++w) {
        pthread_t thread;
        auto start = [](void *p) -> void * {
            (*static_cast<Work *>(p))();
            return nullptr;
        };
        if (pthread_create(&thread, nullptr, start, &work) != 0) break;
        threads.push_back(thread);
    }
    work();
    for (pthread_t t : threads) pthread_join(t, nullptr);
    clear_progress(reporter);
    if (reporter.out_error) put_line(err, lost_lines_line(reporter.out_error));
    if (jobs.size() > 1 && !options.quiet) put_line(err, closing_line(reporter));
    const bool all_converted = reporter.endings[static_cast<int>(Ending::Converted)] == jobs.size();
    return all_converted && !reporter.out_error ? cli_all_converted : cli_some_failed;
}

// What the sources and -o ask that cannot be done at all; empty when fine.
std::string usage_problem(const Options &options, const FileInfo &destination, bool from_standard_input) {
    if (options.sources.empty()) return "nessuna sorgente indicata";
    if (options.destination && !*options.destination) return "la destinazione di -o è vuota";
    if (from_standard_input && options.sources.size() > 1)
        return "la sorgente \"-\" (ingresso standard) va indicata da sola";
    if (from_standard_input && options.destination && destination.is_folder)
        return "con la sorgente \"-\" l'opzione -o deve indicare un file, non una cartella";
    if (!from_standard_input && options.destination && options.sources.size() > 1 && !destination.is_folder)
        return "con più sorgenti -o deve indicare una cartella esistente: \"" + display_name(options.destination) +
               "\" non lo è";
    return {};
}

}  // namespace

int run_cli(int argc, char **argv, FILE *in, FILE *out, FILE *err) {
    Options options;
    if (int code = parse_options(argc, argv, &options, err)) return code;
    if (options.help || options.version) {
        if (options.help) print_help(out);
        else std::fprintf(out, "sintesi-cli %s\n", SINTESI_VERSION);
        return std::fflush(out) == 0 ? cli_all_converted : cli_some_failed;
    }
    bool from_standard_input = false;
    for (const char *s : options.sources) from_standard_input = from_standard_input || std::strcmp(s, "-") == 0;
    FileInfo destination;
    if (options.destination && *options.destination) destination = file_info(options.destination);
    if (std::string problem = usage_problem(options, destination, from_standard_input); !problem.empty())
        return usage_error(err, problem);
    // "-o -" is standard output, as the source "-" is standard input.
    const bool to_standard_output = options.destination && std::strcmp(options.destination, "-") == 0;
    if (from_standard_input)
        return convert_standard_input(in, out, err, to_standard_output ? nullptr : options.destination, options);
    if (to_standard_output && options.sources.size() == 1)
        return convert_to_output(options.sources[0], out, err, options);
    std::vector<Job> jobs = plan_jobs(options, destination, out);
    return run_jobs(jobs, options, out, err);
}

}  // namespace sintesi
