#!/bin/bash
# The figures of ombrelle-batch at archive scale (not a test: it prints figures).
#
#   bench/batch-scale.sh tree    [FILES] [FOLDERS]   # default 100000 in 100
#   bench/batch-scale.sh dry-run [PATHS]             # default 1000000
#   bench/batch-scale.sh update  [FILES] [FOLDERS]   # default 100000 in 100
#   bench/batch-scale.sh list    [PATHS]             # default 1000000
#   bench/batch-scale.sh all                         # the three at full size
#
# tree:    a tree of small GIFs (FOLDERS folders); the wall time and peak memory
#          of `ombrelle-batch -r -o OUT` beside those of
#          `find | parallel -j2 -X gm mogrify -format jpg -quality 75
#          -output-directory OUT -create-directories`, measured in one run, and
#          their ratio (the goal: at most 0.5).
# dry-run: --dry-run over a list of PATHS paths (the files need not exist):
#          wall time and peak memory (goals: at most 10 s and 200 MB).
# update:  --update over a finished tree: the wall time of deciding everything
#          (goal: at most 2 s).
# list:    a real run (not --dry-run) over a list of PATHS paths, all but one in
#          a thousand missing: the peak memory of holding the job (goals: 100 MB
#          for 1,000,000 paths, 600 MB for 10,000,000), and that no folder is
#          left under OUT for a missing file.
#
# BATCH names the program (default: build/ombrelle-batch); WORK the folder the
# trees are made in (default: a new folder under TMPDIR, removed at the end).
# The tree mode needs GNU parallel and GraphicsMagick (gm). Figures taken while
# the machine does other work mean little: take them on a quiet machine.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
batch=${BATCH:-$here/build/ombrelle-batch}
gif=${GIF:-$here/tests/data/gif/giflib/treescap.gif}
[ -x "$batch" ] || { echo "no program at $batch (set BATCH)" >&2; exit 2; }
if [ -n "${WORK:-}" ]; then
    work=$WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/batch-scale.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# Runs a command, printing "<label>: <wall s> s, <peak> MB".
measure() {
    local label=$1
    shift
    local stats=$work/time.txt
    # What earlier steps wrote (the tree itself) is not this command's to flush.
    sync
    /usr/bin/time -f '%e %M' -o "$stats" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "$label failed:" >&2
        tail -5 "$work/stderr.txt" >&2
        return 1
    }
    read -r seconds kilobytes <"$stats"
    printf '%-28s %8.2f s %8.1f MB\n' "$label:" "$seconds" "$(echo "$kilobytes / 1024" | bc -l)"
    last_seconds=$seconds
}

make_tree() {
    local tree=$1 files=$2 folders=$3
    [ -f "$tree/.done-$files-$folders" ] && return
    rm -rf "$tree"
    local per=$(((files + folders - 1) / folders)) made=0
    for ((f = 0; f < folders && made < files; f++)); do
        local dir
        dir=$(printf '%s/folder%03d' "$tree" "$f")
        mkdir -p "$dir"
        for ((i = 0; i < per && made < files; i++, made++)); do
            printf '%s/p%06d.gif\n' "$dir" "$made"
        done | xargs -d '\n' -n 1000 sh -c 'for target; do cp "$0" "$target"; done' "$gif"
    done
    touch "$tree/.done-$files-$folders"
}

tree_figures() {
    local files=${1:-100000} folders=${2:-100}
    echo "tree: $files small GIFs ($(stat -c %s "$gif") bytes each) in $folders folders"
    make_tree "$work/tree" "$files" "$folders"
    rm -rf "$work/out-ombrelle" "$work/out-gm"
    # Freeing 200,000 files keeps a file system mounted with "discard" busy for
    # seconds after the sync returns: let it settle before the clocks start.
    sync
    sleep 5
    measure "ombrelle-batch -r -o OUT" "$batch" --quiet -r -o "$work/out-ombrelle" "$work/tree"
    local ours=$last_seconds
    mkdir -p "$work/out-gm"
    measure "find | parallel -j2 gm" sh -c 'cd "$1" && find . -name "*.gif" |
        parallel -j2 -X gm mogrify -format jpg -quality 75 -output-directory "$2" -create-directories' \
        sh "$work/tree" "$work/out-gm"
    local theirs=$last_seconds
    printf 'results: %d ours, %d gm; ratio ours/gm %.2f (goal <= 0.5)\n' \
        "$(find "$work/out-ombrelle" -name '*.jpg' | wc -l)" "$(find "$work/out-gm" -name '*.jpg' | wc -l)" \
        "$(echo "$ours / $theirs" | bc -l)"
}

dry_run_figures() {
    local paths=${1:-1000000}
    echo "dry-run: a list of $paths paths"
    awk -v n="$paths" 'BEGIN { for (i = 0; i < n; i++) printf "archive/folder%03d/sub%02d/picture-%07d.gif\n", i % 1000, i % 37, i }' \
        >"$work/list.txt"
    measure "--dry-run --files-from" "$batch" --dry-run -o "$work/out" --files-from "$work/list.txt"
    echo "goals: at most 10 s and 200 MB"
}

update_figures() {
    local files=${1:-100000} folders=${2:-100}
    echo "update: $files finished results in $folders folders"
    make_tree "$work/tree" "$files" "$folders"
    if [ ! -f "$work/out-ombrelle/.done-$files" ]; then
        rm -rf "$work/out-ombrelle"
        "$batch" --quiet -r -o "$work/out-ombrelle" "$work/tree" 2>/dev/null
        touch "$work/out-ombrelle/.done-$files"
    fi
    measure "--update over a finished tree" "$batch" --quiet --update -r -o "$work/out-ombrelle" "$work/tree"
    grep -o '[0-9]* up to date' "$work/stderr.txt" || true
    echo "goal: at most 2 s"
}

list_figures() {
    local paths=${1:-1000000}
    echo "list: a real run over a list of $paths paths, one in a thousand there"
    mkdir -p "$work/there"
    cp "$gif" "$work/there/present.gif"
    awk -v n="$paths" -v there="$work/there/present.gif" 'BEGIN { for (i = 0; i < n; i++) {
        if (i % 1000 == 0) print there; else printf "archive/folder%03d/sub%02d/picture-%07d.gif\n", i % 1000, i % 37, i } }' \
        >"$work/list.txt"
    rm -rf "$work/out-list"
    # Missing files fail the run (status 1): its figures count all the same.
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$batch" --quiet -o "$work/out-list" \
        --files-from "$work/list.txt" >/dev/null 2>"$work/stderr.txt" || true
    local seconds kilobytes
    # time's last line; a line before it tells the status.
    read -r seconds kilobytes < <(tail -n 1 "$work/time.txt")
    printf '%-28s %8.2f s %8.1f MB\n' "real run, --files-from:" "$seconds" "$(echo "$kilobytes / 1024" | bc -l)"
    tail -n 1 "$work/stderr.txt"
    printf 'folders left under OUT: %d\n' "$(find "$work/out-list" -mindepth 1 -type d | wc -l)"
    echo "goals: at most 100 MB for 1,000,000 paths, 600 MB for 10,000,000"
}

case ${1:-all} in
    tree) tree_figures "${2:-}" "${3:-}" ;;
    dry-run) dry_run_figures "${2:-}" ;;
    update) update_figures "${2:-}" "${3:-}" ;;
    list) list_figures "${2:-}" ;;
    all)
        tree_figures
        update_figures
        dry_run_figures
        ;;
    *)
        sed -n '2,20p' "$0" >&2
        exit 2
        ;;
esac
