# Sourced by the page benches, with $root set: unpacks the committed page of the revision $1 (empty
# for none) into a scratch folder removed at exit, and exports TESSIVANE_PEER_PAGE (the folder, for
# the page server's -dir) and TESSIVANE_PEER_REV. $2: the bench's name, for its messages.
peer_rev=$1
if [ -n "$peer_rev" ] && ! git -C "$root" cat-file -e "$peer_rev^{commit}" 2>/dev/null; then
  echo "$2: revision $peer_rev is not in this checkout; running without the earlier page" >&2
  peer_rev=
fi
if [ -n "$peer_rev" ]; then
  peer=$(mktemp -d)
  trap 'rm -rf "$peer"' EXIT
  git -C "$root" archive "$peer_rev" resources/web | tar -x -C "$peer"
  export TESSIVANE_PEER_PAGE="$peer/resources/web" TESSIVANE_PEER_REV="$peer_rev"
fi
