# Sourced by the release tests: finds the release that scripts/release made in RELEASE_DIR
# ($1), names its files from cmake/version.cmake in SOURCE_TOP ($2) and makes $work, a
# scratch folder removed at exit (with a Wine prefix as wine_scratch.sh says, unless
# release_without_wine is set). Without a release the test is skipped (status 77), unless
# ZORBLE_RELEASE_REQUIRED is set, as scripts/test does: then it fails.
release_dir=$1 top=$2
fail() { echo "$(basename "$0"): $*" >&2; exit 1; }
if [ ! -f "$release_dir/SHA256SUMS" ]; then
  [ -n "${ZORBLE_RELEASE_REQUIRED:-}" ] && fail "no release in $release_dir; run scripts/release"
  echo "no release in $release_dir (scripts/release makes one): skipped"
  exit 77
fi
version=$(sed -n 's/^set(ZORBLE_ONEFILE_VERSION \([^)]*\))$/\1/p' "$top/cmake/version.cmake")
[ -n "$version" ] || fail "no version in cmake/version.cmake"
deb="$release_dir/zorble-onefile_${version}_amd64.deb"
zip="$release_dir/zorble-onefile-${version}-windows-x64.zip"
[ -f "$deb" ] || fail "no $(basename "$deb") for version $version"
[ -f "$zip" ] || fail "no $(basename "$zip") for version $version"
if [ -n "${release_without_wine:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  . "$top/tests/support/wine_scratch.sh"
fi

# Unpacks the .deb into the empty folder $work/deb, as dpkg-deb does without installing it.
unpack_deb() {
  mkdir "$work/deb"
  dpkg-deb -x "$deb" "$work/deb"
}

# The options that a packer's usage texts name: its --help and each command's --help.
# $1... is the command that runs the packer.
help_commands() { "$@" --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\).*/\1/p'; }
options_in_text() { grep -oE '(^|[^[:alnum:]_.-])--?[a-z][a-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u; }
help_options() {
  local command
  { "$@" --help
    for command in $(help_commands "$@"); do "$@" "$command" --help; done
  } | options_in_text
}
