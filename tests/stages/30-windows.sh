#!/usr/bin/env bash
# Windows: cross build with MinGW-w64 (posix threads, static) in build-windows/,
# the engine's unit tests as Windows programs under wine, the compact files
# written there compared with the Linux ones, and the desktop program
# sintesi.exe driven end to end through its dialogs under Xvfb with openbox:
# a conversion, a replace, and the notices of a refused source and of a
# target that cannot be written. Then the programs as handed out: their resources (manifest, icon, Italian
# version), names outside the Western code page through sintesi-cli.exe and
# the dialogs, the dialogs under the Italian locale too, and the zip.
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
# The programs' resources and the zip are read with these.
for tool in python3 xmllint cpack; do
  command -v "$tool" >/dev/null || stage_cannot_run "$tool is not installed (Debian python3 libxml2-utils cmake)"
done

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
# The rest of the build: the Windows platform's tests, and all that cpack
# builds before it packs.
cmake --build "$out" -j"$jobs"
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
  [ -n "${full_folder:-}" ] && umount "$full_folder" 2>/dev/null
  wineserver -k 2>/dev/null
  stop_display
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Wine links the prefix's folders to the home folder and writes menus there,
# the window manager its log and sessions: both get one inside the stage's
# folder, and read no settings of the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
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

# ---- the programs' resources -------------------------------------------------
version=$(sed -n 's/^project(sintesi VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
copyright=$(grep -m1 '^Copyright ' LICENSE | sed 's/(c)/©/')
resources="python3 tests/app/pe_resources.py"
# One manifest element (by its name, whatever its namespace) and attribute.
manifest_value() {
  xmllint --xpath "string(//*[local-name()='$1']${2:+/@$2})" "$3"
}
for program in "$exe" "$cli_exe"; do
  name=$(basename "$program")
  manifest=$work/$name.manifest.xml
  $resources data "$program" 24 1 >"$manifest" || { fail "$name: no manifest"; continue; }
  xmllint --noout "$manifest" || fail "$name: the manifest is not well-formed XML"
  [ "$(manifest_value activeCodePage "" "$manifest")" = UTF-8 ] || fail "$name: no UTF-8 code page"
  [ "$(manifest_value longPathAware "" "$manifest")" = true ] || fail "$name: not long path aware"
  [ "$(manifest_value dpiAware "" "$manifest")" = true/pm ] || fail "$name: no older DPI awareness"
  [ "$(manifest_value dpiAwareness "" "$manifest")" = "PerMonitorV2, PerMonitor" ] ||
    fail "$name: no per-monitor DPI awareness"
  [ "$(manifest_value requestedExecutionLevel level "$manifest")" = asInvoker ] ||
    fail "$name: not asInvoker"
  controls="//*[local-name()='dependentAssembly']/*[local-name()='assemblyIdentity']"
  [ "$(xmllint --xpath "string($controls/@name)" "$manifest")" = Microsoft.Windows.Common-Controls ] &&
    [ "$(xmllint --xpath "string($controls/@version)" "$manifest")" = 6.0.0.0 ] ||
    fail "$name: no common controls 6"
  systems=$(xmllint --xpath "//*[local-name()='supportedOS']/@Id" "$manifest" | tr -d ' ' | sort | tr '\n' ' ' || true)
  # Windows 7, 8, 8.1, 10 and 11.
  [ "$systems" = 'Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}" Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" ' ] ||
    fail "$name: supported systems $systems"
  problem=$($resources icon "$program" app/resources/sintesi.ico 2>&1) ||
    fail "$name: its icon is not app/resources/sintesi.ico: $problem"
  $resources version "$program" >"$work/$name.version" || fail "$name: no version information"
  for entry in "fixed=$version.0" "block=041004B0" "ProductName=Sintesi SVG" \
               "FileDescription=Copia sintetica di pagine SVG di musica" "FileVersion=$version" \
               "ProductVersion=$version" "OriginalFilename=$name" "LegalCopyright=$copyright" \
               "Translation=0410 1200"; do
    grep -qxF "$entry" "$work/$name.version" || fail "$name: no version entry \"$entry\""
  done
  echo "$name: manifest, icon and Italian version $version checked"
done
# The committed icon is the one tools/make-icon.sh makes from the drawing.
if command -v rsvg-convert >/dev/null && command -v icotool >/dev/null; then
  tools/make-icon.sh "$work/icon-again.ico"
  cmp -s "$work/icon-again.ico" app/resources/sintesi.ico ||
    fail "app/resources/sintesi.ico is not made from app/resources/sintesi.svg: run tools/make-icon.sh"
elif [ "${CI:-}" = true ]; then
  fail "no rsvg-convert or icotool here: the committed icon cannot be remade (under CI=true they must be there)"
else
  note_skip "30-windows.sh: the icon remade from its drawing" "no rsvg-convert or icotool here"
fi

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

echo "---- the check of a chosen name, in a program without the UTF-8 code page"
run_unit_tests "$out/tests/app/windows_platform_tests.exe"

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
# The line of Perché.svg converted to TARGET: its copy has CR LF line ends.
converted_perche() {  # TARGET
  echo "$(winpath "$said/Perché.svg") -> $1: $(stat -c %s "$said/Perché.svg") byte prima, $(($(wc -l <"$linux_copy") + $(stat -c %s "$linux_copy"))) byte dopo"
}
said_case "a name beyond ASCII" \
  "$(converted_perche "$(winpath "$said/Perché (sintesi).svg")")" \
  "$(winpath "$said/Perché.svg")"
# A folder named with a trailing backslash, as the shells complete it.
mkdir -p "$said/copie"
said_case "a folder named with a trailing backslash" \
  "$(converted_perche "$(winpath "$said/copie/Perché (sintesi).svg")")" \
  -o "$(winpath "$said/copie")\\" "$(winpath "$said/Perché.svg")"
# A device is written in place, as on Linux: NUL takes the copy and stays.
said_case "the null device as the target" \
  "$(converted_perche NUL)" \
  -f -o NUL "$(winpath "$said/Perché.svg")"
# A console device's name is no file a copy can replace.
said_case "a console device as the target" \
  "Errore: Scrittura versione sintetica fallita. CON: è il nome di un dispositivo di Windows, non di un file" \
  -f -o CON "$(winpath "$said/Perché.svg")"
# A reader that leaves early (more, head): the copy's write fails as such,
# not as a bad name. The copy is far larger than what a pipe holds.
{
  echo '<?xml version="1.0"?>'
  echo '<svg xmlns="http://www.w3.org/2000/svg">'
  seq 20000 | sed 's|.*|<path class="Note" d="M&,0 L&,5"/>|'
  echo '</svg>'
} >"$said/lunga.svg"
wine "$cli_exe" -o - "$(winpath "$said/lunga.svg")" </dev/null 2>"$work/pipe.err" | head -c 1 >/dev/null || true
got=$(tr -d '\r' <"$work/pipe.err")
if [ "$got" = "Errore: Scrittura versione sintetica fallita. (uscita standard): chi leggeva ha chiuso il canale" ]; then
  echo "ok   a reader that leaves early"
else
  fail "a reader that leaves early: said [$got]"
fi
# The start-up code keeps a pattern that matches nothing as it is typed.
said_case "a pattern that matches nothing" \
  "Errore: Acquisizione tags svg fallita. $(winpath "$said")\\*.nessuno: nessun file corrisponde al modello" \
  "$(winpath "$said")\\*.nessuno"
said_case "a name Windows cannot have" \
  "Errore: Acquisizione tags svg fallita. $(winpath "$said/a|b.svg"): nome di file non valido" \
  "$(winpath "$said/a|b.svg")"
said_case "a target Windows cannot have" \
  "Errore: Scrittura versione sintetica fallita. $(winpath "$said/a?b.svg"): nome di file non valido" \
  -o "$(winpath "$said/a?b.svg")" "$(winpath "$said/Perché.svg")"
# In a console (wine's is the terminal that script gives it) the accents
# show as written: in the lines of a batch, and in one the program leaves
# to be written as it ends (from standard input). The console
# moves its cursor over spaces and breaks long lines: its control sequences,
# spaces and line ends are left out of both.
if command -v script >/dev/null; then
  console_text() { sed -e 's/\x1b\][^\x07]*\x07//g' -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r\n '; }
  console_case() {
    local name=$1 command=$2 expected=$3 got
    got=$(cd "$said" && script -qc "wine $(printf %q "$cli_exe") $command" /dev/null </dev/null | console_text) || true
    expected=$(echo "$expected" | console_text)
    if [ "$got" = "$expected" ]; then echo "ok   $name"; else fail "$name: shown [$got]"; fi
  }
  console_case "accents in a console" "Perché.svg" \
    "Errore: Scrittura versione sintetica fallita. Perché (sintesi).svg: la destinazione esiste già (usare -f per sostituirla)"
  console_case "accents in a console, from standard input" "-o 'Perché (sintesi).svg' - < Perché.svg" \
    "Errore: Scrittura versione sintetica fallita. Perché (sintesi).svg: la destinazione esiste già (usare -f per sostituirla)"
elif [ "${CI:-}" = true ]; then
  fail "no script here: sintesi-cli.exe in a console is not tried (under CI=true it must be there)"
else
  note_skip "30-windows.sh: sintesi-cli.exe in a console" "no script (Debian bsdutils) here"
fi

# ---- names outside the Western code page through sintesi-cli.exe -------------
# Two pages whose copies differ: which one a name reached shows in its copy.
echo "---- sintesi-cli.exe on names outside the Western code page"
names=$work/names
mkdir -p "$names"
first=$pages/01-fifteen-lines.svg
second=$pages/06-background-first.svg
sed 's/$/\r/' "$pages/linux/01-fifteen-lines.svg" >"$work/first-copy.svg"
sed 's/$/\r/' "$pages/linux/06-background-first.svg" >"$work/second-copy.svg"
cmp -s "$work/first-copy.svg" "$work/second-copy.svg" && fail "the two pages have the same copy"
unicode_name="Σονάτα – Mi♭ 虫儿飞"
cp "$first" "$names/$unicode_name.svg"
cp "$first" "$names/Σta.svg"
cp "$second" "$names/Sta.svg"
# Each case: a label, the file expected in the names' folder and the copy it
# must hold, then the arguments of sintesi-cli.exe, run in that folder.
cli_names_case() {
  local label=$1 expected=$2 copy=$3; shift 3
  rm -f "$names"/*" (sintesi).svg" "$names"/*copia*
  if ! (cd "$names" && wine "$cli_exe" -q "$@" </dev/null >"$work/cli.log" 2>&1); then
    fail "sintesi-cli.exe, $label: $(cat "$work/cli.log")"
  elif ! cmp -s "$names/$expected" "$copy"; then
    fail "sintesi-cli.exe, $label: no right copy in \"$expected\" ($(ls "$names" | tr '\n' ' '))"
  elif [ "$(ls "$names" | wc -l)" != 4 ]; then
    fail "sintesi-cli.exe, $label: other files written: $(ls "$names" | tr '\n' ' ')"
  else
    echo "ok   sintesi-cli.exe, $label"
  fi
}
cli_names_case "Greek, a dash, a flat and Chinese" "$unicode_name (sintesi).svg" "$work/first-copy.svg" \
  "$(winpath "$names/$unicode_name.svg")"
cli_names_case "the Greek one of a look-alike pair" "Σta (sintesi).svg" "$work/first-copy.svg" \
  "$(winpath "$names/Σta.svg")"
cli_names_case "the plain one of a look-alike pair" "Sta (sintesi).svg" "$work/second-copy.svg" "Sta.svg"
cli_names_case "a destination outside the code page" "Mi♭ copia.svg" "$work/second-copy.svg" \
  -o "Mi♭ copia.svg" "Sta.svg"
# The shells of Windows leave a pattern to the program: "S*.svg" is Sta.svg
# alone (Σ is no S).
cli_names_case "a pattern, as the shells leave it" "Sta (sintesi).svg" "$work/second-copy.svg" "S*.svg"

# Without the UTF-8 code page (Windows before 10 1903) the arguments come in
# the system's code page: "Σta.svg" would arrive as "Sta.svg", the other page
# beside it. Such a name, typed or matched by a pattern, is refused before any
# file is read or written; a name the code page has still converts.
legacy_cli=$out/tests/app/sintesi-cli-without-manifest.exe
legacy_refuses() {  # LABEL ARGUMENTS...
  local label=$1; shift
  rm -f "$names"/*" (sintesi).svg" "$names"/*copia*
  if (cd "$names" && wine "$legacy_cli" -f "$@" </dev/null >"$work/cli.log" 2>&1); then
    fail "without the UTF-8 code page, $label: converted: $(cat "$work/cli.log")"
  elif ! grep -q "non sa passare al programma" "$work/cli.log"; then
    fail "without the UTF-8 code page, $label: said $(cat "$work/cli.log")"
  elif [ "$(ls "$names" | wc -l)" != 3 ]; then
    fail "without the UTF-8 code page, $label: files written: $(ls "$names" | tr '\n' ' ')"
  else
    echo "ok   without the UTF-8 code page, $label: refused"
  fi
}
legacy_refuses "the Greek one of a look-alike pair" "Σta.svg"
legacy_refuses "a destination that reads as another file" -o "Σ copia.svg" "Sta.svg"
legacy_refuses "a pattern that matches the Greek name" "*.svg"
rm -f "$names"/*" (sintesi).svg"
if ! (cd "$names" && wine "$legacy_cli" -q "Sta.svg" </dev/null >"$work/cli.log" 2>&1) ||
  ! cmp -s "$names/Sta (sintesi).svg" "$work/second-copy.svg"; then
  fail "without the UTF-8 code page, a name the code page has: $(cat "$work/cli.log")"
else
  echo "ok   without the UTF-8 code page, a name the code page has: converted"
fi
rm -f "$names"/*" (sintesi).svg"

# A path of more than 260 characters (the manifest asks for long paths): the
# copy is written there, and nothing else.
deep=$work/lunga
for i in 1 2 3 4 5 6 7 8; do deep=$deep/cartella-dal-nome-piuttosto-lungo-numero-$i; done
mkdir -p "$deep"
cp "$first" "$deep/Preludio.svg"
if ! wine "$cli_exe" -q "$(winpath "$deep/Preludio.svg")" </dev/null >"$work/cli.log" 2>&1; then
  fail "sintesi-cli.exe, a path of ${#deep} characters: $(cat "$work/cli.log")"
elif ! cmp -s "$deep/Preludio (sintesi).svg" "$work/first-copy.svg"; then
  fail "sintesi-cli.exe, a path of ${#deep} characters: no right copy"
elif [ "$(LC_ALL=C ls -A "$deep" | tr '\n' '/')" != "Preludio (sintesi).svg/Preludio.svg/" ]; then
  fail "sintesi-cli.exe, a path of ${#deep} characters: the folder holds $(LC_ALL=C ls -A "$deep" | tr '\n' ' ')"
else
  echo "ok   sintesi-cli.exe, a path of ${#deep} characters"
fi
# Its line tells the source's size there too.
said_case "the size of a source on a long path" \
  "$(winpath "$deep/Preludio.svg") -> $(winpath "$deep/Preludio (sintesi).svg"): $(stat -c %s "$deep/Preludio.svg") byte prima, $(stat -c %s "$deep/Preludio (sintesi).svg") byte dopo" \
  -f "$(winpath "$deep/Preludio.svg")"

# Names that differ only in case name one file on Windows: of two sources
# whose copies would be that one file, the later is left out, not written
# over the first one's copy.
cased=$work/cased
mkdir -p "$cased/x" "$cased/y" "$cased/copie"
cp "$first" "$cased/x/Brano.svg"
cp "$second" "$cased/y/brano.svg"
got=$(cd "$cased" && wine "$cli_exe" -q -f -o copie 'x\Brano.svg' 'y\brano.svg' </dev/null 2>&1 | tr -d '\r') || true
if [ "$got" != 'Errore: y\brano.svg: la destinazione copie\brano (sintesi).svg è già la copia di x\Brano.svg' ]; then
  fail "sintesi-cli.exe, two names differing in case: said [$got]"
elif ! cmp -s "$cased/copie/Brano (sintesi).svg" "$work/first-copy.svg"; then
  fail "sintesi-cli.exe, two names differing in case: the first copy was written over"
else
  echo "ok   sintesi-cli.exe, two names differing in case"
fi

# The same in a folder on a path of more than 260 characters, and for a
# source spelled by its short 8.3 name: a file is one file however it is
# spelled, and the copy that would replace another source's copy, or a
# source, leaves that source out.
mkdir -p "$deep/x" "$deep/y" "$deep/copie"
cp "$first" "$deep/x/Brano.svg"
cp "$second" "$deep/y/brano.svg"
got=$(wine "$cli_exe" -q -f -o "$(winpath "$deep/copie")" "$(winpath "$deep/x/Brano.svg")" "$(winpath "$deep/y/brano.svg")" \
  </dev/null 2>&1 | tr -d '\r') || true
expected="Errore: $(winpath "$deep/y/brano.svg"): la destinazione $(winpath "$deep/copie")\\brano (sintesi).svg è già la copia di $(winpath "$deep/x/Brano.svg")"
if [ "$got" != "$expected" ]; then
  fail "sintesi-cli.exe, two names differing in case on a long path: said [$got]"
else
  echo "ok   sintesi-cli.exe, two names differing in case on a long path"
fi
short=$work/short
mkdir -p "$short"
cp "$first" "$short/a.svg"
cp "$second" "$short/a (sintesi).svg"
short_name=$(cd "$short" && wine cmd /c 'dir /x' </dev/null 2>/dev/null | tr -d '\r' | awk '/ a \(sintesi\)\.svg$/ { print $(NF - 2) }')
got=$(cd "$short" && wine "$cli_exe" -q -f a.svg "$short_name" </dev/null 2>&1 | tr -d '\r') || true
if [ -z "$short_name" ] || [ "$got" != "Errore: $short_name: è la destinazione della copia di a.svg" ]; then
  fail "sintesi-cli.exe, a source by its short name: [$short_name] said [$got]"
else
  echo "ok   sintesi-cli.exe, a source by its short name"
fi

# Each name takes a copy of its own, also where two names lead to one file:
# a target that is a link to another source is replaced, not taken for that
# source (which is converted too), and two hard links are two targets.
linked=$work/linked
mkdir -p "$linked"
cp "$first" "$linked/L.svg"
cp "$second" "$linked/b.svg"
cp "$second" "$linked/c.svg"
ln -s b.svg "$linked/L (sintesi).svg"
got=$(cd "$linked" && wine "$cli_exe" -q -f L.svg b.svg </dev/null 2>&1 | tr -d '\r') || true
if [ -n "$got" ] || [ -L "$linked/L (sintesi).svg" ] || ! cmp -s "$linked/b.svg" "$linked/c.svg" ||
  ! cmp -s "$linked/b (sintesi).svg" "$work/second-copy.svg"; then
  fail "sintesi-cli.exe, a target that is a link to another source: said [$got]"
else
  echo "ok   sintesi-cli.exe, a target that is a link to another source"
fi
rm -f "$linked"/*" (sintesi).svg"
# A source that is a link reads the name it leads to: where another source's
# copy replaces that name, the link's source is left out, as on Linux.
cp "$second" "$linked/L (sintesi).svg"
ln -s "L (sintesi).svg" "$linked/M.svg"
got=$(cd "$linked" && wine "$cli_exe" -q -f -j 1 M.svg L.svg </dev/null 2>&1 | tr -d '\r') || true
if [ "$got" != "Errore: M.svg: è la destinazione della copia di L.svg" ]; then
  fail "sintesi-cli.exe, a source that is a link to another's target: said [$got]"
else
  echo "ok   sintesi-cli.exe, a source that is a link to another's target"
fi
rm -f "$linked"/*" (sintesi).svg" "$linked/M.svg"
echo vecchia >"$linked/b (sintesi).svg"
ln "$linked/b (sintesi).svg" "$linked/c (sintesi).svg"
got=$(cd "$linked" && wine "$cli_exe" -q -f b.svg c.svg </dev/null 2>&1 | tr -d '\r') || true
if [ -n "$got" ] || ! cmp -s "$linked/b (sintesi).svg" "$work/second-copy.svg" ||
  ! cmp -s "$linked/c (sintesi).svg" "$work/second-copy.svg"; then
  fail "sintesi-cli.exe, two targets that are hard links of one file: said [$got]"
else
  echo "ok   sintesi-cli.exe, two targets that are hard links of one file"
fi

# "S:" is the current folder of drive S, as for copy: the copies go there
# (into S:\sub, which the console made that folder), not into its root.
mkdir -p "$work/chiavetta/sub" "$work/drive"
cp "$first" "$work/drive/uno.svg"
cp "$second" "$work/drive/due.svg"
ln -s "$work/chiavetta" "$WINEPREFIX/dosdevices/s:"
if ! wine cmd /c "cd /d S:\\sub && cd /d $(winpath "$work/drive") && $(winpath "$cli_exe") -q -o S: uno.svg due.svg" \
  </dev/null >"$work/cli.log" 2>&1 ||
  [ "$(LC_ALL=C ls -A "$work/chiavetta/sub" | tr '\n' '/')" != "due (sintesi).svg/uno (sintesi).svg/" ]; then
  fail "sintesi-cli.exe, -o S:: $(tr -d '\r' <"$work/cli.log"); S:\\sub holds $(ls -A "$work/chiavetta/sub" | tr '\n' ' ')"
else
  echo "ok   sintesi-cli.exe, the current folder of a drive as -o"
fi
rm -f "$WINEPREFIX/dosdevices/s:"

# ---- the zip to hand out ---------------------------------------------------------
echo "---- the zip to hand out"
zip_name=sintesi-$version-windows-x64
dist=$work/dist
# One time stamp for the programs stripped by cpack and those stripped here.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(date +%s)
if ! (cd "$out" && cpack -B "$dist" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  fail "cpack"
elif [ ! -f "$dist/$zip_name.zip" ]; then
  fail "cpack made no $zip_name.zip: $(ls "$dist")"
else
  listing=$(cd "$dist" && cmake -E tar tf "$zip_name.zip" | grep -v '/$' | sort | tr '\n' ' ')
  [ "$listing" = "$zip_name/LEGGIMI.txt $zip_name/sintesi-cli.exe $zip_name/sintesi.exe " ] ||
    fail "the zip holds $listing"
  mkdir "$dist/unpacked"
  (cd "$dist/unpacked" && cmake -E tar xf "../$zip_name.zip")
  unpacked=$dist/unpacked/$zip_name
  # The guide as Windows' editor wants it: UTF-8 with a byte order mark, CR
  # LF line ends; it names the version and carries the licence.
  guide=$unpacked/LEGGIMI.txt
  [ "$(head -c3 "$guide" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LEGGIMI.txt: no byte order mark"
  iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null || fail "LEGGIMI.txt is not UTF-8"
  [ "$(grep -c $'\r$' "$guide")" = "$(wc -l <"$guide")" ] || fail "LEGGIMI.txt: lines without CR LF"
  grep -qF "SINTESI SVG $version" "$guide" || fail "LEGGIMI.txt does not name version $version"
  grep -qF "$(grep -m1 '^Copyright ' LICENSE)" "$guide" || fail "LEGGIMI.txt lacks the licence"
  # The programs are the built ones without their symbol tables, and work.
  for program in "$exe" "$cli_exe"; do
    x86_64-w64-mingw32-strip -o "$dist/stripped.exe" "$program"
    cmp -s "$dist/stripped.exe" "$unpacked/$(basename "$program")" ||
      fail "the zip's $(basename "$program") is not the built one stripped"
  done
  packed_version=$(wine "$unpacked/sintesi-cli.exe" --version </dev/null 2>&1 | tr -d '\r')
  [ "$packed_version" = "sintesi-cli $version" ] || fail "the zip's sintesi-cli.exe --version: $packed_version"
  wine "$unpacked/sintesi-cli.exe" -q -o "$(winpath "$dist/copy.svg")" "$(winpath "$first")" \
    </dev/null >/dev/null 2>&1 || fail "the zip's sintesi-cli.exe does not convert"
  cmp -s "$dist/copy.svg" "$work/first-copy.svg" || fail "the zip's sintesi-cli.exe makes another copy"
  echo "ok   $zip_name.zip: $(stat -c %s "$dist/$zip_name.zip") bytes"
fi
unset SOURCE_DATE_EPOCH

# ---- the desktop program through its dialogs -------------------------------
echo "---- sintesi.exe under Xvfb with openbox"
start_display "$work" || exit 1
# wine's own titles in its English; the Italian run below sets its own.
open_title=Open save_title="Save As" question_title=Error yes_key=y

# Types $1: xdotool gives each character that the keymap lacks a spare key
# for the moment, which wine must have taken in before the key comes, so
# those are typed slowly and the rest at speed.
type_text() {
  local run
  while IFS= read -r run; do
    case $run in
      *[![:ascii:]]*) xdotool type --delay 80 "$run" ;;
      *) xdotool type --delay 15 "$run" ;;
    esac
  done < <(printf '%s' "$1" | grep -oE '[ -~]+|[^ -~]+')
}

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
# True when the last box shown is the dialog's question before replacing:
# its text asks, none of the program's own notices do.
last_box_asks() {
  notices | tail -1 | grep -aE '\?"$' | grep -avqE 'fallita\.|Riprova\.'
}
no_failure_notice() {
  ! grep -a -F 'fallita.' "$work/notices.log" >/dev/null || fail "$case: $(grep -a -F fallita. "$work/notices.log")"
}

# The boxes shown over the dialog $1 (a name it refused): every other
# window but one called $2, the one awaited.
boxes_over() {
  local box
  for box in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    [ "$box" != "$1" ] && [ "$(xdotool getwindowname "$box" 2>/dev/null)" != "$2" ] && echo "$box"
  done
  return 0
}

# Types the source $1 into the Open dialog and presses Enter there until the
# window called $2 comes; prints its id, or tells on stderr why not (the
# caller fails the case). A dialog that has just appeared may not have the
# keyboard yet and lose a key: a lost Enter is pressed again; a name that
# lost a letter is refused in a box, which is closed before the name is
# typed again over the whole field.
choose_in_open_dialog() {
  local id next box boxes retype=1
  id=$(await_window "$open_title") || { fail "$case: no $open_title dialog" >&2; return 1; }
  for _ in $(seq 8); do
    if [ "$retype" = 1 ]; then
      keys_to "$id" xdotool key ctrl+a
      keys_to "$id" type_text "$(winpath "$1")"
      retype=0
    fi
    keys_to "$id" xdotool key Return
    for _ in $(seq 30); do
      if next=$(await_window "$2" "" 1); then echo "$next"; return 0; fi
      kill -0 "$app_pid" 2>/dev/null || { fail "$case: ended without a $2 window" >&2; return 1; }
      if ! xdotool search --onlyvisible --name "^$open_title\$" 2>/dev/null | grep -xq "$id"; then
        # The dialog took the name: what follows may take its time.
        if next=$(await_window "$2"); then echo "$next"; return 0; fi
        fail "$case: no $2 window after the $open_title dialog" >&2
        return 1
      fi
      boxes=$(boxes_over "$id" "$2")
      if [ -n "$boxes" ]; then
        for box in $boxes; do keys_to "$box" xdotool key Return; done
        retype=1
        break
      fi
    done
  done
  fail "$case: no $2 window" >&2
  return 1
}

# The same up to the Save dialog.
open_source() { choose_in_open_dialog "$1" "$save_title"; }

# Ends a program left in its dialogs by a failed case: its windows would
# otherwise stand in the way of the next case's.
abandon_app() {
  [ -z "${app_pid:-}" ] || kill "$app_pid" 2>/dev/null
  await_end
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

# Presses Enter in the Save dialog $1 until it is gone.
open_and_accept_typed() {
  press_until_gone "$save_title" "$1" Return || { fail "$case: the $save_title dialog stays"; return 1; }
}

# Opens $1 and accepts the proposal that stands in the Save dialog's name
# field.
open_and_accept() {
  local save
  save=$(open_source "$1") || return 1
  # Enter until the dialog is gone or asks before replacing.
  for _ in 1 2 3 4 5; do
    keys_to "$save" xdotool key Return
    for _ in $(seq 30); do
      xdotool search --onlyvisible --name "^$save_title\$" 2>/dev/null | grep -x "$save" >/dev/null || return 0
      xdotool search --onlyvisible --name "^$question_title\$" >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  return 1
}

mkdir -p "$work/gui"
cp "$first" "$work/gui/Preludio.svg"
target="$work/gui/Preludio (sintesi).svg"

dialog_cases() {
case="conversion"
start_app
if open_and_accept "$work/gui/Preludio.svg"; then
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  no_failure_notice
  if cmp -s "$target" "$work/first-copy.svg"; then echo "ok   $case"; else fail "$case: wrong or missing copy"; fi
else
  fail "$case: the dialogs did not go through"
  abandon_app
fi

case="replacing an existing target"
printf 'vecchio\r\n' >"$target"
start_app
if open_and_accept "$work/gui/Preludio.svg"; then
  # The dialog asks before replacing (wine titles its question "Error", and
  # "Errore" in Italian as the program's notices): answer Yes.
  if id=$(await_window "$question_title"); then
    last_box_asks ||
      fail "$case: the \"$question_title\" box is not the question before replacing: $(notices)"
    press_until_gone "$question_title" "$id" "$yes_key"
  else
    fail "$case: no question before replacing"
  fi
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  no_failure_notice
  if cmp -s "$target" "$work/first-copy.svg"; then echo "ok   $case"; else fail "$case: target not replaced by the copy"; fi
else
  fail "$case: the dialogs did not go through"
  abandon_app
fi

case="refused source"
cp "$pages/10-refused-image.svg" "$work/gui/Immagini.svg"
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
else
  fail "$case: the dialogs did not go through"
  abandon_app
fi
}
dialog_cases

# A copy that does not fit: the Save dialog's name is replaced by a file on
# a full file system of the test's own.
case="a target that cannot be written"
full_folder=$work/gui/pieno
mkdir -p "$full_folder"
if mount -t tmpfs -o size=64k tmpfs "$full_folder" 2>/dev/null; then
  dd if=/dev/zero of="$full_folder/riempitivo" bs=1k count=1024 2>/dev/null || true  # until it is full
  start_app
  if save=$(open_source "$work/gui/Preludio.svg"); then
    keys_to "$save" xdotool key ctrl+a
    keys_to "$save" type_text "$(winpath "$full_folder/copia.svg")"
    if open_and_accept_typed "$save" && id=$(await_window "Errore"); then
      notice_shown 'Scrittura versione sintetica fallita.\nImpossibile scrivere \00abcopia.svg\00bb: spazio esaurito sul dispositivo.' ||
        fail "$case: the notice does not say why the write failed: $(notices)"
      press_until_gone "Errore" "$id" Return
      await_end
      [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
      if [ "$(ls -A "$full_folder")" = riempitivo ]; then echo "ok   $case"; else fail "$case: left: $(ls -A "$full_folder")"; fi
    else
      fail "$case: no Errore notice"
      abandon_app
    fi
  else
    abandon_app
  fi
else
  note_skip "$case" "mounting a tmpfs is not permitted here"
fi

# ---- names outside the Western code page through the dialogs ----------------
mkdir -p "$work/gui/pair"
cp "$first" "$work/gui/$unicode_name.svg"
cp "$first" "$work/gui/pair/Σta.svg"
cp "$second" "$work/gui/pair/Sta.svg"

# Converts the source $1 through the dialogs, accepting the proposal: its
# copy must be $2, and no file but it written beside the source.
convert_through_dialogs() {
  local source=$1 copy=$2 folder before
  folder=$(dirname "$source")
  rm -f "$folder"/*" (sintesi).svg"
  before=$(ls "$folder" | wc -l)
  start_app
  if ! open_and_accept "$source"; then
    fail "$case: the dialogs did not go through"
    abandon_app
    return 0
  fi
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  no_failure_notice
  if ! cmp -s "${source%.svg} (sintesi).svg" "$copy"; then
    fail "$case: wrong or missing copy"
  elif [ "$(ls "$folder" | wc -l)" != $((before + 1)) ]; then
    fail "$case: other files written: $(ls "$folder" | tr '\n' ' ')"
  else
    echo "ok   $case"
  fi
}
unicode_dialog_cases() {
  case="a name outside the Western code page"
  convert_through_dialogs "$work/gui/$unicode_name.svg" "$work/first-copy.svg"
  case="the Greek one of a look-alike pair"
  convert_through_dialogs "$work/gui/pair/Σta.svg" "$work/first-copy.svg"
}
unicode_dialog_cases

# Without the UTF-8 code page (older Windows) the dialog hands "Σta.svg" back
# as "Sta.svg": the program refuses the choice in a notice, writes nothing.
case="a look-alike chosen without the UTF-8 code page"
rm -f "$work/gui/pair/"*" (sintesi).svg"
app_exe=$exe
exe=$out/tests/app/sintesi-without-manifest.exe
start_app
exe=$app_exe
if notice=$(choose_in_open_dialog "$work/gui/pair/Σta.svg" "Errore"); then
  notices | grep -aqF "Accanto al file scelto" ||
    fail "$case: the notice does not tell of the look-alike: $(notices)"
  press_until_gone "Errore" "$notice" Return
  await_end
  [ "$app_rc" = 0 ] || fail "$case: exit code $app_rc"
  if [ "$(ls "$work/gui/pair" | wc -l)" = 2 ]; then echo "ok   $case"; else fail "$case: a copy was written"; fi
else
  fail "$case: no Errore notice"
  abandon_app
fi

# ---- the dialogs under the Italian locale --------------------------------------
# wine takes its language from the locale's name and the charset of file
# names from the locale's data: where the host has no it_IT.UTF-8, C.UTF-8's
# data stands in under that name.
echo "---- the dialogs under the Italian locale"
if ! locale -a 2>/dev/null | grep -qix 'it_IT.utf8'; then
  [ -d /usr/lib/locale/C.utf8 ] || { fail "neither it_IT.UTF-8 nor C.UTF-8 is installed"; exit 1; }
  mkdir -p "$work/locale"
  ln -s /usr/lib/locale/C.utf8 "$work/locale/it_IT.UTF-8"
  export LOCPATH=$work/locale
fi
export LC_ALL=it_IT.UTF-8 2>/dev/null  # this shell itself may not find the stand-in
open_title=Apri save_title="Salva con nome" question_title=Errore yes_key=s
rm -f "$target" "$work/gui/Immagini (sintesi).svg"
dialog_cases
unicode_dialog_cases
unset LC_ALL LOCPATH
exit $status
