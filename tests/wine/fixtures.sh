# Small inputs for the wine tests, written byte by byte. Names are printf formats, so a
# Shift-JIS name is given by its escapes ('\x8b\xc8.DAT' is 曲.DAT in code page 932).

zeros() { [ "$1" -gt 0 ] && head -c "$1" /dev/zero; return 0; }
byte() { printf "\\x$(printf %02x "$1")"; }
le16() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
be24() { byte $((($1 >> 16) & 255)); byte $((($1 >> 8) & 255)); byte $(($1 & 255)); }
format_length() { printf "$1" | wc -c; }
file_length() { stat -c %s "$1"; }

# slot_archive OUT SLOT_SIZE SIZE_POS OFFSET_POS [NAME FILE]...
# The 255-slot directory, then the members back to back; the slot after the last is empty,
# which ends the directory.
slot_archive() {
    local out="$1" slot="$2" size_pos="$3" offset_pos="$4"
    shift 4
    local offset=$((255 * slot)) entries=0
    : >"$out.dir"
    : >"$out.data"
    while [ $# -gt 0 ]; do
        local name="$1" file="$2" length
        shift 2
        length=$(file_length "$file")
        {
            printf "$name"
            zeros $((size_pos - $(format_length "$name")))
            le16 $((length + 1))
            zeros $((offset_pos - size_pos - 2))
            le32 "$offset"
            zeros $((slot - offset_pos - 4))
        } >>"$out.dir"
        cat "$file" >>"$out.data"
        offset=$((offset + length))
        entries=$((entries + 1))
    done
    zeros $(((255 - entries) * slot)) >>"$out.dir"
    cat "$out.dir" "$out.data" >"$out"
    rm -f "$out.dir" "$out.data"
}

# dol_entry NAME SIZE OFFSET: one 27-byte entry of a trailing directory.
dol_entry() {
    printf 'ENTRY'
    le32 "$2"
    printf "$1"
    zeros $((13 - $(format_length "$1")))
    printf '#'
    le32 "$3"
}

# trailing_archive OUT [NAME FILE]...: the directory offset, the members, the directory.
trailing_archive() {
    local out="$1"
    shift
    local offset=4
    : >"$out.data"
    : >"$out.dir"
    while [ $# -gt 0 ]; do
        local length
        length=$(file_length "$2")
        dol_entry "$1" "$length" "$offset" >>"$out.dir"
        cat "$2" >>"$out.data"
        offset=$((offset + length))
        shift 2
    done
    { le32 "$offset"; cat "$out.data" "$out.dir"; } >"$out"
    rm -f "$out.data" "$out.dir"
}

# mlo_score OUT PART1 ... PART8: parts given as files.
mlo_score() {
    local out="$1" part
    shift
    {
        for part in "$@"; do
            printf '\x00'
            be24 "$(file_length "$part")"
        done
        cat "$@"
    } >"$out"
}

make_fixtures() {
    local d="$1"
    mkdir -p "$d/parts"

    printf 'Shift-JIS named member\r\n' >"$d/sjis.txt"
    head -c 32768 /dev/urandom >"$d/exact.bin"
    head -c 32769 /dev/urandom >"$d/over.bin"
    : >"$d/empty.bin"
    printf 'first' >"$d/first.txt"
    printf 'second!' >"$d/second.txt"
    slot_archive "$d/edges28.dat" 28 20 24 \
        '\x8b\xc8.DAT' "$d/sjis.txt" EXACT.BIN "$d/exact.bin" OVER.BIN "$d/over.bin" \
        EMPTY.BIN "$d/empty.bin" TWICE.TXT "$d/first.txt" TWICE.TXT "$d/second.txt"

    # Eight literals (one of them 0x1A), a reference to the ring's start position 4078 of
    # length 18, then the literals CR and LF.
    printf '\xffAB\x1aDE\nGH\x06\xee\xff\r\n' >"$d/song.pak"
    printf 'AB\x1aDE\nGHAB\x1aDE\nGHAB\x1aDE\nGHAB\r\n' >"$d/song.plain"

    # An MLO score: a long part that is broken, a Shift-JIS comment, blanks around a part,
    # an empty part and CR LF inside a part.
    local p="$d/parts"
    {
        printf 'T120 '
        for _ in $(seq 1 20); do printf 'o4l8cdefgab>c<'; done
    } >"$p/1"
    { printf '  V15 '; printf '【コメント】ソ表' | iconv -f UTF-8 -t CP932; printf ' cde  '; } >"$p/2"
    printf '   ' >"$p/3"
    : >"$p/4"
    printf 'r1\r\nr2' >"$p/5"
    printf 'l4 &c d &e f' >"$p/6"
    printf 'o2c' >"$p/7"
    printf 'q8g' >"$p/8"
    mlo_score "$d/song.mlo" "$p"/1 "$p"/2 "$p"/3 "$p"/4 "$p"/5 "$p"/6 "$p"/7 "$p"/8
    # The same parts the other way round: another score.
    mlo_score "$d/edited.mlo" "$p"/8 "$p"/7 "$p"/6 "$p"/5 "$p"/4 "$p"/3 "$p"/2 "$p"/1
    printf 'short' >"$d/short.mlo"
    head -c 200 /dev/urandom >"$d/other.dat"
    trailing_archive "$d/mixed.dol" SONG.MLO "$d/short.mlo" OTHER.DAT "$d/other.dat" \
        song2.mlo "$d/song.mlo" '\x8b\xc8.MLO' "$d/song.mlo" 'A\\B.MLO' "$d/song.mlo"
    # Names whose second bytes are 0x5C, the byte of "\\": ソフト.BIN, 表示.dol, 能力.DAT;
    # TLVSPLIT wants a letter first.
    printf 'so-fu-to' >"$d/kana1.bin"
    printf 'hyo-ji' >"$d/kana2.bin"
    printf 'no-ryoku' >"$d/kana3.bin"
    slot_archive "$d/kana28.dat" 28 20 24 '\x83\x5c\x83\x74\x83\x67.BIN' "$d/kana1.bin" \
        '\x95\x5c\x8e\xa6.dol' "$d/kana2.bin" '\x94\x5c\x97\xcd.DAT' "$d/kana3.bin"
    slot_archive "$d/kana26.dat" 26 18 22 'A\x83\x5c\x83\x74\x83\x67.BIN' "$d/kana1.bin" \
        'A\x95\x5c\x8e\xa6.dol' "$d/kana2.bin" 'A\x94\x5c\x97\xcd.DAT' "$d/kana3.bin"
    # A lead byte before ".": no code page 932 text.
    slot_archive "$d/broken28.dat" 28 20 24 '\x95.MLO' "$d/kana1.bin" OK.BIN "$d/kana2.bin"
    # ソ.MLO, whose 0x5C the cutter reads as a "\\", beside A.MLO.
    trailing_archive "$d/kana.dol" '\x83\x5c.MLO' "$d/song.mlo" A.MLO "$d/short.mlo"
    # 曲.MLO alone in a trailing archive, for 表示.dol.
    trailing_archive "$d/kyoku.dol" '\x8b\xc8.MLO' "$d/song.mlo"

    # A selected member whose data lie beyond the archive's end.
    {
        le32 $((4 + $(file_length "$d/song.mlo")))
        cat "$d/song.mlo"
        dol_entry FIRST.MLO "$(file_length "$d/song.mlo")" 4
        dol_entry BAD.MLO 100 65536
        dol_entry LATER.MLO 5 4
    } >"$d/broken.dol"
}

# --- Case set-ups: each runs inside the case's directory, once per side. ---------------------
make_out_dir() { mkdir out; }
copy_packed_fixture() { mkdir sub && cp "$fx/song.pak" sub/; }
copy_packed_fixture_sjis() { cp "$fx/song.pak" 曲.pak; }
make_empty_packed() { : >empty.pak; }
copy_plain_fixture() { mkdir sub && cp "$fx/song.plain" sub/song.bin; }
copy_cutter_fixture() {
    mkdir arc && cp "$fx/mixed.dol" arc/ && head -c 5000 /dev/zero >arc/SONG.MLO
}
copy_cutter_fixture_dbcs() { mkdir 表示 && cp "$fx/mixed.dol" 表示/表.dol; }
copy_cutter_fixture_blanks() { mkdir "my dir" && cp "$fx/mixed.dol" "my dir/"; }
copy_cutter_fixture_broken() { cp "$fx/broken.dol" .; }
copy_sample_dol() { cp "$samples/sample.dol" .; }
copy_mlo_fixture() { cp "$fx/song.mlo" in.mlo; }
copy_mlo_fixture_sjis() { cp "$fx/song.mlo" 曲.mlo; }
make_mlo_directory() { mkdir in.mlo; }
copy_hidden_mlo() { cp "$fx/song.mlo" .hidden.mlo; }

# A name as each side writes it to disk: the POSIX build takes a code page 932 name as its
# bytes, the Windows build as the characters they read as (wine stores those in UTF-8).
sj() {
    if [ "$(pwd -P)" = "$(cd "$P" && pwd -P)" ] || [ "${1:-}" = -p ]; then
        [ "${1:-}" = -p ] && shift
        printf '%s' "$1" | iconv -f UTF-8 -t CP932
    else
        printf '%s' "$1"
    fi
}
# 表示.dol holds 曲.MLO; beside it the edited cut file 曲.MLO and 表曲.MLO, whose name is the
# archive's first character followed by the member's.
copy_replace_decoy() {
    cp "$fx/kyoku.dol" "$(sj 表示.dol)" && cp "$fx/edited.mlo" "$(sj 曲.MLO)" &&
        cp "$fx/other.dat" "$(sj 表曲.MLO)"
}
copy_kana_dol() { cp "$fx/kana.dol" .; }
copy_kyokushu() { cp "$samples/sample.dol" "$(sj 曲集.dol)" && cp "$fx/song.mlo" "$(sj 歌.mlo)"; }
copy_double_byte_stems() {
    cp "$fx/song.mlo" "$(sj 表.MLO)" && cp "$fx/song.mlo" "$(sj 能.mlo)"
}

# DOS command lines: archives and packed files for wildcards, quotes and carets.
copy_three_archives() {
    cp "$samples/sample28.dat" a.DAT && cp "$fx/edges28.dat" B.dat && cp "$samples/sample28.dat" c.Dat
}
copy_two_archives() { cp "$samples/sample28.dat" a.DAT && cp "$fx/edges28.dat" B.dat; }
# h.dat and s.dat get their hidden and system attributes on the Windows side only; wine shows
# .h.dat as hidden by its name.
copy_hidden_system_archives() {
    local name
    for name in a.dat .h.dat h.dat s.dat; do cp "$samples/sample28.dat" "$name"; done
}
copy_packed_blank_name() { cp "$fx/song.pak" 'my song.pak'; }
copy_packed_caret_name() { cp "$fx/song.pak" 'a^b.pak'; }
copy_packed_long_name() { cp "$fx/song.pak" "$long_name"; }
copy_packed_sjis_dir() { mkdir 表 && cp "$fx/song.pak" 表/song.pak; }
copy_sample_out_dir() { cp "$samples/sample28.dat" . && mkdir 'out dir'; }
copy_packed_and_archive() { copy_packed_fixture && cp "$samples/sample28.dat" .; }
