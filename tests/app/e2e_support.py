"""What the desktop program's scripted tests share: stand-ins for the dialog
programs that answer from a list and record every call, and the report of
the cases, one "ok" or "FAIL" line each and the count of failures at the end.
"""
import json
import os
import subprocess
import sys

# The stand-in: the n-th call of NAME is answered with the n-th entry of
# answers.json[NAME] ([exit code, standard output] and, where given, standard
# error; exit code "abort" for a crash); every call is appended to calls.json
# as [NAME, arguments...], and its locale variables to locales.json.
STAND_IN = r'''#!%(python)s
import json, os, sys
folder = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(sys.argv[0])
with open(os.path.join(folder, "calls.json"), "a") as log:
    log.write(json.dumps([name] + sys.argv[1:]) + "\n")
# As the stand-in was started: Python itself may set LC_CTYPE in os.environ.
with open("/proc/self/environ", "rb") as f:
    started = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
with open(os.path.join(folder, "locales.json"), "a") as log:
    log.write(json.dumps({k: started.get(k) for k in ("LC_ALL", "LC_CTYPE", "LANG")}) + "\n")
with open(os.path.join(folder, "calls.json")) as f:
    n = sum(1 for line in f if json.loads(line)[0] == name)
with open(os.path.join(folder, "answers.json")) as f:
    answers = json.load(f).get(name, [])
code, out, *err = answers[n - 1] if n <= len(answers) else (2, "", "no answer left")
sys.stdout.write(out)
sys.stderr.write("".join(err))
sys.stdout.flush()
if code == "abort":
    os.abort()
sys.exit(code)
'''

# Debian's interpreter where there is one: the stand-ins also run as another
# user, who may not reach an interpreter in root's home.
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def make_stand_ins(folder, names):
    """A new folder in `folder` holding stand-ins called `names`, for PATH."""
    bin_dir = os.path.join(folder, "bin-" + "-".join(names or ["none"]))
    os.mkdir(bin_dir)
    for name in names:
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(STAND_IN % {"python": PYTHON})
        os.chmod(path, 0o755)
    return bin_dir


def run_with_stand_ins(program, bin_dir, answers, env, cwd, as_user=()):
    """Runs the program without a terminal, with only the stand-ins of
    `bin_dir` on PATH; its result and the calls they got."""
    log = os.path.join(bin_dir, "calls.json")
    for old in (log, os.path.join(bin_dir, "locales.json")):
        if os.path.exists(old):
            os.remove(old)
    with open(os.path.join(bin_dir, "answers.json"), "w") as f:
        json.dump(answers, f)
    env = dict(env, PATH=bin_dir)
    done = subprocess.run(list(as_user) + [program], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, cwd=cwd, timeout=30)
    calls = [json.loads(line) for line in open(log)] if os.path.exists(log) else []
    return done, calls


class Report:
    """The outcome of each case as it is known, and the exit code of all."""

    def __init__(self):
        self.failures = []

    def fail(self, name, why):
        self.failures.append(name)
        print("FAIL %s: %s" % (name, why))

    def ok(self, name):
        print("ok   %s" % name)

    def case(self, name, problems):
        """A case that passed when `problems` is empty."""
        if problems:
            self.fail(name, "; ".join(problems))
        else:
            self.ok(name)

    def exit_code(self):
        if self.failures:
            print("%d case(s) failed" % len(self.failures))
            return 1
        return 0
