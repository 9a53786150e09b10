// sintesi-cli end to end: the built program converts small pages written by
// each test in a fresh folder; the expected copy is composed in-process by
// the engine from the same source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acquire/tag_parser.h"
#include "compact/document.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Two staff lines and two notes sharing one outline.
const char page_notes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<svg width=\"100px\" height=\"100px\" viewBox=\"0 0 100 100\"\n"
    " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.2\" "
    "baseProfile=\"tiny\">\n"
    "<title>Esempio</title>\n"
    "<polyline class=\"StaffLines\" stroke=\"#000000\" stroke-width=\"0.75\" points=\"0,10 100,10\"/>\n"
    "<polyline class=\"StaffLines\" stroke=\"#000000\" stroke-width=\"0.75\" points=\"0,20 100,20\"/>\n"
    "<path class=\"Note\" transform=\"matrix(1,0,0,1,10,20)\" fill=\"#000000\" stroke=\"none\" d=\"M0,0 L4,0 L4,3 "
    "Z\"/>\n"
    "<path class=\"Note\" transform=\"matrix(1,0,0,1,30,20)\" fill=\"#000000\" stroke=\"none\" d=\"M0,0 L4,0 L4,3 "
    "Z\"/>\n"
    "</svg>\n";

// A background and two stems.
const char page_stems[] =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"50\">\n"
    "<desc>Gambi</desc>\n"
    "<path fill=\"#ffffff\" d=\"M0,0 L50,0 L50,50 L0,50 Z\"/>\n"
    "<polyline class=\"Stem\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.20000\" points=\"5,5 5,40\"/>\n"
    "<polyline class=\"Stem\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.2\" points=\"9,5 9,40\"/>\n"
    "</svg>\n";

// An image after the element run: refused at line 5.
const char page_image[] =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<title>Immagine</title>\n"
    "<path class=\"Note\" d=\"M0,0 L1,1\"/>\n"
    "<image x=\"0\" y=\"0\" width=\"5\" height=\"5\" href=\"data:image/png;base64,AAAA\"/>\n"
    "<path class=\"Note\" d=\"M2,2 L3,3\"/>\n"
    "</svg>\n";

using sintesi_test::read_file;

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The copy the engine makes of `source`, or "" when it refuses it.
std::string engine_copy(const std::string &source, const sintesi::CopyOptions &options = {}) {
    sintesi::TagSet tags;
    if (!sintesi::acquire_tags_from_memory(source.data(), source.size(), &tags)) return "";
    sintesi::DocumentText text;
    std::string copy;
    if (sintesi::compose_compact_document(&tags, &text, nullptr, options)) copy.assign(text.data, text.length);
    sintesi::release_document(&text);
    sintesi::release_tags(&tags);
    return copy;
}

std::string converted_line(const fs::path &dir, const std::string &source, const std::string &target) {
    return source + " -> " + target + ": " + std::to_string(fs::file_size(dir / source)) + " byte prima, " +
           std::to_string(fs::file_size(dir / target)) + " byte dopo\n";
}

// In a forked child: becomes sintesi-cli with `args`, or ends with 127.
[[noreturn]] void exec_cli(const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(SINTESI_CLI_PATH)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(SINTESI_CLI_PATH, argv.data());
    _exit(127);
}

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

class Cli : public ::testing::Test {
protected:
    fs::path root;  // holds `dir` and the captured streams
    fs::path dir;   // the working folder of the program
    // When set, the program finds this text in a pipe open as its
    // descriptor 3 (/dev/fd/3), whose writing end is closed.
    const std::string *pipe_3 = nullptr;

    sintesi_test::TempFolder own{std::string("cli-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()};

    void SetUp() override {
        ASSERT_FALSE(own.path.empty());
        root = own.path;
        dir = root / "w";
        fs::create_directory(dir);
    }

    void put(const std::string &name, const std::string &text) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, text);
    }

    // Files in the working folder, relative names, sorted.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs sintesi-cli in `dir`; `input` becomes its standard input. With
    // `terminal_err` standard error is a pseudo-terminal, with `pipe_out`
    // standard output is a pipe.
    Result run(const std::vector<std::string> &args, const std::string &input = "", bool terminal_err = false,
               bool pipe_out = false) {
        Result r;
        // A folder put there by the test is given as it is.
        if (!fs::is_directory(root / "in")) write_file(root / "in", input);
        int master = -1, slave = -1;
        if (terminal_err && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return r;
        }
        int out_pipe[2] = {-1, -1};
        if (pipe_out && pipe(out_pipe) != 0) {
            ADD_FAILURE() << "no pipe";
            return r;
        }
        int source_pipe[2] = {-1, -1};
        if (pipe_3 && (pipe(source_pipe) != 0 || write(source_pipe[1], pipe_3->data(), pipe_3->size()) !=
                                                     static_cast<ssize_t>(pipe_3->size()))) {
            ADD_FAILURE() << "no pipe for the source";
            return r;
        }
        if (pipe_3) close(source_pipe[1]);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (pipe_3 && dup2(source_pipe[0], 3) != 3) _exit(127);
            int in = open((root / "in").c_str(), O_RDONLY);
            int out = pipe_out ? out_pipe[1] : open((root / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = terminal_err ? slave : open((root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            exec_cli(args);
        }
        if (pipe_3) close(source_pipe[0]);
        if (pipe_out) {
            close(out_pipe[1]);
            char buffer[4096];
            for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
                r.out.append(buffer, static_cast<std::size_t>(n));
            close(out_pipe[0]);
        }
        if (terminal_err) {
            close(slave);
            char buffer[4096];
            for (;;) {
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;  // EIO once the program has closed its end
                r.err.append(buffer, static_cast<std::size_t>(n));
            }
            close(master);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!pipe_out) r.out = read_file(root / "out");
        if (!terminal_err) r.err = read_file(root / "err");
        return r;
    }
};

TEST_F(Cli, ConvertsToTheProposedName) {
    put("brano.svg", page_notes);
    put("v1.2/gambi", page_stems);
    Result r = run({"brano.svg", "v1.2/gambi"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "2 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura\n");
    EXPECT_EQ(read_file(dir / "brano (sintesi).svg"), engine_copy(page_notes));
    EXPECT_EQ(read_file(dir / "v1.2/gambi (sintesi).svg"), engine_copy(page_stems));
    EXPECT_EQ(r.out, converted_line(dir, "brano.svg", "brano (sintesi).svg") +
                         converted_line(dir, "v1.2/gambi", "v1.2/gambi (sintesi).svg"));
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"brano (sintesi).svg", "brano.svg", "v1.2/gambi", "v1.2/gambi (sintesi).svg"}));
}

// The deep copy and the two output options, each as the engine makes it,
// from a file and from standard input; long and short spellings alike.
TEST_F(Cli, DeepCopyAndOutputOptions) {
    put("brano.svg", page_notes);
    sintesi::CopyOptions deep, marked;
    deep.deep = true;
    marked.xlink = true;
    marked.id_prefix = "pag_2.";
    const struct {
        std::vector<std::string> args;
        const sintesi::CopyOptions &options;
    } cases[] = {
        {{"-p", "-f", "brano.svg"}, deep},
        {{"--profonda", "-f", "brano.svg"}, deep},
        {{"--xlink", "--prefisso-id", "pag_2.", "-f", "brano.svg"}, marked},
        {{"--xlink", "--prefisso-id=pag_2.", "-f", "brano.svg"}, marked},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file(dir / "brano (sintesi).svg"), engine_copy(page_notes, c.options));
    }
    EXPECT_NE(engine_copy(page_notes, deep), engine_copy(page_notes));
    Result r = run({"-pq", "-"}, page_notes);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, engine_copy(page_notes, deep));
}

TEST_F(Cli, QuietConvertsWithoutLines) {
    put("brano.svg", page_notes);
    Result r = run({"-q", "brano.svg"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "brano (sintesi).svg"), engine_copy(page_notes));
}

TEST_F(Cli, ExistingTargetIsKeptUnlessReplacingIsAsked) {
    const std::string old_target = "<svg>\n<!-- la copia di ieri -->\n</svg>\n";
    for (const char *force : {"-f", "--sovrascrivi"}) {
        SCOPED_TRACE(force);
        put("brano.svg", page_notes);
        put("brano (sintesi).svg", old_target);
        put("altro.svg", page_stems);
        put("fuori.svg", old_target);

        Result kept = run({"brano.svg", "altro.svg", "-o", "fuori.svg"});
        EXPECT_EQ(kept.code, 2);  // -o with two sources needs a folder
        kept = run({"brano.svg"});
        EXPECT_EQ(kept.code, 1);
        EXPECT_EQ(kept.out, "");
        EXPECT_EQ(kept.err,
                  "Errore: Scrittura versione sintetica fallita. brano (sintesi).svg: la destinazione esiste già "
                  "(usare -f per sostituirla)\n");
        EXPECT_EQ(read_file(dir / "brano (sintesi).svg"), old_target);
        kept = run({"-o", "fuori.svg", "altro.svg"});
        EXPECT_EQ(kept.code, 1);
        EXPECT_EQ(read_file(dir / "fuori.svg"), old_target);
        // A source that is not there is what the message tells, not the
        // target that would have been kept.
        kept = run({"-o", "fuori.svg", "manca.svg"});
        EXPECT_EQ(kept.code, 1);
        EXPECT_EQ(kept.err, "Errore: Acquisizione tags svg fallita. manca.svg: file inesistente\n");
        EXPECT_EQ(listing(), (std::vector<std::string>{"altro.svg", "brano (sintesi).svg", "brano.svg", "fuori.svg"}));

        Result replaced = run({force, "brano.svg"});
        EXPECT_EQ(replaced.code, 0) << replaced.err;
        EXPECT_EQ(read_file(dir / "brano (sintesi).svg"), engine_copy(page_notes));
        replaced = run({"-o", "fuori.svg", force, "altro.svg"});
        EXPECT_EQ(replaced.code, 0) << replaced.err;
        EXPECT_EQ(read_file(dir / "fuori.svg"), engine_copy(page_stems));
        EXPECT_EQ(listing(), (std::vector<std::string>{"altro.svg", "brano (sintesi).svg", "brano.svg", "fuori.svg"}));
    }
}

TEST_F(Cli, OutputFolderReceivesEveryCopyInArgumentOrder) {
    // More sources than workers, so several run at once and finish in any
    // order; the lines still follow the arguments.
    std::vector<std::string> args = {"-j", "3", "-o", "copie/"};
    std::string expected_out;
    fs::create_directory(dir / "copie");
    // The first page is much larger: it is taken first and finishes last.
    std::string large = page_stems;
    std::size_t end = large.rfind("</svg>");
    std::string stems;
    for (int i = 0; i < 40000; ++i)
        stems += "<polyline class=\"Stem\" stroke=\"#000000\" points=\"" + std::to_string(i) + ",5 9,40\"/>\n";
    large.insert(end, stems);
    for (int i = 0; i < 12; ++i) {
        std::string name = "pagine/p" + std::to_string(i) + ".svg";
        put(name, i == 0 ? large : i % 2 ? page_notes : page_stems);
        args.push_back(name);
    }
    Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    for (int i = 0; i < 12; ++i) {
        std::string source = "pagine/p" + std::to_string(i) + ".svg";
        std::string target = "copie/p" + std::to_string(i) + " (sintesi).svg";
        EXPECT_EQ(read_file(dir / target), engine_copy(i == 0 ? large : i % 2 ? page_notes : page_stems)) << target;
        expected_out += converted_line(dir, source, target);
    }
    EXPECT_EQ(r.out, expected_out);
    EXPECT_FALSE(fs::exists(dir / "pagine/p0 (sintesi).svg"));
}

TEST_F(Cli, OneSourceWithOutputFileOrFolder) {
    put("brano.svg", page_notes);
    fs::create_directory(dir / "copie");
    Result r = run({"--destinazione=nuovo nome.svg", "brano.svg"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "nuovo nome.svg"), engine_copy(page_notes));
    r = run({"-ocopie", "brano.svg"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "copie/brano (sintesi).svg"), engine_copy(page_notes));
    EXPECT_EQ(r.out, converted_line(dir, "brano.svg", "copie/brano (sintesi).svg"));
}

TEST_F(Cli, StandardInputToStandardOutputOrFile) {
    // Windows line ends in the source read as line feeds.
    std::string crlf;
    for (const char *p = page_notes; *p; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    Result r = run({"-"}, crlf);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, engine_copy(page_notes));
    EXPECT_TRUE(listing().empty());

    r = run({"-", "-o", "da-ingresso.svg"}, page_stems);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "da-ingresso.svg"), engine_copy(page_stems));
    EXPECT_EQ(r.out, "(ingresso standard) -> da-ingresso.svg: " + std::to_string(sizeof page_stems - 1) +
                         " byte prima, " + std::to_string(fs::file_size(dir / "da-ingresso.svg")) + " byte dopo\n");

    r = run({"-", "-o", "da-ingresso.svg"}, page_notes);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir / "da-ingresso.svg"), engine_copy(page_stems));
}

// "-o -" is standard output, for a named source as for "-": the copy alone,
// no file named "-"; a source that cannot be read or copied says why.
TEST_F(Cli, DashAsTheTargetIsStandardOutput) {
    put("a.svg", page_notes);
    put("immagine.svg", page_image);
    fs::create_directory(dir / "cartella");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-o", "-", "a.svg"}, {"-o", "-", "-"}}) {
        SCOPED_TRACE(args.back());
        Result r = run(args, page_notes);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, engine_copy(page_notes));
        EXPECT_EQ(r.err, "");
    }
    const std::pair<const char *, const char *> failures[] = {
        {"manca.svg", "manca.svg: file inesistente"},
        {"cartella", "cartella: è una cartella"},
        {"immagine.svg", "immagine.svg: la riga 5 non può essere conservata nella copia"},
    };
    for (const auto &[source, reason] : failures) {
        Result r = run({"-o", "-", source});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("Errore: Acquisizione tags svg fallita. ") + reason, 0), 0u) << r.err;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg", "immagine.svg"}));
}

TEST_F(Cli, StandardInputThatIsAFolderIsNamedSo) {
    fs::create_directory(root / "in");
    Result r = run({"-"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Errore: Acquisizione tags svg fallita. (ingresso standard): è una cartella\n");
}

TEST_F(Cli, UsageErrors) {
    put("a.svg", page_notes);
    put("b.svg", page_notes);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-q"},
        {"-x", "a.svg"},
        {"--nessuna", "a.svg"},
        {"-j", "0", "a.svg"},
        {"-j", "due", "a.svg"},
        {"-j4x", "a.svg"},
        {"--lavori=-1", "a.svg"},
        {"a.svg", "-j"},
        {"a.svg", "-o"},
        {"-o", "a.svg", "a.svg", "b.svg"},
        {"-o", "manca/", "a.svg", "b.svg"},
        {"-", "a.svg"},
        {"--sovrascrivi=si", "a.svg"},
        {"--profonda=si", "a.svg"},
        {"--prefisso-id", "0p", "a.svg"},
        {"--prefisso-id=", "a.svg"},
        {"--prefisso-id=p q", "a.svg"},
        {"--prefisso-id", "brano1", "a.svg"},
        {"--prefisso-id=" + std::string(33, 'p'), "a.svg"},
        {"a.svg", "--prefisso-id"},
    };
    for (const auto &args : cases) {
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        Result r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Uso: sintesi-cli [opzioni] SORGENTE..."), std::string::npos) << r.err;
        EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg", "b.svg"}));
    }
}

// An unknown option is named as typed: a letter beyond ASCII whole, a byte
// that is no UTF-8 escaped.
TEST_F(Cli, UnknownOptionsAreNamedWhole) {
    put("a.svg", page_notes);
    const std::pair<std::string, std::string> cases[] = {
        {"-é", "opzione sconosciuta: -é\n"},
        {"-fé", "opzione sconosciuta: -é\n"},
        {"-\xFF", "opzione sconosciuta: -\\xFF\n"},
        {"-♭x", "opzione sconosciuta: -♭\n"},
    };
    for (const auto &[option, said] : cases) {
        SCOPED_TRACE(option);
        Result r = run({option, "a.svg"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

TEST_F(Cli, FailingFilesDoNotStopTheOthers) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    put("immagine.svg", page_image);
    fs::create_directory(dir / "cartella.svg");
    Result r = run({"-j", "2", "a.svg", "manca.svg", "immagine.svg", "", "cartella.svg", "b.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir / "a (sintesi).svg"), engine_copy(page_notes));
    EXPECT_EQ(read_file(dir / "b (sintesi).svg"), engine_copy(page_stems));
    EXPECT_EQ(r.out, converted_line(dir, "a.svg", "a (sintesi).svg") + converted_line(dir, "b.svg", "b (sintesi).svg"));
    EXPECT_EQ(r.err,
              "Errore: Acquisizione tags svg fallita. manca.svg: file inesistente\n"
              "Errore: Acquisizione tags svg fallita. immagine.svg: la riga 5 non può essere conservata nella copia: "
              "<image x=\"0\" y=\"0\" width=\"5\" height=\"5\" href=\"data:image/png;base64,AAAA\"/>\n"
              "Errore: Acquisizione tags svg fallita. \"\": nome del file vuoto\n"
              "Errore: Acquisizione tags svg fallita. cartella.svg: è una cartella\n"
              "2 copie scritte, 4 sorgenti rifiutate, 0 errori di scrittura\n");
    EXPECT_FALSE(fs::exists(dir / "immagine (sintesi).svg"));
    EXPECT_FALSE(fs::exists(dir / "manca (sintesi).svg"));
}

// A folder where a file is wanted is told as such, with or without -f: no
// advice to use -f where it would not help.
TEST_F(Cli, FoldersInPlaceOfFilesAreNamedWithOrWithoutForce) {
    put("a.svg", page_notes);
    fs::create_directory(dir / "a (sintesi).svg");
    fs::create_directory(dir / "x.svg");
    put("x (sintesi).svg", "copia");
    for (const char *force : {"", "-f"}) {
        SCOPED_TRACE(force);
        std::vector<std::string> args = {"a.svg", "x.svg"};
        if (*force) args.insert(args.begin(), force);
        Result r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err,
                  "Errore: Scrittura versione sintetica fallita. a (sintesi).svg: è una cartella\n"
                  "Errore: Acquisizione tags svg fallita. x.svg: è una cartella\n"
                  "0 copie scritte, 1 sorgente rifiutata, 1 errore di scrittura\n");
        EXPECT_EQ(read_file(dir / "x (sintesi).svg"), "copia");
    }
}

TEST_F(Cli, WriteFailuresNameTheTargetAndTheReason) {
    put("a.svg", page_notes);
    put("uno/x.svg", page_notes);
    put("due/x.svg", page_stems);
    fs::create_directory(dir / "copie");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-o", "manca/a.svg", "a.svg"},
         "Errore: Scrittura versione sintetica fallita. manca/a.svg: cartella di destinazione inesistente\n"},
        {{"-o", "a.svg/b.svg", "a.svg"},
         "Errore: Scrittura versione sintetica fallita. a.svg/b.svg: un elemento del percorso non è una cartella\n"},
        // Two sources with one file name would write one target: the second
        // is left out, and nothing was written for it.
        {{"-o", "copie", "uno/x.svg", "due/x.svg"},
         "Errore: due/x.svg: la destinazione copie/x (sintesi).svg è già la copia di uno/x.svg\n"
         "1 copia scritta, 0 sorgenti rifiutate, 0 errori di scrittura, 1 sorgente saltata\n"},
        // So would one source named twice, however its folder is spelt.
        {{"a.svg", "./a.svg", "uno/../a.svg"},
         "Errore: ./a.svg: la destinazione ./a (sintesi).svg è già la copia di a.svg\n"
         "Errore: uno/../a.svg: la destinazione uno/../a (sintesi).svg è già la copia di a.svg\n"
         "1 copia scritta, 0 sorgenti rifiutate, 0 errori di scrittura, 2 sorgenti saltate\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Result r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(read_file(dir / "copie/x (sintesi).svg"), engine_copy(page_notes));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a (sintesi).svg", "a.svg", "copie/x (sintesi).svg", "due/x.svg",
                                                   "uno/x.svg"}));
}

// A source that another source's copy replaces (-f) is left out, in either
// order and on any number of threads, not read before or after its
// replacement as the threads happen to run; without -f nothing replaces it.
TEST_F(Cli, ASourceThatAnotherCopyReplacesIsLeftOut) {
    const std::string skipped = "Errore: a (sintesi).svg: è la destinazione della copia di a.svg\n";
    for (const char *jobs : {"1", "2", "8"}) {
        for (bool copy_first : {false, true}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (copy_first ? ", the copy's name first" : ""));
            put("a.svg", page_notes);
            put("a (sintesi).svg", page_stems);
            fs::remove(dir / "a (sintesi) (sintesi).svg");
            std::vector<std::string> args = {"-f", "-j", jobs, "a.svg"};
            args.insert(copy_first ? args.begin() + 3 : args.end(), "a (sintesi).svg");
            Result r = run(args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, skipped + "1 copia scritta, 0 sorgenti rifiutate, 0 errori di scrittura, 1 sorgente saltata\n");
            EXPECT_EQ(read_file(dir / "a (sintesi).svg"), engine_copy(page_notes));
            EXPECT_EQ(listing(), (std::vector<std::string>{"a (sintesi).svg", "a.svg"}));
        }
    }
    put("a (sintesi).svg", page_stems);
    Result r = run({"-q", "a.svg", "a (sintesi).svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir / "a (sintesi).svg"), page_stems);
    EXPECT_EQ(read_file(dir / "a (sintesi) (sintesi).svg"), engine_copy(page_stems));
}

// Only a copy that is made replaces a source: in a chain of three, the
// middle one is left out, so the last one, which no copy replaces, runs
// (in either order of the names). Copies that replace each other's sources
// through links leave both out, and the run ends.
TEST_F(Cli, OnlyACopyThatIsMadeLeavesASourceOut) {
    const std::vector<std::string> chain = {"a.svg", "a (sintesi).svg", "a (sintesi) (sintesi).svg"};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "last name first" : "first name first");
        put(chain[0], page_notes);
        put(chain[1], page_stems);
        put(chain[2], page_notes);
        std::vector<std::string> args = chain;
        if (reversed) std::reverse(args.begin(), args.end());
        args.insert(args.begin(), "-f");
        Result r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "Errore: a (sintesi).svg: è la destinazione della copia di a.svg\n"
                         "2 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura, 1 sorgente saltata\n");
        EXPECT_EQ(read_file(dir / chain[1]), engine_copy(page_notes));
        EXPECT_EQ(read_file(dir / "a (sintesi) (sintesi) (sintesi).svg"), engine_copy(page_notes));
        fs::remove(dir / "a (sintesi) (sintesi) (sintesi).svg");
    }
    put("b.svg", page_notes);
    put("c.svg", page_stems);
    fs::create_symlink("c.svg", dir / "b (sintesi).svg");
    fs::create_symlink("b.svg", dir / "c (sintesi).svg");
    Result r = run({"-f", "b.svg", "c.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Errore: b.svg: è la destinazione della copia di c.svg\n"
                     "Errore: c.svg: è la destinazione della copia di b.svg\n"
                     "0 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura, 2 sorgenti saltate\n");
    EXPECT_EQ(read_file(dir / "b.svg"), page_notes);
    EXPECT_EQ(read_file(dir / "c.svg"), page_stems);
}

TEST_F(Cli, RefusedSourceNamesItsFirstLostLine) {
    const std::string long_text(200, 'x');
    struct Case {
        std::string source;
        std::string line;  // the number and excerpt expected in the message
    };
    const Case cases[] = {
        {page_image,
         "la riga 5 non può essere conservata nella copia: <image x=\"0\" y=\"0\" width=\"5\" height=\"5\" "
         "href=\"data:image/png;base64,AAAA\"/>\n"},
        // Windows line ends, an element after the run has ended, a long line
        // cut to its first 120 bytes.
        {"<?xml version=\"1.0\"?>\r\n<svg xmlns=\"http://www.w3.org/2000/svg\">\r\n<title>T</title>\r\n"
         "<path class=\"Stem\" d=\"M0,0\"/>\r\n\r\n<!-- fine -->\r\n<text x=\"1\">" +
             long_text + "</text>\r\n</svg>\r\n",
         "la riga 7 non può essere conservata nella copia: <text x=\"1\">" + long_text.substr(0, 120 - 12) + "...\n"},
        // Bytes a terminal would act on are shown escaped, a NUL is named.
        {"<?xml version=\"1.0\"?>\n<svg>\n<title>T</title>\n<path class=\"Note\" d=\"M1" + std::string(1, '\0') +
             ",0\"/>\n</svg>\n",
         "la riga 4 non può essere conservata nella copia: <path class=\"Note\" d=\"M1\\0,0\"/> "
         "(\\0 è un carattere NUL)\n"},
        {"<?xml version=\"1.0\"?>\n<svg>\n<path class=\"Note\" d=\"M0,0\"/>\n<text>\x1B]0;x\x07\xFFè</text>\n</svg>\n",
         "la riga 4 non può essere conservata nella copia: <text>\\x1B]0;x\\x07\\xFFè</text>\n"},
        // A style sheet in the header would select by the classes that the
        // copy moves onto the groups.
        {"<?xml version=\"1.0\"?>\n<svg>\n<style>.Note{fill:red}</style>\n<path class=\"Note\" d=\"M0,0\"/>\n</svg>\n",
         "la riga 3 contiene un foglio di stile, che sceglierebbe gli elementi per classe: "
         "<style>.Note{fill:red}</style>\n"},
        // A source cut by Ctrl-Z: what follows it is not read, and the cut is
        // what is named.
        {"<?xml version=\"1.0\"?>\n<svg>\n<title>T</title>\n<path class=\"Stem\" d=\"M0,0\"/>\n"
         "  <path class=\"Stem\" d=\"M1,1\"/>\x1a<image/>\n</svg>\n",
         "la pagina è troncata alla riga 5 da un carattere Ctrl-Z\n"},
        // Sources that are no page, or no whole one.
        {"", "non è una pagina SVG\n"},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "non è una pagina SVG\n"},
        {"\x1f\x8b\x08\0\0\0\0\0", "non è una pagina SVG\n"},
        {"Caro Mario,\nti mando la pagina del preludio.\n", "non è una pagina SVG\n"},
        {"<?xml version=\"1.0\"?>\n<svg>\n<path class=\"Note\" d=\"M0,0\"/>\n<path class=\"Note\" d=\"M1,1\"/>\n",
         "la pagina è troncata: manca </svg>\n"},
        // An id that the definitions give an outline, on the svg start tag.
        {"<?xml version=\"1.0\"?>\n<svg id=\"0\" xmlns=\"http://www.w3.org/2000/svg\">\n"
         "<path class=\"Note\" d=\"M0,0 L4,0 Z\"/>\n<path class=\"Note\" d=\"M0,0 L4,0 Z\"/>\n</svg>\n",
         "la riga 2 porta l'id \"0\", che la copia usa per i suoi contorni condivisi\n"},
        // Line 2 is what cannot be kept, not the end tag after it.
        {"<svg>\n  <rect/>\n</svg>\n", "la riga 2 non può essere conservata nella copia:   <rect/>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(engine_copy(c.source), "");
        put("rifiutata.svg", c.source);
        Result r = run({"rifiutata.svg"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Errore: Acquisizione tags svg fallita. rifiutata.svg: " + c.line);
        EXPECT_EQ(listing(), (std::vector<std::string>{"rifiutata.svg"}));

        r = run({"-"}, c.source);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Errore: Acquisizione tags svg fallita. (ingresso standard): " + c.line);
    }
}

// A source that is a pipe can be read only once: its size is the bytes read
// from it, and a refused line is shown from what was read (opened again, a
// named pipe would wait for a writer that never comes).
TEST_F(Cli, SourceThatIsAPipeIsReadOnce) {
    const std::string notes = page_notes, image = page_image;
    pipe_3 = &notes;
    Result r = run({"-o", "copia.svg", "/dev/fd/3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "copia.svg"), engine_copy(notes));
    EXPECT_EQ(r.out, "/dev/fd/3 -> copia.svg: " + std::to_string(notes.size()) + " byte prima, " +
                         std::to_string(engine_copy(notes).size()) + " byte dopo\n");
    pipe_3 = &image;
    r = run({"-o", "rifiuto.svg", "/dev/fd/3"});
    pipe_3 = nullptr;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Errore: Acquisizione tags svg fallita. /dev/fd/3: la riga 5 non può essere conservata nella "
                     "copia: <image x=\"0\" y=\"0\" width=\"5\" height=\"5\" href=\"data:image/png;base64,AAAA\"/>\n");
    EXPECT_FALSE(fs::exists(dir / "rifiuto.svg"));
}

TEST_F(Cli, HelpAndVersion) {
    for (const char *help : {"--help", "-h"}) {
        Result r = run({help});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Uso: sintesi-cli [opzioni] SORGENTE...\n", 0), 0u) << r.out;
        for (const char *option : {"--sovrascrivi", "--destinazione", "--lavori", "--silenzioso", "Codici di uscita",
                               "copie scritte, M sorgenti rifiutate, K errori di scrittura"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    Result r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "sintesi-cli " SINTESI_VERSION "\n");
}

TEST_F(Cli, ProgressOnlyOnATerminal) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    Result r = run({"-q", "-j", "1", "a.svg", "b.svg"}, "", true);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("[1/2] a.svg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/2] b.svg"), std::string::npos) << r.err;
    // The line is cleared at the end: the last thing written is a carriage return.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\r');

    // A name too long for the line keeps its end, where the file's own name
    // is; a wide letter takes two of the line's columns.
    const std::string folder(90, 'c');
    std::string wide;
    for (int i = 0; i < 60; ++i) wide += "虫";
    put(folder + "/Finale.svg", page_notes);
    put(wide + ".svg", page_stems);
    r = run({"-q", "-j", "1", folder + "/Finale.svg", wide + ".svg"}, "", true);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("\r[1/2] ..." + std::string(58, 'c') + "/Finale.svg\r"), std::string::npos) << r.err;
    std::string kept;
    for (int i = 0; i < 32; ++i) kept += "虫";
    EXPECT_NE(r.err.find("\r[2/2] ..." + kept + ".svg\r"), std::string::npos) << r.err;

    // Without -q the closing line follows the erased progress line.
    r = run({"-f", "-j", "1", "a.svg", "b.svg"}, "", true);
    EXPECT_EQ(r.code, 0);
    const std::string closing = "2 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura";
    ASSERT_GT(r.err.size(), closing.size() + 3);
    EXPECT_EQ(r.err.substr(r.err.size() - closing.size() - 3), "\r" + closing + "\r\n") << r.err;

    fs::remove(dir / "a (sintesi).svg");
    fs::remove(dir / "b (sintesi).svg");
    r = run({"a.svg", "b.svg"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, closing + "\n");
}

// A batch of more than one source ends with what became of its sources,
// counted in singular or plural; one source, or -q, ends without it. The
// exit code stays 1 whenever any source failed.
TEST_F(Cli, BatchEndsWithOneClosingLine) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    put("immagine.svg", page_image);
    put("esiste.svg", page_notes);
    put("esiste (sintesi).svg", "<svg>\n</svg>\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string closing;  // the last line on standard error, or "" for none
    };
    const Case cases[] = {
        {{"a.svg", "b.svg"}, 0, "2 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura\n"},
        {{"a.svg", "immagine.svg", "esiste.svg"}, 1, "1 copia scritta, 1 sorgente rifiutata, 1 errore di scrittura\n"},
        {{"immagine.svg", "manca.svg", "esiste.svg", "esiste.svg"}, 1,
         "0 copie scritte, 2 sorgenti rifiutate, 1 errore di scrittura, 1 sorgente saltata\n"},
        {{"-q", "a.svg", "immagine.svg"}, 1, ""},
        {{"immagine.svg"}, 1, ""},
        {{"a.svg"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closing);
        fs::remove(dir / "a (sintesi).svg");
        fs::remove(dir / "b (sintesi).svg");
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        // Every line but the closing one is a file's error.
        std::istringstream lines(r.err);
        std::vector<std::string> other_lines;
        for (std::string line; std::getline(lines, line);) other_lines.push_back(line + "\n");
        if (!c.closing.empty()) {
            ASSERT_FALSE(other_lines.empty());
            EXPECT_EQ(other_lines.back(), c.closing) << r.err;
            other_lines.pop_back();
        }
        for (const std::string &line : other_lines) EXPECT_EQ(line.rfind("Errore: ", 0), 0u) << r.err;
    }
}

// Run again over every page of its folder, a batch takes its own copies as
// sources: they are told apart, not refused at a line.
TEST_F(Cli, ABatchRunTwiceTellsItsOwnCopies) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    ASSERT_EQ(run({"-q", "a.svg", "b.svg"}).code, 0);
    Result r = run({"a (sintesi).svg", "a.svg", "b (sintesi).svg", "b.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Errore: Acquisizione tags svg fallita. a (sintesi).svg: è già una copia sintetica\n"
              "Errore: Scrittura versione sintetica fallita. a (sintesi).svg: la destinazione esiste già "
              "(usare -f per sostituirla)\n"
              "Errore: Acquisizione tags svg fallita. b (sintesi).svg: è già una copia sintetica\n"
              "Errore: Scrittura versione sintetica fallita. b (sintesi).svg: la destinazione esiste già "
              "(usare -f per sostituirla)\n"
              "0 copie scritte, 2 sorgenti rifiutate, 2 errori di scrittura\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a (sintesi).svg", "a.svg", "b (sintesi).svg", "b.svg"}));
}

// A page of `notes` notes sharing one outline, large enough that writing
// its copy takes a while.
std::string page_of_notes(int notes) {
    std::string page(page_notes, std::strstr(page_notes, "<path "));
    std::ostringstream lines;
    for (int i = 0; i < notes; ++i)
        lines << "<path class=\"Note\" transform=\"matrix(1,0,0,1," << i % 97 << "," << i / 97
              << ")\" fill=\"#000000\" stroke=\"none\" d=\"M0,0 L4,0 L4,3 Z\"/>\n";
    return page + lines.str() + "</svg>\n";
}

// "p7.svg", "p7 (sintesi).svg": the name of page i of a batch.
std::string numbered(int i, const char *end) {
    std::string name = "p";
    name += std::to_string(i);
    return name += end;
}

// Started with standard output and error closed (as from a script that
// closed them), the program still writes every copy exactly: the files it
// opens never take the numbers of the standard streams, so no line meant for
// them lands in a copy being written on another thread.
TEST_F(Cli, ClosedStandardStreamsNeverReachACopy) {
    const std::string page = page_of_notes(4000);
    std::vector<std::string> args = {"-j", "16"};
    for (int i = 0; i < 48; ++i) {
        put(numbered(i, ".svg"), page);
        args.push_back(numbered(i, ".svg"));
        args.push_back(numbered(i, "-manca.svg"));  // an error line each
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        close(1);
        close(2);
        exec_cli(args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string copy = engine_copy(page);
    for (int i = 0; i < 48; ++i) EXPECT_TRUE(read_file(dir / numbered(i, " (sintesi).svg")) == copy) << "copy " << i;
}

// Names in `folder` (not recursive) that look like temporary files.
std::vector<std::string> temporaries_in(const fs::path &folder) {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".sintesi-", 0) == 0) found.push_back(e.path().string());
    return found;
}

// A reader of standard output that leaves early (a pipe into `head -1`)
// ends no run: every copy is still made and named, the loss of the lines is
// told on standard error and in the exit code. The copy itself going into
// such a pipe is a failed write.
TEST_F(Cli, AReaderThatLeavesEndsNoRun) {
    const std::string page = page_of_notes(4000);
    std::vector<std::string> batch = {"-f", "-j", "4"};
    for (int i = 0; i < 24; ++i) {
        put(numbered(i, ".svg"), page);
        batch.push_back(numbered(i, ".svg"));
    }
    const std::string lost = "Errore: (uscita standard): righe dei file convertiti non scritte, chi leggeva ha "
                             "chiuso il canale\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {batch, lost + "24 copie scritte, 0 sorgenti rifiutate, 0 errori di scrittura\n"},
        {{"-f", "-o", "-", "p0.svg"},
         "Errore: Scrittura versione sintetica fallita. (uscita standard): chi leggeva ha chiuso il canale\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        close(out[0]);  // gone before the first line
        pid_t pid = fork();
        if (pid == 0) {
            // As from a shell, whatever this test program does with it.
            signal(SIGPIPE, SIG_DFL);
            if (chdir(dir.c_str()) != 0) _exit(127);
            int err = open((root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(out[1], 1) != 1 || dup2(err, 2) != 2) _exit(127);
            exec_cli(c.args);
        }
        close(out[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(root / "err"), c.err);
        EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    }
    const std::string copy = engine_copy(page);
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(read_file(dir / numbered(i, " (sintesi).svg")) == copy) << i;
}

// A run killed while it writes a copy (here by the file size limit, whose
// signal ends the process as an interruption would) leaves nothing half
// written: no target, no temporary file, a replaced target as it was.
TEST_F(Cli, AnInterruptedWriteLeavesNothing) {
    const int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system makes no unnamed files: " << std::strerror(errno);
    close(probe);
    const std::string page = page_of_notes(4000);
    put("p.svg", page);
    put("vecchia.svg", "<svg>\n</svg>\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", "nuova.svg", "p.svg"}, {"-f", "-o", "vecchia.svg", "p.svg"}}) {
        SCOPED_TRACE(args[1]);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const rlimit limit{16384, 16384};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            exec_cli(args);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_EQ(listing(), (std::vector<std::string>{"p.svg", "vecchia.svg"}));
        EXPECT_EQ(read_file(dir / "vecchia.svg"), "<svg>\n</svg>\n");
        EXPECT_TRUE(temporaries_in(dir).empty());
    }
}

// A link's target is replaced in its own folder, resolved from the link's
// folder, through a chain of links; the links stay links and the file keeps
// its permissions.
TEST_F(Cli, TargetThatIsALinkReplacesTheFileItNames) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    put("altrove/vera.svg", "<svg>\n<!-- vecchia -->\n</svg>\n");
    fs::permissions(dir / "altrove/vera.svg", fs::perms(0640));
    fs::create_directory(dir / "copie");
    fs::create_symlink("../altrove/vera.svg", dir / "copie/link.svg");
    fs::create_symlink("copie/link.svg", dir / "primo.svg");

    Result r = run({"-o", "copie/link.svg", "a.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Errore: Scrittura versione sintetica fallita. copie/link.svg: la destinazione esiste già "
                     "(usare -f per sostituirla)\n");
    EXPECT_EQ(read_file(dir / "altrove/vera.svg"), "<svg>\n<!-- vecchia -->\n</svg>\n");

    struct Case {
        const char *target;
        const char *source;
        const char *page;
    };
    const Case cases[] = {{"copie/link.svg", "a.svg", page_notes}, {"primo.svg", "b.svg", page_stems}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        r = run({"-f", "-o", c.target, c.source});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file(dir / "altrove/vera.svg"), engine_copy(c.page));
        EXPECT_EQ(r.out, converted_line(dir, c.source, c.target));  // the size after: the linked file's
        EXPECT_EQ(fs::read_symlink(dir / "copie/link.svg"), "../altrove/vera.svg");
        EXPECT_EQ(fs::read_symlink(dir / "primo.svg"), "copie/link.svg");
        EXPECT_EQ(fs::status(dir / "altrove/vera.svg").permissions() & fs::perms::all, fs::perms(0640));
        for (const char *folder : {"", "copie", "altrove"}) EXPECT_TRUE(temporaries_in(dir / folder).empty()) << folder;
    }
}

// Two targets that are links to one file are one target: the second source
// is left out, rather than its copy replacing the first one's there.
TEST_F(Cli, TargetLinksToOneFileAreOneTarget) {
    put("a.svg", page_notes);
    put("b.svg", page_stems);
    put("vera.svg", "<svg>\n</svg>\n");
    fs::create_symlink("vera.svg", dir / "a (sintesi).svg");
    fs::create_symlink("vera.svg", dir / "b (sintesi).svg");
    Result r = run({"-f", "a.svg", "b.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Errore: b.svg: la destinazione b (sintesi).svg è già la copia di a.svg\n"
                     "1 copia scritta, 0 sorgenti rifiutate, 0 errori di scrittura, 1 sorgente saltata\n");
    EXPECT_EQ(read_file(dir / "vera.svg"), engine_copy(page_notes));
}

// A link to nothing is refused, -f or not, and nothing is made where it
// points; links in a loop say so.
TEST_F(Cli, TargetLinksThatNameNoFile) {
    put("a.svg", page_notes);
    fs::create_directory(dir / "altrove");
    fs::create_symlink("altrove/niente.svg", dir / "morto.svg");
    fs::create_symlink("manca/niente.svg", dir / "sperduto.svg");
    fs::create_symlink("giro2.svg", dir / "giro1.svg");
    fs::create_symlink("giro1.svg", dir / "giro2.svg");
    const std::pair<const char *, const char *> cases[] = {
        {"morto.svg", "è un collegamento simbolico a un file inesistente"},
        {"sperduto.svg", "è un collegamento simbolico a un file inesistente"},
        {"giro1.svg", "troppi collegamenti simbolici nel percorso"},
    };
    for (const auto &[target, reason] : cases) {
        for (const char *force : {"-q", "-f"}) {
            SCOPED_TRACE(std::string(target) + " " + force);
            Result r = run({force, "-o", target, "a.svg"});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, std::string("Errore: Scrittura versione sintetica fallita. ") + target + ": " + reason + "\n");
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / target)));
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "altrove"));
    EXPECT_TRUE(temporaries_in(dir).empty());
}

// A pipe that exists receives the copy as it is written, and stays a pipe;
// so does a link to this process's standard output (what /dev/stdout is).
TEST_F(Cli, PipesAreWrittenInPlace) {
    put("a.svg", page_notes);
    ASSERT_EQ(mkfifo((dir / "tubo").c_str(), 0600), 0) << std::strerror(errno);
    Result r = run({"-o", "tubo", "a.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("la destinazione esiste già"), std::string::npos) << r.err;

    // The test holds the reading end: the small copy fits in the pipe's
    // buffer, and a program that never wrote to the pipe cannot block it.
    int reader = open((dir / "tubo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    r = run({"-f", "-o", "tubo", "a.svg"});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(received, engine_copy(page_notes));
    const std::string size = std::to_string(engine_copy(page_notes).size());
    EXPECT_EQ(r.out, "a.svg -> tubo: " + std::to_string(sizeof page_notes - 1) + " byte prima, " + size + " byte dopo\n");
    struct stat info {};
    ASSERT_EQ(lstat((dir / "tubo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(temporaries_in(dir).empty());

    if (!fs::exists("/proc/self/fd/1")) GTEST_SKIP() << "no /proc/self/fd here";
    fs::create_symlink("/proc/self/fd/1", dir / "uscita");
    r = run({"-q", "-f", "-o", "uscita", "a.svg"}, "", false, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, engine_copy(page_notes));
    EXPECT_EQ(fs::read_symlink(dir / "uscita"), "/proc/self/fd/1");

    // Without -q too the copy that goes to standard output is the copy
    // alone: the line of sizes would end up after its </svg>.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-f", "-o", "uscita", "a.svg"}, {"-f", "-o", "uscita", "-"}}) {
        SCOPED_TRACE(args.back());
        r = run(args, page_notes, false, true);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, engine_copy(page_notes));
        EXPECT_EQ(r.err, "");
    }
}

// A name for one of the program's own descriptors (/dev/stdout, /dev/fd/1,
// a link to either) is written into that descriptor where it stands: a
// file that standard output appends to keeps what it held and gets the
// copy after it, never a new file in its place. Standard output closed
// (the program holds it with a stand-in that refuses writes) fails.
TEST_F(Cli, OwnDescriptorsAreWrittenWhereTheyStand) {
    if (!fs::exists("/proc/self/fd/1")) GTEST_SKIP() << "no /proc/self/fd here";
    put("a.svg", page_notes);
    fs::create_symlink("/dev/stdout", dir / "uscita");
    const std::string copy = engine_copy(page_notes);
    const fs::path log = root / "registro.txt";
    auto run_into = [&](const std::vector<std::string> &args, bool closed) {
        write_file(log, "riga 1\n");
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            int out = open(log.c_str(), O_WRONLY | O_APPEND);
            int err = open((root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2) _exit(127);
            if (closed) close(1);
            exec_cli(args);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const char *target : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "uscita"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(run_into({"-f", "-o", target, "a.svg"}, false), 0);
        EXPECT_EQ(read_file(log), "riga 1\n" + copy);
        EXPECT_EQ(run_into({"-o", target, "a.svg"}, false), 1);
        EXPECT_EQ(run_into({"-f", "-o", target, "a.svg"}, true), 1);
        EXPECT_EQ(read_file(root / "err"), std::string("Errore: Scrittura versione sintetica fallita. ") + target +
                                               ": file non aperto per questa operazione\n");
        EXPECT_EQ(read_file(log), "riga 1\n");
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "uscita")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.svg"}));
    EXPECT_TRUE(temporaries_in(root).empty());
}

// Device nodes made in the test's own folder stand for the machine's: a full
// device fails the write and stays a device, the null device takes the copy.
TEST_F(Cli, DevicesAreWrittenInPlace) {
    if (mknod((dir / "pieno").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0 ||
        mknod((dir / "nulla").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
    put("a.svg", page_notes);
    Result r = run({"-f", "-o", "pieno", "a.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Errore: Scrittura versione sintetica fallita. pieno: spazio esaurito sul dispositivo\n");
    r = run({"-o", "nulla", "a.svg"});
    EXPECT_EQ(r.code, 1);
    r = run({"-f", "-o", "nulla", "a.svg"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "a.svg -> nulla: " + std::to_string(sizeof page_notes - 1) + " byte prima, " +
                         std::to_string(engine_copy(page_notes).size()) + " byte dopo\n");
    for (const auto &[name, number] : {std::pair<const char *, unsigned>{"pieno", 7}, {"nulla", 3}}) {
        struct stat info {};
        ASSERT_EQ(lstat((dir / name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << name;
        EXPECT_EQ(minor(info.st_rdev), number) << name;
    }
    EXPECT_TRUE(temporaries_in(dir).empty());
}

}  // namespace
