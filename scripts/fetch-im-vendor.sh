#!/usr/bin/env bash
# Fetches the message page's third-party files again from the npm registry
# (npm pack, exact versions from the manifest), checks each package's
# integrity against the manifest and each vendored file's SHA-256, and with
# --update writes the files in place. For people; the build never runs npm.
#
#   scripts/fetch-im-vendor.sh            check: the vendored files are what
#                                         the registry serves
#   scripts/fetch-im-vendor.sh --update   write them from the registry
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
vendor="$root/client/resources/extra/IM/common/vendor"
manifest="$vendor/MANIFEST.json"
update=0
[ "${1:-}" = "--update" ] && update=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per package: name version integrity
node -e '
  const m = require(process.argv[1]);
  for (const p of m.packages) console.log([p.name, p.version, p.integrity].join(" "));
' "$manifest" > "$work/packages"

status=0
while read -r name version integrity; do
  dir="$work/$name"
  mkdir -p "$dir"
  (cd "$dir" && npm pack --silent "$name@$version" > /dev/null)
  tarball=$(ls "$dir"/*.tgz)
  # The registry's integrity is sha512 of the tarball, base64.
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "$name@$version: integrity $actual, manifest says $integrity" >&2
    status=1
    continue
  fi
  tar -xzf "$tarball" -C "$dir"
  node -e '
    const m = require(process.argv[1]);
    const p = m.packages.find((x) => x.name === process.argv[2]);
    for (const f of p.files) console.log([f.from, f.to, f.sha256].join(" "));
  ' "$manifest" "$name" > "$dir/files"
  while read -r from to sha; do
    got=$(sha256sum "$dir/$from" | cut -d" " -f1)
    if [ "$got" != "$sha" ]; then
      echo "$name@$version: $from has SHA-256 $got, manifest says $sha" >&2
      status=1
      continue
    fi
    if [ "$update" = 1 ]; then
      cp "$dir/$from" "$vendor/$to"
      echo "wrote $to ($name@$version)"
    elif ! cmp -s "$dir/$from" "$vendor/$to"; then
      echo "$to differs from $name@$version's $from" >&2
      status=1
    else
      echo "ok $to ($name@$version, $integrity)"
    fi
  done < "$dir/files"
done < "$work/packages"
exit $status
