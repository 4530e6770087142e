# Sourced by the scripts that run the quickstart: starts the local server with
# its demo tables on a free port, from the current directory, and stops it.

demo_server_pid=""
demo_server_address=""

# demo_server_start COMMAND...: runs COMMAND --demo --port 0 in the background
# and sets demo_server_address once the server listens.
demo_server_start() {
  "$@" --demo --port 0 >server.out 2>server.log &
  demo_server_pid=$!
  # Its one line on standard output says where it listens; loading the demo
  # tables takes a moment.
  local line
  for _ in $(seq 600); do
    if IFS= read -r line <server.out && [[ $line == "vorn_local listening on "* ]]; then
      demo_server_address=${line#vorn_local listening on }
      echo "local server with demo tables on $demo_server_address"
      return 0
    fi
    kill -0 "$demo_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the local server did not start:" >&2
  cat server.log >&2
  return 1
}

# demo_server_stop: stops the server with SIGTERM; returns its exit status, or
# 1 when it had to be killed.
demo_server_stop() {
  [[ -n $demo_server_pid ]] || return 0
  local pid=$demo_server_pid status=0
  demo_server_pid=""
  kill -TERM "$pid" 2>/dev/null || true
  # SIGTERM stops it within a moment; never wait forever.
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    status=1
  fi
  wait "$pid" 2>/dev/null || status=$?
  return "$status"
}
