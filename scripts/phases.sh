# Sourced by scripts/test.sh: runs its steps as named phases and prints, when
# the script ends (also on a failure), one line per phase with its wall-clock
# and processor seconds, so that a slow or failed phase is seen at once. The
# processor time tells a heavy phase from one slowed by a busy machine.
#   phase NAME COMMAND...             runs COMMAND
#   phase_start NAME COMMAND...       starts COMMAND in the background, its
#                                     output going to build/logs/NAME.log
#   phase_wait NAME                   waits for it, shows its output, and
#                                     fails if it failed
# Each phase runs in a subshell of its own, which counts its processor time.
phase_lines=()
phase_now=""
phase_began=0
phase_script_began=$EPOCHSECONDS
declare -A phase_pids phase_began_at
mkdir -p build/logs

# Writes the processor seconds of the calling subshell and its children.
phase_write_cpu() {
  local stat
  read -r -a stat <"/proc/$BASHPID/stat"
  echo $(((stat[13] + stat[14] + stat[15] + stat[16]) / $(getconf CLK_TCK))) >"build/logs/$1.cpu"
}

phase_record() {  # name, wall seconds, outcome
  local cpu=?
  [[ -f build/logs/$1.cpu ]] && cpu=$(<"build/logs/$1.cpu")
  phase_lines+=("$(printf '%-16s %6d %6s  %s' "$1" "$2" "$cpu" "$3")")
}

phase() {
  local name=$1
  shift
  phase_now=$name
  phase_began=$EPOCHSECONDS
  rm -f "build/logs/$name.cpu"
  echo "=== $name"
  (
    trap 'phase_write_cpu "$name"' EXIT
    "$@"
  )
  phase_record "$name" $((EPOCHSECONDS - phase_began)) ok
  phase_now=""
}

phase_start() {
  local name=$1
  shift
  rm -f "build/logs/$name.cpu"
  echo "=== $name: started in the background"
  (
    trap 'phase_write_cpu "$name"' EXIT
    "$@"
  ) >"build/logs/$name.log" 2>&1 &
  phase_pids[$name]=$!
  phase_began_at[$name]=$EPOCHSECONDS
}

phase_wait() {
  local name=$1 status=0
  wait "${phase_pids[$name]}" || status=$?
  unset "phase_pids[$name]"
  echo "=== $name: output of the background run"
  cat "build/logs/$name.log"
  # From its start to its end, overlapped with the phases between.
  local seconds=$((EPOCHSECONDS - phase_began_at[$name]))
  if ((status != 0)); then
    phase_record "$name" "$seconds" "FAILED (exit $status), in the background"
    return "$status"
  fi
  phase_record "$name" "$seconds" "ok, in the background"
}

phase_summary() {
  local status=$? name
  if [[ -n $phase_now ]]; then
    phase_record "$phase_now" $((EPOCHSECONDS - phase_began)) \
      "$( ((status != 0)) && echo "FAILED (exit $status)" || echo interrupted)"
  fi
  for name in "${!phase_pids[@]}"; do
    if kill "${phase_pids[$name]}" 2>/dev/null; then
      phase_record "$name" $((EPOCHSECONDS - phase_began_at[$name])) "stopped unfinished"
    else
      phase_record "$name" $((EPOCHSECONDS - phase_began_at[$name])) "ended, not waited for"
    fi
  done
  echo
  printf '%-16s %6s %6s\n' phase wall_s cpu_s
  printf '%s\n' "${phase_lines[@]}"
  printf '%-16s %6d %6s  %s\n' total $((EPOCHSECONDS - phase_script_began)) "" \
    "$( ((status == 0)) && [[ -z $phase_now ]] && echo ok || echo "FAILED (exit $status)")"
  return "$status"
}
trap phase_summary EXIT
