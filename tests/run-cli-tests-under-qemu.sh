#!/usr/bin/env bash
# Runs the end-to-end tests of a host build against the Linux programs of a
# cross build (the linux-aarch64, linux-armhf, linux-armel or linux-s390x
# preset), under qemu-user, with the same cases and expectations as natively.
# The armel programs run on an ARMv6 processor (arm1176, as in the Raspberry
# Pi Zero and 1), where code for a later ARM would crash. The armhf programs,
# which are the same ARMv5TE code for armhf systems, run on that processor
# and on an ARMv7 (cortex-a7, as in the Raspberry Pi 2). The s390x programs
# store their words big-endian.
#
#   tests/run-cli-tests-under-qemu.sh HOST_BUILD_DIR CROSS_BUILD_DIR [ctest args...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 HOST_BUILD_DIR CROSS_BUILD_DIR [ctest args...]" >&2
  exit 2
fi
host_build=$(cd "$1" && pwd)
cross_build=$(cd "$2" && pwd)
shift 2

case "$(basename "$cross_build")" in
  linux-aarch64) launchers=(qemu-aarch64) ;;
  linux-armhf) launchers=("qemu-arm -cpu arm1176" "qemu-arm -cpu cortex-a7") ;;
  linux-armel) launchers=("qemu-arm -cpu arm1176") ;;
  linux-s390x) launchers=(qemu-s390x) ;;
  *)
    echo "$cross_build is not the folder of a cross preset (linux-aarch64, linux-armhf, linux-armel, linux-s390x)" >&2
    exit 2
    ;;
esac
if ! command -v "${launchers[0]%% *}" >/dev/null 2>&1; then
  echo "${launchers[0]%% *} was not found: install qemu-user" >&2
  exit 1
fi
for program in zor1remap zor2remap; do
  if [ ! -f "$cross_build/$program/$program" ]; then
    echo "missing $cross_build/$program/$program: build the preset first" >&2
    exit 1
  fi
done

export ZOR1REMAP_PROGRAM=$cross_build/zor1remap/zor1remap
export ZOR2REMAP_PROGRAM=$cross_build/zor2remap/zor2remap
for launcher in "${launchers[@]}"; do
  echo "running the end-to-end tests through: $launcher"
  ZOR_LAUNCHER=$launcher ctest --test-dir "$host_build" --output-on-failure -R '^cli\.' "$@"
done
