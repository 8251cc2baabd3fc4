#!/bin/sh
# Every option `pelzwick --help` names is described in its manual page, and
# --version prints the program's name and version.
program=$1
manual=$2
status=0
help=$("$program" --help) || { echo "pelzwick --help failed"; exit 1; }
text=$(sed 's/\\-/-/g' "$manual")
for option in $(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  printf '%s\n' "$text" | grep -qF -- "$option" || { echo "pelzwick.1 does not describe $option"; status=1; }
done
"$program" --version | grep -qE '^pelzwick [0-9]+\.[0-9]+\.[0-9]+$' || { echo "pelzwick --version"; status=1; }
"$program" --no-such-option 2>/dev/null
[ $? -eq 2 ] || { echo "a refused option does not end with status 2"; status=1; }
exit $status
