#!/usr/bin/env bash
# Makes a release: every package and archive, for every platform, in one
# folder, with a SHA256SUMS file beside them.
#
#   cmake/release/release.sh [OUTPUT_DIR]  (default: release/ in the source tree)
#
# Builds the presets release (Linux x86-64), linux-aarch64, linux-armhf,
# linux-armel and windows, each in a folder of its own,
# build/release-packages/PRESET, configured afresh from the preset alone
# (nothing set by hand in build/PRESET reaches a release) and without the
# tests; runs cpack in each, and collects:
#   zorremap-VERSION-linux-ARCH.tar.gz and zorremap_VERSION-1_ARCH.deb for
#   amd64, arm64, armhf and armel; zorremap-VERSION-1.RPMARCH.rpm for x86_64,
#   aarch64, armv7hl and armv5tel (needs rpmbuild: Debian's rpm package);
#   and zorremap-VERSION-windows-x86_64.zip.
# Times in them come from SOURCE_DATE_EPOCH, the time of the last commit
# unless it is set (cmake/packaging/source-date-epoch.cmake), so the same
# commit always gives the same bytes. Beside them goes the page,
# zorremap.html, built with the web preset (Emscripten) in
# build/release-packages/web: one file for every platform.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
output=${1:-$source_dir/release}
mkdir -p "$output"
output=$(cd "$output" && pwd)
cd "$source_dir"

SOURCE_DATE_EPOCH=$(cmake -DZOR_SOURCE_DIR="$source_dir" -P cmake/packaging/source-date-epoch.cmake)
export SOURCE_DATE_EPOCH

shopt -s nullglob
rm -f "$output"/zorremap[-_]* "$output/zorremap.html" "$output/SHA256SUMS"
for preset in release linux-aarch64 linux-armhf linux-armel windows; do
  echo "== $preset"
  build=build/release-packages/$preset
  cmake --preset "$preset" -B "$build" --fresh -DZOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build"
  rm -rf "$build/packages"
  (cd "$build" && cpack >/dev/null)
  packages=("$build"/packages/zorremap[-_]*.{tar.gz,deb,rpm,zip})
  if [ "$preset" = windows ]; then kinds=(zip); else kinds=(tar.gz deb rpm); fi
  for kind in "${kinds[@]}"; do
    [[ " ${packages[*]} " == *".$kind "* ]] || { echo "cpack made no .$kind in $build" >&2; exit 1; }
  done
  cp "${packages[@]}" "$output"/
done

echo "== web"
build=build/release-packages/web
cmake --preset web -B "$build" --fresh >/dev/null
cmake --build "$build"
cp "$build/zorremap.html" "$output"/

cd "$output"
sha256sum zorremap[-_]* zorremap.html >SHA256SUMS
echo "== release in $output"
cat SHA256SUMS
