#!/usr/bin/env bash
# The format check looks at the lines changed since main, and only at those: in a repository of
# its own, an unformatted line already on main passes, one added on a branch fails, and so does one
# not yet committed; outside a git checkout the check is skipped.
#   test_format_check.sh <source folder>
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check-format.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

repo=$work/repo
mkdir -p "$repo/device"
cp "$source_dir/.clang-format" "$repo/"
cd "$repo"
git init -q -b main
git config user.email test@localhost
git config user.name test
printf 'int   old( ) {return 1;}\n' > device/old.cpp
git add -A && git commit -qm main
git checkout -qb topic

bash "$check" "$repo" || fail "an unformatted line already on main was flagged"

printf 'int   old( ) {return 1;}\n\nint formatted() {\n    return 2;\n}\n' > device/old.cpp
git commit -qam formatted
bash "$check" "$repo" || fail "a formatted line added beside an old one was flagged"

printf 'int   added( ) {return 3;}\n' > device/added.h
git add -A && git commit -qm added
if output=$(bash "$check" "$repo" 2>&1); then fail "an unformatted line in a new file passed"; fi
grep -q "device/added.h" <<<"$output" || fail "the failure does not name the file: $output"

git reset -q --hard HEAD~1
printf 'int   old( ) {return 1;}\n\nint formatted() {\n    return 2;\n}\nint   loose( ) {return 4;}\n' > device/old.cpp
if bash "$check" "$repo" >/dev/null 2>&1; then fail "an uncommitted unformatted line passed"; fi

rm -rf .git
set +e
bash "$check" "$repo" >/dev/null
status=$?
set -e
[ $status -eq 77 ] || fail "outside a git checkout the check ended with $status, not skipped (77)"
echo "PASS"
