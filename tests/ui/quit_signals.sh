#!/bin/sh
# pelzwick ended by SIGTERM or SIGHUP (a session's logout) saves its settings
# and exits as on the exit command: status 0 and the window's place written;
# also while the file load dialog (pelzwick FILE) is open.
program=$1
status=0
for run in TERM:15: HUP:1: TERM:15:given.pcap; do
  signal=${run%%:*}
  rest=${run#*:}
  number=${rest%%:*}
  file=${rest#*:}
  # Settings of its own, wherever the program keeps them below home.
  config=$(mktemp -d)
  mkdir "$config/home" "$config/xdg"
  HOME=$config/home XDG_CONFIG_HOME=$config/xdg QT_QPA_PLATFORM=offscreen "$program" $file >/dev/null 2>&1 &
  pid=$!
  # Sent once the program catches it (its handler is in place), at most 10 s on.
  tries=0
  while [ $tries -lt 200 ]; do
    caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    if [ -n "$caught" ] && [ $(( (0x$caught >> (number - 1)) & 1 )) -eq 1 ]; then
      break
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  # With a file the load dialog comes up right after the window.
  [ -n "$file" ] && sleep 0.5
  kill -"$signal" "$pid"
  wait "$pid"
  ended=$?
  if [ "$ended" -ne 0 ]; then
    echo "SIG$signal $file: exit status $ended, not 0 as after the exit command" >&2
    status=1
  fi
  if ! grep -rqs '^Geometry=' "$config"; then
    echo "SIG$signal $file: the settings were not saved" >&2
    status=1
  fi
  rm -rf "$config"
done
exit $status
