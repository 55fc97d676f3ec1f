# Stages with their times, for scripts/test and .ci/run: `stage NAME COMMAND...` runs the
# command, says how long it took, and keeps the line for `stage_summary`, which prints every
# stage run so far (a failed one too) so the next person sees where the time goes. A new
# stage is one more `stage` line.

stage_lines=()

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
  stage_lines+=("$line")
  echo "== $name: $((took / 60))m $((took % 60))s =="
  return "$status"
}

stage_summary() {
  local title=$1
  [ ${#stage_lines[@]} -gt 0 ] || return 0
  echo "== $title: time per stage =="
  printf '  %s\n' "${stage_lines[@]}"
  printf '  %-24s %3dm %02ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}
