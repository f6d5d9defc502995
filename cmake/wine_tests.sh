#!/usr/bin/env bash
# Runs the Windows test programs under wine for CTest. One run of the tests shares one
# fresh wine prefix in the build folder, one wineserver and one virtual X display; the
# first test of the run starts them and the last one stops them, each by its process id.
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

stop_pid() {
  local file=$1
  [[ -f $file ]] || return 0
  local pid
  pid=$(<"$file")
  rm -f "$file"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case $command in
  start)
    stop_pid "$state/wineserver.pid"
    stop_pid "$state/xvfb.pid"
    rm -rf "$state"
    mkdir -p "$state"
    # The display number comes back on descriptor 3 once the server listens.
    setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 \
      3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      [[ -s $state/display ]] && break
      sleep 0.1
    done
    [[ -s $state/display ]] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(tr -d '\n' <"$state/display")"
    setsid wineserver -f -p </dev/null >"$state/wineserver.log" 2>&1 &
    echo $! >"$state/wineserver.pid"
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
    stop_pid "$state/wineserver.pid"
    stop_pid "$state/xvfb.pid"
    ;;
  *)
    echo "usage: $0 start|run|run-at-dpi|stop <state folder> ..." >&2
    exit 2
    ;;
esac
