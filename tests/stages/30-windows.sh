#!/usr/bin/env bash
# Windows: cross build with MinGW-w64 (posix threads, static) in build-windows/,
# the engine's unit tests as Windows programs under wine, the compact files
# written there compared with the Linux ones, and the desktop program
# sintesi.exe driven end to end through its dialogs under Xvfb with openbox:
# a conversion, a replace, and the notices of a refused source and of a
# target that cannot be written.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/skips.sh
root=$(pwd)
out=$root/build-windows
jobs=$(nproc)

for tool in x86_64-w64-mingw32-g++-posix wine Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null ||
    stage_cannot_run "$tool is not installed (Debian mingw-w64 wine wine64 xvfb openbox xdotool)"
done
[ -f /usr/src/googletest/CMakeLists.txt ] ||
  stage_cannot_run "GoogleTest's sources are not installed (Debian libgtest-dev)"

# GoogleTest for the cross compiler, from Debian's sources of libgtest-dev.
gtest_prefix=$out/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$out/googletest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$out/googletest" -j"$jobs" >/dev/null
  cmake --install "$out/googletest" >/dev/null
fi

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DSINTESI_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$out" -j"$jobs" --target sintesi sintesi-cli engine_tests app_tests
exe=$out/app/sintesi.exe
cli_exe=$out/cli/sintesi-cli.exe

# One self-contained GUI program: only system DLLs are imported.
objdump=x86_64-w64-mingw32-objdump
$objdump -p "$exe" | grep 'Subsystem.*(Windows GUI)' >/dev/null || { echo "sintesi.exe is not a GUI program"; exit 1; }
for program in "$exe" "$cli_exe"; do
  imports=$($objdump -p "$program" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  for dll in $imports; do
    case $dll in
      kernel32.dll|msvcrt.dll|user32.dll|comdlg32.dll|advapi32.dll|bcrypt.dll|ws2_32.dll|shell32.dll|ntdll.dll|api-ms-win-*) ;;
      *) echo "$(basename "$program") needs $dll beside it"; exit 1 ;;
    esac
  done
  echo "$(basename "$program"): imports $imports"
done

# ---- wine -----------------------------------------------------------------
. tests/app/x11_session.sh
work=$(mktemp -d -t sintesi-windows-XXXXXX)
xvfb_pid=""
openbox_pid=""
cleanup() {
  set +e
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  stop_display
  wait 2>/dev/null
  [ -n "${full_folder:-}" ] && umount "$full_folder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
echo "making the wine prefix"
mkdir -p "$WINEPREFIX"
# One persistent server for every program of this stage, started with its
# output on /dev/null: a server started by a program under test would hold
# that program's output pipe open and stall whoever reads it.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1
# Warm-up: the first start loads everything once.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

status=0
fail() { echo "FAIL: $*"; status=1; }

# Runs a GoogleTest program under wine: its summary and skips, or all it
# said on failure.
run_unit_tests() {
  local exe=$1 log=$work/$(basename "$1").log
  if ! wine "$exe" </dev/null >"$log" 2>&1; then
    cat "$log"
    fail "$(basename "$exe")"
  else
    grep -E '^\[  (PASSED  |SKIPPED )\] [0-9]+ tests?|tests? from .* ran' "$log" || true
  fi
  note_skips_in "$log" "$(basename "$exe")"
}

echo "---- engine unit tests under wine"
run_unit_tests "$out/tests/engine_tests.exe"

echo "---- the conversion run with a scripted platform under wine"
run_unit_tests "$out/tests/app/app_tests.exe"

# ---- the same copies as on Linux, with CR LF line ends ---------------------
echo "---- compact files: sintesi-cli.exe against the Linux sintesi-cli"
linux_cli=$root/build/cli/sintesi-cli
if [ ! -x "$linux_cli" ]; then
  cmake -S . -B "$out/linux-reference" -DCMAKE_BUILD_TYPE=Release -DSINTESI_TESTS=OFF \
    -DSINTESI_BENCH=OFF >/dev/null
  cmake --build "$out/linux-reference" -j"$jobs" --target sintesi-cli >/dev/null
  linux_cli=$out/linux-reference/cli/sintesi-cli
fi
pages=$work/pages
mkdir -p "$pages/linux" "$pages/windows"
for case_file in tests/golden/*.case; do
  name=$(basename "$case_file" .case)
  awk '/^=== input$/{on=1; next} /^=== /{on=0} on' "$case_file" >"$pages/$name.svg"
done
corpus=$root/../shared/corpus
if [ -d "$corpus" ]; then
  cp "$corpus"/*.svg "$pages/"
elif [ "${CI:-}" = true ]; then
  fail "no real pages at ../shared/corpus (under CI=true they must be there)"
else
  note_skip "real pages under wine" "none at ../shared/corpus: only the golden inputs are compared"
fi
compared=0
for page in "$pages"/*.svg; do
  name=$(basename "$page")
  linux_rc=0
  "$linux_cli" -q -o "$pages/linux/$name" "$page" 2>/dev/null || linux_rc=$?
  windows_rc=0
  wine "$cli_exe" -q -o "$(winpath "$pages/windows/$name")" "$(winpath "$page")" \
    </dev/null >/dev/null 2>&1 || windows_rc=$?
  if [ "$linux_rc" != "$windows_rc" ]; then
    fail "$name: exit code $linux_rc on Linux, $windows_rc on Windows"
    continue
  fi
  [ "$linux_rc" = 0 ] || { [ ! -e "$pages/windows/$name" ] || fail "$name: refused but written"; continue; }
  if grep -q $'\r' "$pages/linux/$name"; then fail "$name: CR in the Linux copy"; continue; fi
  if ! sed 's/$/\r/' "$pages/linux/$name" | cmp -s - "$pages/windows/$name"; then
    fail "$name: the Windows copy is not the Linux copy with CR LF line ends"
    continue
  fi
  compared=$((compared + 1))
done
echo "$compared copies identical but for CR LF"
[ "$compared" -gt 0 ] || fail "no copy compared"

# ---- what sintesi-cli.exe says ----------------------------------------------
# Names reach its output in UTF-8 whatever the process code page, and system
# errors read as Italian.
echo "---- sintesi-cli.exe: names in UTF-8, system errors in Italian"
said=$work/said
mkdir -p "$said"
cp "$pages/01-fifteen-lines.svg" "$said/Perché.svg"
said_case() {  # NAME EXPECTED-OUTPUT ARGUMENTS...
  local name=$1 expected=$2 got
  shift 2
  got=$(wine "$cli_exe" "$@" </dev/null 2>&1 | tr -d '\r') || true
  if [ "$got" = "$expected" ]; then echo "ok   $name"; else fail "$name: said [$got], expected [$expected]"; fi
}
linux_copy=$pages/linux/01-fifteen-lines.svg
said_case "a name beyond ASCII" \
  "$(winpath "$said/Perché.svg") -> $(winpath "$said/Perché (sintesi).svg"): $(stat -c %s "$said/Perché.svg") byte prima, $(($(wc -l <"$linux_copy") + $(stat -c %s "$linux_copy"))) byte dopo" \
  "$(winpath "$said/Perché.svg")"
said_case "a name Windows cannot have" \
  "Errore: Acquisizione tags svg fallita. $(winpath "$said/a?b.svg"): nome di file non valido" \
  "$(winpath "$said/a?b.svg")"
said_case "a target Windows cannot have" \
  "Errore: Scrittura versione sintetica fallita. $(winpath "$said/a?b.svg"): nome di file non valido" \
  -o "$(winpath "$said/a?b.svg")" "$(winpath "$said/Perché.svg")"

# ---- the desktop program through its dialogs -------------------------------
echo "---- sintesi.exe under Xvfb with openbox"
start_display "$work" || exit 1

# Gives the window the keyboard and presses keys (xdotool arguments).
keys_to() {
  local id=$1; shift
  focus "$id"
  "$@"
}

# Starts sintesi.exe; wine's message box trace (the text of every notice)
# goes to $work/notices.log.
start_app() {
  : >"$work/notices.log"
  (cd "$work/gui" && WINEDEBUG=-all,trace+msgbox exec wine "$exe" </dev/null >"$work/notices.log" 2>&1) &
  app_pid=$!
}

# True when a notice with exactly the text $1 was shown, as wine's trace
# writes it: a line feed as \n, a character beyond ASCII as \ and four hex
# digits.
notice_shown() { grep -a -F "MSGBOX_OnInit L\"$1\"" "$work/notices.log" >/dev/null; }
notices() { grep -a MSGBOX_OnInit "$work/notices.log"; }
no_failure_notice() {
  ! grep -a -F 'fallita.' "$work/notices.log" >/dev/null || fail "$case: $(grep -a -F fallita. "$work/notices.log")"
}

# Types the source $1 into the Open dialog and presses Enter there until the
# Save dialog comes; prints the Save dialog's id, or what went wrong (it runs
# in a command substitution, where fail would not reach the stage's status).
# A dialog that has just appeared may not have the keyboard yet: keys typed
# then are lost, and what is left of the path may hold a character that the
# dialog refuses in a message over itself. So each try closes such a
# message and types the whole path again over the name field's text.
open_source() {
  local id save popup
  id=$(await_window "Open") || { echo "no Open dialog"; return 1; }
  for _ in 1 2 3 4 5; do
    for popup in $(xdotool search --onlyvisible --name '^Invalid character' 2>/dev/null); do
      keys_to "$popup" xdotool key Return
    done
    keys_to "$id" xdotool key End shift+Home
    keys_to "$id" xdotool type --delay 15 "$(winpath "$1")"
    keys_to "$id" xdotool key Return
    if save=$(await_window "Save As" "" 30); then echo "$save"; return 0; fi
    kill -0 "$app_pid" 2>/dev/null || break
  done
  echo "no Save As dialog"
  return 1
}

# Presses key $3 in the window $2 (called $1) until it is gone.
press_until_gone() {
  for _ in 1 2 3 4 5; do
    keys_to "$2" xdotool key "$3"
    for _ in $(seq 30); do
      xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -x "$2" >/dev/null || return 0
      sleep 0.1
    done
  done
  return 1
}

# Opens $1 and accepts the proposal that stands in the Save dialog's name
# field.
open_and_accept() {
  local save
  save=$(open_source "$1") || { fail "$case: $save"; return 1; }
  # Enter until the dialog is gone or asks before replacing.
  for _ in 1 2 3 4 5; do
    keys_to "$save" xdotool key Return
    for _ in $(seq 30); do
      xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | grep -x "$save" >/dev/null || return 0
      xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  fail "$case: the Save As dialog stays"
  return 1
}

# Presses Enter in the Save dialog $1 until it is gone.
open_and_accept_typed() {
  for _ in 1 2 3 4 5; do
    keys_to "$1" xdotool key Return
    for _ in $(seq 30); do
      xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | grep -x "$1" >/dev/null || return 0
      sleep 0.1
    done
  done
  return 1
}

mkdir -p "$work/gui"
good=$pages/01-fifteen-lines.svg
cp "$good" "$work/gui/Preludio.svg"
target="$work/gui/Preludio (sintesi).svg"
sed 's/$/\r/' "$pages/linux/01-fifteen-lines.svg" >"$work/expected.svg"

case="conversion"
start_app
if open_and_accept "$work/gui/Preludio.svg"; then
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  no_failure_notice
  if cmp -s "$target" "$work/expected.svg"; then echo "ok   $case"; else fail "$case: wrong or missing copy"; fi
fi

case="replacing an existing target"
printf 'vecchio\r\n' >"$target"
start_app
if open_and_accept "$work/gui/Preludio.svg"; then
  # The dialog asks before replacing (wine titles its question "Error"):
  # answer Yes.
  if id=$(await_window "Error"); then
    press_until_gone "Error" "$id" y
  else
    fail "$case: no question before replacing"
  fi
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  no_failure_notice
  if cmp -s "$target" "$work/expected.svg"; then echo "ok   $case"; else fail "$case: target not replaced by the copy"; fi
fi

case="refused source"
awk '/^=== input$/{on=1; next} /^=== /{on=0} on' tests/golden/10-refused-image.case >"$work/gui/Immagini.svg"
start_app
if open_and_accept "$work/gui/Immagini.svg"; then
  if id=$(await_window "Errore"); then
    notice_shown 'Acquisizione tags svg fallita.\nLa riga 5 di \00abImmagini.svg\00bb contiene '"un'immagine"', che la copia non pu\00f2 conservare.' ||
      fail "$case: the notice does not say why the acquisition failed: $(notices)"
    press_until_gone "Errore" "$id" Return
    await_end
    [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
    if [ ! -e "$work/gui/Immagini (sintesi).svg" ]; then echo "ok   $case"; else fail "$case: a target was written"; fi
  else
    fail "$case: no Errore notice"
  fi
fi

# A copy that does not fit: the Save dialog's name is replaced by a file on
# a full file system of the test's own.
case="a target that cannot be written"
full_folder=$work/gui/pieno
mkdir -p "$full_folder"
if mount -t tmpfs -o size=64k tmpfs "$full_folder" 2>/dev/null; then
  dd if=/dev/zero of="$full_folder/riempitivo" bs=1k count=1024 2>/dev/null || true  # until it is full
  start_app
  if save=$(open_source "$work/gui/Preludio.svg"); then
    keys_to "$save" xdotool key End shift+Home
    keys_to "$save" xdotool type --delay 15 "$(winpath "$full_folder/copia.svg")"
    if open_and_accept_typed "$save" && id=$(await_window "Errore"); then
      notice_shown 'Scrittura versione sintetica fallita.\nImpossibile scrivere \00abcopia.svg\00bb: spazio esaurito sul dispositivo.' ||
        fail "$case: the notice does not say why the write failed: $(notices)"
      press_until_gone "Errore" "$id" Return
      await_end
      [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
      if [ "$(ls -A "$full_folder")" = riempitivo ]; then echo "ok   $case"; else fail "$case: left: $(ls -A "$full_folder")"; fi
    else
      fail "$case: no Errore notice"
    fi
  fi
else
  echo "skip $case: mounting a tmpfs is not permitted here"
fi
exit $status
