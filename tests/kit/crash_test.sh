#!/usr/bin/env bash
# A program that crashes under the test bed ends at once with the crash's status: the prefix
# starts no debugger that would keep it waiting until the time-out. crash.exe raises an
# access violation (0xC0000005); Wine's exit status keeps the code's low byte.
run=${1:?wine-run.sh}; exe=${2:?crash.exe}
"$run" "$exe" </dev/null >/dev/null 2>&1
rc=$?
if [ "$rc" != 5 ]; then
  echo "crash.exe ended with status $rc, expected 5 (the access violation's)" >&2
  exit 1
fi
echo "crash.exe ended with status 5"
