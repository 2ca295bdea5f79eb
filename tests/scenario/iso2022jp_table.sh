#!/usr/bin/env bash
# The mail client's ISO-2022-JP conversion, run in the Windows build under
# Wine, against converters that share no code with it: Python's shift_jis
# and iso2022_jp codecs for every double-byte character of the JIS X 0208
# rows of code page 932 (each alone and each row as one run), iconv as a
# second decoder, and nkf's CP50221 for the vendor rows of code page 932.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/scripts/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$KESTRELON_BUILD/helpers/iso2022jp_dump.exe" <<'PY'
import subprocess, sys

work, helper = sys.argv[1], sys.argv[2]
ESC_JIS, ESC_ASCII = b"\x1b$B", b"\x1b(B"
GETA = ESC_JIS + b"\x22\x2e" + ESC_ASCII

leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))

def decodes(raw, codec):
    try:
        raw.decode(codec)
        return True
    except UnicodeDecodeError:
        return False

jis0208 = [bytes([l, t]) for l in leads for t in trails if decodes(bytes([l, t]), "shift_jis")]
vendor = [bytes([l, t]) for l in leads for t in trails
          if not decodes(bytes([l, t]), "shift_jis") and decodes(bytes([l, t]), "cp932")]
nec = [p for p in vendor if p[0] in (0x87, 0xED, 0xEE, 0xFA, 0xFB, 0xFC)]
no_code = [p for p in vendor if 0xF0 <= p[0] <= 0xF9]
assert len(jis0208) == 6879, len(jis0208)
assert len(nec) + len(no_code) == len(vendor)

# Each JIS X 0208 row of 94 cells as one run: lead byte and trail half.
rows = {}
for p in jis0208:
    rows.setdefault((p[0], p[1] >= 0x9F), []).append(p)
row_texts = [b"".join(ps) for ps in rows.values()]

edge = [
    b"Host down: 10.0.0.1",
    "障".encode("cp932"),
    "障害 通知".encode("cp932"),
    "監視ホスト 192.168.0.1\r\n応答がありません\r\n検出日時 : 2007/3/5 9:5:3\r\n".encode("cp932"),
    "あaいbうcえ".encode("cp932"),
    "．、。\r\n～－￠".encode("cp932"),
]
# Half-width katakana go out full-width, with their voiced marks joined,
# in the run of the double-byte characters around them.
katakana = [
    (b"\xb1\xb2\xb3", "アイウ".encode("iso2022_jp")),
    ("あ".encode("cp932") + b"\xb1", "あア".encode("iso2022_jp")),
    (b"\xb6\xde\xca\xdf", "ガパ".encode("iso2022_jp")),
]

texts = jis0208 + row_texts + edge + [k for k, _ in katakana] + nec + no_code
with open(f"{work}/in.txt", "w") as f:
    for t in texts:
        f.write(t.hex() + "\n")
# Output into a file, not a pipe, which a Wine process started on the way
# could hold open.
with open(f"{work}/in.txt", "rb") as src, open(f"{work}/out.txt", "wb") as dst:
    run = subprocess.run(["wine", helper], stdin=src, stdout=dst, stderr=subprocess.DEVNULL,
                         timeout=300)
if run.returncode != 0:
    sys.exit(f"helper failed: {run.returncode}")
outs = [bytes.fromhex(line) for line in open(f"{work}/out.txt").read().split()]
assert len(outs) == len(texts), (len(outs), len(texts))
got = dict(zip(texts, outs))
failures = []

def check(source, actual, expected, what):
    if actual != expected:
        failures.append(f"{what}: {source.hex()} -> {actual.hex()}, expected {expected.hex()}")

# 1. Every JIS X 0208 character alone, and every row as one run, equals
#    Python's own encoder applied to the same characters.
for t in jis0208 + row_texts + edge:
    check(t, got[t], t.decode("shift_jis" if t not in edge else "cp932")
          .translate({0xFF5E: 0x301C, 0xFF0D: 0x2212, 0xFFE0: 0xA2})
          .encode("iso2022_jp"), "python")
for t, expected in katakana:
    check(t, got[t], expected, "katakana")

# 2. iconv, a second decoder, reads all of it back as the same text.
stream = b"\n".join(got[t] for t in jis0208 + row_texts) + b"\n"
iconv = subprocess.run(["iconv", "-f", "ISO-2022-JP", "-t", "UTF-16LE"], input=stream,
                       capture_output=True, check=True).stdout.decode("utf-16le")
python = "\n".join(t.decode("shift_jis") for t in jis0208 + row_texts) + "\n"
if iconv != python:
    diffs = [(a, b) for a, b in zip(iconv, python) if a != b][:10]
    failures.append(f"iconv decodes differently: {diffs} (lengths {len(iconv)}, {len(python)})")

# 3. Vendor rows of code page 932 (NEC special characters, NEC-selected IBM
#    extensions by the arithmetic, IBM extensions as the same character's
#    code among those) equal the CP50221 convention of nkf; user-defined
#    pairs, which have no code, become the geta mark.
nkf = subprocess.run(["nkf", "--ic=CP932", "--oc=CP50221"], input=b"\n".join(nec) + b"\n",
                     capture_output=True, check=True).stdout.split(b"\n")
for t, expected in zip(nec, nkf):
    check(t, got[t], expected, "nkf CP50221")
for t in no_code:
    check(t, got[t], GETA, "geta")

for line in failures[:20]:
    print(line)
print(f"JIS X 0208 characters: {len(jis0208)}, rows as runs: {len(row_texts)}, "
      f"vendor characters by arithmetic: {len(nec)}, geta: {len(no_code)}, "
      f"edge texts: {len(edge) + len(katakana)}")
print(f"{len(texts) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
PY
