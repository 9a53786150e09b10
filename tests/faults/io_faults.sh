#!/usr/bin/env bash
# I/O faults end to end through sintesi-cli: every case checks the exit code,
# the message on standard error, what became of the target and that no
# temporary file is left in the target's folder.
#   io_faults.sh SINTESI-CLI SINTESI-MAKE-PAGE SMALL-PAGE
# Cases that need an ordinary user (permissions) run as "nobody" through
# setpriv when this runs as root; cases that need a tiny file system mount a
# tmpfs and are skipped with a message where mounting is not permitted.
set -uo pipefail
cli=$1 make_page=$2 small_page=$3
work=$(mktemp -d -t sintesi-io-faults.XXXXXX) || exit 1
chmod 755 "$work"
mounts=() fuse_mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  for m in "${fuse_mounts[@]}"; do fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null; done
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 cases=0 skipped=0
fail() { echo "FAIL $case_name: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $1: $2"; skipped=$((skipped + 1)); }

# run [as-nobody] ARGS...: runs the companion, sets $code, $out, $err.
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  # The companion must be reachable for that user (a clone under /root is not).
  "${as_user[@]}" "$cli" --version >/dev/null 2>&1 || as_user=()
fi
run() {
  local prefix=()
  if [ "$1" = as-nobody ]; then prefix=("${as_user[@]}"); shift; fi
  out=$("${prefix[@]}" "$cli" "$@" 2>"$work/stderr")
  code=$?
  err=$(cat "$work/stderr")
  echo "  $case_name: exit $code ${err%%$'\n'*}"
}

# The folder must hold exactly the names given: nothing left behind.
only_these() {
  local folder=$1; shift
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(ls -A "$folder" | sort)
  [ "$actual" = "$expected" ] || fail "folder $folder holds [$(echo $actual)], expected [$(echo $expected)]"
}

expect_failure() {  # MESSAGE
  [ "$code" -eq 1 ] || fail "exit code $code, expected 1"
  case $err in
    "Errore: $1"*) ;;
    *) fail "standard error does not start with 'Errore: $1': $err" ;;
  esac
}

same_file() {  # FILE EXPECTED-CONTENT-FILE
  cmp -s "$1" "$2" || fail "$1 changed"
}

start() { case_name=$1; cases=$((cases + 1)); mkdir -p "$work/$1"; dir=$work/$1; }

acquire_failed="Acquisizione tags svg fallita."
write_failed="Scrittura versione sintetica fallita."
"$make_page" --records 3000 --background --colours --seed 7 -o "$work/big.svg"
cp "$small_page" "$work/small.svg"
# The copy the companion makes of the small page, to compare results with.
"$cli" -q -o "$work/small-copy.svg" "$work/small.svg" || { echo "FAIL: the small page does not convert"; exit 1; }
printf '<svg>copia precedente</svg>\n' >"$work/prior.svg"

start missing-source
run -q -o "$dir/t.svg" "$dir/absent.svg"
expect_failure "$acquire_failed"
only_these "$dir"

start folder-as-source
mkdir "$dir/cartella.svg"
run -q -o "$dir/t.svg" "$dir/cartella.svg"
expect_failure "$acquire_failed"
only_these "$dir" cartella.svg

start read-error-source
# /proc/self/mem opens as a regular file but every read fails: a source that
# cannot be read, for any user.
run -q -o "$dir/t.svg" /proc/self/mem
expect_failure "$acquire_failed"
only_these "$dir"

start unreadable-source
cp "$small_page" "$dir/s.svg"
chmod 000 "$dir/s.svg"
if [ "$(id -u)" -ne 0 ]; then
  run -q -o "$dir/t.svg" "$dir/s.svg"
elif [ ${#as_user[@]} -gt 0 ]; then
  chmod 777 "$dir"
  run as-nobody -q -o "$dir/t.svg" "$dir/s.svg"
else
  skip unreadable-source "running as root, and the companion cannot run as nobody: permissions do not apply"
  code=1 err="Errore: $acquire_failed"
fi
expect_failure "$acquire_failed"
only_these "$dir" s.svg

start read-only-folder
chmod 555 "$dir"
if [ "$(id -u)" -ne 0 ]; then
  run -q -o "$dir/t.svg" "$work/small.svg"
  expect_failure "$write_failed"
elif [ ${#as_user[@]} -gt 0 ]; then
  run as-nobody -q -o "$dir/t.svg" "$work/small.svg"
  expect_failure "$write_failed"
else
  skip read-only-folder "running as root, and the companion cannot run as nobody: permissions do not apply"
fi
only_these "$dir"
chmod 755 "$dir"

start read-only-file-system
if mount -t tmpfs -o size=64k tmpfs "$dir" 2>/dev/null; then
  mounts+=("$dir")
  cp "$work/prior.svg" "$dir/t.svg"
  if mount -o remount,ro "$dir" 2>/dev/null; then
    run -q -f -o "$dir/t.svg" "$work/small.svg"
    expect_failure "$write_failed"
    same_file "$dir/t.svg" "$work/prior.svg"
    only_these "$dir" t.svg
  else
    skip read-only-file-system "remounting the tmpfs read-only is not permitted here"
  fi
else
  skip read-only-file-system "mounting a tmpfs is not permitted here"
fi

# fill_device NAME SIZE PAGE: a device of SIZE holding a previous copy, over
# which the copy of PAGE does not fit. The write fails, the previous copy
# stays and the device is left as empty as before.
fill_device() {
  start "$1"
  if mount -t tmpfs -o size="$2" tmpfs "$dir" 2>/dev/null; then
    mounts+=("$dir")
    cp "$work/prior.svg" "$dir/t.svg"
    run -q -f -o "$dir/t.svg" "$3"
    expect_failure "$write_failed"
    same_file "$dir/t.svg" "$work/prior.svg"
    only_these "$dir" t.svg
    used=$(df --output=used "$dir" | tail -1 | tr -d ' ')
    [ "$used" -le 16 ] || fail "$used kB still used on the device after the failed write"
  else
    skip "$1" "mounting a tmpfs is not permitted here"
  fi
}

# The big page's copy is far larger than the whole device.
fill_device full-device 64k "$work/big.svg"
# About 10 MB: its copy is written in pieces, the first ones while later ones
# are still being laid out, until the device is full.
"$make_page" --bytes 10000000 --colours -o "$work/large.svg"
fill_device full-device-large-page 2m "$work/large.svg"
rm -f "$work/large.svg"

start own-target-on-full-device
if mount -t tmpfs -o size=128k tmpfs "$dir" 2>/dev/null; then
  mounts+=("$dir")
  cp "$work/small.svg" "$dir/s.svg"
  # Fill the device, so that no copy fits beside the source.
  dd if=/dev/zero of="$dir/filler" bs=1k count=1024 2>/dev/null
  run -q -f -o "$dir/s.svg" "$dir/s.svg"
  expect_failure "$write_failed"
  same_file "$dir/s.svg" "$work/small.svg"
  only_these "$dir" s.svg filler
else
  skip own-target-on-full-device "mounting a tmpfs is not permitted here"
fi

start target-is-a-folder
cp "$small_page" "$dir/pagina.svg"
mkdir "$dir/pagina (sintesi).svg"
touch "$dir/pagina (sintesi).svg/dentro"
for force in "" -f; do
  run -q $force "$dir/pagina.svg"
  expect_failure "$write_failed"
  [ -d "$dir/pagina (sintesi).svg" ] && [ -f "$dir/pagina (sintesi).svg/dentro" ] || fail "the folder was replaced"
  only_these "$dir" pagina.svg "pagina (sintesi).svg"
done

start own-target
cp "$small_page" "$dir/s.svg"
run -q -f -o "$dir/s.svg" "$dir/s.svg"
[ "$code" -eq 0 ] || fail "exit code $code, expected 0: $err"
same_file "$dir/s.svg" "$work/small-copy.svg"
only_these "$dir" s.svg

start permissions
# A new copy gets what an ordinary new file gets (umask), a replaced target
# keeps its own mode: never the private mode of a temporary file.
(umask 027; "$cli" -q -o "$dir/new.svg" "$work/small.svg")
cp "$work/prior.svg" "$dir/old.svg"
chmod 604 "$dir/old.svg"
run -q -f -o "$dir/old.svg" "$work/small.svg"
[ "$(stat -c %a "$dir/new.svg")" = 640 ] || fail "new copy has mode $(stat -c %a "$dir/new.svg"), expected 640"
[ "$(stat -c %a "$dir/old.svg")" = 604 ] || fail "replaced target has mode $(stat -c %a "$dir/old.svg"), expected 604"
same_file "$dir/old.svg" "$work/small-copy.svg"
only_these "$dir" new.svg old.svg

start own-target-without-f
cp "$small_page" "$dir/s.svg"
run -q -o "$dir/s.svg" "$dir/s.svg"
expect_failure "$write_failed"
same_file "$dir/s.svg" "$work/small.svg"
only_these "$dir" s.svg

start failing-conversion-over-target
printf '<?xml version="1.0"?>\n<svg width="9px" height="9px" viewBox="0 0 9 9" xmlns="http://www.w3.org/2000/svg">\n<title>x</title>\n<path class="Note" d="M0,0 L1,1"/>\n<image width="1" height="1"/>\n</svg>\n' >"$dir/refused.svg"
cp "$work/prior.svg" "$dir/t.svg"
run -q -f -o "$dir/t.svg" "$dir/refused.svg"
expect_failure "$acquire_failed"
case $err in *"riga 5"*) ;; *) fail "the refused line (5) is not named: $err" ;; esac
same_file "$dir/t.svg" "$work/prior.svg"
only_these "$dir" refused.svg t.svg

start refused-standard-input
# From standard input: nothing reaches standard output, nor the target.
cp "$work/prior.svg" "$dir/t.svg"
printf '<svg>\n<path class="Note" d="M0,0"/>\n<text>x</text>\n</svg>\n' >"$work/refused-in.svg"
run -q - <"$work/refused-in.svg"
expect_failure "$acquire_failed"
[ -z "$out" ] || fail "standard output holds: $out"
run -q -f -o "$dir/t.svg" - <"$work/refused-in.svg"
expect_failure "$acquire_failed"
same_file "$dir/t.svg" "$work/prior.svg"
only_these "$dir" t.svg

start one-bad-among-good
cp "$small_page" "$dir/a.svg"
cp "$small_page" "$dir/c.svg"
mkdir "$dir/out"
run -q -o "$dir/out" "$dir/a.svg" "$dir/absent.svg" "$dir/c.svg"
expect_failure "$acquire_failed"
same_file "$dir/out/a (sintesi).svg" "$work/small-copy.svg"
same_file "$dir/out/c (sintesi).svg" "$work/small-copy.svg"
only_these "$dir/out" "a (sintesi).svg" "c (sintesi).svg"

start stopped-as-the-copy-is-named
# A run stopped at the step after its copy gets a name (strace stops it as
# it enters the call that would link or rename a temporary file into place):
# a new target takes its name at once, so the copy is there whole and no
# temporary name is left behind.
if command -v strace >/dev/null; then
  # The leak checker of a sanitizer build cannot run under a tracer.
  run_traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -o /dev/null -e trace=link,linkat,rename,renameat,renameat2 \
    -e inject=link,rename,renameat,renameat2:signal=SIGKILL "$cli" "$@"; }
  case_name=stopped-as-the-copy-is-named
  run_traced -q -o "$dir/t.svg" "$work/small.svg" 2>"$work/stderr"
  code=$?
  [ "$code" -eq 0 ] || fail "exit code $code, expected 0: $(cat "$work/stderr")"
  same_file "$dir/t.svg" "$work/small-copy.svg"
  only_these "$dir" t.svg
  # A copy that replaces a target goes through a temporary name and a
  # rename: Ctrl-C there (SIGINT as each link is made, which the kernel
  # hands over once the call is done) waits until the copy is in place,
  # then ends the run.
  cp "$work/prior.svg" "$dir/t.svg"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null -e trace=linkat \
    -e inject=linkat:signal=SIGINT "$cli" -f -q -o "$dir/t.svg" "$work/small.svg" 2>"$work/stderr"
  code=$?
  [ "$code" -eq 130 ] || fail "exit code $code, expected 130 (stopped by SIGINT): $(cat "$work/stderr")"
  same_file "$dir/t.svg" "$work/small-copy.svg"
  only_these "$dir" t.svg
elif [ "${CI:-}" = true ]; then
  fail "strace is missing (under CI=true every tool must be there)"
else
  skip stopped-as-the-copy-is-named "strace is missing"
fi

start saved-while-read
# A source that another program saves in place while it is read (strace
# holds the read for two seconds; the page is rewritten once the run holds
# it open) would give the start of one version and the rest of the next:
# the run refuses it, and no copy is made. A change that leaves the content
# as it was (its mode, a link made to it) refuses nothing. On a file system
# whose clock keeps whole seconds a save leaves the file's time as it was:
# a page changed just before it was read is read once more and compared
# (strace holds that second read while the page is rewritten and its time
# set back).
if command -v strace >/dev/null; then
  while_read() {  # N COMMAND...: run while the companion's Nth read of $dir/page.svg is held
    local nth=$1
    shift
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null -P "$dir/page.svg" \
      -e trace=read -e inject=read:delay_enter=2000000:when=$nth "$cli" -q -o "$dir/t.svg" "$dir/page.svg" \
      2>"$work/stderr" &
    local traced=$!
    # Until the companion holds the page open.
    for _ in $(seq 200); do
      grep -q -- "-> $dir/page.svg\$" < <(ls -l /proc/*/fd 2>/dev/null) && break
      sleep 0.05
    done
    sleep 0.3
    "$@"
    wait "$traced"
    code=$? err=$(cat "$work/stderr")
  }
  cp "$work/small.svg" "$dir/page.svg"
  sed 's/class="Note"/class="Stem"/g' "$work/small.svg" >"$dir/saved.svg"
  while_read 1 sh -c 'cat "$1" >"$2"' - "$dir/saved.svg" "$dir/page.svg"
  expect_failure "Acquisizione tags svg fallita. $dir/page.svg: il file è cambiato durante la lettura"
  only_these "$dir" page.svg saved.svg
  cp "$work/small.svg" "$dir/page.svg"
  sed 's/class="Note"/class="Tetx"/g' "$work/small.svg" >"$dir/saved.svg"
  while_read 2 sh -c 'time=$(stat -c %.9Y "$2") && dd if="$1" of="$2" conv=notrunc status=none && touch -m -d "@$time" "$2"' \
    - "$dir/saved.svg" "$dir/page.svg"
  expect_failure "Acquisizione tags svg fallita. $dir/page.svg: il file è cambiato durante la lettura"
  only_these "$dir" page.svg saved.svg
  # The same for a page whose time is a whole second, an hour old (a FAT
  # driver may give local time for universal time): such a clock may stand
  # still too.
  cp "$work/small.svg" "$dir/page.svg"
  touch -m -d "@$(($(date +%s) - 3600))" "$dir/page.svg"
  while_read 2 sh -c 'time=$(stat -c %.9Y "$2") && dd if="$1" of="$2" conv=notrunc status=none && touch -m -d "@$time" "$2"' \
    - "$dir/saved.svg" "$dir/page.svg"
  expect_failure "Acquisizione tags svg fallita. $dir/page.svg: il file è cambiato durante la lettura"
  only_these "$dir" page.svg saved.svg
  cp "$work/small.svg" "$dir/page.svg"
  while_read 1 sh -c 'chmod 444 "$1" && ln "$1" "$1.link"' - "$dir/page.svg"
  [ "$code" -eq 0 ] || fail "a change of mode and links only: exit code $code: $err"
  same_file "$dir/t.svg" "$work/small-copy.svg"
  rm -f "$dir/page.svg.link" "$dir/t.svg"
elif [ "${CI:-}" = true ]; then
  fail "strace is missing (under CI=true every tool must be there)"
else
  skip saved-while-read "strace is missing"
fi

start threads-that-cannot-start
# Under a limit of processes or of address space the system refuses new
# threads (strace makes every thread after the first fail to start): the
# batch goes on with the threads it has and converts every file.
if command -v strace >/dev/null; then
  mkdir "$dir/j"
  for n in 1 2 3 4 5 6; do cp "$small_page" "$dir/j/p$n.svg"; done
  case_name=threads-that-cannot-start
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null -e trace=clone,clone3 \
    -e inject=clone,clone3:error=EAGAIN:when=2+ "$cli" -q -j 8 "$dir"/j/p*.svg 2>"$work/stderr"
  code=$?
  [ "$code" -eq 0 ] || fail "exit code $code, expected 0: $(cat "$work/stderr")"
  for n in 1 2 3 4 5 6; do same_file "$dir/j/p$n (sintesi).svg" "$work/small-copy.svg"; done
elif [ "${CI:-}" = true ]; then
  fail "strace is missing (under CI=true every tool must be there)"
else
  skip threads-that-cannot-start "strace is missing"
fi

start standard-input-read-partway
# Standard input may be a file that a script has begun to read (a title
# line before the page): the page is read from there, and a page just
# written is not taken for one that changed.
{ echo "Preludio"; cat "$work/small.svg"; } >"$dir/bundle.txt"
code=0
{ read -r _; "$cli" -q -o "$dir/t.svg" - 2>"$work/stderr"; } <"$dir/bundle.txt" || code=$?
[ "$code" -eq 0 ] || fail "exit code $code: $(cat "$work/stderr")"
same_file "$dir/t.svg" "$work/small-copy.svg"

start refused-renames
# A file system may refuse the rename that puts the copy in place: a name
# it does not take (exFAT answers ENOENT for "a:b.svg", in a folder that is
# there), or a replacement it does not make (EEXIST). Each is told as what
# it is, not as a missing folder or a target kept for want of -f; the
# target stays as it was and no temporary file is left (strace makes the
# rename fail).
if command -v strace >/dev/null; then
  for refusal in "ENOENT nome di file non valido" "EEXIST operazione non permessa da questo file system"; do
    cp "$work/prior.svg" "$dir/t.svg"
    case_name="refused-renames ${refusal%% *}"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null \
      -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=${refusal%% *} \
      "$cli" -q -f -o "$dir/t.svg" "$work/small.svg" 2>"$work/stderr"
    code=$? err=$(cat "$work/stderr")
    expect_failure "$write_failed $dir/t.svg: ${refusal#* }"
    same_file "$dir/t.svg" "$work/prior.svg"
    only_these "$dir" t.svg
  done
elif [ "${CI:-}" = true ]; then
  fail "strace is missing (under CI=true every tool must be there)"
else
  skip refused-renames "strace is missing"
fi

start names-differing-in-case
# Two pages whose names differ in letter case alone, Coro.svg and coro.svg,
# have copies whose names differ so too. A folder that tells case apart
# takes both, and the look into it leaves nothing behind; a FAT stick, which
# ignores case, takes the first only, and the batch says that the second
# source's copy would be that same file. With -f, a source that another's
# copy replaces under another spelling is left out, as under its own. The
# folder is asked with a small file, made and removed at once.
mkdir "$dir/pagine" "$dir/copie"
cp "$work/small.svg" "$dir/pagine/Coro.svg"
sed 's/class="Note"/class="Stem"/g' "$work/small.svg" >"$dir/pagine/coro.svg"
"$cli" -q -o "$work/coro-copy.svg" "$dir/pagine/coro.svg" || fail "the second page does not convert"
run -q -f -o "$dir/copie" "$dir/pagine/Coro.svg" "$dir/pagine/coro.svg"
[ "$code" -eq 0 ] || fail "a folder that tells case apart: exit code $code: $err"
only_these "$dir/copie" "Coro (sintesi).svg" "coro (sintesi).svg"
if ! command -v fusefat >/dev/null || ! command -v mkfs.vfat >/dev/null; then
  if [ "${CI:-}" = true ]; then fail "fusefat or mkfs.vfat is missing (under CI=true every tool must be there)"
  else skip names-differing-in-case "fusefat or mkfs.vfat is missing"; fi
else
  truncate -s 16M "$work/stick.img" && mkfs.vfat "$work/stick.img" >/dev/null && mkdir "$dir/stick"
  if fusefat -o rw+ "$work/stick.img" "$dir/stick" >/dev/null 2>&1 && mountpoint -q "$dir/stick"; then
    fuse_mounts+=("$dir/stick")
    mkdir "$dir/stick/copie"
    run -q -f -o "$dir/stick/copie" "$dir/pagine/Coro.svg" "$dir/pagine/coro.svg"
    expect_failure "$dir/pagine/coro.svg: la destinazione $dir/stick/copie/coro (sintesi).svg è già la copia di $dir/pagine/Coro.svg"
    only_these "$dir/stick/copie" "Coro (sintesi).svg"
    same_file "$dir/stick/copie/Coro (sintesi).svg" "$work/small-copy.svg"
    cp "$work/small.svg" "$dir/stick/a.svg"
    cp "$dir/pagine/coro.svg" "$dir/stick/A (SINTESI).svg"
    run -q -f "$dir/stick/a.svg" "$dir/stick/A (SINTESI).svg"
    expect_failure "$dir/stick/A (SINTESI).svg: è la destinazione della copia di $dir/stick/a.svg"
    [ "$(ls -A "$dir/stick" | wc -l)" -eq 3 ] || fail "the stick holds [$(ls -A "$dir/stick")]"
    same_file "$dir/stick/a (sintesi).svg" "$work/small-copy.svg"
    # Long names too, whose probe of the whole name would pass the 255
    # bytes a name may take: the folder is asked letter by letter.
    long=$(printf 'Coro%.0s' $(seq 55))
    cp "$work/small.svg" "$dir/pagine/$long.svg"
    cp "$dir/pagine/coro.svg" "$dir/pagine/${long,,}.svg"
    run -q -f -o "$dir/stick/copie" "$dir/pagine/$long.svg" "$dir/pagine/${long,,}.svg"
    expect_failure "$dir/pagine/${long,,}.svg: la destinazione $dir/stick/copie/${long,,} (sintesi).svg è già la copia di $dir/pagine/$long.svg"
    same_file "$dir/stick/copie/$long (sintesi).svg" "$work/small-copy.svg"
    rm -f "$dir/stick/copie/$long (sintesi).svg"
    # This FAT driver refuses names beyond ASCII (EPERM at the rename): a
    # name the stick does not take, not a permission.
    run -q -o "$dir/stick/copie/Città.svg" "$work/small.svg"
    expect_failure "$write_failed $dir/stick/copie/Città.svg: nome di file non valido"
    only_these "$dir/stick/copie" "Coro (sintesi).svg"
  else
    skip names-differing-in-case "mounting a FAT image through FUSE is not permitted here"
  fi
fi

echo "I/O fault cases: $cases run, $skipped skipped, $failures failures"
[ "$failures" -eq 0 ]
