#!/bin/bash
# clamscan's habitual options of vodazedad-scan, each tried once on a small fixture:
# its exit status and one line of its output, one line here per option.
#
# Usage: clamscan_options.sh SCANNER WORKDIR
#   SCANNER  the scanner: the build tree's (a copy of its installation folder), or the
#            installed /usr/bin/vodazedad-scan
#   WORKDIR  where the fixture is made (in a fresh folder of its own, removed at the end)
# The scanner runs with the environment this script was given (VODAZEDAD_REGISTRY_DIR,
# VODAZEDAD_RUNTIME_DIR, XDG_CONFIG_HOME, ... as the caller set them). No infected file
# goes into the quarantine: every case leaves it (--action=none) or moves, copies or
# deletes it inside WORKDIR.
# Exit status: 0 when every option did what it should, 1 when one did not, 2 on misuse.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 SCANNER WORKDIR" >&2
    exit 2
fi
scanner=$1
mkdir -p "$2" || exit 2
work=$(mktemp -d "$(cd "$2" && pwd -P)/clamscan-options.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# The standard antivirus test file, put together here so that this script is not it.
test_file() {
    printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$1"
}

# A fresh fixture for each case:
#   data/eicar.com, data/clean.txt, walk/clean.txt, walk/ld -> ../data (a folder link),
#   link -> data/eicar.com, list (names clean.txt), moved/ and copied/ (empty folders).
fresh() {
    rm -rf "$work/f"
    mkdir -p "$work/f/data" "$work/f/walk" "$work/f/moved" "$work/f/copied"
    test_file "$work/f/data/eicar.com"
    echo "nothing here" >"$work/f/data/clean.txt"
    echo "nothing here" >"$work/f/walk/clean.txt"
    ln -s ../data "$work/f/walk/ld"
    ln -s data/eicar.com "$work/f/link"
    echo "$work/f/data/clean.txt" >"$work/f/list"
}
f="$work/f"
virus="$f/data/eicar.com"
clean="$f/data/clean.txt"

# One case: its name, the exit status wanted, a line the output (standard output and
# standard error) must hold as START*END ("*" anything, END may be empty), where to
# look for it (an empty file name: the output), and the scanner's arguments.
failures=0
try() {
    local name=$1 status=$2 start=$3 end=$4 file=$5
    shift 5
    fresh
    local out got found=no
    out=$("$scanner" "$@" 2>&1)
    got=$?
    local text=$out
    [ -n "$file" ] && text=$(cat "$file" 2>/dev/null)
    while IFS= read -r line; do
        if [[ $line == "$start"*"$end" ]]; then
            found=yes
            break
        fi
    done <<<"$text"
    if [ "$got" -eq "$status" ] && [ "$found" = yes ]; then
        printf 'ok    %-24s exit %d, "%s*%s"\n' "$name" "$got" "${start#"$f/"}" "${end//"$f/"/}"
    else
        printf 'FAIL  %-24s exit %d (wanted %d), line "%s*%s" %s\n' "$name" "$got" "$status" "$start" "$end" \
            "$([ $found = yes ] && echo found || echo missing)"
        printf '%s\n' "$out" | sed 's/^/      | /'
        failures=$((failures + 1))
    fi
}

#    option                  exit  line start                            line end                                   in file        arguments
try "-r"                      1   "$virus: "                             " FOUND"                                   ""             -r --action=none "$f/data"
try "--move=DIR"              1   "$virus: "                             " FOUND (File moved to $f/moved/eicar.com)" ""            --move="$f/moved" "$f/data"
try "--copy=DIR"              1   "$virus: "                             " FOUND (Copied to $f/copied/eicar.com)"   ""             --copy="$f/copied" --action=none "$f/data"
try "--remove"                1   "$virus: "                             " FOUND (File deleted)"                    ""             --remove "$f/data"
try "--log=FILE"              1   "$virus: "                             " FOUND"                                   "$f/scan.log"  --action=none --log="$f/scan.log" "$f/data"
try "-f FILE"                 0   "$clean: OK"                           ""                                         ""             -f "$f/list"
try "--max-filesize"          0   "$virus: OK"                           ""                                         ""             --max-filesize=10 --action=none "$virus"
try "--max-scansize"          0   "$virus: OK"                           ""                                         ""             --max-scansize=10 --action=none "$virus"
try "--stdout"                0   "$clean: OK"                           ""                                         ""             --stdout "$clean"
try "--bell"                  1   "$virus: "                             " FOUND"                                   ""             --bell --action=none "$virus"
try "--cross-fs"              0   "$clean: OK"                           ""                                         ""             --cross-fs=no --exclude='*.com' "$f/data"
try "--follow-dir-symlinks"   1   "$f/walk/ld/eicar.com: "               " FOUND"                                   ""             --follow-dir-symlinks=2 --action=none "$f/walk"
try "--follow-file-symlinks"  0   "$f/link: Symbolic link: not followed" ""                                         ""             --follow-file-symlinks=0 "$f/link"
try "-a"                      1   "$virus: "                             " FOUND"                                   ""             -a --action=none "$virus"
try "--detect-pua"            0   "$clean: OK"                           ""                                         ""             --detect-pua "$clean"
try "an unknown option"       2   "vodazedad-scan: unknown option --max-dir-recursion" "(see 'vodazedad-scan --help')" "" --max-dir-recursion=3 "$f/data"

if [ "$failures" -gt 0 ]; then
    echo "$failures of clamscan's options did not do what they should"
    exit 1
fi
echo "every option did what it should"
