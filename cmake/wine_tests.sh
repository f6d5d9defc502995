#!/usr/bin/env bash
# Runs the Windows test programs under wine for CTest. One run of the tests shares one
# fresh wine prefix in the build folder, one wineserver and one virtual X display; the
# first test of the run starts them and the last one stops them: the display by its process
# id, and every wine process of the run's prefix through its own wineserver, then checked gone.
#   wine_tests.sh start <state folder>
#   wine_tests.sh run <state folder> <program.exe> [arguments...]
#   wine_tests.sh run-at-dpi <state folder> <dpi> <program.exe> [arguments...]
#     (the display's scaling set for that run only: wine reads LogPixels as a program starts)
#   wine_tests.sh stop <state folder>
set -euo pipefail

readonly skip=77  # CTest's SKIP_RETURN_CODE for these tests
command=$1
state=$2
shift 2

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "wine is not installed (scripts/setup installs it): the Windows tests are skipped" >&2
  exit "$skip"
fi

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
# No prompts for the .NET and HTML runtimes, which no test needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No desktop bus: without an address, wine's services would launch a session bus of their own
# that outlives the run, and no test needs one.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# A process is known by its id and its start time (field 22 of /proc/<pid>/stat), so that an
# id the system has given to another process since is never signalled. One that has ended
# and waits to be reaped has none.
started_at() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the fields after the program's name, which may hold spaces
  read -r -a fields <<<"$stat"
  [[ ${fields[0]} != Z ]] || return 1
  echo "${fields[19]}"
}

remember_pid() {
  echo "$1 $(started_at "$1")" >"$2"
}

# The remembered process, when it still runs.
alive() {
  local pid=$1 since=$2
  [[ $(started_at "$pid" 2>/dev/null) == "$since" ]]
}

stop_pid() {
  local file=$1
  [[ -f $file ]] || return 0
  local pid since
  read -r pid since <"$file"
  rm -f "$file"
  alive "$pid" "$since" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    alive "$pid" "$since" || return 0
    sleep 0.1
  done
  alive "$pid" "$since" && kill -9 "$pid" 2>/dev/null || true
}

# The processes that run with the run's prefix: every wine program and service started for
# it carries WINEPREFIX in its environment (the display, and the programs that look, are
# started without it).
prefix_processes() (
  prefix=$WINEPREFIX
  unset WINEPREFIX
  grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' || true
)

# The folder of the prefix's wineserver socket: Debian's wine names a private folder made
# under /tmp in the prefix's file "wineserver", wine itself uses /tmp/.wine-<uid>.
server_folder() {
  local named
  if named=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) && [[ $named =~ ^wine-[A-Za-z0-9]+$ ]]; then
    echo "/tmp/$named"
  else
    echo "/tmp/.wine-$(id -u)"
  fi
}

server_socket() {
  # shellcheck disable=SC2046  # the device and inode numbers
  echo "$(server_folder)/$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))/socket"
}

# Ends every wine process of the run's prefix: its wineserver ends them all and itself; then
# the server's own process is awaited, and whatever still runs with the prefix is named,
# ended by its id, and makes the stop fail. The server's private folder goes too.
stop_wine() {
  [[ -d $WINEPREFIX ]] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [[ -f $state/wineserver.pid ]]; then
    local pid since
    read -r pid since <"$state/wineserver.pid"
    for _ in $(seq 100); do
      alive "$pid" "$since" || break
      sleep 0.1
    done
  fi
  stop_pid "$state/wineserver.pid"
  local left=() status=0
  for _ in $(seq 50); do
    mapfile -t left < <(prefix_processes)
    ((${#left[@]} == 0)) && break
    sleep 0.1
  done
  if ((${#left[@]} > 0)); then
    echo "wine: these processes outlived their wineserver and are ended now:" >&2
    ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" >&2 || true
    kill -9 "${left[@]}" 2>/dev/null || true
    status=1
  fi
  local folder
  folder=$(server_folder)
  if [[ $folder == /tmp/wine-* ]]; then rm -rf "$folder"; fi
  return "$status"
}

case $command in
  start)
    # What an earlier run left, ended before its prefix goes.
    stop_wine || true
    stop_pid "$state/xvfb.pid"
    rm -rf "$state"
    # The prefix folder first: the wineserver works in it, and wineboot then finds it running.
    mkdir -p "$WINEPREFIX"
    # The display number comes back on descriptor 3 once the server listens.
    setsid env -u WINEPREFIX Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 \
      3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
    remember_pid $! "$state/xvfb.pid"
    for _ in $(seq 100); do
      [[ -s $state/display ]] && break
      sleep 0.1
    done
    [[ -s $state/display ]] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(tr -d '\n' <"$state/display")"
    setsid wineserver -f -p </dev/null >"$state/wineserver.log" 2>&1 &
    remember_pid $! "$state/wineserver.pid"
    # Its socket before any wine program starts: one that found none would start a server of
    # its own.
    read -r server_pid server_since <"$state/wineserver.pid"
    for _ in $(seq 100); do
      [[ -S $(server_socket) ]] && break
      alive "$server_pid" "$server_since" || break
      sleep 0.1
    done
    if ! [[ -S $(server_socket) ]] || ! alive "$server_pid" "$server_since"; then
      echo "wineserver did not start:" >&2
      cat "$state/wineserver.log" >&2
      exit 1
    fi
    # Making a prefix on a busy machine can fail once; a second try starts from what the first
    # left. Whatever wine said is shown when both fail.
    prepared=
    for _ in 1 2; do
      # No window manager runs on the virtual display: windows that wine manages itself close
      # at once instead of waiting for one.
      if wineboot -i </dev/null >>"$state/wineboot.log" 2>&1 &&
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
          >>"$state/wineboot.log" 2>&1; then
        prepared=1
        break
      fi
      echo "wine: preparing the prefix failed; trying again" >>"$state/wineboot.log"
    done
    if [[ -z $prepared ]]; then
      echo "wine did not prepare its prefix:" >&2
      cat "$state/wineboot.log" "$state/wineserver.log" >&2
      exit 1
    fi
    echo "wine $(wine --version 2>/dev/null) ready in $WINEPREFIX on display $DISPLAY"
    ;;
  run)
    [[ -f $state/wineserver.pid ]] || { echo "the wine session is not running" >&2; exit 1; }
    export DISPLAY=":$(tr -d '\n' <"$state/display")"
    exec wine "$@"
    ;;
  run-at-dpi)
    [[ -f $state/wineserver.pid ]] || { echo "the wine session is not running" >&2; exit 1; }
    export DISPLAY=":$(tr -d '\n' <"$state/display")"
    dpi=$1
    shift
    set_dpi() {
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    }
    set_dpi "$dpi" || { echo "wine: LogPixels could not be set to $dpi" >&2; exit 1; }
    trap 'set_dpi 96' EXIT
    wine "$@"
    ;;
  stop)
    status=0
    stop_wine || status=1
    stop_pid "$state/xvfb.pid"
    exit "$status"
    ;;
  *)
    echo "usage: $0 start|run|run-at-dpi|stop <state folder> ..." >&2
    exit 2
    ;;
esac
