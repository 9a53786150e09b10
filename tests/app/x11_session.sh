# Shared by the keystroke-driven dialog tests (sourced, not run): a virtual
# display with a small window manager, and waiting for the program under
# test (its pid in app_pid) and its windows.

# Starts Xvfb on a free display (its number written by Xvfb itself into
# $1/display) and openbox on it; exports DISPLAY. Sets xvfb_pid, openbox_pid.
start_display() {
  exec 3>"$1/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=:$(cat "$1/display")
  unset WAYLAND_DISPLAY
  openbox >/dev/null 2>&1 &
  openbox_pid=$!
  for _ in $(seq 100); do xdotool search --name '.' >/dev/null 2>&1 && break; sleep 0.1; done
}

stop_display() {
  [ -n "${openbox_pid:-}" ] && kill "$openbox_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  openbox_pid=""
  xvfb_pid=""
}

# Waits up to $3 tenths of a second (default 30 s) for a visible window
# called exactly $1 (other than $2) and prints its id; gives up as soon as
# the program has ended.
await_window() {
  local id
  for _ in $(seq "${3:-300}"); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      if [ "$id" != "${2:-}" ]; then echo "$id"; return 0; fi
    done
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Gives window $1 the keyboard.
focus() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"; }

# Waits up to 30 s for the program to end; its exit code goes to app_rc
# ("timeout" when it had to be killed: with $1 = group, its whole process
# group).
await_end() {
  app_rc=timeout
  for _ in $(seq 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      app_rc=0
      wait "$app_pid" || app_rc=$?
      app_pid=""
      return 0
    fi
    sleep 0.1
  done
  if [ "${1:-}" = group ]; then kill -- "-$app_pid" 2>/dev/null; else kill "$app_pid" 2>/dev/null; fi
  app_pid=""
}
