#!/usr/bin/env bash
# Whole-process figures of the converter on generated pages, measured side by
# side in one run:
#   - a 200 MB page: `cp` of the page against `sintesi-cli -f -q` (best of
#     several runs each, alternated), and the time ratio, first onto a new
#     file each time, then each replacing its previous copy; and what the
#     reading and writing alone take (sintesi-io-floor) against cp;
#   - peak memory of the conversion against the source size;
#   - the whole conversion of a page with 1M distinct shareable outlines
#     against one with 100k (the two in turn, the median of the ratios pair
#     by pair), and one more conversion of each under
#     sintesi-rusage: user time, system time and page faults apart;
#   - a batch: the real pages of ../shared/corpus copied 25 times (about 300
#     files) converted with -j (one per core) and -j 1 into a new folder,
#     against cp of them into a new folder.
# Builds nothing: give it a build folder holding tools/sintesi-make-page,
# tools/sintesi-rusage, bench/sintesi-io-floor and cli/sintesi-cli (a Release build). Targets are printed beside the figures.
#
# Usage: bench/whole-process.sh BUILD_DIR
# Environment: SINTESI_BENCH_MB (page size, default 200), SINTESI_BENCH_RUNS
# (runs per command, default 5), SINTESI_BENCH_TMP (folder for the pages,
# default the system's temporary folder), SINTESI_BENCH_CORES (a core list
# for taskset, e.g. 0: every command, cp included, runs on those cores only).
set -euo pipefail

# Bound to the cores asked for, the whole run and every command it starts.
if [[ -n ${SINTESI_BENCH_CORES:-} && -z ${SINTESI_BENCH_BOUND:-} ]]; then
    SINTESI_BENCH_BOUND=1 exec taskset -c "$SINTESI_BENCH_CORES" "$0" "$@"
fi
[[ -n ${SINTESI_BENCH_CORES:-} ]] && echo "(ogni comando sui core $SINTESI_BENCH_CORES)"

. "$(dirname "$0")/common.sh"
build=${1:?"Uso: $0 CARTELLA_DI_BUILD"}
build=$(cd "$build" && pwd)
gen=$build/tools/sintesi-make-page
cli=$build/cli/sintesi-cli
rusage_tool=$build/tools/sintesi-rusage
floor=$build/bench/sintesi-io-floor
mb=${SINTESI_BENCH_MB:-200}
runs=${SINTESI_BENCH_RUNS:-5}
require_tools "$build" "$gen" "$cli" "$rusage_tool" "$floor"

tmp=$(bench_folder sintesi-bench)
trap 'rm -rf "$tmp"' EXIT

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

convert() { "$cli" -f -q "$1" -o "$2"; }

echo "== Pagina di $mb MB"
page=$tmp/page.svg
make_large_page "$gen" "$mb" "$page"
size=$(stat -c %s "$page")
echo "sorgente: $size byte, $(wc -l <"$page") righe"
cat "$page" >/dev/null  # into the page cache, as for both commands below

copy_page() { cp "$page" "$tmp/copy.svg"; }
convert_page() { convert "$page" "$tmp/out.svg"; }
# First each command onto a new file.
no_targets() { rm -f "$tmp/copy.svg" "$tmp/out.svg"; sync; }
read -r _ _ r best_cp best_conv <<<"$(paired_times "$runs" copy_page convert_page no_targets)"
out_size=$(stat -c %s "$tmp/out.svg")
printf 'cp:            %8.3f s (migliore di %d)\n' "$best_cp" "$runs"
printf 'sintesi-cli:   %8.3f s (migliore di %d), copia sintetica %d byte (%.1f%% della sorgente)\n' \
    "$best_conv" "$runs" "$out_size" "$(awk -v a="$out_size" -v b="$size" 'BEGIN { print 100 * a / b }')"
echo "rapporto tempo conversione / cp:  $(ratio "$best_cp" "$best_conv")x tra i migliori," \
    "$(ratio 1 "$r")x mediana coppia per coppia   (obiettivo: <= 3x)"

# The reading and writing alone, as the converter does them: the least the
# conversion can take with its way of reading the page.
floor_page() { "$floor" "$page" "$tmp/out.svg" "$out_size"; }
read -r _ _ r best_cp best_floor <<<"$(paired_times "$runs" copy_page floor_page no_targets)"
printf 'solo lettura e scrittura (sintesi-io-floor): %.3f s (migliore di %d), %sx cp mediana coppia per coppia\n' \
    "$best_floor" "$runs" "$(ratio 1 "$r")"

# The same, each command replacing the copy that its previous run left: cp
# then truncates a file of the page's size before writing.
copy_page
read -r _ _ r best_cp best_conv <<<"$(paired_times "$runs" copy_page convert_page sync)"
rm -f "$tmp/copy.svg"
printf 'sopra la copia precedente: cp %.3f s, sintesi-cli %.3f s (migliori di %d)\n' "$best_cp" "$best_conv" "$runs"
echo "rapporto tempo conversione / cp sopra la copia precedente:  $(ratio "$best_cp" "$best_conv")x tra i migliori," \
    "$(ratio 1 "$r")x mediana coppia per coppia"

rm -f "$tmp/out.svg"
read -r _ _ _ peak_kb <<<"$(usage_once "$cli" -f -q "$page" -o "$tmp/out.svg")"
if [[ -n $peak_kb ]]; then
    echo "picco di memoria (sintesi-rusage): $((peak_kb / 1024)) MiB;" \
        "rapporto picco / sorgente: $(ratio "$size" "$((peak_kb * 1024))")x   (obiettivo: < 2.5x)"
fi
rm -f "$page" "$tmp/out.svg"

echo
echo "== Profili condivisibili distinti: 100k contro 1M"
for k in 100000 1000000; do
    p=$tmp/distinct-$k.svg
    make_distinct_page "$gen" "$k" "$p"
    cat "$p" >/dev/null
    printf '%8d profili: sorgente %d byte, %d percorsi con transform\n' \
        "$k" "$(stat -c %s "$p")" "$(grep -c ' transform="' "$p")"
done
# The two pages convert in turn, each onto a new file.
convert_100k() { convert "$tmp/distinct-100000.svg" "$tmp/out.svg"; }
convert_1m() { convert "$tmp/distinct-1000000.svg" "$tmp/out.svg"; }
new_target() { rm -f "$tmp/out.svg"; sync; }
read -r t100k t1m r _ <<<"$(paired_times "$runs" convert_100k convert_1m new_target)"
printf 'conversione: 100k %.3f s, 1M %.3f s (mediane di %d coppie alternate)\n' "$t100k" "$t1m" "$runs"
echo "rapporto tempo 1M / 100k (mediana dei rapporti coppia per coppia):  $(ratio 1 "$r")x   (obiettivo: <= 11x)"
declare -A cost
for k in 100000 1000000; do
    rm -f "$tmp/out.svg"
    cost[$k]=$(usage_once "$cli" -f -q "$tmp/distinct-$k.svg" -o "$tmp/out.svg")
    rm -f "$tmp/distinct-$k.svg" "$tmp/out.svg"
done
if [[ -n ${cost[100000]} && -n ${cost[1000000]} ]]; then
    read -r ru rs rf <<<"$(usage_ratios "${cost[100000]}" "${cost[1000000]}")"
    echo "  un'altra conversione di ciascuna (tempo utente, di sistema, fault di pagina, picco kB): 100k ${cost[100000]}," \
        "1M ${cost[1000000]}; rapporti: utente ${ru}x, sistema ${rs}x, fault ${rf}x"
fi

# A batch of real pages, each command into a folder of its own made anew.
corpus=$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus
if compgen -G "$corpus/*.svg" >/dev/null; then
    echo
    echo "== Lotto di pagine reali: le pagine di $corpus 25 volte"
    mkdir -p "$tmp/batch"
    for i in $(seq 1 25); do
        for f in "$corpus"/*.svg; do cp "$f" "$tmp/batch/p$i-$(basename "$f")"; done
    done
    files=("$tmp/batch"/*.svg)
    echo "${#files[@]} file, $(du -sm "$tmp/batch" | cut -f1) MB"
    cores=$(nproc)
    copy_all() { rm -rf "$tmp/cp" && mkdir "$tmp/cp" && cp "${files[@]}" "$tmp/cp/"; }
    # A refused page (the one with images) makes sintesi-cli end with 1.
    convert_all() { rm -rf "$tmp/out" && mkdir "$tmp/out" && { "$cli" -q -j "$1" -o "$tmp/out" "${files[@]}" 2>/dev/null || true; }; }
    declare -A batch
    for key in cp jn j1; do batch[$key]=""; done
    for ((i = 1; i <= runs; i++)); do
        t=$(time_once copy_all); batch[cp]=$(min "${batch[cp]}" "$t")
        t=$(time_once convert_all "$cores"); batch[jn]=$(min "${batch[jn]}" "$t")
        t=$(time_once convert_all 1); batch[j1]=$(min "${batch[j1]}" "$t")
    done
    printf 'cp: %.3f s; sintesi-cli -j %d: %.3f s; -j 1: %.3f s (migliori di %d)\n' \
        "${batch[cp]}" "$cores" "${batch[jn]}" "${batch[j1]}" "$runs"
    echo "rapporto -j $cores / cp: $(ratio "${batch[cp]}" "${batch[jn]}")x   (obiettivo: <= 1x)"
    echo "rapporto -j 1 / cp:     $(ratio "${batch[cp]}" "${batch[j1]}")x   (obiettivo: <= 3x)"
fi
