#!/usr/bin/env bash
# Allocation failures in sintesi-cli: for every k the k-th allocation of the
# program's own code fails (alloc_shim.so, preloaded), until a run does not
# reach k. Each run must either succeed with a copy that draws as the copy
# of a run without failures, or exit 1 with "Errore: " and the system's
# message, naming the lack of memory as the reason; an existing target stays
# unchanged, nothing is left in its folder and every block is freed. The
# deep copy of PAGE is made so too.
# With MAKE-PAGE the same runs for a generated page large enough to be read,
# laid out and written in parts, some pieces of its copy written before
# another fails.
#   cli_alloc_faults.sh SHIM SINTESI-CLI ALLOC-FAULTS PAGE [MAKE-PAGE]
set -uo pipefail
shim=$1 cli=$2 compare=$3 small_page=$4 make_page=${5:-}
work=$(mktemp -d -t sintesi-cli-alloc.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
printf '<svg>copia precedente</svg>\n' >"$work/prior.svg"
failures=0

# Fails each allocation of the conversion of PAGE in turn; DRAW is "draw"
# when copies that differ in text are also to be drawn and compared. The
# options after DRAW go to every run (-p: the deep copy).
fail_each_allocation() {
  local page=$1 draw=$2
  shift 2
  cp "$page" "$work/s.svg"
  "$cli" -q -f "$@" -o "$work/reference.svg" "$work/s.svg" || { echo "FAIL: $page does not convert"; failures=$((failures + 1)); return; }
  renderer=
  if [ "$draw" = draw ] && command -v rsvg-convert >/dev/null; then
    renderer=rsvg-convert
    rsvg-convert -w 600 "$work/reference.svg" >"$work/reference.png"
  elif [ "$draw" = draw ] && [ "${CI:-}" = true ]; then
    echo "FAIL: rsvg-convert is not installed (Debian librsvg2-bin; CI=true)"
    failures=$((failures + 1))
  elif [ "$draw" = draw ]; then
    echo "SKIPPED: drawing the copies with rsvg-convert: not installed (Debian librsvg2-bin);" \
         "copies that differ in text are compared by their drawn styles only"
  fi
  local k=0
  declare -A outcomes=()
  while :; do
    k=$((k + 1))
    cp "$work/prior.svg" "$work/out/t.svg"
    SINTESI_FAIL_AT=$k SINTESI_ALLOC_REPORT="$work/report" LD_PRELOAD="$shim" \
      "$cli" -q -j 1 -f "$@" -o "$work/out/t.svg" "$work/s.svg" >/dev/null 2>"$work/stderr"
    code=$?
    err=$(head -n 1 "$work/stderr")
    read -r _ allocations _ failed _ outstanding <"$work/report"
    [ "$failed" = 1 ] || break
    bad() { echo "FAIL k=$k: $* (exit $code: $err)"; failures=$((failures + 1)); }
    case $code in
      0)
        if cmp -s "$work/out/t.svg" "$work/reference.svg"; then outcome="same copy"
        elif "$compare" --same-drawing "$work/out/t.svg" "$work/reference.svg"; then
          outcome="same drawing"
          # A real renderer must agree: the same pixels as the reference copy.
          if [ -n "$renderer" ] && ! cmp -s <(rsvg-convert -w 600 "$work/out/t.svg") "$work/reference.png"; then
            bad "rsvg-convert draws the copy differently from the reference copy"
          fi
        # Without memory for rewriting a path, the deep copy writes it as
        # it stands: other text, the same pixels.
        elif [ -n "$renderer" ] && cmp -s <(rsvg-convert -w 600 "$work/out/t.svg") "$work/reference.png"; then
          outcome="same pixels"
        else outcome="different drawing"; bad "the copy draws differently"; fi ;;
      1)
        outcome=${err%%.*}
        case $err in
          "Errore: Acquisizione tags svg fallita. "*|"Errore: Scrittura versione sintetica fallita. "*) ;;
          *) bad "not the system's message" ;;
        esac
        case $err in *"memoria esaurita"*) ;; *) bad "the reason is not the lack of memory" ;; esac
        cmp -s "$work/out/t.svg" "$work/prior.svg" || bad "the existing target changed" ;;
      *) outcome="exit $code"; bad "unexpected exit code" ;;
    esac
    outcomes[$outcome]=$(( ${outcomes[$outcome]:-0} + 1 ))
    [ "$outstanding" = 0 ] || bad "$outstanding blocks not freed"
    [ "$(ls -A "$work/out")" = t.svg ] || bad "left behind: $(ls -A "$work/out" | tr '\n' ' ')"
  done
  echo "$(basename "$page")${*:+ $*}: sintesi-cli allocation failure runs: $((k - 1)) (of $allocations allocations made by the program in a run)"
  for o in "${!outcomes[@]}"; do echo "  $o: ${outcomes[$o]}"; done
}

fail_each_allocation "$small_page" draw
fail_each_allocation "$small_page" draw -p
if [ -n "$make_page" ]; then
  # About 10 MB: two parts or more wherever there are two cores.
  "$make_page" --bytes 10000000 --background --colours --dashes -o "$work/large.svg"
  fail_each_allocation "$work/large.svg" no-draw
fi
[ "$failures" -eq 0 ]
