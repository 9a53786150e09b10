# Sourced by the whole-process benchmarks (whole-process.sh, deep-copy.sh):
# the tools they need, their scratch folder, the wall time of one command
# and what it cost, and the generated pages that both measure.

# Stops with exit code 2 unless every tool given is there to run.
require_tools() {  # BUILD_DIR TOOL...
    local build=$1 tool
    shift
    for tool in "$@"; do
        [[ -x $tool ]] || { echo "Manca $tool: costruisci prima il progetto (cmake --build $build)." >&2; exit 2; }
    done
}

# A new scratch folder (in SINTESI_BENCH_TMP, else the system's temporary
# folder) whose path is printed; the caller removes it.
bench_folder() {  # NAME
    mktemp -d "${SINTESI_BENCH_TMP:-${TMPDIR:-/tmp}}/$1.XXXXXX"
}

# Wall time in seconds of one run of "$@", its output dropped.
time_once() {
    local t0 t1
    t0=$EPOCHREALTIME
    "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The least of the numbers given.
least() {
    printf '%s\n' "$@" | sort -g | head -n 1
}

# Times A and B (each a program or a shell function, run without arguments)
# in turn, RUNS times: A B A B..., with PREP (when given) run untimed before
# each of them. Prints "A_S B_S RATIO A_BEST B_BEST": the median wall time
# of each, the median of the ratios B / A taken pair by pair, and the least
# time of each. The two commands of a pair run moments apart, so the ratio
# holds while the machine's speed drifts from one pair to the next (on a
# shared machine it can change by half within a minute), which two medians
# taken apart do not.
paired_times() {  # RUNS A B [PREP]
    local runs=$1 a=$2 b=$3 prep=${4:-true} i ta tb
    local -a as=() bs=() rs=()
    for ((i = 0; i < runs; i++)); do
        "$prep"; ta=$(time_once "$a")
        "$prep"; tb=$(time_once "$b")
        as+=("$ta") bs+=("$tb")
        rs+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.6f", b / a }')")
    done
    echo "$(median "${as[@]}") $(median "${bs[@]}") $(median "${rs[@]}")" \
        "$(least "${as[@]}") $(least "${bs[@]}")"
}

# What one run of the program "$@" cost (a program: the tool cannot run a
# shell function), measured by sintesi-rusage (at $rusage_tool), its output
# dropped: prints "USER SYS FAULTS PEAK_KB" (CPU seconds in user and in
# kernel mode, minor page faults, peak resident memory), or nothing when
# the run failed.
usage_once() {
    local report
    report=$("$rusage_tool" "$@" 2>&1 >/dev/null) || return 0
    awk '{ v[$1] = $2 } END { if ("picco_memoria_kB" in v)
             print v["tempo_utente_s"], v["tempo_sistema_s"], v["fault_minori"], v["picco_memoria_kB"] }' <<<"$report"
}

# The ratios B / A of the first three fields of two usage_once results, each
# apart ("-" where A has 0): prints "USER SYS FAULTS".
usage_ratios() {  # A B
    awk -v a="$1" -v b="$2" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        for (i = 1; i <= 3; i++) printf "%s%s", (i > 1 ? " " : ""), (x[i] > 0 ? sprintf("%.1f", y[i] / x[i]) : "-")
        print ""
    }'
}

# The large page: about MB megabytes, with a background, colours, dashes and
# unclassed elements.
make_large_page() {  # GENERATOR MB OUTPUT
    "$1" --bytes $(($2 * 1000000)) --background --colours --dashes --unclassed -o "$3"
}

# A page with K distinct shareable outlines. About 2.12 element lines per
# shareable path on these pages: with that many lines almost every shareable
# path draws an outline of its own.
make_distinct_page() {  # GENERATOR K OUTPUT
    "$1" --distinct "$2" --records $(($2 * 212 / 100)) -o "$3"
}
