# shellcheck shell=bash
# The tally of checks every test script keeps: source it, call check and equal, end with
# e2e_finish.

failures=0

# check <description> <command...>: runs the command; a failure is counted and reported, and
# gives a non-zero status for a caller that wants to add more.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
        return 1
    fi
}

# equal <got> <want>: succeeds when they are the same text, else says what was got.
equal() { [ "$1" = "$2" ] || { echo "  got '$1', want '$2'" >&2; return 1; }; }

# e2e_finish: the script's exit status from the tally.
e2e_finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "every check passed"
}
