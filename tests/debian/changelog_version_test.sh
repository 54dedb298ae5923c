#!/bin/sh
# The Debian packages carry the project's one version number: the newest
# entry of debian/changelog (which dpkg-buildpackage takes the packages'
# version from) must name the version and the name that CMakeLists.txt's
# project() gives, and so must debian/control's source name.
# usage: changelog_version_test.sh SOURCE_DIR NAME VERSION
source_dir=$1 name=$2 version=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "ingrrle (0.1.0) unstable; urgency=medium": the first line of the file.
entry=$(head -n 1 "$source_dir/debian/changelog")
entry_name=$(printf '%s\n' "$entry" | sed -n 's/^\([a-z0-9.+-]*\) (\([^)]*\)) .*/\1/p')
entry_version=$(printf '%s\n' "$entry" | sed -n 's/^\([a-z0-9.+-]*\) (\([^)]*\)) .*/\2/p')
[ "$entry_version" = "$version" ] ||
    fail "debian/changelog's newest entry is version '$entry_version', the project's version is $version: add an entry"
[ "$entry_name" = "$name" ] || fail "debian/changelog names the source '$entry_name', not $name"
source=$(sed -n 's/^Source: *//p' "$source_dir/debian/control")
[ "$source" = "$name" ] || fail "debian/control names the source '$source', not $name"
# A native package's version is the project's, with no Debian revision.
grep -qx '3.0 (native)' "$source_dir/debian/source/format" || fail "debian/source/format is not 3.0 (native)"

[ "$failures" -eq 0 ] && echo "debian/changelog: $name $entry_version, as the project"
[ "$failures" -eq 0 ]
