#!/usr/bin/env bash
# Fails when the launcher names a test switch: `strings` lists every name the program could look up in
# its environment, written in single bytes or, as Windows programs write wide texts, in UTF-16.
# Usage: no_test_switches.sh LAUNCHER [TEST_PROGRAM]
# TEST_PROGRAM, which holds the switches, shows that the search finds them where they are.
set -euo pipefail
pattern='QUORVEX_TEST_|QUORVEX_TRUST_CA'
names() { strings -a "$1"; strings -a -e l "$1"; }
if found=$(names "$1" | grep -E "$pattern"); then
    echo "$1 names test switches:" >&2
    echo "$found" >&2
    exit 1
fi
if [[ $# -ge 2 ]] && ! names "$2" | grep -E "$pattern" >/dev/null; then
    echo "the search finds no test switch in $2 either" >&2
    exit 1
fi
echo "$1 names no test switch"
