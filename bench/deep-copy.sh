#!/usr/bin/env bash
# Figures of the deep copy (sintesi-cli -p) against the default copy:
#   - sizes: for every real page and every generated page of the fidelity
#     tests, the source, the default and the deep copy in bytes, raw and
#     compressed with `gzip -9 -n`, each copy's share of its source, and the
#     totals over all pages;
#   - time: the whole process of the deep copy against the default copy of
#     the same page (median of several runs, the two alternated), for the
#     real pages and a 200 MB generated page;
#   - the deep copy of pages with 100k and 1M distinct shareable outlines,
#     and the ratio of their times (the two pages in turn, the median of
#     the ratios pair by pair); then one more deep copy of each under
#     sintesi-rusage (BUILD_DIR/tools), user time, system time and page
#     faults apart.
# Targets are printed beside the figures; none of them fails the script.
# Builds nothing: give it a build folder holding tools/sintesi-make-page,
# tools/sintesi-rusage and cli/sintesi-cli (a Release build).
#
# Usage: bench/deep-copy.sh BUILD_DIR [CORPUS_DIR]
# CORPUS_DIR defaults to the real pages in ../shared/corpus beside the project.
# Environment: SINTESI_BENCH_RUNS (runs of each command on the large pages,
# default 5; four times as many on the real pages), SINTESI_BENCH_MB (size of
# the large page, default 200), SINTESI_BENCH_TMP (folder for the pages,
# default the system's temporary folder; it needs about 1.5 GB free).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=${1:?"usage: $0 BUILD_DIR [CORPUS_DIR]"}
build=$(cd "$build" && pwd)
corpus=${2:-$here/../../shared/corpus}
[[ -d $corpus ]] && corpus=$(cd "$corpus" && pwd)
gen=$build/tools/sintesi-make-page
cli=$build/cli/sintesi-cli
rusage_tool=$build/tools/sintesi-rusage
list=$here/../tests/fidelity/generated-pages.txt
runs=${SINTESI_BENCH_RUNS:-5}
small_runs=$((runs * 4))
mb=${SINTESI_BENCH_MB:-200}
require_tools "$build" "$gen" "$cli" "$rusage_tool"

tmp=$(bench_folder sintesi-deep-bench)
trap 'rm -rf "$tmp"' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b / a }'; }
gz() { gzip -9 -n -c "$1" | wc -c; }
# Converts page $1 to $2, with the options that follow.
convert() { local page=$1 out=$2; shift 2; "$cli" -f -q "$@" "$page" -o "$out"; }

# Times the default and the deep copy of page $1, $2 pairs, each copy onto
# the one its previous run wrote; sets t_default and t_deep to the medians.
default_of_timed() { convert "$timed_page" "$tmp/default.svg"; }
deep_of_timed() { convert "$timed_page" "$tmp/deep.svg" -p; }
time_both() {
    local timed_page=$1  # seen by the two functions above while they run
    cat "$timed_page" >/dev/null  # into the page cache, as for every run below
    read -r t_default t_deep _ <<<"$(paired_times "$2" default_of_timed deep_of_timed sync)"
    rm -f "$tmp/default.svg" "$tmp/deep.svg"
}

# ---- the pages ----

pages=()
names=()
if [[ -d $corpus ]]; then
    for f in "$corpus"/*.svg; do
        pages+=("$f")
        names+=("$(basename "$f" .svg)")
    done
else
    echo "no real pages at $corpus: only generated pages are measured"
fi
first_generated=${#pages[@]}
while read -r name flags; do
    page=$tmp/gen-$name.svg
    # shellcheck disable=SC2086  # the options of one line, split as words
    "$gen" $flags -o "$page"
    pages+=("$page")
    names+=("gen-$name")
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list")

# ---- sizes ----

echo "== Sizes: the default and the deep copy against the source (gzip -9 -n for the compressed ones)"
printf '%-44s %9s %9s %9s %6s %6s | %8s %8s %8s %6s %6s\n' page source default deep def deep \
    'gz src' 'gz def' 'gz deep' def deep
sum_src=0 sum_def=0 sum_deep=0 gsum_src=0 gsum_def=0 gsum_deep=0
worst_raw=0 worst_name="" converted=0 above=()
for i in "${!pages[@]}"; do
    page=${pages[$i]}
    if ! convert "$page" "$tmp/default.svg" 2>/dev/null; then
        why=$("$cli" -f "$page" -o "$tmp/default.svg" 2>&1 >/dev/null | head -1) || true
        printf '%-44s refused: %s\n' "${names[$i]}" "$(echo "${why#*"$page": }" | cut -c1-80)"
        continue
    fi
    convert "$page" "$tmp/deep.svg" -p
    src=$(stat -c %s "$page") def=$(stat -c %s "$tmp/default.svg") deep=$(stat -c %s "$tmp/deep.svg")
    gsrc=$(gz "$page") gdef=$(gz "$tmp/default.svg") gdeep=$(gz "$tmp/deep.svg")
    printf '%-44s %9d %9d %9d %6s %6s | %8d %8d %8d %6s %6s\n' "${names[$i]}" "$src" "$def" "$deep" \
        "$(ratio "$src" "$def")" "$(ratio "$src" "$deep")" "$gsrc" "$gdef" "$gdeep" \
        "$(ratio "$gsrc" "$gdef")" "$(ratio "$gsrc" "$gdeep")"
    sum_src=$((sum_src + src)) sum_def=$((sum_def + def)) sum_deep=$((sum_deep + deep))
    gsum_src=$((gsum_src + gsrc)) gsum_def=$((gsum_def + gdef)) gsum_deep=$((gsum_deep + gdeep))
    r=$(ratio "$src" "$deep")
    if awk -v a="$r" -v b="$worst_raw" 'BEGIN { exit !(a > b) }'; then worst_raw=$r worst_name=${names[$i]}; fi
    if awk -v a="$r" 'BEGIN { exit !(a > 0.61) }'; then above+=("${names[$i]} $r"); fi
    converted=$((converted + 1))
done
rm -f "$tmp/default.svg" "$tmp/deep.svg"
printf '%-44s %9d %9d %9d %6s %6s | %8d %8d %8d %6s %6s\n' "total ($converted pages)" "$sum_src" "$sum_def" \
    "$sum_deep" "$(ratio "$sum_src" "$sum_def")" "$(ratio "$sum_src" "$sum_deep")" "$gsum_src" "$gsum_def" \
    "$gsum_deep" "$(ratio "$gsum_src" "$gsum_def")" "$(ratio "$gsum_src" "$gsum_deep")"
echo "deep copy in total: $(ratio "$sum_src" "$sum_deep") of the sources raw   (target: <= 0.43)"
echo "deep copy in total: $(ratio "$gsum_src" "$gsum_deep") of the sources gzipped   (target: <= 0.39)"
echo "largest deep copy of one page: $worst_raw of its source raw, $worst_name   (target: every page <= 0.61)"
if ((${#above[@]})); then
    echo "pages above 0.61 raw: $(IFS=,; echo "${above[*]}" | sed 's/,/, /g')"
fi

# ---- time ----

echo
echo "== Whole-process time: deep copy against the default copy (medians of alternated runs)"
printf '%-44s %10s %10s %7s\n' page 'default s' 'deep s' ratio
worst_time=0
for ((i = 0; i < first_generated; i++)); do
    convert "${pages[$i]}" "$tmp/default.svg" 2>/dev/null || continue
    time_both "${pages[$i]}" "$small_runs"
    r=$(ratio "$t_default" "$t_deep")
    printf '%-44s %10.4f %10.4f %6sx\n' "${names[$i]}" "$t_default" "$t_deep" "$r"
    if awk -v a="$r" -v b="$worst_time" 'BEGIN { exit !(a > b) }'; then worst_time=$r; fi
done
for page in "${pages[@]:$first_generated}"; do rm -f "$page"; done

big=$tmp/big.svg
make_large_page "$gen" "$mb" "$big"
time_both "$big" "$runs"
r=$(ratio "$t_default" "$t_deep")
printf '%-44s %10.4f %10.4f %6sx   (%d bytes, %d runs each)\n' "generated page of $mb MB" "$t_default" "$t_deep" \
    "$r" "$(stat -c %s "$big")" "$runs"
if awk -v a="$r" -v b="$worst_time" 'BEGIN { exit !(a > b) }'; then worst_time=$r; fi
rm -f "$big"
echo "largest ratio deep / default: ${worst_time}x   (target: <= 3x)"

echo
echo "== Distinct shareable outlines: 100k against 1M (medians of $runs pairs, the two pages in turn)"
for k in 100000 1000000; do
    make_distinct_page "$gen" "$k" "$tmp/distinct-$k.svg"
    cat "$tmp/distinct-$k.svg" >/dev/null
done
default_100k() { convert "$tmp/distinct-100000.svg" "$tmp/out.svg"; }
default_1m() { convert "$tmp/distinct-1000000.svg" "$tmp/out.svg"; }
deep_100k() { convert "$tmp/distinct-100000.svg" "$tmp/out.svg" -p; }
deep_1m() { convert "$tmp/distinct-1000000.svg" "$tmp/out.svg" -p; }
new_target() { rm -f "$tmp/out.svg"; sync; }
declare -A default_s deep_s deep_cost
read -r 'default_s[100000]' 'default_s[1000000]' default_ratio _ <<<"$(paired_times "$runs" default_100k default_1m new_target)"
read -r 'deep_s[100000]' 'deep_s[1000000]' deep_ratio _ <<<"$(paired_times "$runs" deep_100k deep_1m new_target)"
for k in 100000 1000000; do
    printf '%8d outlines: source %d bytes, default copy %8.3f s, deep copy %8.3f s (%sx)\n' "$k" \
        "$(stat -c %s "$tmp/distinct-$k.svg")" "${default_s[$k]}" "${deep_s[$k]}" "$(ratio "${default_s[$k]}" "${deep_s[$k]}")"
    deep_cost[$k]=$(usage_once "$cli" -f -q -p "$tmp/distinct-$k.svg" -o "$tmp/deep.svg")
    rm -f "$tmp/deep.svg"
done
rm -f "$tmp"/distinct-*.svg "$tmp/out.svg"
echo "deep copy, time 1M / 100k (median of the pair-by-pair ratios): $(ratio 1 "$deep_ratio")x   (target: <= 11x;" \
    "default copy: $(ratio 1 "$default_ratio")x)"
# The program's own work (user time) apart from the kernel's (system time,
# mostly giving the process fresh memory page by page): a machine whose
# kernel makes each page dearer as more are asked for shows it in the
# system time alone.
if [[ -n ${deep_cost[100000]} && -n ${deep_cost[1000000]} ]]; then
    read -r ru rs rf <<<"$(usage_ratios "${deep_cost[100000]}" "${deep_cost[1000000]}")"
    echo "  one more deep copy of each (user s, system s, page faults, peak kB): 100k ${deep_cost[100000]}," \
        "1M ${deep_cost[1000000]}; 1M / 100k: user ${ru}x, system ${rs}x, faults ${rf}x"
fi
