#!/usr/bin/env python3
"""The Linux desktop program's choice of dialogs, against stand-ins for
zenity, kdialog and xmessage that answer from a list and record every call:
which way of asking it falls back to when a display cannot be opened, what
it says and how it ends when no dialog can be shown at all or one fails, the
folder its Open dialog starts in, zenity's filter, the locale the dialogs
get and a name they cannot pass. Then the real zenity on a display that does
not exist, where zenity is installed.

usage: dialog_fallback_e2e.py SINTESI
"""
import fnmatch
import json
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import Report, make_stand_ins, run_with_stand_ins

DEAD_ZENITY = [1, "", "(zenity:4242): Gtk-WARNING **: 10:00:00.000: cannot open display: :55\n"]
DEAD_KDIALOG = ["abort", "", "qt.qpa.xcb: could not connect to display :55\n"]
DEAD_XMESSAGE = [1, "", "Error: Can't open display: :55\n"]
CANCEL = [1, "", ""]
NO_DIALOG = "Sintesi non riesce a mostrare le finestre per scegliere i file."


def main():
    program = os.path.abspath(sys.argv[1])
    folder = os.path.realpath(tempfile.mkdtemp(prefix="sintesi-fallback-"))
    os.chmod(folder, 0o755)
    report = Report()
    try:
        home = os.path.join(folder, "casa")
        os.mkdir(home)
        source = os.path.join(folder, "Preludio.svg")
        with open(source, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg">\n<path class="Note" d="M0,0"/>\n</svg>\n')
        refused = os.path.join(folder, "Immagine.svg")
        with open(refused, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg">\n<image href="a.png"/>\n</svg>\n')
        target = os.path.join(folder, "Copia.svg")
        all_three = make_stand_ins(folder, ["zenity", "kdialog", "xmessage"])
        only_xmessage = make_stand_ins(folder, ["xmessage"])
        only_zenity = make_stand_ins(folder, ["zenity"])
        shown = {"HOME": home, "DISPLAY": ":55"}

        # Without a terminal. Each row: the stand-ins' answers, the
        # environment, then the programs called in order, the exit code and
        # a text that standard error must hold ("" for nothing at all; with
        # exit code 1 it also says that no dialog could be shown).
        zenity_open_then_dead = {
            "zenity": [[0, source + "\n", ""], DEAD_ZENITY], "kdialog": [CANCEL]}
        cases = [
            ("a dead display: zenity, then kdialog, then an xmessage notice", all_three,
             {"zenity": [DEAD_ZENITY], "kdialog": [DEAD_KDIALOG], "xmessage": [DEAD_XMESSAGE]}, shown,
             ["zenity", "kdialog", "xmessage"], 1, "Nessuna finestra si apre sul display :55"),
            ("a display but neither zenity nor kdialog: xmessage names the package", only_xmessage,
             {"xmessage": [[0, "", ""]]}, shown, ["xmessage"], 1,
             "Serve il pacchetto zenity (oppure kdialog)"),
            ("neither a display nor a terminal: standard error only", all_three,
             {}, {"HOME": home}, [], 1, "Manca un display"),
            ("zenity cancelled: the user saw the dialog", all_three,
             {"zenity": [CANCEL]}, shown, ["zenity"], 0, ""),
            ("zenity on a dead display, kdialog cancelled", all_three,
             {"zenity": [DEAD_ZENITY], "kdialog": [CANCEL]}, shown, ["zenity", "kdialog"], 0, ""),
            ("zenity failing after its Open dialog was seen: no other way is tried, standard error tells",
             all_three, zenity_open_then_dead, shown, ["zenity", "zenity"], 0,
             "la finestra «Salva con nome» si è chiusa con un errore"),
            ("a refusal whose notice zenity cannot show goes to standard error", all_three,
             {"zenity": [[0, refused + "\n"], [0, target + "\n"], [255, "", "This option is not available.\n"]]},
             shown, ["zenity", "zenity", "zenity"], 0, "La riga 2 di «Immagine.svg» contiene"),
        ]
        for name, bin_dir, answers, env, called, code, said in cases:
            done, calls = run_with_stand_ins(program, bin_dir, answers, env, folder)
            err = done.stderr.decode(errors="replace")
            problems = []
            if [c[0] for c in calls] != called:
                problems.append("calls %r, expected %r" % ([c[0] for c in calls], called))
            if done.returncode != code:
                problems.append("exit code %d, expected %d" % (done.returncode, code))
            if said and said not in err or done.returncode == 1 and NO_DIALOG not in err:
                problems.append("standard error %r lacks %r" % (err, said))
            if not said and err:
                problems.append("standard error holds %r" % err)
            notices = [c for c in calls if c[0] == "xmessage"]
            if notices and (NO_DIALOG not in notices[0][-1] or said not in notices[0][-1]):
                problems.append("xmessage shows %r" % notices[0][-1])
            if done.stdout:
                problems.append("standard output holds %r" % done.stdout)
            report.case(name, problems)

        # A name that is not UTF-8 comes back from zenity as "(null)", a
        # relative name that is no file chosen: a notice says so, and the
        # Open dialog comes again in its first folder.
        done, calls = run_with_stand_ins(program, only_zenity, {"zenity": [[0, "(null)\n"], [0, ""], CANCEL]},
                                         {"DISPLAY": ":55", "HOME": home}, folder)
        kinds = [c[1] for c in calls]
        told = len(calls) == 3 and any("non è scritto in UTF-8" in a for a in calls[1])
        report.case("a name zenity prints as (null) is told and asked again",
                    [] if kinds == ["--file-selection", "--error", "--file-selection"] and told and
                    calls[0] == calls[2] and done.returncode == 0 and not done.stderr and
                    not os.path.exists(os.path.join(folder, "(null)")) else
                    ["calls %r, exit code %d, standard error %r" % (calls, done.returncode, done.stderr)])

        # The dialogs print names and show texts in the character set of
        # their locale: one that is not UTF-8 gets a UTF-8 character type,
        # keeping its language. Each row: the program's locale variables,
        # then those zenity must get.
        locales = [
            ("no locale at all (C)", {}, {"LC_ALL": None, "LC_CTYPE": "C.UTF-8", "LANG": None}),
            ("LC_ALL=C over a UTF-8 LANG", {"LC_ALL": "C", "LANG": "C.UTF-8"},
             {"LC_ALL": None, "LC_CTYPE": "C.UTF-8", "LANG": "C"}),
            ("LC_CTYPE=C beside a UTF-8 LANG", {"LC_CTYPE": "C", "LANG": "C.UTF-8"},
             {"LC_ALL": None, "LC_CTYPE": "C.UTF-8", "LANG": "C.UTF-8"}),
            ("a UTF-8 LANG that the system has is left as it is", {"LANG": "C.utf8"},
             {"LC_ALL": None, "LC_CTYPE": None, "LANG": "C.utf8"}),
            # A locale that does not load leaves the dialogs in C whatever
            # their character type says: all of it becomes C.UTF-8.
            ("a UTF-8 LANG that the system lacks", {"LANG": "xx_XX.UTF-8"},
             {"LC_ALL": "C.UTF-8", "LC_CTYPE": None, "LANG": "xx_XX.UTF-8"}),
            ("a UTF-8 LANG beside a LC_TIME that the system lacks", {"LANG": "C.UTF-8", "LC_TIME": "xx_XX.UTF-8"},
             {"LC_ALL": "C.UTF-8", "LC_CTYPE": None, "LANG": "C.UTF-8"}),
            ("a LC_ALL that the system lacks", {"LC_ALL": "xx_XX.ISO-8859-1", "LANG": "C.UTF-8"},
             {"LC_ALL": "C.UTF-8", "LC_CTYPE": None, "LANG": "C.UTF-8"}),
        ]
        for name, env, expected in locales:
            done, _ = run_with_stand_ins(program, only_zenity, {"zenity": [CANCEL]},
                                         dict(env, DISPLAY=":55", HOME=home), folder)
            with open(os.path.join(only_zenity, "locales.json")) as f:
                got = [json.loads(line) for line in f]
            report.case("the dialogs' locale: " + name, [] if got == [expected] else
                        ["zenity got %r, expected %r" % (got, expected)])

        # The Open dialog's start folder. Each row: the current folder, HOME
        # (None: unset), the stand-in and the argument expected of its Open
        # dialog.
        writable = os.path.join(folder, "pagine")
        os.mkdir(writable)
        with_kdialog = make_stand_ins(folder, ["kdialog"])
        starts = [
            ("zenity starts in the current folder", writable, home, only_zenity, "--filename=%s/" % writable),
            ("zenity started from the menu, in /, starts at home", "/", home, only_zenity,
             "--filename=%s/" % home),
            ("zenity in / without a home starts in /", "/", None, only_zenity, "--filename=/"),
            ("kdialog starts in the current folder", writable, home, with_kdialog, writable),
            ("kdialog started from the menu, in /, starts at home", "/", home, with_kdialog, home),
        ]
        # A folder its user cannot write in is a folder of the system: as
        # root that is one owned by root, seen by another user.
        locked = os.path.join(folder, "sistema")
        os.mkdir(locked)
        as_user = ()
        if os.geteuid() == 0:
            if shutil.which("setpriv"):
                as_user = (shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--")
                for bin_dir in (only_zenity, with_kdialog):
                    os.chmod(bin_dir, 0o777)
        else:
            os.chmod(locked, 0o555)
        # The program must be reachable for that user (a build under /root is not).
        reachable = not as_user or NO_DIALOG.encode() in subprocess.run(
            list(as_user) + [program], stdin=subprocess.DEVNULL, capture_output=True,
            env={"PATH": only_zenity}).stderr
        if os.geteuid() != 0 or (as_user and reachable):
            starts.append(("zenity in a folder its user cannot write in starts at home", locked, home,
                           only_zenity, "--filename=%s/" % home))
        else:
            print("SKIPPED: start folder not writable: running as root, and the program cannot run as "
                  "another user here")
        for name, cwd, home_env, bin_dir, expected in starts:
            env = {"DISPLAY": ":55"}
            if home_env:
                env["HOME"] = home_env
            user = as_user if cwd == locked else ()
            done, calls = run_with_stand_ins(program, bin_dir, {"zenity": [CANCEL], "kdialog": [CANCEL]},
                                             env, cwd, user)
            problems = []
            if len(calls) != 1:
                problems.append("calls %r" % calls)
            elif calls[0][0] == "zenity" and expected not in calls[0]:
                problems.append("zenity got %r, not %s" % (calls[0], expected))
            elif calls[0][0] == "kdialog" and calls[0][3:5] != ["--getopenfilename", expected]:
                problems.append("kdialog got %r, not --getopenfilename %s" % (calls[0], expected))
            if done.returncode != 0:
                problems.append("exit code %d" % done.returncode)
            report.case(name, problems)

        # zenity's filter patterns tell letter case apart, as the Windows
        # dialogs do not: a page named in capitals must be listed too.
        done, calls = run_with_stand_ins(program, only_zenity, {"zenity": [CANCEL]}, {"DISPLAY": ":55"},
                                         folder)
        patterns = [p for arg in (calls[0] if calls else []) if arg.startswith("--file-filter=")
                    for p in arg.split(" | ", 1)[-1].split()]
        listed = {name: any(fnmatch.fnmatchcase(name, p) for p in patterns)
                  for name in ("Preludio.svg", "SONATA.SVG", "Fuga.Svg", "Preludio.png")}
        report.case("zenity's filter lists pages whatever the case of .svg",
                    [] if listed == {"Preludio.svg": True, "SONATA.SVG": True, "Fuga.Svg": True,
                                     "Preludio.png": False} else
                    ["patterns %r list %r" % (patterns, listed)])

        # The real zenity on a display that no server can hold: a name that
        # is no display number, so no server of this machine answers it.
        zenity = shutil.which("zenity")
        if zenity:
            real = make_stand_ins(folder, [])
            os.symlink(zenity, os.path.join(real, "zenity"))
            done, _ = run_with_stand_ins(program, real, {}, {"HOME": home, "DISPLAY": ":sintesi-dead"}, folder)
            err = done.stderr.decode(errors="replace")
            report.case("zenity itself on a dead display", [] if done.returncode == 1 and NO_DIALOG in err else
                        ["exit code %d, standard error %r" % (done.returncode, err)])
        elif os.environ.get("CI") == "true":
            report.fail("zenity itself on a dead display", "zenity is not installed (CI=true)")
        else:
            print("SKIPPED: zenity itself on a dead display: zenity is not installed")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return report.exit_code()


if __name__ == "__main__":
    sys.exit(main())
