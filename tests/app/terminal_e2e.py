#!/usr/bin/env python3
"""The Linux desktop program in its terminal mode, driven through a
pseudo-terminal: a conversion, a cancel at each prompt, a missing source and a
folder at either prompt asked again, a source, a target or a folder dropped from a
file manager (quoted), a refusal and an acceptance to replace, the notices, with their
reasons, of a refused source and of a target that cannot be written, paths
longer than the chooser's name buffers taken at once, the prompts where
zenity cannot open the display, and what it says with neither a display nor
a terminal.

usage: terminal_e2e.py SINTESI SINTESI_CLI   (exit 77: cannot run here)
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import Report

GOOD_PAGE = (
    '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
    '<svg width="100px" height="100px" viewBox="0 0 100 100" xmlns="http://www.w3.org/2000/svg">\n'
    '<title>Prova</title>\n'
    '<polyline class="StaffLines" stroke="#000000" stroke-width="0.75" points="0,10 100,10"/>\n'
    '<path class="Note" transform="matrix(1,0,0,1,10,20)" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '<path class="Note" transform="matrix(1,0,0,1,30,20)" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '</svg>\n')
REFUSED_PAGE = (
    '<?xml version="1.0"?>\n'
    '<svg xmlns="http://www.w3.org/2000/svg">\n'
    '<path class="Note" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '<image x="0" y="0" width="10" height="10" href="data:,"/>\n'
    '<path class="Note" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '</svg>\n')

SOURCE_PROMPT = b"File sorgente (Invio vuoto o Ctrl-D annulla): "
TARGET_PROMPT = b"(Invio accetta la proposta, Ctrl-D annulla): "
REPLACE_PROMPT = b"Sostituirlo? [s/N] "
NOTICE_WAIT = b"Premere Invio per continuare."
CTRL_D = b"\x04"


class Session:
    """One run of the program on a pseudo-terminal."""

    def __init__(self, program, **extra_env):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["LC_ALL"] = "C.UTF-8"
        env.update(extra_env)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(program, [program], env)
        self.seen = b""

    def expect(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("waited for %r, the terminal shows:\n%s" % (
                    text, self.seen.decode(errors="replace")))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the program ended before %r:\n%s" % (
                        text, self.seen.decode(errors="replace")))
                self.seen += chunk
        # What follows the awaited text is kept for the next expectation.
        cut = self.seen.index(text) + len(text)
        shown, self.seen = self.seen[:cut], self.seen[cut:]
        return shown

    def send(self, data):
        os.write(self.fd, data)

    def finish(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                try:
                    while os.read(self.fd, 4096):
                        pass
                except OSError:
                    pass
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.05)
                if ready:
                    self.seen += os.read(self.fd, 4096)
            except OSError:
                pass
        os.kill(self.pid, 9)
        raise AssertionError("the program did not end")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, cli = (os.path.abspath(p) for p in sys.argv[1:])
    folder = tempfile.mkdtemp(prefix="sintesi-terminal-")
    report = Report()
    try:
        source = os.path.join(folder, "Preludio.svg")
        target = os.path.join(folder, "Preludio (sintesi).svg")
        refused = os.path.join(folder, "Immagini.svg")
        reference = os.path.join(folder, "riferimento.svg")
        with open(source, "w") as f:
            f.write(GOOD_PAGE)
        with open(refused, "w") as f:
            f.write(REFUSED_PAGE)
        subprocess.run([cli, "-q", "-o", reference, source], check=True)
        with open(reference, "rb") as f:
            copy = f.read()

        def case(name, steps, target_after, ends=True):
            """`steps`: (awaited text, answer) pairs. `target_after`: the
            target's bytes after the run, or None for no target."""
            if os.path.exists(target):
                os.remove(target)
            try:
                s = Session(program)
                shown = b""
                for awaited, answer in steps:
                    shown += s.expect(awaited)
                    if answer is not None:
                        s.send(answer)
                check(shown, name)
                code = s.finish()
                if code != 0:
                    raise AssertionError("exit code %d" % code)
                on_disk = open(target, "rb").read() if os.path.exists(target) else None
                if on_disk != target_after:
                    raise AssertionError("target holds %r, expected %r" % (on_disk, target_after))
                report.ok(name)
            except AssertionError as error:
                report.fail(name, error)

        checks = {}

        def check(shown, name):
            for text in checks.get(name, ()):
                if text not in shown:
                    raise AssertionError("missing %r in %r" % (text, shown))

        src = source.encode() + b"\n"

        case("conversion with the proposal", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, b"\n")], copy)
        checks["proposal shown"] = [("[%s]" % target).encode()]
        case("proposal shown", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, CTRL_D)], None)
        case("empty answer cancels the source", [(SOURCE_PROMPT, b"\n")], None)
        case("Ctrl-D cancels the source", [(SOURCE_PROMPT, CTRL_D)], None)
        case("missing source is asked again", [
            (SOURCE_PROMPT, os.path.join(folder, "manca.svg").encode() + b"\n"),
            (b"File non trovato: ", None),
            (SOURCE_PROMPT, CTRL_D)], None)
        # A folder at either prompt is named as one, and the prompt asked again.
        pages = os.path.join(folder, "pagine.svg")
        os.mkdir(pages)
        case("a folder given as the source or the target", [
            (SOURCE_PROMPT, pages.encode() + b"\n"),
            (("Questa è una cartella, non un file: %s\r\n" % pages).encode(), None),
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, pages.encode() + b"\n"),
            (("Questa è una cartella, non un file: %s\r\n" % pages).encode(), None),
            (TARGET_PROMPT, CTRL_D)], None)
        other = os.path.join(folder, "altro.svg")
        case("a typed target", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, other.encode() + b"\n")], None)
        if not os.path.exists(other) or open(other, "rb").read() != copy:
            report.fail("a typed target", "%s is not the copy" % other)
        # A file dropped onto the terminal from a file manager arrives quoted
        # for the shell, with a space after it.
        aurora = os.path.join(folder, "Sonata n° 1 – l'aurora.svg")
        shutil.copy(source, aurora)
        aurora_target = os.path.join(folder, "Sonata n° 1 – l'aurora (sintesi).svg")
        dropped = "'%s' " % aurora.replace("'", "'\\''")
        checks["a file dropped from a file manager"] = [("[%s]" % aurora_target).encode()]
        case("a file dropped from a file manager", [
            (SOURCE_PROMPT, dropped.encode() + b"\n"),
            (TARGET_PROMPT, b"\n")], None)
        if not os.path.exists(aurora_target) or open(aurora_target, "rb").read() != copy:
            report.fail("a file dropped from a file manager", "%s is not the copy" % aurora_target)
        # A target dropped there is the existing file it names: asked about,
        # then replaced.
        with open(other, "w") as f:
            f.write("<svg>vecchia</svg>\n")
        case("a target dropped from a file manager", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, ("'%s' " % other).encode() + b"\n"),
            (("Il file %s esiste già. Sostituirlo? [s/N] " % other).encode(), b"s\n")], None)
        if open(other, "rb").read() != copy:
            report.fail("a target dropped from a file manager", "%s is not the copy" % other)
        case("a folder dropped from a file manager", [
            (SOURCE_PROMPT, ("'%s' " % pages).encode() + b"\n"),
            (("Questa è una cartella, non un file: %s\r\n" % pages).encode(), None),
            (SOURCE_PROMPT, CTRL_D)], None)
        case("refused source shows its notice", [
            (SOURCE_PROMPT, refused.encode() + b"\n"),
            (TARGET_PROMPT, os.path.join(folder, "Immagini (sintesi).svg").encode() + b"\n"),
            ("Errore: Acquisizione tags svg fallita.\r\nLa riga 4 di «Immagini.svg» contiene "
             "un'immagine, che la copia non può conservare.\r\n".encode(), None),
            (NOTICE_WAIT, b"\n")], None)
        if os.path.exists(os.path.join(folder, "Immagini (sintesi).svg")):
            report.fail("refused source", "a target was written")
        case("a target that cannot be written shows why", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, os.path.join(folder, "manca", "copia.svg").encode() + b"\n"),
            ("Errore: Scrittura versione sintetica fallita.\r\nImpossibile scrivere «copia.svg»: "
             "cartella di destinazione inesistente.\r\n".encode(), None),
            (NOTICE_WAIT, b"\n")], None)

        # Paths longer than the chooser's name buffers (260 bytes at first,
        # for the target the proposal's): each typed once, no notice asking
        # for it again.
        deep = os.path.join(folder, "a" * 120, "b" * 120)
        deeper = os.path.join(deep, "c" * 150, "d" * 150)
        os.makedirs(deeper)
        long_source = os.path.join(deep, "Preludio.svg")
        shutil.copy(source, long_source)
        long_target = os.path.join(deeper, "Preludio (sintesi).svg")
        checks["paths longer than the name buffers"] = [SOURCE_PROMPT + long_source.encode() + b"\r\nFile di"]
        case("paths longer than the name buffers", [
            (SOURCE_PROMPT, long_source.encode() + b"\n"),
            (TARGET_PROMPT, long_target.encode() + b"\n")], None)
        if not os.path.exists(long_target) or open(long_target, "rb").read() != copy:
            report.fail("paths longer than the name buffers", "no copy at %s" % long_target)

        # An existing target: "no" (the default) asks for the target again,
        # Ctrl-D there cancels; "s" replaces it.
        old = b"vecchio contenuto\n"

        def with_old_target(name, steps, expected):
            with open(target, "wb") as f:
                f.write(old)
            try:
                s = Session(program)
                for awaited, answer in steps:
                    s.expect(awaited)
                    if answer is not None:
                        s.send(answer)
                code = s.finish()
                on_disk = open(target, "rb").read()
                if code != 0 or on_disk != expected:
                    raise AssertionError("exit %d, target %r" % (code, on_disk))
                report.ok(name)
            except AssertionError as error:
                report.fail(name, error)

        with_old_target("refusal to replace", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, b"\n"),
            (REPLACE_PROMPT, b"\n"),
            (TARGET_PROMPT, CTRL_D)], old)
        with_old_target("Ctrl-D at the replace question cancels", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, b"\n"),
            (REPLACE_PROMPT, CTRL_D)], old)
        with_old_target("replace confirmed", [
            (SOURCE_PROMPT, src),
            (TARGET_PROMPT, b"\n"),
            (REPLACE_PROMPT, b"s\n")], copy)

        # A display set that zenity cannot open, from a terminal: the
        # prompts instead, here cancelled, and the exit code of a run the
        # user saw.
        dead = os.path.join(folder, "bin")
        os.mkdir(dead)
        with open(os.path.join(dead, "zenity"), "w") as f:
            f.write("#!/bin/sh\necho 'Gtk-WARNING **: cannot open display: :55' >&2\nexit 1\n")
        os.chmod(os.path.join(dead, "zenity"), 0o755)
        try:
            s = Session(program, DISPLAY=":55", PATH=dead + os.pathsep + os.environ.get("PATH", ""))
            s.expect(SOURCE_PROMPT)
            s.send(CTRL_D)
            code = s.finish()
            if code != 0:
                raise AssertionError("exit code %d" % code)
            report.ok("a dead display from a terminal: the prompts")
        except AssertionError as error:
            report.fail("a dead display from a terminal", error)

        # Neither a display nor a terminal: the chooser fails, the program
        # says why on standard error only, ends with 1 and writes nothing.
        os.remove(target)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, cwd=folder, timeout=20)
        if (done.returncode != 1 or done.stdout or os.path.exists(target) or
                b"Sintesi non riesce a mostrare le finestre" not in done.stderr):
            report.fail("no display, no terminal", "exit %d, said %r, %r" % (
                done.returncode, done.stdout, done.stderr))
        else:
            report.ok("no display, no terminal")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return report.exit_code()


if __name__ == "__main__":
    sys.exit(main())
