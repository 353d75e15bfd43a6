#!/usr/bin/env bash
# Makes the Debian package of a configured build tree (`--target package`) and checks it from
# outside: its fields and contents, lintian (no error or warning), then installs it with dpkg
# into a scratch root (under fakeroot when not root), runs what it installed there (the tools,
# man -w, each shell's completion against `ogt --help`) and removes it again, leaving nothing.
#
#   scripts/package-test.sh [BUILD_DIR]     (default: build)
set -uo pipefail
build="$(cd "${1:-build}" && pwd)"
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
tools=(TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK Quenby_Dol_RuvSlicer PELTRANS ogt)
status=0
fail() { echo "package: $*"; status=1; }

if ! cmake --build "$build" --target package >"$build/package.log" 2>&1; then
    cat "$build/package.log"
    echo "package: cmake --build $build --target package failed"
    exit 1
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$(ls "$build"/oldgame-tools_"$version"_*.deb 2>/dev/null | head -n 1)"
[ -f "$deb" ] || { echo "package: no oldgame-tools_${version}_*.deb in $build"; exit 1; }
echo "package: $(basename "$deb")"

# --- Fields and contents ------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = oldgame-tools ] || fail "Package is not oldgame-tools"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
grep -q 'libc6 (>=' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends names no libc6"
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#')"
expected=(/usr/share/doc/oldgame-tools/copyright /usr/share/doc/oldgame-tools/changelog.gz
    /usr/share/doc/oldgame-tools/CHANGES /usr/share/doc/oldgame-tools/README.md
    /usr/share/doc/oldgame-tools/docs/ogt.md /usr/share/doc/oldgame-tools/docs/images/march-roll.png
    /usr/share/bash-completion/completions/ogt /usr/share/zsh/vendor-completions/_ogt
    /usr/share/fish/vendor_completions.d/ogt.fish)
for tool in "${tools[@]}"; do
    expected+=("/usr/bin/$tool" "/usr/share/man/man1/$tool.1.gz")
done
for path in "${expected[@]}"; do
    grep -qx "$path" <<<"$contents" || fail "$path missing"
done
outside="$(grep -v '^/usr/' <<<"$contents" | grep -vx '/')"
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ] || fail "files not owned by root"
license_line="$(head -n 1 "$root_dir/LICENSE")"
copyright="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/oldgame-tools/copyright)"
grep -q '^License: Expat$' <<<"$copyright" || fail "the copyright file names no Expat ($license_line) license"

if command -v lintian >/dev/null; then
    lintian_out="$(lintian --fail-on error,warning "$deb" 2>&1)" || fail "lintian: $lintian_out"
    grep -v 'root privileges' <<<"$lintian_out" | sed 's/^/    /'
else
    fail "lintian is not installed (bash scripts/setup.sh test)"
fi

# --- Installed into a scratch root --------------------------------------------------------
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
scratch="$tmp/root" work="$tmp/work"
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates" "$work/sub" "$tmp/home"
touch "$scratch/var/lib/dpkg/status" "$work/a.dat"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
# The scratch root's database knows no libc6: the host's own libraries serve.
dpkg_scratch() {
    "${as_root[@]}" dpkg --root="$scratch" --log=/dev/null --force-depends --force-not-root "$@"
}
if ! dpkg_scratch -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    cat "$tmp/dpkg.log"
    fail "dpkg -i failed"
fi
usr="$scratch/usr"
[ "$("$usr/bin/ogt" --version)" = "ogt $version" ] || fail "installed ogt --version is not ogt $version"
for tool in "${tools[@]}"; do
    [ -x "$usr/bin/$tool" ] || { fail "$tool not installed"; continue; }
    page="$(man -M "$usr/share/man" -w "$tool" 2>/dev/null)"
    [ "$page" = "$usr/share/man/man1/$tool.1.gz" ] || fail "man -w $tool: '$page'"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$tool.1.gz renders with warnings: $warnings"
    grep -q "\"oldgame tools $version\"" <<<"$(zcat "$page" | sed -n 1p)" ||
        fail "$tool.1.gz does not carry version $version"
done
# A faithful tool runs from the package too: ORMUNPAK without a file prints its usage.
"$usr/bin/ORMUNPAK" </dev/null >"$tmp/usage.txt" 2>&1
[ -s "$tmp/usage.txt" ] || fail "the installed ORMUNPAK printed nothing"

# The completion offers what `ogt --help` and each `ogt COMMAND --help` show, no more, no less.
help_commands() {
    "$usr/bin/ogt" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }'
}
help_options() {
    "$usr/bin/ogt" "$@" --help | grep -o '^  -[^ ]*' | tr ',' '\n' | sed 's/^ *//' | sort
}
bash_offers() { # words typed, the last the one completed
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ogt
             printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/ogt" "$@" |
        sort
}
[ "$(bash_offers ogt '' | sort)" = "$(help_commands | sort)" ] ||
    fail "bash: the commands offered differ from ogt --help"
[ "$(bash_offers ogt -)" = "$(help_options)" ] || fail "bash: ogt's own options differ"
for command in $(help_commands); do
    [ "$(bash_offers ogt "$command" -)" = "$(help_options "$command")" ] ||
        fail "bash: the options of $command differ from ogt $command --help"
done
(cd "$work" && [ "$(bash_offers ogt list '')" = "$(printf 'a.dat\nsub')" ]) ||
    fail "bash: ogt list does not offer the files"
(cd "$work" && [ "$(bash_offers ogt extract -o '')" = sub ]) ||
    fail "bash: ogt extract -o does not offer directories alone"
[ "$(bash_offers ogt list --format '')" = "$(printf 'mlo\nslot26\nslot28\ntrailing')" ] ||
    fail "bash: ogt list --format does not offer the formats"
if command -v zsh >/dev/null; then
    zsh -n "$usr/share/zsh/vendor-completions/_ogt" || fail "zsh: the completion does not parse"
else
    fail "zsh is not installed (bash scripts/setup.sh test)"
fi
if command -v fish >/dev/null; then
    fish_offers() {
        (cd "$work" && HOME="$tmp/home" fish --no-config -c \
            "source $usr/share/fish/vendor_completions.d/ogt.fish; complete -C '$1'" |
            cut -f 1 | sort)
    }
    [ "$(fish_offers 'ogt ')" = "$(help_commands | sort)" ] ||
        fail "fish: the commands offered differ from ogt --help"
    [ "$(fish_offers 'ogt list ')" = "$(printf 'a.dat\nsub/')" ] ||
        fail "fish: ogt list does not offer the files"
    [ "$(fish_offers 'ogt extract --for')" = "--force
--format" ] || fail "fish: ogt extract --for does not offer --force and --format"
else
    fail "fish is not installed (bash scripts/setup.sh test)"
fi

# --- Removed ------------------------------------------------------------------------------
dpkg_scratch --purge oldgame-tools >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge failed"; }
left="$(cd "$scratch" && find . -mindepth 1 -not -path './var*')"
[ -z "$left" ] || fail "left after removal: $left"

[ "$status" -eq 0 ] && echo "package: contents, lintian, installation, completions and removal as they should be"
exit "$status"
