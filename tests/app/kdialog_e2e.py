#!/usr/bin/env python3
"""The Linux desktop program's kdialog mode, against a stand-in kdialog that
answers from a list and records every call: the arguments it gets (titles,
filter, start folder and names, escaped texts), a conversion, a missing
source asked again, an existing target replaced without a question of its
own (kdialog's Save dialog asks) and kept when the dialog is cancelled, the
notices of a refused and of a cut source, a kdialog that cannot show its
dialog.

usage: kdialog_e2e.py SINTESI SINTESI_CLI
"""
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import Report, make_stand_ins, run_with_stand_ins

GOOD_PAGE = (
    '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
    '<svg width="100px" height="100px" viewBox="0 0 100 100" xmlns="http://www.w3.org/2000/svg">\n'
    '<title>Prova</title>\n'
    '<path class="Note" transform="matrix(1,0,0,1,10,20)" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '<path class="Note" transform="matrix(1,0,0,1,30,20)" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '</svg>\n')
REFUSED_PAGE = (
    '<?xml version="1.0"?>\n'
    '<svg xmlns="http://www.w3.org/2000/svg">\n'
    '<path class="Note" fill="#000000" d="M0,0 L4,0 Z"/>\n'
    '<image x="0" y="0" width="10" height="10" href="data:,"/>\n'
    '</svg>\n')
FILTER = "*.svg|File validi"


def main():
    program, cli = (os.path.abspath(p) for p in sys.argv[1:3])
    folder = os.path.realpath(tempfile.mkdtemp(prefix="sintesi-kdialog-"))
    bin_dir = make_stand_ins(folder, ["kdialog"])
    report = Report()
    try:
        # Markup characters in the name: kdialog's file arguments carry them
        # unchanged.
        source = os.path.join(folder, "Fuga <b>&c.svg")
        target = os.path.join(folder, "Fuga <b>&c (sintesi).svg")
        refused = os.path.join(folder, "Immagini.svg")
        with open(source, "w") as f:
            f.write(GOOD_PAGE)
        with open(refused, "w") as f:
            f.write(REFUSED_PAGE)
        cut = os.path.join(folder, "Interrotta.svg")
        with open(cut, "w") as f:
            f.write(GOOD_PAGE[:GOOD_PAGE.rindex("</svg>")])
        reference = os.path.join(folder, "riferimento.svg")
        subprocess.run([cli, "-q", "-o", reference, source], check=True)
        copy = open(reference, "rb").read()
        # Started in the test's folder: the Open dialog starts there.
        open_call = ["--title", "Apri", "--getopenfilename", folder, FILTER]

        def save_call(name):
            return ["--title", "Salva con nome", "--getsavefilename", name, FILTER]

        def case(name, answers, expected_calls, target_before, target_after, code=0):
            """`answers`: kdialog's, [exit code, standard output] each;
            `expected_calls`: the arguments of each of its calls."""
            if target_before is None:
                if os.path.exists(target):
                    os.remove(target)
            else:
                with open(target, "wb") as f:
                    f.write(target_before)
            done, calls = run_with_stand_ins(program, bin_dir, {"kdialog": answers},
                                             {"DISPLAY": ":0", "HOME": folder}, folder)
            calls = [call[1:] for call in calls]
            on_disk = open(target, "rb").read() if os.path.exists(target) else None
            problems = []
            if done.returncode != code:
                problems.append("exit code %d" % done.returncode)
            if code and b"Sintesi non riesce a mostrare le finestre" not in done.stderr:
                problems.append("standard error %r" % done.stderr)
            if calls != expected_calls:
                problems.append("calls %r, expected %r" % (calls, expected_calls))
            if on_disk != target_after:
                problems.append("target holds %r" % (on_disk,))
            report.case(name, problems)

        case("conversion",
             [[0, source + "\n"], [0, target + "\n"]],
             [open_call, save_call(target)], None, copy)
        case("cancel in the Open dialog", [[1, ""]], [open_call], None, None)
        case("missing source asked again",
             [[0, os.path.join(folder, "manca.svg") + "\n"], [1, ""]],
             [open_call, ["--title", "Apri", "--getopenfilename",
                          os.path.join(folder, "manca.svg"), FILTER]], None, None)
        # kdialog's Save dialog asks itself before an existing file is
        # replaced: a name it hands back is replaced without a second question.
        case("existing target chosen, replaced",
             [[0, source + "\n"], [0, target + "\n"]],
             [open_call, save_call(target)], b"vecchio\n", copy)
        case("existing target, Save dialog cancelled",
             [[0, source + "\n"], [1, ""]],
             [open_call, save_call(target)], b"vecchio\n", b"vecchio\n")
        refused_target = os.path.join(folder, "Immagini (sintesi).svg")
        case("refused source",
             [[0, refused + "\n"], [0, refused_target + "\n"], [0, ""]],
             [open_call, save_call(refused_target),
              ["--title", "Errore", "--error", "Acquisizione tags svg fallita.<br>"
               "La riga 4 di «Immagini.svg» contiene un'immagine, che la copia non può conservare."]],
             None, None)
        # The reason's markup characters reach kdialog as entities, and its
        # line break as one that rich text keeps.
        cut_target = os.path.join(folder, "Interrotta (sintesi).svg")
        case("cut source",
             [[0, cut + "\n"], [0, cut_target + "\n"], [0, ""]],
             [open_call, save_call(cut_target),
              ["--title", "Errore", "--error", "Acquisizione tags svg fallita.<br>"
               "La pagina «Interrotta.svg» è troncata: manca &lt;/svg&gt;."]], None, None)
        if os.path.exists(refused_target):
            report.fail("refused source", "a target was written")
        # No dialog was shown, nor any other way is left (no terminal, no
        # xmessage): the program says so and ends with 1.
        case("kdialog fails", [[2, ""]], [open_call], None, None, code=1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return report.exit_code()


if __name__ == "__main__":
    sys.exit(main())
