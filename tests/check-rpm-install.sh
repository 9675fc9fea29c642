#!/usr/bin/env bash
# Installs an RPM of zorremap into an empty root folder, as rpm installs it on
# Fedora or openSUSE, checks what it installed, runs both programs from there,
# erases the package and checks that it left no file behind.
#
#   tests/check-rpm-install.sh RPM...
#
# A package for another processor is installed with --ignorearch, and its
# programs run under qemu-user: aarch64 under qemu-aarch64; armv5tel on an
# ARMv6 processor (arm1176, as in the Raspberry Pi Zero and 1); armv7hl on
# that one and on an ARMv7 (cortex-a7), since its programs are the armel
# code that runs on both. Needs rpm (Debian: the rpm package) and, for the
# ARM packages, qemu-user. Touches nothing outside its own temporary folder.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 RPM..." >&2
  exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "$rpm_file: $*" >&2
  exit 1
}

for rpm_file in "$@"; do
  arch=$(rpm -qp --qf '%{ARCH}' "$rpm_file")
  case "$arch" in
    x86_64) launchers=("") ;;
    aarch64) launchers=("qemu-aarch64") ;;
    armv7hl) launchers=("qemu-arm -cpu arm1176" "qemu-arm -cpu cortex-a7") ;;
    armv5tel) launchers=("qemu-arm -cpu arm1176") ;;
    *) fail "no way to run programs for $arch here" ;;
  esac
  ignore_arch=()
  [ "$arch" = "$(uname -m)" ] || ignore_arch=(--ignorearch)

  # The database goes into the root as well, whatever rpm's default
  # (Debian's rpm keeps it under the home folder, ~/.rpmdb).
  root=$scratch/$arch
  rm -rf "$root"
  mkdir -p "$root"
  rpm_in_root=(rpm --root "$root" --dbpath /var/lib/rpm)
  "${rpm_in_root[@]}" -i --nodeps "${ignore_arch[@]}" "$rpm_file"
  "${rpm_in_root[@]}" -V zorremap || fail "the installed files differ from the package"

  for path in usr/bin/zor1remap usr/bin/zor2remap usr/share/man/man1/zor1remap.1.gz \
    usr/share/man/man1/zor2remap.1.gz usr/share/bash-completion/completions/zor1remap \
    usr/share/bash-completion/completions/zor2remap usr/share/zsh/site-functions/_zorremap \
    usr/share/fish/vendor_completions.d/zor1remap.fish \
    usr/share/fish/vendor_completions.d/zor2remap.fish usr/share/doc/zorremap/README.md \
    usr/share/doc/zorremap/copyright usr/share/doc/zorremap/NOTICES; do
    [ -f "$root/$path" ] || fail "did not install /$path"
  done
  for path in usr/share/doc/zorremap/changelog.Debian.gz usr/share/lintian; do
    [ ! -e "$root/$path" ] || fail "installed /$path, which only the Debian package holds"
  done

  # The usage text and its status (1) are the programs' answer to --help.
  for launcher in "${launchers[@]}"; do
    for program in zor1remap zor2remap; do
      status=0
      # shellcheck disable=SC2086 # the launcher is a command and its options
      output=$($launcher "$root/usr/bin/$program" --help) || status=$?
      [ "$status" -eq 1 ] || fail "$program --help${launcher:+ under $launcher} ended with $status"
      [[ "$output" == "usage: $program [option]"* ]] ||
        fail "$program --help${launcher:+ under $launcher} printed: $output"
    done
    echo "$rpm_file: both programs answer from the root${launcher:+ under $launcher}"
  done

  "${rpm_in_root[@]}" -e zorremap
  left=$(cd "$root" && find . ! -type d ! -path './var/lib/rpm/*' | sort)
  [ -z "$left" ] || fail "erasing the package left: $left"
  [ ! -e "$root/usr/share/doc/zorremap" ] || fail "erasing the package left /usr/share/doc/zorremap"
  echo "$rpm_file: installed, ran and erased cleanly"
done
