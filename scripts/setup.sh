#!/usr/bin/env bash
# Installs the Debian packages that a task needs and this machine lacks; the one list of them.
#
#   bash scripts/setup.sh [GROUP...]     install what GROUP needs (default: build)
#   bash scripts/setup.sh --list GROUP   print GROUP's packages, one per line
#
# Groups, each including the ones before it where it says so:
#   build    the tools, their unit tests and the demo
#   test     build, plus what the checks run: clang with its sanitizer runtimes (the tsan step),
#            clang-format, man, python3-mido, timidity,
#            freepats, and for the browser test chromium, with Node.js and npm where the
#            machine has no node and npm of its own; for the Debian package's test dpkg-dev
#            (dpkg-shlibdeps), fakeroot, lintian, and zsh and fish for their completions
#   windows  the Windows cross-build, wine, and Xvfb for a console window of ogt.exe's own;
#            and, since Debian builds neither pugixml nor minizip for mingw, their Debian
#            source packages (pugixml, zlib), fetched through apt from the machine's own Debian
#            mirror and checked by apt, unpacked into build/windows-sources/ for the
#            cross-build to compile
#   ci       test, plus memcheck, the fuzzers and the Windows job
#
# Packages already installed are left alone, so a machine that has them all needs no network.
# As root it runs apt-get; otherwise sudo apt-get where sudo is there; failing both it prints
# the one command to run and exits 1 before anything is built.
set -euo pipefail

packages_build=(cmake make g++ libgtest-dev libcli11-dev nlohmann-json3-dev libboost-dev
    libpugixml-dev libminizip-dev zlib1g-dev)
packages_test=(clang libclang-rt-14-dev clang-format man-db python3-mido timidity freepats
    chromium nodejs npm dpkg-dev fakeroot lintian zsh fish)
packages_windows=(g++-mingw-w64-x86-64 wine wine64 locales xvfb xauth libz-mingw-w64-dev dpkg-dev)
sources_windows=(pugixml zlib)
packages_ci=(valgrind librsvg2-bin)

group_packages() {
    case "$1" in
    build) printf '%s\n' "${packages_build[@]}" ;;
    test) group_packages build; printf '%s\n' "${packages_test[@]}" ;;
    windows) printf '%s\n' "${packages_windows[@]}" ;;
    ci) group_packages test; group_packages windows; printf '%s\n' "${packages_ci[@]}" ;;
    *)
        echo "setup: unknown group '$1' (build, test, ci or windows)" >&2
        exit 2
        ;;
    esac
}

if [ "${1:-}" = "--list" ]; then
    [ "$#" -eq 2 ] || { echo "usage: setup.sh --list GROUP" >&2; exit 2; }
    group_packages "$2"
    exit 0
fi

[ "$#" -gt 0 ] || set -- build
wanted=()
for group in "$@"; do
    mapfile -t -O "${#wanted[@]}" wanted < <(group_packages "$group")
done

if ! command -v dpkg-query >/dev/null; then
    echo "setup: not a Debian system; make sure these are installed: ${wanted[*]}" >&2
    exit 0
fi

missing=()
for p in "${wanted[@]}"; do
    # A node and npm installed otherwise (a newer Node.js) serve as well as Debian's.
    case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
    esac
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] && continue
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
done
install_missing() {
    [ "${#missing[@]}" -eq 0 ] && return 0
    command_line="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null && sudo -v 2>/dev/null; then
        as_root=(sudo)
    else
        echo "setup: missing packages; as root, run: $command_line" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive $command_line -q
}

# The Debian source packages the Windows cross-build compiles itself, each unpacked with
# Debian's patches into build/windows-sources/<package>, once. apt fetches them with a source
# list of their own (the machine's lists stay as they are) and checks them against the
# mirror's signed index; no root is needed.
fetch_windows_sources() {
    local root dest todo=() p
    root="$(cd "$(dirname "$0")/.." && pwd)"
    dest="$root/build/windows-sources"
    for p in "${sources_windows[@]}"; do
        [ -d "$dest/$p" ] || todo+=("$p")
    done
    [ "${#todo[@]}" -eq 0 ] && return 0
    local apt_dir="$dest/.apt" codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
    # The mirror the machine's own apt takes its packages of this release from.
    local mirror="${OGT_DEBIAN_MIRROR:-}"
    [ -n "$mirror" ] || mirror="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Created-By: Packages' | awk -v r="$codename" '$2 == r && $3 == "main" { print $1; exit }')"
    [ -n "$mirror" ] || { echo "setup: no Debian mirror for $codename among apt's sources; set OGT_DEBIAN_MIRROR" >&2; exit 1; }
    cat >"$apt_dir/parts/debian-sources.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local options=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=$(id -un)")
    echo "setup: fetching the Debian source packages ${todo[*]} for the Windows build"
    apt-get "${options[@]}" update >/dev/null
    local work unpacked
    for p in "${todo[@]}"; do
        work="$(mktemp -d "$dest/.fetch.XXXXXX")"
        (cd "$work" && apt-get "${options[@]}" source "$p" >/dev/null)
        unpacked="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
        [ -n "$unpacked" ] || { echo "setup: apt-get source $p unpacked nothing" >&2; exit 1; }
        mv "$unpacked" "$dest/$p"
        rm -rf "$work"
    done
}

install_missing
case " $* " in *" windows "* | *" ci "*) fetch_windows_sources ;; esac
