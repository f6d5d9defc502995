#!/usr/bin/env bash
# Makes what the installer's signature check is tested on, at test time: a test root, two
# publishers under it, and copies of a program signed by each, unsigned, and signed with one
# byte changed afterwards. The keys are made afresh in the build folder and never kept.
#   sign_samples.sh <program.exe> <output folder>
set -euo pipefail

readonly skip=77  # CTest's SKIP_RETURN_CODE
program=$1
out=$2
for tool in openssl osslsigncode; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/setup installs it): the signature tests are skipped" >&2
    exit "$skip"
  fi
done

rm -rf "$out"
mkdir -p "$out"
cd "$out"
quiet() { "$@" >>make.log 2>&1 || { cat make.log >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 \
  -subj "/CN=Mirelvoss Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >leaf.ext
sign_as() {
  local name=$1 subject=$2
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$subject"
  quiet openssl x509 -req -in "$name.csr" -CA root.pem -CAkey root.key -CAcreateserial \
    -out "$name.pem" -days 30 -extfile leaf.ext
  quiet osslsigncode sign -certs "$name.pem" -key "$name.key" -n Mirelvoss -h sha256 \
    -in "$program" -out "signed-by-$name.exe"
}
sign_as publisher "Mirelvoss Test Publisher"
sign_as other "Someone Else"
cp "$program" unsigned.exe
# One byte of the program's code changed after signing: the digest no longer matches.
cp signed-by-publisher.exe altered.exe
byte=$(od -An -tu1 -j 1024 -N1 altered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=altered.exe bs=1 seek=1024 conv=notrunc status=none
quiet openssl x509 -in root.pem -outform DER -out root.cer
rm -f ./*.key ./*.csr
echo "signed samples ready in $out"
