#!/usr/bin/env bash
# The Linux desktop program with zenity's dialogs under a virtual display,
# driven from the keyboard with xdotool: the Open dialog in the current folder,
# a conversion with the proposed name, a missing file typed into the Open
# dialog (asked again), a confirmed replace, the "Errore" notices, with their
# reasons, of a refused source and of a target that cannot be written, and
# xmessage's notice where neither zenity nor kdialog is there.
# usage: zenity_e2e.sh SINTESI SINTESI_CLI   (exit 77: cannot run here; 1 under CI=true)
set -uo pipefail
program=$(realpath "$1")
cli=$(realpath "$2")
for tool in Xvfb openbox xdotool zenity; do
  command -v "$tool" >/dev/null ||
    exec sh "$(dirname "$0")/../cannot-run.sh" "$tool is not installed (Debian xvfb openbox xdotool zenity)"
done

. "$(dirname "$0")/x11_session.sh"
work=$(mktemp -d -t sintesi-zenity-XXXXXX) || exit 1
xvfb_pid=""
openbox_pid=""
app_pid=""
cleanup() {
  # The program runs in a session of its own: its dialogs end with it.
  [ -n "$app_pid" ] && kill -- "-$app_pid" 2>/dev/null
  stop_display
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# No settings daemon or accessibility bus on this display, and the dialogs'
# recent files and settings kept inside the test's folder.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
# Without a list of recent files the Open dialog starts in the folder, and
# Return in its location field opens the typed name at once.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-recent-files-enabled=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
start_display "$work" || exit 1

status=0
fail() { echo "FAIL: $case: $*"; status=1; }

# Waits until the active window is a new one, not $1 (a question the dialog
# asks over itself), and prints its id.
await_new_active() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool getactivewindow 2>/dev/null)
    if [ -n "$id" ] && [ "$id" != "$1" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# The command lines of the program's zenity children, one a line, arguments
# separated by spaces.
dialog_commands() {
  local proc stat
  for proc in /proc/[0-9]*; do
    stat=$(cat "$proc/stat" 2>/dev/null) || continue
    stat=${stat##*) }  # past the command name: state, parent, ...
    set -- $stat
    [ "${2:-}" = "$app_pid" ] || continue
    { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | grep '^zenity ' || true
  done
}

# The text of the program's zenity notice, exactly as zenity got it.
notice_text() {
  local proc stat arg
  for proc in /proc/[0-9]*; do
    stat=$(cat "$proc/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    [ "${2:-}" = "$app_pid" ] || continue
    while IFS= read -r -d '' arg; do
      case $arg in --text=*) printf '%s' "${arg#--text=}"; return 0 ;; esac
    done <"$proc/cmdline"
  done
  return 1
}

# Types a full path into the file chooser's location field.
type_path() {
  focus "$1"
  # Mapped is not yet ready for keys: wait until it is the active window,
  # and a moment more.
  for _ in $(seq 50); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && break; sleep 0.1; done
  sleep 0.3
  # Ctrl+L brings up the location field, which takes a moment to get the
  # keyboard.
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 10 "$2"
  xdotool key Return
}

# Opens the source $1 in the Open dialog and prints the Save dialog's id.
# A dialog that has just appeared may lose the first keys: typing is retried
# while no Save dialog comes.
open_source() {
  local id
  for _ in 1 2 3; do
    id=$(await_window "Apri") || return 1
    type_path "$id" "$1"
    if id=$(await_window "Salva con nome" "" 30); then echo "$id"; return 0; fi
    echo "(typing again into the Open dialog)" >&2
  done
  return 1
}

# Starts the program in $work, in a session of its own; arguments are
# VARIABLE=VALUE settings for its environment.
start_app() {
  (cd "$work" && exec setsid env "$@" "$program" </dev/null >>"$work/app.log" 2>&1) &
  app_pid=$!
}

cat >"$work/Preludio.svg" <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg width="100px" height="100px" viewBox="0 0 100 100" xmlns="http://www.w3.org/2000/svg">
<title>Prova</title>
<polyline class="StaffLines" stroke="#000000" stroke-width="0.75" points="0,10 100,10"/>
<path class="Note" transform="matrix(1,0,0,1,10,20)" fill="#000000" d="M0,0 L4,0 Z"/>
<path class="Note" transform="matrix(1,0,0,1,30,20)" fill="#000000" d="M0,0 L4,0 Z"/>
</svg>
EOF
cat >"$work/Immagini.svg" <<'EOF'
<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg">
<path class="Note" fill="#000000" d="M0,0 L4,0 Z"/>
<image x="0" y="0" width="10" height="10" href="data:,"/>
<path class="Note" fill="#000000" d="M0,0 L4,0 Z"/>
</svg>
EOF
"$cli" -q -o "$work/expected.svg" "$work/Preludio.svg" || { echo "sintesi-cli failed"; exit 1; }
target="$work/Preludio (sintesi).svg"

case="missing file asked again, then a conversion with the proposal"
start_app
if id=$(await_window "Apri"); then
  # Started in $work, which its user can write in: the Open dialog starts
  # there, not on the recent files.
  dialog_commands | grep -F -- "--filename=$work/" >/dev/null ||
    fail "the Open dialog does not start in the current folder: $(dialog_commands)"
  type_path "$id" "$work/manca.svg"
  # The Open dialog is (still or again) on screen, and no Save dialog.
  sleep 0.5
  if xdotool search --onlyvisible --name '^Salva con nome$' >/dev/null 2>&1; then
    fail "a missing file reached the Save dialog"
  elif await_window "Apri" >/dev/null; then
    if id=$(open_source "$work/Preludio.svg"); then
      dialog_commands | grep -F -- "--filename=$target" >/dev/null ||
        fail "the Save dialog does not start from the proposal: $(dialog_commands)"
      focus "$id"
      xdotool key Return  # the proposal stands in the name field
      await_end group
      [ "$app_rc" = 0 ] || fail "exit code $app_rc"
      if cmp -s "$target" "$work/expected.svg"; then echo "ok   $case"; else fail "wrong or missing copy"; fi
    else
      fail "no Save dialog"
    fi
  else
    fail "the Open dialog was not asked again"
  fi
else
  fail "no Open dialog"
fi

case="replacing an existing target, confirmed"
echo vecchio >"$target"
start_app
if ! save=$(open_source "$work/Preludio.svg"); then
  fail "no Open or Save dialog"
else
  focus "$save"
  xdotool key Return
  # The dialog asks before replacing: Alt+R is its Replace button.
  if ! await_new_active "$save" >/dev/null; then
    fail "no question before replacing"
  else
    xdotool key --clearmodifiers alt+r
    await_end group
    [ "$app_rc" = 0 ] || fail "exit code $app_rc"
    if cmp -s "$target" "$work/expected.svg"; then echo "ok   $case"; else fail "target not replaced"; fi
  fi
fi

case="refused source"
start_app
if ! save=$(open_source "$work/Immagini.svg"); then
  fail "no Open or Save dialog"
else
  focus "$save"
  xdotool key Return
  if ! id=$(await_window "Errore"); then
    fail "no Errore notice"
  else
    # The notice's text is zenity's argument: the message, then why.
    dialog_commands | grep -F -- '--error --no-markup --title=Errore --text=' >/dev/null ||
      fail "not an error notice: $(dialog_commands)"
    expected=$'Acquisizione tags svg fallita.\nLa riga 4 di «Immagini.svg» contiene un\'immagine, che la copia non può conservare.'
    [ "$(notice_text)" = "$expected" ] || fail "the notice says: $(notice_text)"
    focus "$id"
    xdotool key Return
    await_end group
    [ "$app_rc" = 0 ] || fail "exit code $app_rc"
    if [ ! -e "$work/Immagini (sintesi).svg" ]; then echo "ok   $case"; else fail "a target was written"; fi
  fi
fi

# A target that cannot be written: a full device made in the test's own
# folder (as root), else a folder without write permission.
case="a target that cannot be written"
if mknod "$work/pieno" c 1 7 2>/dev/null; then
  bad_target=$work/pieno
  expected=$'Scrittura versione sintetica fallita.\nImpossibile scrivere «pieno»: spazio esaurito sul dispositivo.'
else
  mkdir "$work/chiusa" && chmod 555 "$work/chiusa"
  bad_target=$work/chiusa/copia.svg
  expected=$'Scrittura versione sintetica fallita.\nImpossibile scrivere «copia.svg»: scrittura non permessa nella cartella o sul file.'
fi
start_app
if ! save=$(open_source "$work/Preludio.svg"); then
  fail "no Open or Save dialog"
else
  # The name field holds the proposal: it is replaced by the full path once
  # the dialog has the keyboard.
  focus "$save"
  for _ in $(seq 50); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$save" ] && break; sleep 0.1; done
  sleep 0.5
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 10 "$bad_target"
  # A Return may first be taken by the name's completion list.
  for _ in 1 2 3; do
    xdotool key Return
    sleep 1
    [ "$(xdotool getactivewindow 2>/dev/null)" != "$save" ] && break
  done
  # The device exists: the dialog asks before replacing it.
  if [ -e "$bad_target" ] && question=$(await_new_active "$save"); then
    focus "$question"
    xdotool key --clearmodifiers alt+r
  fi
  if ! id=$(await_window "Errore"); then
    fail "no Errore notice"
  else
    [ "$(notice_text)" = "$expected" ] || fail "the notice says: $(notice_text)"
    focus "$id"
    xdotool key Return
    await_end group
    [ "$app_rc" = 0 ] || fail "exit code $app_rc"
    if [ "$bad_target" = "$work/pieno" ] && [ ! -c "$work/pieno" ]; then
      fail "the device was replaced"
    else
      echo "ok   $case"
    fi
  fi
fi

case="neither zenity nor kdialog: a notice from xmessage, exit code 1"
if xmessage=$(command -v xmessage); then
  mkdir "$work/only-xmessage"
  ln -s "$xmessage" "$work/only-xmessage/xmessage"
  : >"$work/app.log"
  start_app PATH="$work/only-xmessage"
  if ! id=$(await_window "Sintesi SVG"); then
    fail "no xmessage window"
  else
    focus "$id"
    xdotool key Return  # its default button, OK
    await_end group
    problems=""
    [ "$app_rc" = 1 ] || problems="exit code $app_rc, expected 1; "
    grep -F "Serve il pacchetto zenity (oppure kdialog)" "$work/app.log" >/dev/null ||
      problems+="standard error does not name the package: $(cat "$work/app.log")"
    if [ -z "$problems" ]; then echo "ok   $case"; else fail "$problems"; fi
  fi
elif [ "${CI:-}" = true ]; then
  fail "xmessage is not installed (Debian x11-utils; CI=true)"
else
  echo "SKIPPED: $case: xmessage is not installed (Debian x11-utils)"
fi

[ "$status" = 0 ] || { echo "---- program output"; grep -v dconf "$work/app.log" | tail -n 20; }
exit $status
