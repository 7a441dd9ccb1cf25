#!/bin/sh
# A signed update whose stamped TarnUpdater.exe is then Authenticode-signed,
# as a publisher ships it, for SignedUpdateTest (e2e_test): a key made with
# the real tarn-pack.exe, a small release packed and signed, the packed
# updater signed with a throwaway certificate by osslsigncode and accepted by
# its verify; tarn-pack must then refuse that updater. Runs under the tests'
# Wine prefix (its environment comes from scripts/wine-env.sh).
#
#   authenticode-package.sh OUT_DIR TARN_PACK_EXE TARNUPDATER_EXE LOC_XML
#
# Without osslsigncode or openssl nothing is made (scripts/bootstrap.sh
# installs both) and the test that uses OUT_DIR/package skips, saying why.
set -eu
out=${1:?out folder}
pack=${2:?tarn-pack.exe}
updater=${3:?TarnUpdater.exe}
loc=${4:?Loc.xml}
rm -rf "$out"
if ! command -v osslsigncode >/dev/null || ! command -v openssl >/dev/null; then
  echo "osslsigncode or openssl missing: no Authenticode-signed package made"
  exit 0
fi
mkdir -p "$out/old/data" "$out/new/data"
win() { winepath -w "$1" 2>/dev/null; }

printf 'world 1.0 %0200d\r\n' 0 > "$out/old/data/world.pak"
printf 'world 1.1 %0200d\r\n' 0 > "$out/new/data/world.pak"
printf 'north\r\n' > "$out/new/data/north.map"

wine "$pack" --new-key "$(win "$out")\\publisher.key" >/dev/null </dev/null
wine "$pack" --updater "$(win "$updater")" --loc "$(win "$loc")" \
  --sign "$(win "$out")\\publisher.key" \
  "$(win "$out/old")" "$(win "$out/new")" "$(win "$out")\\package" >/dev/null </dev/null

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarn test publisher" \
  -keyout "$out/cert.key" -out "$out/cert.pem" 2>/dev/null
osslsigncode sign -certs "$out/cert.pem" -key "$out/cert.key" -n "Tarn Updater" \
  -in "$out/package/TarnUpdater.exe" -out "$out/signed.exe" >/dev/null
osslsigncode verify -CAfile "$out/cert.pem" -in "$out/signed.exe" >/dev/null
mv "$out/signed.exe" "$out/package/TarnUpdater.exe"

# The stamp would break the signature: tarn-pack refuses a signed updater.
if wine "$pack" --updater "$(win "$out/package/TarnUpdater.exe")" --loc "$(win "$loc")" \
    --sign "$(win "$out")\\publisher.key" \
    "$(win "$out/old")" "$(win "$out/new")" "$(win "$out")\\again" \
    >"$out/refused.txt" 2>&1 </dev/null; then
  echo "tarn-pack stamped an Authenticode-signed updater" >&2
  exit 1
fi
grep -q -i authenticode "$out/refused.txt" || { cat "$out/refused.txt" >&2; exit 1; }
[ ! -e "$out/again" ] || { echo "tarn-pack left $out/again" >&2; exit 1; }
echo "Authenticode-signed package in $out/package"
