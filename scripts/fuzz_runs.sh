# executed_units LOG: how many inputs the libFuzzer run that wrote LOG tried, or "?". One
# process prints it in its final stats; with -fork the children keep theirs, and the parent's
# last line of progress ("#N: cov: ...") counts them all. Sourced by fuzz.sh and its test.
executed_units() {
  local units
  units=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -1 || true)
  if [ -z "${units}" ]; then
    units=$(grep -Eo '^#[0-9]+: cov:' "$1" | grep -Eo '[0-9]+' | tail -1 || true)
  fi
  echo "${units:-?}"
}
