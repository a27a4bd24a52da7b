#!/bin/sh
# Starts the application again after the running instance has quit.
# $1: the program to start; the rest: its arguments.
program="$1"
[ -n "$program" ] && [ -x "$program" ] || exit 1
shift
# Give the old instance time to release its single-instance socket.
sleep 1
exec "$program" "$@"
