#!/usr/bin/env bash
# Sets up the ffmpeg and ffprobe of the next Debian release (trixie: ffmpeg
# 7.1) beside the system's own, without touching the system: a private apt
# state fetches the packages from the archive the machine's own sources name,
# `dpkg-deb -x` unpacks them into a cache folder outside the work tree, and two
# wrapper scripts named ffmpeg and ffprobe start them through that release's
# own loader with its own libraries first.
#
# Only the packages the two programs need are taken: the script starts the
# loader on them, reads which library it cannot find (or finds too old; the
# loader names one at a time), and fetches its package, until nothing is
# missing.
#
# Prints the folder of the two wrappers on its last line of standard output.
# Cache: $ZEPHRANE_CACHE, else $XDG_CACHE_HOME/zephrane, else ~/.cache/zephrane.
# The folder's name carries the packages' versions, so a new ffmpeg release in
# the archive sets up anew; otherwise the cached one is used as it is.
set -euo pipefail

release=trixie
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
cache=${ZEPHRANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zephrane}
mkdir -p "$cache"
# One set-up at a time: a second call waits and then uses the first's result.
exec 9>"$cache/ffmpeg-$release.lock"
flock 9

# The archive's addresses come from the machine's own entries (deb822 and
# one-line), with the host's release names turned into the next release's.
state="$cache/apt-$release"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/empty.d"
: >"$state/status"
{
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    awk -v host="$host_release" -v next_release="$release" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && keyring ~ /debian-archive-keyring/ && uris != "" && suites != "") {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) {
            suite = s[j]; sub("^" host, next_release, suite)
            if (suite == s[j]) continue
            print "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " u[i] " " suite " main"
          }
        }
        types = uris = suites = keyring = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { $1 = ""; types = $0 }
      /^URIs:/ { $1 = ""; uris = $0 }
      /^Suites:/ { $1 = ""; suites = $0 }
      /^Signed-By:/ { keyring = $0 }
      END { flush() }' "$f"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    awk -v host="$host_release" -v next_release="$release" '
      $1 == "deb" && $0 ~ /debian/ {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        suite = $(i + 1); sub("^" host, next_release, suite)
        if (suite != $(i + 1))
          print "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $i " " suite " main"
      }' /etc/apt/sources.list
  fi
} | sort -u >"$state/sources.list"
if [[ ! -s "$state/sources.list" ]]; then
  echo "No Debian archive found in the machine's apt sources" >&2
  exit 1
fi

apt_options=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=$state/empty.d"
  -o "Dir::Etc::Preferences=$state/empty.d/none" -o "Dir::Etc::PreferencesParts=$state/empty.d"
  -o "Dir::State=$state" -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache"
  -o "APT::Architecture=amd64" -o "APT::Architectures=amd64" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)" -o "Acquire::Languages=none")
apt-get "${apt_options[@]}" -qq update

# Every package ffmpeg depends on, at any depth: where a missing library is
# looked up.
mapfile -t closure < <(apt-cache "${apt_options[@]}" depends --recurse --no-recommends --no-suggests \
  --no-conflicts --no-breaks --no-replaces --no-enhances ffmpeg | grep -v '^ ' | grep -v '^<' | sort -u)
ffmpeg_version=$(apt-cache "${apt_options[@]}" show --no-all-versions ffmpeg | sed -n 's/^Version: //p')
recipe=1
key=$( { echo "$recipe"; { apt-cache "${apt_options[@]}" show --no-all-versions "${closure[@]}" 2>/dev/null || true; } \
         | grep -E '^(Package|Version):'; } | sha256sum | cut -c1-12)
prefix="$cache/ffmpeg-${ffmpeg_version//[^A-Za-z0-9.]/_}-$key"
if [[ -f "$prefix/.complete" ]]; then
  echo "$prefix/bin"
  exit 0
fi

work="$cache/work-ffmpeg-$key"
rm -rf "$work"
mkdir -p "$work/debs" "$work/root"
root="$work/root"

# A library's package is named after its soname: libx265.so.215 is in
# libx265-215, librav1e.so.0.7 in librav1e0.7, libgcc_s.so.1 in libgcc-s1,
# some with the suffix t64 of the 64-bit time move.
normalise() { tr 'A-Z' 'a-z' | tr -d '._-'; }
declare -A by_name=()
for p in "${closure[@]}"; do
  n=$(normalise <<<"${p%t64}")
  by_name[$n]=$p
done
# Else (libfftw3.so.3 is in libfftw3-double3) the one package named so that a
# fetched package depends on.
package_of() {
  local soname=$1 base version p
  base=${soname%%.so*}
  version=${soname#*.so}
  version=${version#.}
  p=${by_name[$(normalise <<<"$base$version")]:-}
  if [[ -z "$p" ]]; then
    base=$(normalise <<<"$base")
    local found=()
    for p in $(apt-cache "${apt_options[@]}" show --no-all-versions "${!taken[@]}" \
               | sed -n 's/^\(Pre-\)\?Depends: //p' | tr ',|' '\n\n' | sed 's/(.*//; s/:any//' | sort -u); do
      [[ "$(normalise <<<"$p")" == "$base"* ]] && found+=("$p")
    done
    p=""
    [[ ${#found[@]} -eq 1 ]] && p=${found[0]}
  fi
  echo "$p"
}

# The packages a fetched package depends on that the host has, but older than
# it asks: a library found on the host may still lack a function the newer
# one calls (libva's vaMapBuffer2), which the loader reports only when the
# call is made.
too_old_on_host() {
  apt-cache "${apt_options[@]}" show --no-all-versions "$@" \
    | sed -n 's/^\(Pre-\)\?Depends: //p' | tr ',' '\n' | sed 's/|.*//; s/:any//; s/^ *//; s/ *$//' \
    | sort -u | while read -r name op version; do
        [[ -n "$op" ]] || continue
        op=${op#(}; version=${version%)}
        host=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
        [[ "$host" == "install ok installed "* ]] || continue
        dpkg --compare-versions "${host##* }" "$op" "$version" || echo "$name"
      done | sort -u
}

declare -A taken=()
fetch() {
  local todo=()
  for p in "$@"; do
    [[ -n "${taken[$p]:-}" ]] && continue
    taken[$p]=1
    todo+=("$p")
  done
  [[ ${#todo[@]} -gt 0 ]] || return 0
  (cd "$work/debs" && apt-get "${apt_options[@]}" -qq download "${todo[@]}")
  for p in "${todo[@]}"; do
    dpkg-deb -x "$work/debs/${p}_"*.deb "$root"
  done
  local older
  mapfile -t older < <(too_old_on_host "${todo[@]}")
  [[ ${#older[@]} -eq 0 ]] || fetch "${older[@]}"
}

# The loader and the C and C++ runtimes the release's libraries are built
# against, then the programs; the rest is found by asking the loader.
fetch libc6 libgcc-s1 libstdc++6 ffmpeg
# The loader's path is /lib64/ld-linux-x86-64.so.2 in the release's own tree.
[[ -e "$root/lib64" ]] || ln -s usr/lib64 "$root/lib64"
loader="$root/lib64/ld-linux-x86-64.so.2"
libs="$root/usr/lib/x86_64-linux-gnu"
while :; do
  missing=$( for program in ffmpeg ffprobe; do
      "$loader" --library-path "$libs" --list "$root/usr/bin/$program" 2>&1 || true
    done | sed -n -e 's/^[[:space:]]*\([^ ]*\.so[^ ]*\) => not found.*/\1/p' \
                  -e 's/.*error while loading shared libraries: \([^:]*\): cannot open.*/\1/p' \
                  -e "s/.*: \\([^:]*\\): version \`[^']*' not found.*/\\1/p" \
             | xargs -r -n1 basename | sort -u)
  [[ -n "$missing" ]] || break
  wanted=()
  unknown=()
  for soname in $missing; do
    p=$(package_of "$soname")
    if [[ -z "$p" || -n "${taken[$p]:-}" ]]; then unknown+=("$soname"); else wanted+=("$p"); fi
  done
  if [[ ${#unknown[@]} -gt 0 ]]; then
    echo "Cannot find the package of: ${unknown[*]}" >&2
    exit 1
  fi
  fetch "${wanted[@]}"
done

# Every symbol bound at once: a library still too old shows here, not in a
# test.
for program in ffmpeg ffprobe; do
  if ! LD_BIND_NOW=1 GCONV_PATH="$libs/gconv" "$loader" --library-path "$libs" "$root/usr/bin/$program" \
       -hide_banner -version >/dev/null; then
    echo "$program of $release does not start with these packages: $(printf '%s ' "${!taken[@]}")" >&2
    exit 1
  fi
done

mkdir -p "$root/bin"
for program in ffmpeg ffprobe; do
  cat >"$root/bin/$program" <<EOF
#!/bin/sh
# $program $ffmpeg_version of Debian $release, with its own loader and libraries.
GCONV_PATH='$prefix/usr/lib/x86_64-linux-gnu/gconv'
export GCONV_PATH
exec '$prefix/lib64/ld-linux-x86-64.so.2' --argv0 "\$0" --library-path '$prefix/usr/lib/x86_64-linux-gnu' '$prefix/usr/bin/$program' "\$@"
EOF
  chmod +x "$root/bin/$program"
done
printf '%s\n' "${!taken[@]}" | sort >"$root/packages.txt"
rm -rf "$prefix"
mv "$root" "$prefix"
rm -rf "$work"
"$prefix/bin/ffmpeg" -hide_banner -version | head -n1 >&2
touch "$prefix/.complete"
echo "$prefix/bin"
