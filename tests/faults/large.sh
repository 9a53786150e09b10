#!/usr/bin/env bash
# Pages of extreme size through sintesi-cli: a generated page of 1 GB, a
# single element line of 100 MB and ten million element lines must convert;
# each copy is checked for its element count and its last line, and the peak
# memory of the conversion is printed against the source size. A large page
# cut short, at a line end or by a Ctrl-Z, must be refused without a copy.
#   large.sh SINTESI-CLI SINTESI-MAKE-PAGE SINTESI-RUSAGE
# SINTESI_LARGE_BYTES sets the size of the first page (default 1000000000).
# The pages are written in a new folder under TMPDIR (default /tmp).
set -uo pipefail
cli=$1 make_page=$2 rusage=$3
big_bytes=${SINTESI_LARGE_BYTES:-1000000000}
work=$(mktemp -d -t sintesi-large.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# Converts $work/source.svg; NAME EXPECTED-ELEMENT-LINES
convert_case() {
  local name=$1 elements=$2
  local source=$work/source.svg copy=$work/copy.svg
  local bytes figures code
  bytes=$(stat -c %s "$source")
  figures=$("$rusage" "$cli" -q -f -o "$copy" "$source" 2>&1 >/dev/null)
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "FAIL $name: exit $code: $figures"
    failures=$((failures + 1))
    return
  fi
  local peak_kb seconds copy_bytes got last
  peak_kb=$(awk '$1 == "picco_memoria_kB" { print $2 }' <<<"$figures")
  seconds=$(awk '$1 == "secondi" { print $2 }' <<<"$figures")
  copy_bytes=$(stat -c %s "$copy")
  got=$(grep -E '^<(polyline|path|use) ' "$copy" | grep -vc '^<path id="')
  last=$(tail -n 1 "$copy")
  if [ "$got" -ne "$elements" ] || [ "$last" != "</svg>" ]; then
    echo "FAIL $name: copy holds $got element lines (expected $elements), last line '$last'"
    failures=$((failures + 1))
  fi
  awk -v n="$name" -v s="$bytes" -v c="$copy_bytes" -v p="$peak_kb" -v t="$seconds" 'BEGIN {
    printf "%-22s source %8.1f MB  copy %8.1f MB  peak memory %8.1f MB (%.2f x source)  %6.2f s\n",
           n, s / 1e6, c / 1e6, p * 1024 / 1e6, p * 1024 / s, t }'
  rm -f "$source" "$copy"
}

free_kb=$(df --output=avail -k "$work" | tail -1 | tr -d ' ')
need_kb=$(( big_bytes * 2 / 1024 + 200000 ))

# 1. A generated page of about 1 GB.
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "SKIPPED: page-$big_bytes-bytes: $((free_kb / 1024)) MB free in $work, $((need_kb / 1024)) MB needed"
else
  "$make_page" --bytes "$big_bytes" --background --colours --dashes --seed 11 -o "$work/source.svg"
  convert_case "page of $((big_bytes / 1000000)) MB" "$(grep -c -E '^<(polyline|path) ' "$work/source.svg")"
fi

# 2. One element line of 100 MB: an outline shared by two notes, written
# once among the definitions.
{
  printf '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
  printf '<svg width="100px" height="100px" viewBox="0 0 100 100"\n'
  printf ' xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny">\n'
  printf '<title>riga lunga</title>\n<desc>una riga di 100 MB</desc>\n'
  printf '<path class="Note" transform="matrix(1,0,0,1,10,10)" fill="#000000" d="M0,0'
  yes ' L1.25,2.5 L0,0' | tr -d '\n' | head -c 100000000
  printf ' z"/>\n'
  printf '<polyline class="Stem" fill="none" stroke="#000000" stroke-width="0.5" points="1,1 1,9"/>\n'
  printf '</svg>\n'
} >"$work/source.svg"
convert_case "one 100 MB line" 2

# 3. Ten million element lines, short ones, of two kinds and two classes.
{
  printf '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
  printf '<svg width="100px" height="100px" viewBox="0 0 100 100"\n'
  printf ' xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny">\n'
  printf '<title>dieci milioni</title>\n<desc>righe brevi</desc>\n'
  yes '<polyline class="Stem" fill="none" stroke="#000000" stroke-width="0.5" points="1,1 1,9"/>
<path class="Note" transform="matrix(1,0,0,1,3,4)" fill="#000000" d="M0,0 L2,1 L0,2 z"/>' | head -n 10000000
  printf '</svg>\n'
} >"$work/source.svg"
convert_case "ten million lines" 10000000

# Converts $work/source.svg, which must be refused; NAME
refused_case() {
  local name=$1 figures code
  figures=$("$rusage" "$cli" -q -f -o "$work/copy.svg" "$work/source.svg" 2>&1 >/dev/null)
  code=$?
  if [ "$code" -ne 1 ] || [ -e "$work/copy.svg" ]; then
    echo "FAIL $name: exit $code, copy $([ -e "$work/copy.svg" ] && echo written || echo absent): $figures"
    failures=$((failures + 1))
  else
    echo "$name: refused ($(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$figures") s)"
  fi
  rm -f "$work/source.svg" "$work/copy.svg"
}

# 4. A large page whose last lines were never written, and one whose second
# half a Ctrl-Z at the start of a line hides from text-mode reading.
"$make_page" --records 200000 --background --missing --unclassed --seed 12 | head -n 150000 >"$work/source.svg"
refused_case "page cut at a line end"
"$make_page" --records 200000 --background --missing --unclassed --seed 12 | awk 'NR == 100000 { printf "\032" } 1' >"$work/source.svg"
refused_case "page cut by a Ctrl-Z"

[ "$failures" -eq 0 ]
