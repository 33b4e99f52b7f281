#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metainfo, checks the man pages for groff warnings and
# that each documents every option its program's --help lists, and that the metainfo's newest
# release is the project's version.
# Usage: test_desktop_files.sh SOURCE_DIR BUILD_DIR APP_ID VERSION DATE PAGE=PROGRAM...
set -euo pipefail
src=$1 build=$2 id=$3 version=$4 date=$5
shift 5
fail() { echo "$*"; exit 1; }
. "$(dirname "$0")/appstream.sh"

appstream_validate validate "$src/packaging/$id.metainfo.xml"
out=$(desktop-file-validate "$src/packaging/$id.desktop" 2>&1) || fail "$out"
! grep -E "(error|warning):" <<<"$out" || fail "desktop-file-validate: $out"

newest=$(grep -o '<release [^>]*>' "$src/packaging/$id.metainfo.xml" | head -n 1)
[ "$newest" = "<release version=\"$version\" date=\"$date\"/>" ] ||
  fail "the metainfo's newest release is $newest, not version $version of $date"

[ $# -gt 0 ] || fail "no man pages named"
for pair in "$@"; do
  page=$build/packaging/${pair%%=*} program=${pair#*=}
  [ -f "$page" ] || fail "missing man page $page"
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warnings in $page: $warnings"
  grep -q "^\.TH [^ ]* [0-9] \"$date\" \"Orvanel Tavelin $version\"" "$page" || fail "$page: wrong title line"
  # The page as a reader sees it: no hyphenation, lines long enough not to break an option.
  text=$(LC_ALL=C.UTF-8 groff -man -Tascii -rHY=0 -rLL=400n -P-cbou "$page")
  options=$(QT_QPA_PLATFORM=offscreen "$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' |
            grep -oE -- '--[a-z-]+$')
  [ -n "$options" ] || fail "$program --help lists no options"
  for option in $options; do
    grep -qF -- "$option" <<<"$text" || fail "$page does not document $option"
  done
done
echo "metainfo, desktop entry and man pages checked: $*"
