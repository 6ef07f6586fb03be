# What the cluster checks share (sourced by slurm-check and parallel-check):
# a tree of small GIFs whose names collide across folders, and one pair that
# collides at one result (coll/x.gif and coll/x.GIF, in shards 3 and 2 of 4),
# the single run that is the reference, and the checks on the shards' work: the
# union of their results is the reference byte for byte (coll/x.jpg being
# either source's), their reports together name every source exactly once, and
# exactly one source was refused, as in the single run.
#
# The sourcing script sets: batch (the ombrelle-batch to run) and work (an
# empty folder of its own).

shards=4

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

# A GIF of WIDTH x HEIGHT whose one-pixel frame has the colour R G B; the rest of
# the picture is what no frame covers, white. So every file gets a picture of
# its own, and two results that were swapped or overwritten show.
write_gif() {
  local head colour
  printf -v head '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8))
  printf -v colour '\\x%02x\\x%02x\\x%02x' "$4" "$5" "$6"
  # shellcheck disable=SC2059 # the escapes are the format
  printf "GIF89a${head}\\x80\\x00\\x00${colour}\\x00\\x00\\x00"'\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b' >"$1"
}

# The tree: 20 folders (one with a space in its name) of ten GIFs each, all
# named pic0.gif ... pic9.gif, and a subfolder in each with five more of the
# same names: 300 sources, each name in 40 places.
make_tree() { # FOLDER
  local root=$1 i=0 d f folder
  for d in $(seq 0 19); do
    folder=$root/dir$d
    [ "$d" -eq 7 ] && folder="$root/dir $d"
    mkdir -p "$folder/sub"
    for f in $(seq 0 9); do
      write_gif "$folder/pic$f.gif" $((1 + i % 40)) $((1 + i / 40)) $((i * 37 % 256)) $((i * 101 % 256)) $((i * 173 % 256))
      i=$((i + 1))
    done
    for f in $(seq 0 4); do
      write_gif "$folder/sub/pic$f.gif" $((1 + i % 40)) $((1 + i / 40)) $((i * 37 % 256)) $((i * 101 % 256)) $((i * 173 % 256))
      i=$((i + 1))
    done
  done
  # Two sources, one result: whichever shard comes first keeps coll/x.jpg.
  mkdir -p "$root/coll"
  write_gif "$root/coll/x.gif" 3 5 250 10 10
  write_gif "$root/coll/x.GIF" 5 3 10 10 250
}

# Makes $work/tree and the reference: one run of the whole tree into $work/ref.
prepare() {
  command -v jq >/dev/null || fail "jq is needed to read the reports (apt-get install jq)"
  [ -x "$batch" ] || fail "no ombrelle-batch at $batch"
  make_tree "$work/tree"
  (cd "$work/tree" && find . -type f -iname '*.gif' | sed 's|^\./||' | LC_ALL=C sort) >"$work/sources"
  mkdir -p "$work/ref" "$work/out" "$work/reports"
  local status=0
  "$batch" --quiet -r -o "$work/ref" "$work/tree" >"$work/ref.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q 'coll/x.gif: .*x.jpg was already written in this run from .*coll/x.GIF' "$work/ref.log" ||
    { cat "$work/ref.log" >&2; fail "the single run of the whole tree ended with $status, not 1 for the one collision"; }
  # coll/x.gif's own result, for a union where its shard came first.
  "$batch" --quiet -o "$work/other" "$work/tree/coll/x.gif" >"$work/other.log" 2>&1 ||
    { cat "$work/other.log" >&2; fail "the run of coll/x.gif alone failed"; }
  local sources results distinct
  sources=$(($(wc -l <"$work/sources") - 1))  # one result for the two of coll
  results=$(find "$work/ref" -type f -name '*.jpg' | wc -l)
  distinct=$(find "$work/ref" -type f -name '*.jpg' -exec sha256sum {} + | awk '{ print $1 }' | sort -u | wc -l)
  [ "$results" -eq "$sources" ] && [ "$distinct" -eq "$sources" ] ||
    fail "the single run wrote $results results ($distinct different) for $sources sources"
  ok "the single run converted the $sources sources of the tree into as many different results"
}

# The shards' results in $work/out against the reference, file by file.
check_union() { # ENGINE
  if ! diff -r -x x.jpg "$work/ref" "$work/out" >"$work/diff" 2>&1; then
    head -n 20 "$work/diff" >&2
    fail "the union of the $1 shards' results is not the single run's"
  fi
  cmp -s "$work/out/coll/x.jpg" "$work/ref/coll/x.jpg" || cmp -s "$work/out/coll/x.jpg" "$work/other/x.jpg" ||
    fail "coll/x.jpg is neither coll/x.GIF's result nor coll/x.gif's"
  ok "the union of the $shards $1 shards' results is the single run's, byte for byte (coll/x.jpg either source's)"
}

# The reports $work/reports/*.jsonl: one line per source and a summary each;
# every source named exactly once over all of them, each converted.
check_reports() { # ENGINE
  local k report
  for k in $(seq 0 $((shards - 1))); do
    report=$work/reports/$k.jsonl
    [ -s "$report" ] || fail "$1 shard $k wrote no report"
    jq -e -s 'length > 0 and (last | has("source") | not)' "$report" >/dev/null ||
      fail "$1 shard $k's report does not end with a summary"
  done
  jq -r 'select(has("source")) | .source' "$work"/reports/*.jsonl |
    sed "s|^$work/tree/||" | LC_ALL=C sort >"$work/reported"
  if ! diff "$work/sources" "$work/reported" >"$work/diff" 2>&1; then
    head -n 20 "$work/diff" >&2
    fail "the $1 shards' reports do not name every source exactly once (< missing, > extra)"
  fi
  local statuses refused
  statuses=$(jq -r 'select(has("source")) | .status' "$work"/reports/*.jsonl | sort | uniq -c | xargs)
  [ "$statuses" = "$(($(wc -l <"$work/sources") - 1)) converted 1 failed" ] || fail "the $1 shards' reports say: $statuses"
  refused=$(jq -r 'select(.status == "failed") | .source' "$work"/reports/*.jsonl)
  case $refused in
    "$work/tree/coll/x.gif" | "$work/tree/coll/x.GIF") ;;
    *) fail "the $1 shards refused $refused, not one of coll's pair" ;;
  esac
  jq -e -s '[.[] | select(.status == "failed")][0].reason | test("holds the result of .*coll/x\\.(gif|GIF), another source")' \
    "$work"/reports/*.jsonl >/dev/null || fail "the $1 shards' refusal does not name the other source"
  # Every shard had a share: a hash that put everything in one shard would pass the rest.
  for k in $(seq 0 $((shards - 1))); do
    [ "$(jq -r 'select(has("source")) | .source' "$work/reports/$k.jsonl" | wc -l)" -gt 0 ] ||
      fail "$1 shard $k had no source"
  done
  ok "the $shards $1 shards' reports name each of the $(wc -l <"$work/sources") sources exactly once: one refused for the other of its pair, the rest converted"
}
