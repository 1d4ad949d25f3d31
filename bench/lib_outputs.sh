# lib_outputs.sh - keeping what benchmark runs wrote until a profile ends
# (sourced by the POP3 benchmark scripts; uses $root, their private folder).
#
# What a run wrote is kept until its profile ends instead of being removed
# after the run: on an ext4 file system without a journal the inode
# allocator passes over inodes freed in the last 30 s or so, so after many
# removals every new file is slow to create, and removing one tool's output
# (a post office or a Maildir of thousands of files) would slow the next
# tool down.  discard PATH moves PATH aside; settle removes what was moved
# aside and waits until those inodes are no longer recent (or, with nothing
# to remove, lets the post offices just made grow older than two seconds).
discarded=0
discard() {
  local path
  mkdir -p "$root/discarded"
  for path in "$@"; do
    [ -e "$path" ] || continue
    discarded=$((discarded + 1))
    mv -- "$path" "$root/discarded/$discarded"
  done
}
settle() {
  if [ -d "$root/discarded" ]; then
    rm -rf -- "$root/discarded"
    sync
    sleep 31
  else
    sleep 3
  fi
}
