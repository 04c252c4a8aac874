#!/usr/bin/env bash
# Signing after packing still works when the packer has rebuilt the resources: an
# executable with every identity option and a checksummed frame signs with osslsigncode
# and a self-signed certificate, osslsigncode verify finds its digest intact, and the
# packer still lists and verifies it. Usage: sign_identity.sh PACKER STUB ICON RUN_CODE_DLL
set -euo pipefail
packer=$1 stub=$2 icon=$3 module=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "sign_identity: $*" >&2; exit 1; }
for tool in osslsigncode openssl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs osslsigncode)"
done

mkdir app
cp "$module" app/main.dll  # the main module must be a DLL with run_code
"$packer" pack app --main main.dll -o tool.exe --stub "$stub" --quiet --checksum --console --icon "$icon" \
  --file-version 1.0 --version-string CompanyName=Zorble --execution-level highestAvailable
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=zorble-test -days 2 -keyout key.pem -out cert.pem \
  >/dev/null 2>&1
osslsigncode sign -certs cert.pem -key key.pem -n "Zorble test" -in tool.exe -out signed.exe >/dev/null ||
  fail "osslsigncode could not sign the packed executable"
verified=$(osslsigncode verify -CAfile cert.pem -in signed.exe 2>&1 || true)
current=$(sed -n 's/^Current message digest *: *//p' <<<"$verified" | tr -d ' ')
calculated=$(sed -n 's/^Calculated message digest *: *//p' <<<"$verified" | tr -d ' ')
[ -n "$current" ] && [ "$current" = "$calculated" ] || fail "the digest is not intact:"$'\n'"$verified"
grep -qi 'Signature verification: ok' <<<"$verified" || fail "the signature does not verify:"$'\n'"$verified"
# The identity and the payload read the same after signing.
[ "$("$packer" list signed.exe)" = "$("$packer" list tool.exe)" ] || fail "list differs after signing"
"$packer" verify signed.exe | grep -q 'content checksum verified' || fail "the signed payload does not verify"
echo "signed and verified: $(grep -i 'Signature verification' <<<"$verified")"
