# Shared by scripts/run, scripts/test and scripts/bench: install what is missing, then build.
set -euo pipefail
QV_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_BUILD=${QV_BUILD:-$QV_TOP/build}
QV_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev libdeflate-dev libsqlite3-dev libxxhash-dev libarchive-dev fonts-dejavu-core scdoc)
# Making the Debian package (dpkg-shlibdeps, file) and checking it as a user's system would
# (dpkg-deb, man, bash completion, the desktop-entry and software-centre validators, lintian).
QV_PACKAGING_TOOLS=(dpkg-dev file man-db bash-completion desktop-file-utils appstream lintian)

qv_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

qv_ensure_packages() {
  local missing
  missing=$(qv_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing:" $missing >&2
  local sudo="" log
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log=$(mktemp "${TMPDIR:-/tmp}/qv-apt.XXXXXX")
  # Quiet unless it fails: the whole apt-get and dpkg output is shown only then.
  # shellcheck disable=SC2086
  if ! { $sudo apt-get update -qq && \
         DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing; } \
       >"$log" 2>&1; then
    cat "$log" >&2
    echo "Installing $missing failed (log above)." >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# qv_build DIR [cmake options...]; QV_BUILD_TARGETS (space-separated) builds only those.
qv_build() {
  local dir=$1; shift
  local launcher=()
  # A compiler cache, when the machine has one, makes rebuilds in fresh folders quick.
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$QV_TOP" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  local targets=()
  [ -n "${QV_BUILD_TARGETS:-}" ] && read -r -a targets <<<"--target $QV_BUILD_TARGETS"
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}
