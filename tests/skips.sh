# Skips that show, sourced by the stage scripts. Whatever cannot run here
# prints "SKIPPED: WHAT: WHY"; tests/run-all gathers these lines in the file
# that SINTESI_SKIP_LIST names and lists them all at its end.

# Notes that WHAT was skipped because of WHY.
note_skip() {  # WHAT WHY
  echo "SKIPPED: $1: $2"
  if [ -n "${SINTESI_SKIP_LIST:-}" ]; then printf '%s: %s\n' "$1" "$2" >>"$SINTESI_SKIP_LIST"; fi
}

# Ends a stage that lacks a tool, package or the real pages it needs: a
# skip (exit 77), except under CI=true, where all of them must be there and
# the stage fails.
stage_cannot_run() {  # WHY
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (under CI=true nothing that a stage needs may be missing)"
    exit 1
  fi
  note_skip "$(basename "$0")" "$1"
  exit 77
}

# Reads GoogleTest output, or CTest's JUnit report (each test's output in
# its system-out), and prints "TEST: WHY" for every skipped test: the text
# of its GTEST_SKIP, else its own "SKIPPED: " line, else the last line it
# printed. "SKIPPED: " lines of tests that passed (cases skipped inside
# them) are printed too.
skip_reasons_awk='
function attribute(line, key) {
  if (!match(line, key "=\"[^\"]*\"")) return ""
  return substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
}
function plain(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
  gsub(/&amp;/, "\\&", s)
  return s
}
function finish() {
  if (name != "" && skipped && !own)
    print name ": " (reason != "" ? reason : last != "" ? last : "no reason given")
  name = ""; skipped = 0; own = 0; reason = ""; last = ""; collecting = 0
}
function output(line) {
  if (line ~ /^SKIPPED: /) { print name ": " substr(line, 10); own = 1 }
  else if (line ~ /^\[ RUN      \] /) { if (!junit) { finish(); name = substr(line, 14) } }
  else if (line ~ /: Skipped$/) { collecting = 1; skipped = 1 }
  else if (collecting && line ~ /^\[  SKIPPED \] /) collecting = 0
  else if (collecting && line != "") reason = reason (reason == "" ? "" : " ") line
  if (line != "" && line !~ /^\[/) last = line
}
{ sub(/\r$/, "") }
/<testcase / {
  junit = 1; finish(); name = plain(attribute($0, "name"))
  skipped = attribute($0, "status") == "notrun"
  next
}
/<\/testcase>/ { finish(); next }
junit && /<system-out>/ { inside = 1; sub(/.*<system-out>/, "") }
junit && inside {
  if (sub(/<\/system-out>.*/, "")) inside = 0
  output(plain($0))
  next
}
!junit { output($0) }
END { finish() }
'

# Notes every skip in a GoogleTest log or CTest JUnit report; with PREFIX
# each test's name gets it in front.
note_skips_in() {  # FILE [PREFIX]
  local line
  while IFS= read -r line; do
    note_skip "${2:+$2 }${line%%: *}" "${line#*: }"
  done < <(awk "$skip_reasons_awk" "$1")
}
