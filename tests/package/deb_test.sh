#!/usr/bin/env bash
# The Debian package end to end: made by cpack from the build into a folder
# of this run's own, unpacked with dpkg -x into a clean folder; every file
# where it belongs with its mode and nothing else, the unpacked programs at
# work, the desktop entry's icon and program present, the manual page's
# options those of sintesi-cli --help, the desktop entry valid, and lintian
# without errors. Where lintian or desktop-file-validate is not installed,
# the rest is checked and the test then reports itself skipped (failed
# under CI=true).
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION PNG_ICONS(0|1) BUILT_CLI
set -euo pipefail
build=$1 source=$2 version=$3 png_icons=$4 built_cli=$5
# A missing tool skips the test, or fails it under CI=true.
cannot_run() { sh "$source/tests/cannot-run.sh" "$1"; exit $?; }
for tool in cpack dpkg-deb gzip; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed"
done
work=$(mktemp -d -t sintesi-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/sintesi_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }
echo "made $(basename "$deb"): $(stat -c %s "$deb") bytes"

# ---- the control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sintesi ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the project's is $version"
field Depends | grep -q 'libc6' || fail "no dependency on libc6: $(field Depends)"

# ---- every file where it belongs, owned by root, with its mode; nothing else
expected=$work/expected
{
  echo "-rwxr-xr-x ./usr/bin/sintesi"
  echo "-rwxr-xr-x ./usr/bin/sintesi-cli"
  echo "-rw-r--r-- ./usr/share/applications/sintesi.desktop"
  echo "-rw-r--r-- ./usr/share/doc/sintesi/changelog.gz"
  echo "-rw-r--r-- ./usr/share/doc/sintesi/copyright"
  echo "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/sintesi.svg"
  echo "-rw-r--r-- ./usr/share/man/man1/sintesi-cli.1.gz"
  echo "-rw-r--r-- ./usr/share/man/man1/sintesi.1.gz"
  if [ "$png_icons" = 1 ]; then
    for size in 16 22 24 32 48 64 128 256; do
      echo "-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/sintesi.png"
    done
  fi
} | sort >"$expected"
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ {print $1, $6}' "$work/contents" | sort >"$work/files"
if ! diff "$expected" "$work/files" >"$work/files.diff"; then
  cat "$work/files.diff"
  fail "the package's files are not the expected ones (< expected, > in the package)"
fi
awk '$2 != "root/root" {print}' "$work/contents" | grep . && fail "entries not owned by root"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print}' "$work/contents" | grep . && fail "folders not 0755"

# ---- unpacked into a clean folder
root=$work/root
mkdir "$root"
dpkg -x "$deb" "$root"
cli=$root/usr/bin/sintesi-cli
[ "$("$cli" --version)" = "sintesi-cli $version" ] || fail "sintesi-cli --version: $("$cli" --version)"
"$cli" -q -o "$work/packaged.svg" "$source/examples/preludio.svg" || fail "the packaged sintesi-cli did not convert"
"$built_cli" -q -o "$work/built.svg" "$source/examples/preludio.svg"
cmp -s "$work/packaged.svg" "$work/built.svg" || fail "the packaged sintesi-cli makes another copy than the built one"
[ -x "$root/usr/bin/sintesi" ] || fail "no desktop program"
file_type=$(od -An -tx1 -N4 "$root/usr/bin/sintesi" | tr -d ' ')
[ "$file_type" = 7f454c46 ] || fail "usr/bin/sintesi is not a program"

# The desktop entry starts an installed program and names an installed icon.
entry=$root/usr/share/applications/sintesi.desktop
exec_name=$(sed -n 's/^Exec=//p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry starts \"$exec_name\", not installed"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
  fail "the desktop entry's icon \"$icon_name\" is not installed"
# Its form is checked where the tool is installed; else the test reports
# itself skipped at the end, as for lintian.
unchecked=""
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
else
  unchecked="desktop-file-validate (apt-get install desktop-file-utils)"
fi
# Each PNG is of the size its folder says (width and height in its header).
for png in "$root"/usr/share/icons/hicolor/*x*/apps/sintesi.png; do
  [ -e "$png" ] || continue
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
  [ "$size" = "$folder" ] || fail "$folder/apps/sintesi.png is $size"
done

# The changelog's latest entry is this version; the copyright file carries
# the licence's text.
top=$(gzip -dc "$root/usr/share/doc/sintesi/changelog.gz" | head -1)
case $top in "sintesi ($version) "*) ;; *) fail "changelog begins: $top" ;; esac
tr -s ' \n' ' ' <"$root/usr/share/doc/sintesi/copyright" | sed 's/ \. / /g' >"$work/copyright.flat"
sed -n '/^Permission/,$p' "$source/LICENSE" | tr -s ' \n' ' ' >"$work/permission.flat"
grep -qF "$(cat "$work/permission.flat")" "$work/copyright.flat" || fail "the copyright file lacks the licence's text"

# ---- the manual pages: no complaint from man (where it is installed), and
# sintesi-cli(1)'s options, the items of its OPZIONI section, are those of
# sintesi-cli --help, the lines of its "Opzioni:" list.
if command -v man >/dev/null; then
  for page in sintesi-cli sintesi; do
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page(1): $warnings"
  done
else
  echo "(man is not installed: the pages are not rendered)"
fi
option_names() { grep -oE '(^|[ ,])--?[a-z][a-z-]*|(^| )--( |$)' | tr -d ' ,' | sort; }
"$cli" --help | sed -n '/^Opzioni:$/,/^$/p' | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
  option_names >"$work/help.options"
gzip -dc "$root/usr/share/man/man1/sintesi-cli.1.gz" | sed -n '/^\.SH OPZIONI/,/^\.SH [^O]/p' |
  awk 'previous == ".TP" {print} {previous = $0}' | sed 's/\\-/-/g; s/^\.[A-Z]* //' |
  option_names >"$work/man.options"
[ -s "$work/help.options" ] || fail "no options read from sintesi-cli --help"
if ! diff "$work/help.options" "$work/man.options" >"$work/options.diff"; then
  cat "$work/options.diff"
  fail "sintesi-cli(1) and sintesi-cli --help list different options (< help, > manual)"
fi
echo "options in both: $(tr '\n' ' ' <"$work/help.options")"

# ---- the examples of sintesi-cli(1), run in their order in a folder that
# holds the pages they name, as a reader who copies them one after the
# other: each succeeds, and no page given as a source is changed.
examples=$work/examples
mkdir -p "$examples/originali" "$examples/copie"
sed -n '/^=== input$/,/^=== output$/p' "$source/tests/golden/01-fifteen-lines.case" | sed '1d;$d' >"$examples/Preludio.svg"
for page in pagina.svg originali/Fuga.svg originali/Corale.svg; do cp "$examples/Preludio.svg" "$examples/$page"; done
(cd "$examples" && md5sum Preludio.svg pagina.svg originali/*) >"$work/examples.md5"
gzip -dc "$root/usr/share/man/man1/sintesi-cli.1.gz" | sed -n '/^\.SH ESEMPI/,/^\.SH [^E]/p' |
  sed -n 's/^\.B sintesi\\-cli /sintesi-cli /p' | sed 's/\\-/-/g' >"$work/examples.txt"
[ "$(wc -l <"$work/examples.txt")" -ge 3 ] || fail "sintesi-cli(1): its examples were not found"
while IFS= read -r example; do
  (cd "$examples" && PATH=$(dirname "$cli"):$PATH bash -c "$example" >/dev/null 2>"$work/example.err") ||
    fail "sintesi-cli(1)'s example \"$example\" fails: $(cat "$work/example.err")"
done <"$work/examples.txt"
(cd "$examples" && md5sum -c --quiet "$work/examples.md5") || fail "sintesi-cli(1)'s examples change a source"
[ -s "$examples/copie/Fuga (sintesi).svg" ] || fail "sintesi-cli(1)'s examples wrote no copy into copie/"

# ---- lintian: no errors; its warnings are shown
if ! command -v lintian >/dev/null; then
  [ "$status" = 0 ] || exit "$status"
  cannot_run "lintian is not installed (apt-get install lintian)${unchecked:+, nor $unchecked}; all else passed"
fi
lintian_rc=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -E '^[EW]: ' "$work/lintian.log" || echo "lintian: no errors, no warnings"
# 1 is its answer to errors; anything above is lintian itself failing.
[ "$lintian_rc" -le 1 ] || { cat "$work/lintian.log"; fail "lintian did not run (exit code $lintian_rc)"; }
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
[ "$status" = 0 ] || exit "$status"
[ -z "$unchecked" ] || cannot_run "$unchecked is not installed; all else passed"
exit 0
