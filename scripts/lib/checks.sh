# The record of the shell tests, sourced by the packaging, installed-tree
# and Windows tests: one line per check, "ok    NAME" or "FAIL  NAME" with
# its details indented below, and the closing "N passed, N failed".

passed=0
failed=0

pass() {
  passed=$((passed + 1))
  echo "ok    $1"
}

# fail NAME [DETAIL...]: each detail, and each line of one, indented below.
fail() {
  failed=$((failed + 1))
  echo "FAIL  $1"
  shift
  [ $# -eq 0 ] || printf '%s\n' "$@" | sed 's/^/      /'
}

# check NAME COMMAND...: passes when the command succeeds.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# checks_summary: the closing line; fails when any check did.
checks_summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
