# Stages with their times, for scripts/test and .ci/run: `stage NAME COMMAND...` runs the
# command, says how long it took, and keeps the line for `stage_summary`, which prints every
# stage run so far (a failed one too) so the next person sees where the time goes. A new
# stage is one more `stage` line.
#
# `stage_begin GROUP COMMAND...` runs the command (a function with stages of its own, or one
# stage) in the background beside the stages that follow, for work that leaves cores idle
# (one-threaded configure steps, tests waiting on servers and clocks); its output is kept
# and shown when `stage_end GROUP` has waited for it, and its stages join the table marked
# "beside". A group still running when the script ends is stopped.

stage_lines=()
stage_note=""
declare -A stage_group_pids=()
declare -A stage_group_logs=()

stage() {
  local name=$1
  shift
  local began=$SECONDS status=0
  echo "== $name =="
  "$@" || status=$?
  local took=$((SECONDS - began))
  local line
  line=$(printf '%-24s %3dm %02ds' "$name" $((took / 60)) $((took % 60)))
  if [ "$status" -ne 0 ]; then
    line+="  failed ($status)"
  fi
  line+=$stage_note
  stage_lines+=("$line")
  echo "== $name: $((took / 60))m $((took % 60))s =="
  return "$status"
}

stage_begin() {
  local group=$1
  shift
  local log
  log=$(mktemp)
  # A process group of its own, so that it can be stopped whole.
  set -m
  (
    stage_lines=()
    stage_note="  (beside)"
    status=0
    "$@" || status=$?
    printf '%s\n' "${stage_lines[@]}" >"$log.lines"
    exit "$status"
  ) >"$log" 2>&1 </dev/null &
  stage_group_pids[$group]=$!
  set +m
  stage_group_logs[$group]=$log
  echo "== $group: begun beside the next stages; its output follows when it ends =="
}

stage_end() {
  local group=$1 status=0
  local log=${stage_group_logs[$group]}
  wait "${stage_group_pids[$group]}" || status=$?
  unset "stage_group_pids[$group]"
  echo "== $group: its output =="
  cat "$log"
  if [ -s "$log.lines" ]; then
    local lines
    mapfile -t lines <"$log.lines"
    stage_lines+=("${lines[@]}")
  else
    stage_lines+=("$(printf '%-24s   stopped (%s)' "$group" "$status")")
  fi
  rm -f "$log" "$log.lines"
  return "$status"
}

stage_summary() {
  local title=$1 group
  for group in "${!stage_group_pids[@]}"; do
    kill -TERM -- "-${stage_group_pids[$group]}" 2>/dev/null || true
    wait "${stage_group_pids[$group]}" 2>/dev/null || true
    rm -f "${stage_group_logs[$group]}" "${stage_group_logs[$group]}.lines"
  done
  [ ${#stage_lines[@]} -gt 0 ] || return 0
  echo "== $title: time per stage =="
  printf '  %s\n' "${stage_lines[@]}"
  printf '  %-24s %3dm %02ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}
