#!/bin/sh
# The commit this tree is at, with "+changes" when tracked files differ
# from it: what a check's note and the release name as their source.
set -eu
cd "$(dirname "$0")/../.."
commit=$(git rev-parse HEAD) || { echo "commit: this tree is not a git clone" >&2; exit 1; }
git diff --quiet HEAD -- || commit=$commit+changes
echo "$commit"
