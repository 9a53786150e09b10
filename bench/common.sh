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
