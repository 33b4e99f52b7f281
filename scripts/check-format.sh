#!/usr/bin/env bash
# Checks the C++ lines changed since the branch left main against .clang-format:
#   scripts/check-format.sh [source folder]
# The lines changed (committed or not) since the merge base with origin/main, or else main, go
# through `clang-format --dry-run --Werror`; the rest of the tree is left as it is, since not all
# of it is formatted yet. ORVANEL_FORMAT_BASE names another base. Exit 0 when every changed line is
# formatted, 1 when one is not (clang-format shows where), 77 (skipped) outside a git checkout or
# when no base is found: a clean clone of main has nothing changed.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
clang_format=${CLANG_FORMAT:-clang-format}
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "Not a git checkout: nothing to compare with; skipped."
  exit 77
fi
base=""
for ref in ${ORVANEL_FORMAT_BASE:-origin/main main}; do
  if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
    base=$(git merge-base HEAD "$ref") && break
  fi
done
if [ -z "$base" ]; then
  echo "Neither origin/main nor main found to compare with; skipped."
  exit 77
fi
status=0
checked=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  # The hunks' new line ranges ("@@ -a,b +start,count @@"; a count of 0 is a deletion).
  mapfile -t lines < <(git diff -U0 --no-color "$base" -- "$file" |
    sed -n 's/^@@ -[0-9,]* +\([0-9]*\)\(,\([0-9]*\)\)\{0,1\} @@.*/\1 \3/p' |
    awk '{ count = ($2 == "") ? 1 : $2; if (count > 0) print "--lines=" $1 ":" $1 + count - 1 }')
  [ ${#lines[@]} -eq 0 ] && continue
  checked=$((checked + 1))
  "$clang_format" --dry-run --Werror "${lines[@]}" "$file" || status=1
done < <(git diff -z --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h')
echo "Changed lines of $checked file(s) since $(git rev-parse --short "$base") checked against .clang-format."
[ $status -eq 0 ] || echo "Format them with: git clang-format --extensions cpp,h $(git rev-parse --short "$base")"
exit $status
