#!/usr/bin/env bash
# End-to-end tests of the Windows executables under wine, against the POSIX build of the same
# tree: every case runs the same inputs through both, and the files written must be equal.
# On top of that, the Windows side must show what only it can: CR LF console lines, code page
# 932 console bytes, Shift-JIS names as real file names, and the attribute-based file test.
#
#   tests/wine/run-tests.sh <windows bin dir> <posix bin dir>
#
# The Windows side is best the unpacked release zip: its folder is then checked as well (the
# seven .exe files, their DLLs and resources, the license and documents).
#
# Expects wine on PATH and LANG set to a Japanese UTF-8 locale (ANSI code page 932). Uses
# $WINEPREFIX as it is; without one, a temporary prefix is made and removed.
set -uo pipefail

win_bin="$(cd "$1" && pwd)"
posix_bin="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=fixtures.sh
source "$here/fixtures.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/ogt-wine.XXXXXX")"
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix="$work/prefix"
    export WINEPREFIX="$own_prefix"
fi
export WINEDEBUG=-all
# Without a display, a message box returns at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -w 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The executables run from a directory whose name holds a blank, so every command line starts
# with a quoted program name that the argument text has to skip.
exe_dir="$work/win bin"
mkdir -p "$exe_dir"
cp "$win_bin"/*.exe "$exe_dir"/

# Our own launcher, built beside the tools (see launch.cpp).
mingw_cxx="${OGT_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
launcher_built=0
if "$mingw_cxx" -std=c++20 -O2 -Wall -Wextra -Werror -municode -static -s \
    -o "$exe_dir/launch.exe" "$here/launch.cpp"; then
    launcher_built=1
fi
# A program that holds a file open, shared with no one (see hold.cpp).
holder_built=0
if "$mingw_cxx" -std=c++20 -O2 -Wall -Wextra -Werror -municode -static -s \
    -o "$exe_dir/hold.exe" "$here/hold.cpp"; then
    holder_built=1
fi

# And our reader of an .exe's version resource and manifest (see resources.cpp).
resources_built=0
if "$mingw_cxx" -std=c++20 -O2 -Wall -Wextra -Werror -municode -static -s \
    -o "$work/resources.exe" "$here/resources.cpp" -lversion; then
    resources_built=1
fi

failures=0
passes=0
skipped=()
fail() {
    printf 'FAIL %s: %s\n' "$current" "$1"
    failures=$((failures + 1))
}
pass() { passes=$((passes + 1)); }
check() { # description, then a command that must succeed
    local what="$1"
    shift
    if "$@"; then pass; else fail "$what"; fi
}

have() { [ -f "$exe_dir/$1.exe" ] && [ -x "$posix_bin/$1" ]; }

# --- Running one case -----------------------------------------------------------------------
# A case has a directory per side, both filled by the same setup; the tool runs inside it.
#   begin_case NAME SETUP_FUNCTION
#   on_posix TOOL ARGS...     / on_windows TOOL ARGS...
current=""
begin_case() {
    current="$1"
    P="$work/posix/$1"
    W="$work/windows/$1"
    mkdir -p "$P" "$W"
    if [ -n "${2:-}" ]; then
        (cd "$P" && "$2") && (cd "$W" && "$2")
    fi
}
on_posix() {
    local tool="$1"
    shift
    (cd "$P" && "$posix_bin/$tool" "$@" >"$P.out" 2>"$P.err" </dev/null)
    echo $? >"$P.rc"
}
on_windows() {
    local tool="$1"
    shift
    (cd "$W" && timeout 120 wine "$exe_dir/$tool.exe" "$@" >"$W.out" 2>"$W.err" </dev/null)
    echo $? >"$W.rc"
}
# The DOS tools split their own command line: the launcher hands the tail to CreateProcessW
# exactly as given, where `wine TOOL.exe ARGS` would quote every argument anew.
on_windows_line() {
    local tool="$1" tail="$2"
    (cd "$W" && OGT_LAUNCH_TAIL="$tail" timeout 120 wine "$exe_dir/launch.exe" "$tool" \
        >"$W.out" 2>"$W.err" </dev/null)
    echo $? >"$W.rc"
}

# One line per file under the directory: checksum, size, path. Names on the POSIX side are
# the archive's bytes; under wine, code page 932 names land on disk as UTF-8, so a POSIX name
# that is no UTF-8 is read as code page 932 to compare.
manifest() {
    (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r cksum)
}
as_utf8() {
    local line part out
    while IFS= read -r line; do
        out=""
        IFS=/ read -ra parts <<<"$line"
        for part in "${parts[@]}"; do
            if ! printf '%s' "$part" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
                part="$(printf '%s' "$part" | iconv -f CP932 -t UTF-8)"
            fi
            out="${out:+$out/}$part"
        done
        printf '%s\n' "$out"
    done
}
same_files() {
    local p w
    p="$(manifest "$P" | as_utf8 | LC_ALL=C sort)"
    w="$(manifest "$W" | LC_ALL=C sort)"
    if [ "$p" != "$w" ]; then
        diff <(printf '%s\n' "$p") <(printf '%s\n' "$w") | sed 's/^/    /'
        return 1
    fi
}
same_status() { [ "$(cat "$P.rc")" = "$(cat "$W.rc")" ]; }
# DOS tools: the POSIX build prints LF, the Windows build's text-mode standard output CR LF.
dos_console_matches() { cmp -s <(sed 's/$/\r/' "$P.out") "$W.out"; }
# Every LF of a Windows console capture follows a CR, and the capture ends in CR LF.
all_lines_crlf() {
    [ -s "$W.out" ] && od -An -v -tx1 "$W.out" | tr -s ' \n' '\n' |
        awk 'NF { if ($1 == "0a" && prev != "0d") bad = 1; prev = $1 }
             END { exit !(bad == 0 && prev == "0a") }'
}
# Windows tools: the POSIX console writes UTF-8, the Windows one code page 932.
cp932_console_matches() { cmp -s <(iconv -f UTF-8 -t CP932 "$P.out") "$W.out"; }
console_hex() { od -An -tx1 "$W.out" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
no_file() { [ ! -e "$1" ]; }

# PE optional header: subsystem 2 is a program without a console, 3 a console program.
pe_subsystem() {
    local pe
    pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tu2 -j$((pe + 92)) -N2 "$1" | tr -d ' '
}

# --- Inputs ---------------------------------------------------------------------------------
samples="$work/samples"
"$posix_bin/make_samples" "$samples" >/dev/null || {
    echo "make_samples failed"
    exit 1
}
make_fixtures "$work/fixtures"
fx="$work/fixtures"

wineboot -i >/dev/null 2>&1
echo "wine prefix ready: $WINEPREFIX"

# --- The release folder ---------------------------------------------------------------------
# Given the unpacked zip, the tools run where they lie, need no DLL of their own, carry their
# version, and come with the license and documents as CR LF text.
release_tools=(TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK PELTRANS Quenby_Dol_RuvSlicer ogt)
version="$("$posix_bin/ogt" --version | sed 's/^ogt //')"
# Every line of the file ends in CR LF, the last one too.
crlf_text() {
    [ -s "$1" ] && [ "$(tr -cd '\n' <"$1" | wc -c)" = "$(grep -c $'\r$' "$1")" ] &&
        [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ]
}
if [ -f "$win_bin/LICENSE.txt" ]; then
    current="release folder"
    for tool in "${release_tools[@]}"; do
        check "$tool.exe in the folder" [ -f "$win_bin/$tool.exe" ]
    done
    check "the seven .exe files and no other" [ "$(ls "$win_bin"/*.exe | wc -l)" = 7 ]
    for text in LICENSE.txt README.txt CHANGES.txt docs/ogt.txt docs/windows.txt; do
        check "$text: text with CR LF line ends" crlf_text "$win_bin/$text"
    done
    check "LICENSE.txt is the MIT license" grep -q '^MIT License' "$win_bin/LICENSE.txt"
    system_dlls='^(KERNEL32|msvcrt|SHELL32|USER32|ADVAPI32|WS2_32|MSWSOCK)\.dll$'
    for tool in "${release_tools[@]}"; do
        exe="$win_bin/$tool.exe"
        [ -f "$exe" ] || continue
        current="release $tool.exe"
        dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p')"
        check "imports system DLLs alone: $(echo $dlls)" eval '! grep -Evq "$system_dlls" <<<"$dlls"'
        # Started in the unpacked folder, without arguments: the loader finds everything.
        (cd "$win_bin" && WINEDEBUG=err+module timeout 60 wine "$tool.exe" \
            >"$work/started.out" 2>"$work/started.err" </dev/null)
        check "starts from the folder, no DLL missing" eval '! grep -q "not found" "$work/started.err"'
        if [ "$resources_built" = 1 ]; then
            wine "$work/resources.exe" "$(winepath -w "$exe")" 2>/dev/null </dev/null |
                tr -d '\r' >"$work/resources.out"
            check "FileVersion and ProductVersion $version" eval \
                'grep -qx "FileVersion=$version" "$work/resources.out" && grep -qx "ProductVersion=$version" "$work/resources.out"'
            check "OriginalFilename $tool.exe" grep -qx "OriginalFilename=$tool.exe" "$work/resources.out"
            if [ "$tool" = ogt ]; then
                check "a manifest asking for long paths" \
                    grep -q '<longPathAware[^>]*>true</longPathAware>' "$work/resources.out"
                check "no code page of its own in the manifest" eval '! grep -q "<activeCodePage" "$work/resources.out"'
            else
                check "no manifest: the system's ANSI code page" grep -qx 'manifest: none' "$work/resources.out"
            fi
        fi
    done
    current="release resources"
    check "resource reader built with $mingw_cxx" [ "$resources_built" = 1 ]
else
    skipped+=("release folder (no LICENSE.txt beside the .exe files)")
fi

# --- Slot-archive splitters -----------------------------------------------------------------
for tool in TLVSPLIT ORMSPLIT; do
    if ! have "$tool"; then
        skipped+=("$tool")
        continue
    fi
    current="$tool subsystem"
    check "console subsystem" [ "$(pe_subsystem "$exe_dir/$tool.exe")" = 3 ]

    begin_case "$tool-usage"
    on_posix "$tool"
    on_windows "$tool"
    check "usage lines end in CR LF" all_lines_crlf
    check "usage as on POSIX" dos_console_matches
    check "status as on POSIX" same_status

    sample=sample26.dat
    [ "$tool" = ORMSPLIT ] && sample=sample28.dat
    begin_case "$tool-sample"
    on_posix "$tool" "$samples/$sample"
    on_windows "$tool" "$samples/$sample"
    check "console lines end in CR LF" all_lines_crlf
    check "console as on POSIX" dos_console_matches
    check "member files as on POSIX" same_files
    check "status as on POSIX" same_status

    # A trailing separator puts the members into the directory; without one the prefix is
    # glued to each member name.
    begin_case "$tool-dest-dir" make_out_dir
    on_posix "$tool" "$samples/$sample" out/
    on_windows "$tool" "$samples/$sample" 'out\'
    check "members inside dest_dir" same_files
    check "console as on POSIX" dos_console_matches
    begin_case "$tool-glued-prefix"
    on_posix "$tool" "$samples/$sample" OUT
    on_windows "$tool" "$samples/$sample" OUT
    check "prefix glued to member names" same_files

    begin_case "$tool-missing"
    on_posix "$tool" X.DAT
    on_windows "$tool" X.DAT
    check "can't-open line as on POSIX" dos_console_matches
    check "status as on POSIX" same_status

    begin_case "$tool-cannot-write"
    on_posix "$tool" "$samples/$sample" nodir/
    on_windows "$tool" "$samples/$sample" 'nodir\'
    check "can't-write line completes the member line" dos_console_matches
    check "status as on POSIX" same_status
done

if have ORMSPLIT; then
    # Shift-JIS member name, chunk boundaries, an empty member and a repeated name.
    begin_case ORMSPLIT-edges
    on_posix ORMSPLIT "$fx/edges28.dat"
    on_windows ORMSPLIT "$fx/edges28.dat"
    check "console as on POSIX (names as raw bytes)" dos_console_matches
    check "member files as on POSIX, Shift-JIS name as a real file name" same_files
    check "Shift-JIS member name is 曲.DAT" [ -f "$W/曲.DAT" ]
fi
# Second bytes 0x5C (ソ 83 5C, 表 95 5C, 能 94 5C) are part of their characters: the names are
# plain file names in both builds.
for tool in TLVSPLIT ORMSPLIT; do
    have "$tool" || continue
    kana=kana28.dat lead=""
    [ "$tool" = TLVSPLIT ] && kana=kana26.dat lead=A
    begin_case "$tool-kana"
    on_posix "$tool" "$fx/$kana"
    on_windows "$tool" "$fx/$kana"
    check "console as on POSIX, nothing skipped" dos_console_matches
    check "no member skipped" eval '! grep -q skipped "$W.out"'
    check "member files as on POSIX" same_files
    check "${lead}ソフト.BIN, ${lead}表示.dol and ${lead}能力.DAT written" \
        eval '[ -f "$W/${lead}ソフト.BIN" ] && [ -f "$W/${lead}表示.dol" ] && [ -f "$W/${lead}能力.DAT" ]'
done

# --- In-place decompressor ------------------------------------------------------------------
if have ORMUNPAK; then
    current="ORMUNPAK subsystem"
    check "console subsystem" [ "$(pe_subsystem "$exe_dir/ORMUNPAK.exe")" = 3 ]

    begin_case ORMUNPAK-usage
    on_posix ORMUNPAK
    on_windows ORMUNPAK
    check "usage lines end in CR LF" all_lines_crlf
    check "usage as on POSIX" dos_console_matches
    check "status as on POSIX" same_status

    # The packed file lies in a subdirectory; the decoded bytes hold CR, LF and 0x1A, which a
    # text-mode file would change.
    begin_case ORMUNPAK-subdir copy_packed_fixture
    on_posix ORMUNPAK sub/song.pak
    on_windows ORMUNPAK 'sub\song.pak'
    check "console lines end in CR LF" all_lines_crlf
    check "decoded file as on POSIX" same_files
    check "decoded bytes exact" cmp -s "$W/sub/song.pak" "$fx/song.plain"
    check "no temporary file left" no_file "$W/@@TMP@@.DAT"
    check "status as on POSIX" same_status

    # A Shift-JIS name reaches the file functions as code page 932 bytes, through the temporary
    # file and the renaming.
    begin_case ORMUNPAK-sjis-name copy_packed_fixture_sjis
    on_posix ORMUNPAK 曲.pak
    on_windows ORMUNPAK 曲.pak
    check "decoded under its Shift-JIS name, as on POSIX" same_files
    check "status as on POSIX" same_status

    begin_case ORMUNPAK-empty make_empty_packed
    on_posix ORMUNPAK empty.pak
    on_windows ORMUNPAK empty.pak
    check "sizes 0 and 0, as on POSIX" dos_console_matches
    check "empty result as on POSIX" same_files

    # The splitters' output is the decompressor's input: unpack every packed sample member.
    for packed in "$work/posix/ORMSPLIT-sample"/*.ORM; do
        [ -f "$packed" ] || continue
        name="$(basename "$packed")"
        begin_case "ORMUNPAK-sample-$name"
        cp "$packed" "$P/" && cp "$packed" "$W/"
        on_posix ORMUNPAK "$name"
        on_windows ORMUNPAK "$name"
        check "console as on POSIX" dos_console_matches
        check "decoded file as on POSIX" same_files
    done

    # A read-only file is not written over: refused before it is decoded, left as it was.
    begin_case ORMUNPAK-read-only copy_packed_fixture
    (cd "$W" && wine attrib +r 'sub\song.pak') >/dev/null 2>&1
    on_windows ORMUNPAK 'sub\song.pak'
    check "can't replace, exit 1" eval 'grep -q "^error: can'"'"'t replace sub.song.pak" "$W.out" && [ "$(cat "$W.rc")" = 1 ]'
    check "the packed file as it was, no temporary file" \
        eval 'cmp -s "$W/sub/song.pak" "$fx/song.pak" && [ ! -e "$W/@@TMP@@.DAT" ]'

    begin_case ORMUNPAK-missing
    on_posix ORMUNPAK X.DAT
    on_windows ORMUNPAK X.DAT
    check "can't-open line as on POSIX" dos_console_matches
    check "no file created" same_files
else
    skipped+=(ORMUNPAK)
fi

# --- In-place packer -----------------------------------------------------------------------
if have ORMPAK; then
    current="ORMPAK subsystem"
    check "console subsystem" [ "$(pe_subsystem "$exe_dir/ORMPAK.exe")" = 3 ]

    # Packed in a subdirectory, then unpacked again by the Windows unpacker.
    begin_case ORMPAK-subdir copy_plain_fixture
    on_posix ORMPAK sub/song.bin
    on_windows ORMPAK 'sub\song.bin'
    check "console lines end in CR LF" all_lines_crlf
    check "packed file as on POSIX" same_files
    check "no temporary file left" no_file "$W/@@TMP@@.DAT"
    check "status as on POSIX" same_status
    if have ORMUNPAK; then
        on_windows ORMUNPAK 'sub\song.bin'
        check "unpacks to the original" cmp -s "$W/sub/song.bin" "$fx/song.plain"
    fi
else
    skipped+=(ORMPAK)
fi

# --- DOS command lines ----------------------------------------------------------------------
# Each Windows run gets its command tail unchanged; the POSIX run gets the words the DOS rules
# make of it, so both must write the same files and print the same lines.
dos_tools=()
for tool in TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK; do have "$tool" && dos_tools+=("$tool"); done
current="DOS command lines"
check "launcher built with $mingw_cxx" [ "$launcher_built" = 1 ]
stderr_is() { cmp -s "$W.err" <(printf '%s\r\n' "$1"); }
no_console() { [ ! -s "$W.out" ]; }
# `wine attrib` lists the attribute letters of a file; the system and hidden bits live in an
# extended attribute, which the file system must support.
has_attribute() {
    (cd "$W" && wine attrib "$2") 2>/dev/null | sed 's/[A-Za-z]:\\.*$//' | grep -q "$1"
}
if [ "$launcher_built" = 1 ] && have ORMSPLIT; then
    # Sorted without regard to case: a.DAT before B.dat, although "B" < "a" in bytes. Three
    # arguments: only the first archive is split, into the current directory.
    begin_case DOS-wildcard-three copy_three_archives
    on_posix ORMSPLIT a.DAT B.dat c.Dat
    on_windows_line ORMSPLIT '*.dat'
    check "*.dat splits a.DAT alone, as ORMSPLIT a.DAT B.dat c.Dat" dos_console_matches
    check "member files as on POSIX" same_files
    check "status as on POSIX" same_status

    # Two matches: the second becomes dest_dir, which shows the order of both.
    begin_case DOS-wildcard-two copy_two_archives
    on_posix ORMSPLIT a.DAT B.dat
    on_windows_line ORMSPLIT '?.DAT'
    check "?.DAT gives a.DAT B.dat in that order" dos_console_matches
    check "member files glued to B.dat, as on POSIX" same_files

    begin_case DOS-hidden-system copy_hidden_system_archives
    (cd "$W" && wine attrib +h h.dat && wine attrib +s s.dat) >/dev/null 2>&1
    check "h.dat hidden, s.dat system (file system keeps the attributes)" \
        eval 'has_attribute H h.dat && has_attribute S s.dat && has_attribute H .h.dat'
    on_posix ORMSPLIT a.dat
    on_windows_line ORMSPLIT '*.dat'
    check "hidden and system files left out: a.dat alone" dos_console_matches
    check "member files as on POSIX" same_files

    # A backslash before a closing double quote is part of the word.
    begin_case DOS-quoted-dest-dir copy_sample_out_dir
    on_posix ORMSPLIT sample28.dat 'out dir/'
    on_windows_line ORMSPLIT 'sample28.dat "out dir\"'
    check 'members inside "out dir\", as on POSIX' same_files
    check "console as on POSIX" dos_console_matches
fi
if [ "$launcher_built" = 1 ] && have ORMUNPAK; then
    n=0
    for tail in '"my song.pak"' "'my song.pak'" '`my song.pak`' 'my^ song.pak' 'm"y s"on`g.p`ak'; do
        n=$((n + 1))
        begin_case "DOS-quote-$n" copy_packed_blank_name
        on_posix ORMUNPAK 'my song.pak'
        on_windows_line ORMUNPAK "$tail"
        check "$tail names 'my song.pak'" dos_console_matches
        check "decoded file as on POSIX" same_files
    done
    n=0
    for tail in "'a^b.pak'" 'a^^b.pak' '"a^^b.pak"'; do
        n=$((n + 1))
        begin_case "DOS-caret-$n" copy_packed_caret_name
        on_posix ORMUNPAK 'a^b.pak'
        on_windows_line ORMUNPAK "$tail"
        check "$tail names 'a^b.pak'" dos_console_matches
        check "decoded file as on POSIX" same_files
    done

    # The directory part stays as typed in front of the match.
    begin_case DOS-wildcard-directory copy_packed_fixture
    on_posix ORMUNPAK sub/song.pak
    on_windows_line ORMUNPAK 'SUB\*.PAK'
    check "SUB\\*.PAK decodes sub/song.pak, as on POSIX" same_files
    check "the match keeps the typed directory part" grep -q '^filename: SUB\\song.pak' "$W.out"

    # In code page 932 the second byte of 表 is 0x5C: no separator, and the wildcard after it
    # is matched in 表.
    begin_case DOS-wildcard-sjis-directory copy_packed_sjis_dir
    on_posix ORMUNPAK 表/song.pak
    on_windows_line ORMUNPAK '表\s*'
    check "表\\s* decodes 表/song.pak, as on POSIX" same_files

    # Longer than the 127 characters of a DOS command tail, and taken whole.
    long_name="$(printf 'L%.0s' $(seq 1 150)).pak"
    begin_case DOS-long-tail copy_packed_long_name
    on_posix ORMUNPAK "$long_name"
    on_windows_line ORMUNPAK "$long_name"
    check "a 154-character tail is not cut" dos_console_matches
    check "decoded file as on POSIX" same_files
fi
if [ "$launcher_built" = 1 ]; then
    for tool in "${dos_tools[@]}"; do
        arg='sub\song.pak'
        case "$tool" in *SPLIT) arg=sample28.dat ;; esac
        for failure in 'quote:Unmached quote:"' 'escape:Illegal escape:^'; do
            IFS=: read -r label message suffix <<<"$failure"
            begin_case "DOS-$tool-$label" copy_packed_and_archive
            on_windows_line "$tool" "$arg x$suffix"
            check "\"$message\" and CR LF on standard error" stderr_is "$message"
            check "nothing on standard output" no_console
            check "exit status 1" [ "$(cat "$W.rc")" = 1 ]
            check "nothing done" same_files
        done
    done
fi

# --- Archive cutter -------------------------------------------------------------------------
if have Quenby_Dol_RuvSlicer; then
    cutter=Quenby_Dol_RuvSlicer
    current="$cutter subsystem"
    check "GUI subsystem (no window of its own)" [ "$(pe_subsystem "$exe_dir/$cutter.exe")" = 2 ]

    begin_case cutter-no-argument
    on_posix $cutter
    on_windows $cutter
    check "status as on POSIX" same_status
    check "nothing written" same_files

    # Relative path into a subdirectory: the members land beside the archive. The fixture
    # holds an MLO member with a Shift-JIS name, one whose name holds a backslash (not
    # written), a non-MLO member and a file that the shorter member replaces.
    begin_case cutter-relative copy_cutter_fixture
    on_posix $cutter arc/mixed.dol
    on_windows $cutter 'arc\mixed.dol'
    check "status as on POSIX" same_status
    check "members beside the archive, as on POSIX" same_files
    check "Shift-JIS member name is 曲.MLO" [ -f "$W/arc/曲.MLO" ]
    check "longer old file replaced" cmp -s "$W/arc/SONG.MLO" "$fx/short.mlo"

    # In code page 932 the second byte of 表 is 0x5C: it must not end the directory part.
    begin_case cutter-dbcs-path copy_cutter_fixture_dbcs
    on_posix $cutter 表示/表.dol
    on_windows $cutter '表示\表.dol'
    check "status as on POSIX" same_status
    check "members beside 表.dol, as on POSIX" same_files

    # wine quotes an argument with blanks; the cutter removes the quotes.
    begin_case cutter-blanks copy_cutter_fixture_blanks
    on_posix $cutter "my dir/mixed.dol"
    on_windows $cutter 'my dir\mixed.dol'
    check "status as on POSIX" same_status
    check "members beside the archive, as on POSIX" same_files

    begin_case cutter-missing
    on_posix $cutter missing.dol
    on_windows $cutter missing.dol
    check "status as on POSIX" same_status
    check "no file created" same_files

    # The second MLO member points past the end: the first one stays written.
    begin_case cutter-fails-midway copy_cutter_fixture_broken
    on_posix $cutter broken.dol
    on_windows $cutter broken.dol
    check "status as on POSIX" same_status
    check "earlier members kept, as on POSIX" same_files

    if [ -f "$samples/sample.dol" ]; then
        begin_case cutter-sample copy_sample_dol
        on_posix $cutter sample.dol
        on_windows $cutter sample.dol
        check "status as on POSIX" same_status
        check "sample members as on POSIX" same_files
    fi
else
    skipped+=(Quenby_Dol_RuvSlicer)
fi

# --- Score converter ------------------------------------------------------------------------
if have PELTRANS; then
    current="PELTRANS subsystem"
    check "console subsystem" [ "$(pe_subsystem "$exe_dir/PELTRANS.exe")" = 3 ]

    begin_case PELTRANS-usage
    on_posix PELTRANS
    on_windows PELTRANS
    check "usage line in code page 932 with CR LF, as on POSIX" cp932_console_matches
    check "usage line ends in CR LF" all_lines_crlf

    begin_case PELTRANS-convert copy_mlo_fixture
    on_posix PELTRANS in.mlo out.txt
    on_windows PELTRANS in.mlo out.txt
    current="PELTRANS-convert"
    check "completion bytes exact" [ "$(console_hex)" = \
        "83 52 83 93 83 6f 81 5b 83 67 8a ae 97 b9 81 49 0d 0a" ]
    check "score text as on POSIX" same_files
    check "status as on POSIX" same_status

    begin_case PELTRANS-sjis-paths copy_mlo_fixture_sjis
    on_posix PELTRANS 曲.mlo 表.txt
    on_windows PELTRANS 曲.mlo 表.txt
    check "Shift-JIS paths found and written, as on POSIX" same_files
    check "console as on POSIX" cp932_console_matches

    begin_case PELTRANS-in-place copy_mlo_fixture
    on_posix PELTRANS in.mlo in.mlo
    on_windows PELTRANS in.mlo in.mlo
    check "score text replaces the input, as on POSIX" same_files
    check "console as on POSIX" cp932_console_matches

    begin_case PELTRANS-missing
    on_posix PELTRANS none.mlo out.txt
    on_windows PELTRANS none.mlo out.txt
    check "not-found message in code page 932, as on POSIX" cp932_console_matches
    check "no output file" same_files

    begin_case PELTRANS-directory make_mlo_directory
    on_posix PELTRANS in.mlo out.txt
    on_windows PELTRANS in.mlo out.txt
    check "a directory is no file, as on POSIX" cp932_console_matches
    check "no output file" same_files

    # wine marks a file whose name starts with a dot hidden: no ordinary file on Windows.
    begin_case PELTRANS-hidden copy_hidden_mlo
    on_windows PELTRANS .hidden.mlo out.txt
    check "hidden input is not found" [ "$(console_hex)" = "$(printf '指定されたファイルが存在しません。\r\n' |
        iconv -f UTF-8 -t CP932 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')" ]
    check "no output file" no_file "$W/out.txt"

    begin_case PELTRANS-cannot-write copy_mlo_fixture
    on_posix PELTRANS in.mlo nodir/out.txt
    on_windows PELTRANS in.mlo 'nodir\out.txt'
    check "catch-all message in code page 932, as on POSIX" cp932_console_matches

    # The cutter's output is the converter's input: convert every MLO file of the samples.
    if [ -f "$samples/sample.dol" ] && have Quenby_Dol_RuvSlicer; then
        for mlo in "$work/posix/cutter-sample"/*.[Mm][Ll][Oo]; do
            [ -f "$mlo" ] || continue
            name="$(basename "$mlo")"
            begin_case "PELTRANS-sample-$name"
            cp "$mlo" "$P/in.mlo"
            cp "$mlo" "$W/in.mlo"
            on_posix PELTRANS in.mlo out.txt
            on_windows PELTRANS in.mlo out.txt
            check "score text as on POSIX" same_files
            check "console as on POSIX" cp932_console_matches
        done
    fi
else
    skipped+=(PELTRANS)
fi

# --- ogt ------------------------------------------------------------------------------------
same_output() { cmp -s "$P.out" "$W.out"; }
# ogt's text: UTF-8 and LF on POSIX; on Windows, written to a file, the console's code page
# (932) and CR LF, on standard output and standard error alike.
as_windows_text() { iconv -f UTF-8 -t CP932 "$1" | sed 's/$/\r/'; }
same_text() { cmp -s <(as_windows_text "$P.out") "$W.out"; }
same_errors() { cmp -s <(as_windows_text "$P.err") "$W.err"; }
if have ogt; then
    current="ogt subsystem"
    check "console subsystem" [ "$(pe_subsystem "$exe_dir/ogt.exe")" = 3 ]

    begin_case ogt-version
    on_posix ogt --version
    on_windows ogt --version
    check "version as on POSIX, CR LF" same_text
    check "status as on POSIX" same_status

    for sample in sample26.dat sample28.dat sample.dol; do
        begin_case "ogt-list-$sample"
        on_posix ogt list "$samples/$sample"
        on_windows ogt list "$samples/$sample"
        check "listing as on POSIX, CR LF" same_text
        begin_case "ogt-extract-$sample"
        on_posix ogt extract -q -o out "$samples/$sample"
        on_windows ogt extract -q -o out "$samples/$sample"
        check "members as on POSIX" same_files
        check "status as on POSIX" same_status
    done

    # Shift-JIS member names become files under the same name.
    begin_case ogt-extract-edges
    on_posix ogt extract -q -f --format slot28 -o out "$fx/edges28.dat"
    on_windows ogt extract -q -f --format slot28 -o out "$fx/edges28.dat"
    check "members as on POSIX" same_files
    check "status as on POSIX" same_status

    # The way from the packed score to its score text and back to a score, and to a packed stream.
    copy_march() { cp "$work/posix/ogt-extract-sample28.dat/out/MARCH.ORM" MARCH.ORM; }
    begin_case ogt-unpack-score-pack copy_march
    on_posix ogt unpack -q MARCH.ORM
    on_windows ogt unpack -q MARCH.ORM
    check "unpacked as on POSIX" same_files
    on_posix ogt score -q MARCH.ORM.unpacked
    on_windows ogt score -q MARCH.ORM.unpacked
    check "score text as on POSIX" same_files
    # Each default name leads back: the text to MARCH.ORM.unpacked, that to MARCH.ORM.
    on_posix ogt mlo -q -f MARCH.ORM.unpacked.txt
    on_windows ogt mlo -q -f MARCH.ORM.unpacked.txt
    check "score read back as on POSIX" same_files
    on_posix ogt pack -q -f MARCH.ORM.unpacked
    on_windows ogt pack -q -f MARCH.ORM.unpacked
    check "packed as on POSIX" same_files
    on_posix ogt midi -q --format mlo MARCH.ORM.unpacked
    on_windows ogt midi -q --format mlo MARCH.ORM.unpacked
    check "MIDI file as on POSIX" same_files
    on_posix ogt roll -q --format mlo MARCH.ORM.unpacked
    on_windows ogt roll -q --format mlo MARCH.ORM.unpacked
    check "piano roll as on POSIX" same_files
    on_posix ogt unpack -c MARCH.ORM
    on_windows ogt unpack -c MARCH.ORM
    check "standard output carries the bytes unchanged" same_output

    # In place through the lock on the archive: the same new archive as on POSIX.
    copy_dol() { cp "$samples/sample.dol" ARC.DOL && printf 'a new opening\r\n' >NEW.TXT; }
    begin_case ogt-replace copy_dol
    on_posix ogt replace -q ARC.DOL OPENING.TXT=NEW.TXT
    on_windows ogt replace -q ARC.DOL OPENING.TXT=NEW.TXT
    check "status as on POSIX" same_status
    check "the archive as on POSIX" same_files

    # Names whose second bytes are 0x5C: recognised without --format, written as plain names.
    begin_case ogt-extract-kana
    on_posix ogt extract -q -o out "$fx/kana28.dat"
    on_windows ogt extract -q -o out "$fx/kana28.dat"
    check "members as on POSIX" same_files
    check "status 0, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 0 ]'
    check "out\\ソフト.BIN written" [ -f "$W/out/ソフト.BIN" ]

    # The cutter reads each name byte on its own and passes ソ.MLO over; extract writes it.
    begin_case ogt-extract-kana-dol copy_kana_dol
    on_posix Quenby_Dol_RuvSlicer kana.dol
    on_windows Quenby_Dol_RuvSlicer kana.dol
    check "the cutter writes A.MLO alone, as on POSIX" eval 'same_files && [ ! -e "$W/ソ.MLO" ] && [ -f "$W/A.MLO" ]'
    on_posix ogt extract -q --format trailing -o out kana.dol
    on_windows ogt extract -q --format trailing -o out kana.dol
    check "extract writes ソ.MLO, as on POSIX" eval 'same_files && [ -f "$W/out/ソ.MLO" ]'

    # Without pairs, replace takes the cut file of the member's own name beside 表示.dol, never
    # 表曲.MLO, whose name begins with the archive's first character.
    begin_case ogt-replace-decoy copy_replace_decoy
    on_posix ogt replace -q "$(sj -p 表示.dol)"
    on_windows ogt replace -q 表示.dol
    check "status 0, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 0 ]'
    check "archive as on POSIX" same_files
    on_windows ogt extract -q --format trailing -o back 表示.dol
    check "曲.MLO went in" cmp -s "$W/back/曲.MLO" "$fx/edited.mlo"

    # Default output names: a suffix comes off a name whose last byte before it is 0x5C.
    begin_case ogt-double-byte-stems copy_double_byte_stems
    on_posix ogt score -q "$(sj -p 表.MLO)"
    on_windows ogt score -q 表.MLO
    check "表.MLO.txt, as on POSIX" eval 'same_files && [ -f "$W/表.MLO.txt" ]'
    on_posix ogt mlo -q -f "$(sj -p 表.MLO.txt)"
    on_windows ogt mlo -q -f 表.MLO.txt
    check "表.MLO read back, as on POSIX" eval 'same_files && [ -f "$W/表.MLO" ]'
    on_posix ogt midi -q "$(sj -p 能.mlo)"
    on_windows ogt midi -q 能.mlo
    check "能.mlo.mid, as on POSIX" eval 'same_files && [ -f "$W/能.mlo.mid" ]'

    # Every text in one conversion by where its bytes came from: paths and member names
    # decoded in JSON and in lines, in code page 932 with CR LF on both streams under wine.
    begin_case ogt-text copy_kyokushu
    on_posix ogt list --json "$(sj -p 曲集.dol)"
    on_windows ogt list --json 曲集.dol
    check "JSON as on POSIX" same_text
    check '"file": "曲集.dol", as \u escapes' grep -q '"file": "\\u66f2\\u96c6.dol"' "$W.out"
    on_posix ogt list "$(sj -p 曲集.dat)"
    on_windows ogt list 曲集.dat
    check "failure line as on POSIX, code page 932 and CR LF" same_errors
    check "failure line bytes" cmp -s "$W.err" <(printf '曲集.dat: no such file\r\n' | iconv -t CP932)
    on_posix ogt midi --format mlo -o a.mid "$(sj -p 歌.mlo)"
    on_windows ogt midi --format mlo -o a.mid 歌.mlo
    check "score texts decoded in the report, as on POSIX" same_errors
    check "【 decoded" eval 'iconv -f CP932 -t UTF-8 "$W.err" | grep -q "^歌.mlo: 【: 1 time"'
    on_posix ogt list --json --format slot28 "$fx/broken28.dat"
    on_windows ogt list --json --format slot28 "$fx/broken28.dat"
    check "a name that is no code page 932 text: the same JSON" same_text
    check '"name": null' grep -q '"name": null' "$W.out"

    # A read-only file is refused before anything is written; a replaced file keeps its
    # hidden and system attributes.
    copy_attribute_inputs() {
        cp "$samples/sample.dol" ARC.DOL && printf 'a new opening\r\n' >NEW.TXT &&
            cp "$fx/song.mlo" SONG.MLO && cp "$work/posix/ogt-extract-sample28.dat/out/MARCH.ORM" .
    }
    attribute_runs=(
        "replace|ARC.DOL|replace -q ARC.DOL OPENING.TXT=NEW.TXT"
        "score --in-place|SONG.MLO|score -q --in-place SONG.MLO"
        "unpack --in-place|MARCH.ORM|unpack -q --in-place MARCH.ORM"
    )
    for run in "${attribute_runs[@]}"; do
        IFS='|' read -r what file args <<<"$run"
        read -ra words <<<"$args"
        begin_case "ogt-read-only-${what%% *}" copy_attribute_inputs
        cp "$W/$file" "$W.before"
        (cd "$W" && wine attrib +r "$file") >/dev/null 2>&1
        on_windows ogt "${words[@]}"
        check "$what: a read-only file is refused, exit 1" [ "$(cat "$W.rc")" = 1 ]
        check "$what: the file as it was" cmp -s "$W/$file" "$W.before"
        check "$what: still read-only" has_attribute R "$file"
        check "$what: says why" eval 'iconv -f CP932 -t UTF-8 "$W.err" | grep -q "read-only"'
        check "$what: no file left beside it" eval '[ "$(ls "$W" | wc -l)" = 4 ]'

        begin_case "ogt-hidden-system-${what%% *}" copy_attribute_inputs
        (cd "$W" && wine attrib +h "$file" && wine attrib +s "$file") >/dev/null 2>&1
        check "$what: hidden and system set (the file system keeps them)" \
            eval 'has_attribute H "$file" && has_attribute S "$file"'
        on_windows ogt "${words[@]}"
        check "$what: a hidden system file is replaced" eval '[ "$(cat "$W.rc")" = 0 ] && ! cmp -s "$W/$file" "$P/$file"'
        check "$what: hidden and system kept" eval 'has_attribute H "$file" && has_attribute S "$file"'
    done

    # MusicXML as a notation program writes it, plain and compressed: the score texts as on
    # POSIX, through the XML and zip libraries built for Windows, and the MusicXML written
    # back from one; a document that defines entities is refused in the same line.
    copy_musicxml() {
        cp "$here/../mml/musicxml/endings_parts.musicxml" "$here/../mml/musicxml/endings_parts.mxl" . &&
            printf '<?xml version="1.0"?><!DOCTYPE s [<!ENTITY a "ha">]><score-partwise>&a;</score-partwise>' >laughs.xml
    }
    begin_case ogt-musicxml copy_musicxml
    for f in endings_parts.musicxml endings_parts.mxl; do
        on_posix ogt import -q -o "$f.txt" "$f"
        on_windows ogt import -q -o "$f.txt" "$f"
        check "import $f: status 0, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 0 ]'
    done
    check "import: the score texts as on POSIX" same_files
    on_posix ogt musicxml -q --meter 6/8 -o back.musicxml endings_parts.mxl.txt
    on_windows ogt musicxml -q --meter 6/8 -o back.musicxml endings_parts.mxl.txt
    check "musicxml: status 0, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 0 ]'
    check "musicxml: the file as on POSIX" same_files
    on_posix ogt import laughs.xml
    on_windows ogt import laughs.xml
    check "import of entities: exit 1, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 1 ]'
    check "import of entities: the same line" same_errors

    # Smaller edges: "/?" is help; an output into a missing folder says so.
    begin_case ogt-help
    on_windows ogt /?
    check "/? prints the help" eval '[ "$(cat "$W.rc")" = 0 ] && grep -q "extract" "$W.out"'
    begin_case ogt-missing-folder copy_attribute_inputs
    on_windows ogt unpack -o 'sub\o.dat' MARCH.ORM
    check "the missing folder is named as missing" \
        cmp -s "$W.err" <(printf 'sub\\o.dat: its directory does not exist, nothing written\r\n')

    # Paths outside code page 932 work as typed in every command that takes one: the wide
    # command line and the wide file functions, never a look-alike such as "cafe".
    for d in café 한국; do
        copy_outside_cp932() {
            mkdir "$d" && cp "$samples/sample28.dat" "$samples/sample.dol" "$d/" &&
                cp "$work/posix/ogt-extract-sample28.dat/out/MARCH.ORM" "$d/" &&
                printf 'a new opening\r\n' >"$d/new.txt"
        }
        begin_case "ogt-paths-$d" copy_outside_cp932
        n=0
        while IFS='|' read -r what args; do
            n=$((n + 1))
            read -ra words <<<"$args"
            on_posix ogt "${words[@]//@/$d/}"
            on_windows ogt "${words[@]//@/$d\\}"
            check "$what: status 0, as on POSIX" eval 'same_status && [ "$(cat "$W.rc")" = 0 ]'
            if [ "$what" = roll ]; then
                # The picture's title is the path as typed, "\\" on Windows and "/" on POSIX.
                check "roll: the picture as on POSIX" cmp -s "$P/$d/MARCH.ORM.unpacked.svg" \
                    <(sed 's#\\#/#g' "$W/$d/MARCH.ORM.unpacked.svg")
                rm -f "$P/$d/MARCH.ORM.unpacked.svg" "$W/$d/MARCH.ORM.unpacked.svg"
            fi
            check "$what: files as on POSIX" same_files
        done <<'CASES'
info|info @sample28.dat
list|list @sample.dol
extract -o|extract -q -o @out @sample28.dat
unpack|unpack -q @MARCH.ORM
pack -o|pack -q -o @re.lzss @MARCH.ORM.unpacked
score|score -q @MARCH.ORM.unpacked
mlo|mlo -q -f @MARCH.ORM.unpacked.txt
midi|midi -q --format mlo @MARCH.ORM.unpacked
roll|roll -q --format mlo @MARCH.ORM.unpacked
tempo|tempo -q --set 100 -o @fast.mlo @MARCH.ORM.unpacked
import|import -q -f @MARCH.ORM.unpacked.mid
replace NAME=FILE|replace -q @sample.dol OPENING.TXT=@new.txt
replace --from|replace -q --from @out -o @copy28.dat @sample28.dat
CASES
        check "nothing written beside $d" eval '[ -z "$(ls -A "$W" | grep -vx "$d")" ]'
    done

    # Names that are one file on Windows: another case, a trailing dot, two bytes that each
    # become U+FFFD. extract writes no member over another's file and names the files as they
    # are kept; replace takes such a file for neither member. Names Windows cannot make (a
    # device, a "|") are each a failure of extract, and in replace their members keep their
    # bytes while the others go back.
    copy_one_file_names() {
        for n in a b c d e f g h i; do printf 'member %s\r\n' "$n" >"m$n"; done
        trailing_archive one.dol abc.txt ma ABC.TXT mb TRAIL. mc TRAIL md '\x95.MLO' me \
            '\x96.MLO' mf NUL.DAT mg 'a|b' mh OK.TXT mi
        trailing_archive dev.dol NUL.DAT mg 'a|b' mh OK.TXT mi
    }
    begin_case ogt-one-file copy_one_file_names
    on_windows ogt extract -o out one.dol
    check "extract: status 1" [ "$(cat "$W.rc")" = 1 ]
    check "extract: one file for each name the system keeps apart" \
        eval '[ "$(ls "$W/out" | LC_ALL=C sort | tr "\n" " ")" = "OK.TXT TRAIL abc.txt �.MLO " ]'
    check "extract: each file holds its first member" \
        eval 'cmp -s "$W/out/abc.txt" "$W/ma" && cmp -s "$W/out/TRAIL" "$W/mc"'
    check "extract: TRAIL. named as the file it became" grep -q '^out\\TRAIL: 10 bytes' "$W.out"
    check "extract: the members that collide named" \
        grep -q '^one.dol: entry 3 (TRAIL): its file would be out\\TRAIL, the one written for entry 2 (TRAIL.): the file system takes both names for one file; not written' "$W.err"
    check "extract: the device name said" \
        grep -q '^one.dol: entry 6 (NUL.DAT): the system takes this name for a device, so no file of it can be made; not written' "$W.err"
    check "extract: the refused name said" \
        grep -q '^one.dol: entry 7 (a|b): the system makes no file of this name; not written' "$W.err"
    printf 'edited\r\n' >"$W/out/TRAIL"
    cp "$W/one.dol" "$W.before"
    on_windows ogt replace -q one.dol --from out
    check "replace: a file of two members is refused, status 1" [ "$(cat "$W.rc")" = 1 ]
    check "replace: the archive as it was" cmp -s "$W/one.dol" "$W.before"
    check "replace: says which members share it" \
        grep -q '^out\\TRAIL: the file system takes the names of entry 3 (TRAIL) and entry 2 (TRAIL.) for this one file, so it goes back as none of them (-f passes it over)' "$W.err"
    on_windows ogt extract -q -o dev dev.dol
    printf 'ok, edited\r\n' >"$W/dev/OK.TXT"
    on_windows ogt replace -q dev.dol --from dev
    check "replace: names Windows cannot make keep their bytes, status 0" [ "$(cat "$W.rc")" = 0 ]
    check "replace: with a note for each" eval 'grep -q "NUL.DAT: warning: the system takes this name for a device" "$W.err" && grep -q "a|b: warning: the system makes no file of this name; entry 1 (a|b) keeps its bytes" "$W.err"'
    on_windows ogt extract -q -f -o back dev.dol
    check "replace: the other member went back" cmp -s "$W/back/OK.TXT" "$W/dev/OK.TXT"

    # A failure says its true cause: a file another program holds open is no missing file, and
    # a name Windows refuses no failure of the disk.
    if [ "$holder_built" = 1 ]; then
        copy_held() { cp "$samples/sample.dol" ARC.DOL && printf 'a new opening\r\n' >NEW.TXT; }
        begin_case ogt-true-causes copy_held
        (cd "$W" && wine "$exe_dir/hold.exe" NEW.TXT 8000 >/dev/null 2>&1 &)
        for _ in $(seq 100); do [ -e "$W/NEW.TXT.held" ] && break; sleep 0.1; done
        on_windows ogt replace -q ARC.DOL OPENING.TXT=NEW.TXT
        check "a file held open: status 1" [ "$(cat "$W.rc")" = 1 ]
        check "a file held open: said so" \
            grep -q '^NEW.TXT: cannot open: another program has it open and shares it with no one' "$W.err"
        on_windows ogt info 'a|b'
        check "a name Windows refuses: said so" \
            grep -q '^a|b: cannot open: the system makes no file of this name' "$W.err"
        wineserver -w
    else
        fail "hold.exe not built"
    fi

    begin_case ogt-missing
    on_posix ogt list X.DAT
    on_windows ogt list X.DAT
    check "status as on POSIX" same_status
    check "failure on standard error" [ -s "$W.err" ]

    # Wildcards: cmd.exe passes them on, ogt.exe expands its file arguments itself, sorted as
    # the DOS tools sort (a.DAT before B.dat), hidden and system files left out.
    if [ "$launcher_built" = 1 ]; then
        begin_case ogt-wildcard copy_three_archives
        on_posix ogt list a.DAT B.dat c.Dat
        on_windows_line ogt 'list *.dat'
        check "list *.dat lists a.DAT, B.dat and c.Dat in that order" same_text
        check "status as on POSIX" same_status
        on_windows_line ogt 'list ?.DAT --json'
        check "?.DAT before an option, JSON of all three" eval \
            '[ "$(grep -c "\"file\":" "$W.out")" = 3 ]'
        on_windows_line ogt 'list "*.dat"'
        check "a quoted wildcard is a name" eval \
            '[ "$(cat "$W.rc")" = 1 ] && grep -q "^\*\.dat: " "$W.err"'
        on_windows_line ogt 'extract *.dat'
        check "one archive asked for, three matched: a usage failure, nothing written" eval \
            '[ "$(cat "$W.rc")" = 2 ] && grep -q "^ogt: \*\.dat matches 3 files; ARCHIVE is one file" "$W.err" && same_files'
        touch "$W/README.TXT" # what *.TXT would match, were it expanded
        on_windows_line ogt 'extract -q -o out a.* *.TXT'
        check "a member name is never expanded: *.TXT names no member" eval \
            '[ "$(cat "$W.rc")" = 1 ] && grep -q "\*\.TXT" "$W.err"'

        begin_case ogt-wildcard-hidden copy_hidden_system_archives
        (cd "$W" && wine attrib +h h.dat && wine attrib +s s.dat) >/dev/null 2>&1
        on_posix ogt info a.dat
        on_windows_line ogt 'info *.dat'
        check "hidden and system files left out: a.dat alone" same_text
    fi

    # A file dropped on ogt.exe is shown as ogt info shows it; no arguments bring the help.
    copy_sample28() { cp "$samples/sample28.dat" .; }
    begin_case ogt-dropped copy_sample28
    on_posix ogt info sample28.dat
    on_windows ogt sample28.dat
    check "shown as ogt info sample28.dat shows it, without waiting" same_text
    check "status as on POSIX" same_status
    on_windows ogt
    check "no arguments: the help, status 0" eval '[ "$(cat "$W.rc")" = 0 ] && grep -q "^Subcommands:" "$W.out"'

    # In a console window of its own (the desktop's start) the answer waits for a key. Only
    # these runs get a display (Xvfb), on a wineserver of their own: message boxes elsewhere
    # return at once without one.
    if [ "$launcher_built" = 1 ] && command -v xvfb-run >/dev/null; then
        own_console() { # tail
            wineserver -w
            (cd "$W" && OGT_LAUNCH_TAIL="$1" timeout 120 xvfb-run -a wine "$exe_dir/launch.exe" \
                --console ogt >"$W.out" 2>"$W.err" </dev/null)
            echo $? >"$W.rc"
            sed -i 's/\r$//' "$W.out"
            wineserver -w
        }
        begin_case ogt-own-console copy_sample28
        own_console sample28.dat
        check "a dropped file: still open, info shown, the key asked for, status 0" eval \
            '[ "$(head -n 1 "$W.out")" = waiting ] && grep -q "^sample28.dat: slot archive" "$W.out" &&
             grep -qx "Press any key to close this window." "$W.out" && [ "$(cat "$W.rc")" = 0 ]'
        own_console ''
        check "no arguments: the help, then the wait" eval \
            '[ "$(head -n 1 "$W.out")" = waiting ] && grep -q "^Subcommands:" "$W.out" &&
             grep -qx "Press any key to close this window." "$W.out"'
        own_console 'info sample28.dat'
        check "a command typed in a shortcut: no wait" eval '[ "$(head -n 1 "$W.out")" = ended ]'
    else
        current="ogt-own-console"
        fail "needs the launcher and xvfb-run (bash scripts/setup.sh windows)"
    fi

    # A Windows whose code page is 1252 (wine's for C.UTF-8): a path's characters in that code
    # page where it has them (café), the bytes of the rest escaped (한, the member 曲.DAT), one
    # encoding for the whole of every line, on standard output and standard error alike.
    copy_latin_paths() {
        mkdir café 한 && cp "$samples/sample28.dat" café/ && cp "$samples/sample28.dat" 한/ &&
            cp "$fx/edges28.dat" café/
    }
    begin_case ogt-code-page-1252 copy_latin_paths
    on_posix ogt info café/sample28.dat 한/sample28.dat
    (cd "$W" && LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine "$exe_dir/ogt.exe" info \
        'café\sample28.dat' '한\sample28.dat' >"$W.out" 2>"$W.err" </dev/null)
    check "café in code page 1252, 한 as its bytes" cmp -s "$W.out" <(sed 's#/#\\#; s/한/\\xED\\x95\\x9C/; s/$/\r/' "$P.out" | iconv -f UTF-8 -t CP1252)
    on_posix ogt list --format slot28 café/edges28.dat
    (cd "$W" && LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine "$exe_dir/ogt.exe" list \
        --format slot28 'café\edges28.dat' >"$W.out" 2>"$W.err" </dev/null)
    check "the member 曲.DAT as its bytes, the path in 1252, one encoding" cmp -s "$W.out" \
        <(sed 's#/#\\#; s/曲/\\x8B\\xC8/; s/$/\r/' "$P.out" | iconv -f UTF-8 -t CP1252)
    (cd "$W" && LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 60 wine "$exe_dir/ogt.exe" list 'café\x.dat' \
        >"$W.out" 2>"$W.err" </dev/null)
    check "a failure line in 1252 too" cmp -s "$W.err" <(printf 'café\\x.dat: no such file\r\n' | iconv -t CP1252)

    # "Newer than" to the file system's precision: an edit saved half a second after the score
    # it leads back to is named; one saved half a second before is not.
    copy_score_and_text() {
        cp "$samples/sample.dol" . && "$posix_bin/ogt" extract -q -o d sample.dol &&
            "$posix_bin/ogt" score -q d/MARCH.MLO && touch -d @1700000000.1 sample.dol d/*
    }
    begin_case ogt-newer-subsecond copy_score_and_text
    touch -d @1700000000.2 "$W/d/MARCH.MLO" && touch -d @1700000000.7 "$W/d/MARCH.MLO.txt"
    on_windows ogt replace -q -o new.dol --from d sample.dol
    check "the text 0.5 s newer than its score is named" eval \
        'grep -q "MARCH.MLO.txt: warning: newer than d.MARCH.MLO," "$W.err" && [ "$(cat "$W.rc")" = 0 ]'
    touch -d @1700000000.7 "$W/d/MARCH.MLO" && touch -d @1700000000.2 "$W/d/MARCH.MLO.txt"
    on_windows ogt replace -q -f -o new.dol --from d sample.dol
    check "the text 0.5 s older than its score is not" eval '[ ! -s "$W.err" ] && [ "$(cat "$W.rc")" = 0 ]'
else
    skipped+=(ogt)
fi

echo "wine: $passes passed, $failures failed"
if [ "${#skipped[@]}" -gt 0 ]; then
    echo "skipped (no executable): ${skipped[*]}"
fi
[ "$failures" -eq 0 ]
