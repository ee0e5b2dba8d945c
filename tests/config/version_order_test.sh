#!/usr/bin/env bash
# The version texts of builds (cmake/WriteVersion.cmake) always increase: for the last commits of
# the checkout's first-parent history, each one's version sorts above the one before it under
# `dpkg --compare-versions`, as the package's upgrades compare them. A shallow clone gives a
# version below every counted one, and a tree without git none at all. When given, the built
# executable's --version is the text of the checkout's HEAD.
#
#   bash tests/config/version_order_test.sh SOURCE_DIR RELEASE [EXECUTABLE]
# Exits 77 (skipped) where SOURCE_DIR is no git checkout with history.
set -euo pipefail

source_dir=$1
release=$2
executable=${3:-}
script="$source_dir/cmake/WriteVersion.cmake"
commits_checked=40

version_of() { cmake -DSOURCE_DIR="$1" -DRELEASE="$release" -DPRINT_FOR="$2" -P "$script"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! git -C "$source_dir" rev-parse --verify --quiet HEAD >/dev/null ||
  [[ $(git -C "$source_dir" rev-parse --is-shallow-repository) == true ]]; then
  echo "skipped: $source_dir is no git checkout with its history"
  exit 77
fi

mapfile -t commits < <(git -C "$source_dir" rev-list --first-parent -n "$commits_checked" HEAD)
newer=""
for commit in "${commits[@]}"; do
  version=$(version_of "$source_dir" "$commit")
  [[ $version =~ ^${release//./\\.}\+[0-9]+\.g[0-9a-f]{7,}$ ]] || fail "$commit: version \"$version\""
  if [[ -n $newer ]]; then
    dpkg --compare-versions "$newer" gt "$version" || fail "$newer does not sort above the earlier $version"
  fi
  newer=$version
done
echo "ok: ${#commits[@]} consecutive commits, versions rising from $version to $(version_of "$source_dir" HEAD)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --depth 2 "file://$(cd "$source_dir" && pwd)" "$work/shallow" 2>/dev/null
shallow=$(version_of "$work/shallow" HEAD)
[[ $shallow == "$release+0.g"* ]] || fail "shallow clone: \"$shallow\""
dpkg --compare-versions "$shallow" lt "$version" || fail "the shallow clone's $shallow sorts above $version"
echo "ok: a shallow clone gives $shallow, below every counted version"

mkdir "$work/no-git"
[[ -z $(GIT_CEILING_DIRECTORIES="$work" version_of "$work/no-git" HEAD) ]] || fail "a tree without git has a version"
echo "ok: a tree without git has no version"

if [[ -n $executable ]]; then
  expected="ornika-connector $(version_of "$source_dir" HEAD)"
  [[ $("$executable" --version) == "$expected" ]] || fail "--version: $("$executable" --version), not $expected"
  echo "ok: $expected"
fi
